#!/usr/bin/python3
"""Independent numbers for the thermal-ellipsoid drawings of the drawing
package.

Writes drawing/tests/fixtures/ellipsoid_scenes.txt: for each scene the
drawing scale, the atoms' projected centres (mm on the 27.7 x 19.0 cm
PostScript drawing, z towards the viewer) and drawn radii (spheres), and
for the anisotropic atoms the projected outline and the three principal
sections.

The scene is the structure viewer's seen with the identity view
(drawing_sticks_numpy.py): Cartesian coordinates with c along z, the box of
the spheres of radius sqrt(B / 8 pi^2) A filling 0.9 of the drawing.  An
atom with the displacement tensor U (A^2, Cartesian) is drawn as the
ellipsoid v^T U^-1 v = c^2, c = 1.5382 (the 50 % probability surface),
scaled by the drawing scale s:

  outline   the projection along z: the ellipse p^T Q p = 1 about the
            centre, Q = (c^2 s^2 U_xy)^-1 (U_xy the x-y block of U: the
            marginal covariance);
  section k the section by the plane through the centre normal to U's
            eigenvector e_k: the points c s (sqrt(l_i) cos t e_i +
            sqrt(l_j) sin t e_j), projected; its conic is (M M^T)^-1 with
            the columns of M the projected half-axes;
  tangent   the section's two points on the outline: where the
            ellipsoid's normal U^-1 v has no z component;
  front     a point of the section's front half, where (U^-1 v)_z > 0
            (the half the ellipsoid itself does not hide).

Isotropic atoms (spheres of radius R = c s sqrt(B / 8 pi^2)) in the
ellipsoid style show the great circles normal to the drawing's fixed
triad: projected ellipses of semi-axes R and R |u_z|.

Usage: drawing_ellipsoids_numpy.py OUTPUT_FOLDER [SOURCE_TREE]
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawing_sticks_numpy import EIGHT_PI2, fit, frac_to_cart  # noqa: E402

C = 1.5382
TRIAD = np.array([[0.8365, 0.2241, 0.5], [-0.4656, 0.7718, 0.4331], [-0.2889, -0.5951, 0.75]])


def turn(axis, degrees):
    """The right-handed turn by `degrees` about `axis` (Rodrigues)."""
    n = np.asarray(axis, float) / np.linalg.norm(axis)
    t = math.radians(degrees)
    k = np.array([[0, -n[2], n[1]], [n[2], 0, -n[0]], [-n[1], n[0], 0]])
    return np.eye(3) + math.sin(t) * k + (1.0 - math.cos(t)) * k @ k


def conic_of(m):
    """The conic (a, b, c) of p^T Q p = 1 for the points M (cos t, sin t)."""
    q = np.linalg.inv(m @ m.T)
    return q[0, 0], q[0, 1], q[1, 1]


def axes_of(q):
    """Major, minor semi-axes and the major axis' angle (degrees, [0, 180))."""
    w, v = np.linalg.eigh(q)
    major, minor = 1.0 / math.sqrt(w[0]), 1.0 / math.sqrt(w[1])
    ang = math.degrees(math.atan2(v[1, 0], v[0, 0])) % 180.0
    return major, minor, ang


def ellipsoid(out, name, label, centre, u, s_mm):
    """Outline and principal sections of the ellipsoid v^T U^-1 v = c^2."""
    cov = C * C * s_mm * s_mm * u[:2, :2]
    q = np.linalg.inv(cov)
    major, minor, ang = axes_of(q)
    out.append(f"{name} outline {label} {centre[0]:.4f} {centre[1]:.4f} {major:.4f} {minor:.4f} {ang:.4f} "
               f"{q[0, 0]:.8e} {q[0, 1]:.8e} {q[1, 1]:.8e}")
    lam, vec = np.linalg.eigh(u)
    for k in range(3):
        i, j = [m for m in range(3) if m != k]
        a3 = C * s_mm * math.sqrt(lam[i]) * vec[:, i]
        b3 = C * s_mm * math.sqrt(lam[j]) * vec[:, j]
        m = np.column_stack([a3[:2], b3[:2]])
        if abs(np.linalg.det(m)) < 1e-6 * (C * s_mm) ** 2 * lam.max():
            # Seen edge-on: the segment between the section's extreme points.
            ends = [m @ np.array([math.cos(t), math.sin(t)]) for t in np.linspace(0, math.pi, 3601)]
            far = max(ends, key=lambda p: np.hypot(*p))
            out.append(f"{name} segment {label} {k + 1} {centre[0] + far[0]:.4f} {centre[1] + far[1]:.4f} "
                       f"{centre[0] - far[0]:.4f} {centre[1] - far[1]:.4f}")
            continue
        a, b, c = conic_of(m)
        # Tangent points: (U^-1 v)_z = cos t e_iz / sqrt(l_i) + sin t e_jz / sqrt(l_j) = 0.
        f = lambda t: math.cos(t) * vec[2, i] / math.sqrt(lam[i]) + math.sin(t) * vec[2, j] / math.sqrt(lam[j])
        t0 = math.atan2(-vec[2, i] / math.sqrt(lam[i]), vec[2, j] / math.sqrt(lam[j]))
        p1 = m @ np.array([math.cos(t0), math.sin(t0)])
        tf = t0 + math.pi / 2 if f(t0 + math.pi / 2) > 0 else t0 - math.pi / 2
        pf = m @ np.array([math.cos(tf), math.sin(tf)])
        out.append(f"{name} section {label} {k + 1} {a:.8e} {b:.8e} {c:.8e} "
                   f"{centre[0] + p1[0]:.4f} {centre[1] + p1[1]:.4f} {centre[0] - p1[0]:.4f} {centre[1] - p1[1]:.4f} "
                   f"{centre[0] + pf[0]:.4f} {centre[1] + pf[1]:.4f}")


