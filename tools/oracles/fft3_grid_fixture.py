#!/usr/bin/python3
"""Oracle of the radix-2 grid transform of the phase-difference synthesis.

Writes fourier/tests/data/fft3_8x16x4.txt: an 8 x 16 x 4 complex grid
(x fastest, then y, then z) of irregular values and numpy's unnormalised
forward transform of it (exponent sign -1).  One line per cell:
gx gy gz  re_in im_in  re_out im_out.
Run: /usr/bin/python3 tools/oracles/fft3_grid_fixture.py
"""
import os
import numpy as np

nx, ny, nz = 8, 16, 4
rng = np.random.default_rng(20261218)
# Values rounded to 6 decimals so that the C++ side reads exactly the input used here.
re = np.round(rng.uniform(-1.0, 1.0, size=(nz, ny, nx)), 6)
im = np.round(rng.uniform(-1.0, 1.0, size=(nz, ny, nx)), 6)
grid = re + 1j * im  # indexed [z, y, x]
out = np.fft.fftn(grid)  # sign -1, unnormalised, over all three axes
here = os.path.dirname(os.path.abspath(__file__))
path = os.path.join(here, "..", "..", "fourier", "tests", "data", "fft3_8x16x4.txt")
with open(path, "w") as f:
    f.write("# gx gy gz re_in im_in re_out im_out (numpy.fft.fftn, sign -1, unnormalised)\n")
    for z in range(nz):
        for y in range(ny):
            for x in range(nx):
                v, w = grid[z, y, x], out[z, y, x]
                f.write(f"{x} {y} {z} {v.real:.6f} {v.imag:.6f} {w.real:.9f} {w.imag:.9f}\n")
print("wrote", path)