def sphere_sections(out, name, label, centre, r):
    """The great circles of a sphere of radius r normal to the fixed triad."""
    for k, u in enumerate(TRIAD):
        u = u / np.linalg.norm(u)
        e1 = np.array([-u[1], u[0], 0.0]) / math.hypot(u[0], u[1])
        e2 = np.cross(u, e1)
        m = np.column_stack([r * e1[:2], r * e2[:2]])
        a, b, c = conic_of(m)
        out.append(f"{name} sphere {label} {k + 1} {a:.8e} {b:.8e} {c:.8e} {r:.4f} {r * abs(u[2]):.4f}")


def one_atom(out, name, u_c1):
    """Cubic 10 A P 1: c1 (U), c2 bonded to it, o1 and o2 apart (B 3.0)."""
    cell = (10.0, 10.0, 10.0, 90.0, 90.0, 90.0)
    m = frac_to_cart(cell)
    frac = np.array([[0.5, 0.5, 0.5], [0.64, 0.5, 0.5], [0.9, 0.8, 0.5], [0.1, 0.2, 0.5]])
    b_c1 = EIGHT_PI2 * np.trace(u_c1) / 3.0
    bs = [b_c1, 3.0, 3.0, 3.0]
    s, pos = fit(frac @ m.T, np.sqrt(np.array(bs) / EIGHT_PI2))
    out.append(f"{name} scale {s:.3f}")
    out.append(f"{name} biso c1 {b_c1:.6f}")
    out.append(f"{name} u c1 {u_c1[0, 0]:.9f} {u_c1[1, 1]:.9f} {u_c1[2, 2]:.9f} {u_c1[0, 1]:.9f} {u_c1[0, 2]:.9f} "
               f"{u_c1[1, 2]:.9f}")
    s_mm = s * 10.0
    pos = pos * 10.0
    for k, lab in enumerate(["c1", "c2", "o1", "o2"]):
        r = C * math.sqrt(bs[k] / EIGHT_PI2) * s_mm
        out.append(f"{name} atom {lab} {pos[k, 0]:.4f} {pos[k, 1]:.4f} {pos[k, 2]:.4f} {r:.4f}")
    ellipsoid(out, name, "c1", pos[0], u_c1, s_mm)
    sphere_sections(out, name, "c2", pos[1], C * math.sqrt(3.0 / EIGHT_PI2) * s_mm)


def f0(out, fixture):
    """F0 paracetamol, every atom U = (B / 8 pi^2) diag(1.4, 0.8, 0.8)."""
    cell, atoms = None, []
    with open(fixture) as f:
        lines = f.read().splitlines()
    for k, line in enumerate(lines):
        w = line.split()
        if not w:
            continue
        if w[0] == "cell":
            cell = tuple(float(v) for v in w[1:7])
        if w[0] == "atoms":
            for a in lines[k + 1:k + 1 + int(w[1])]:
                v = a.split()
                atoms.append((float(v[1]), float(v[2]), float(v[3])))
    m = frac_to_cart(cell)
    cart = np.array(atoms) @ m.T
    u0 = 3.0 / EIGHT_PI2
    s, pos = fit(cart, np.full(len(atoms), math.sqrt(u0)))
    out.append(f"f0 scale {s:.3f}")
    u = u0 * np.diag([1.4, 0.8, 0.8])
    for k in range(len(atoms)):
        ellipsoid(out, "f0", str(k + 1), pos[k] * 10.0, u, s * 10.0)


def main():
    folder = sys.argv[1]
    tree = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    out = []
    r = turn((1.0, 1.0, 1.0), 30.0)
    one_atom(out, "one", r @ np.diag([0.04, 0.01, 0.0225]) @ r.T)
    one_atom(out, "aligned", np.diag([0.04, 0.01, 0.0225]))
    f0(out, os.path.join(tree, "labelling", "tests", "fixtures", "f0_paracetamol.txt"))
    with open(os.path.join(folder, "ellipsoid_scenes.txt"), "w") as f:
        f.write("# scene key values (mm on the PostScript drawing), drawing_ellipsoids_numpy.py\n")
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
