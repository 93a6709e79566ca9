#!/usr/bin/env bash
# Makes the simulated powder patterns of the polyhedra checks whose cations
# sit on special positions, in polyhedra/tests/fixtures, the same way as
# tools/make_polyhedra_patterns.sh: tools/simulate_pattern.py with Cu
# K-alpha1 (1.5406 A), 10-100 degrees in steps of 0.02, the simulator's
# default pseudo-Voigt profile, background 100, the strongest peak about
# 20000 counts and Poisson noise with a fixed seed per structure; B 0.5 A^2
# for the cations, 1.0 for oxygen.  Beside each pattern the fragment file
# of the cations alone ("label x y z").
#   anatase  I 41/a m d (origin at -1), a 3.7842, c 9.5146; Ti 4a (0,3/4,1/8),
#            O 8e (0,1/4,0.0831): Horn, Schwerdtfeger & Meagher, Z. Kristallogr.
#            136 (1972) 273, O z 0.2081 of the first origin less 1/8      seed 671
#   srtio3   P m -3 m, a 3.905; Ti 1a (0,0,0), Sr 1b (1/2,1/2,1/2),
#            O 3d (1/2,0,0): the cubic perovskite at room temperature       seed 672
#            (Wyckoff, Crystal Structures 2, 1964); the fragment lists Ti
#            first, Sr second
#   pbso4    P n m a, a 8.516, b 5.399, c 6.989; Pb (0.1882,1/4,0.167),
#            S (0.437,3/4,0.186), O (0.319,3/4,0.043), O (0.595,3/4,0.1),
#            O (0.415,0.974,0.306): Sahl, Beitr. Mineral. Petrogr. 9 (1963)
#            111 (COD 1528837; S and two O on the mirror)                   seed 673
#   spinel   F d -3 m (origin at -3m), a 8.0832; Mg 8a (1/8,1/8,1/8), Al 16d
#            (1/2,1/2,1/2), O 32e (u,u,u) u 0.2624: MgAl2O4 as tabulated by
#            Hill, Craig & Gibbs, Phys. Chem. Minerals 4 (1979) 317        seed 674
set -euo pipefail
cd "$(dirname "$0")/.."
out=polyhedra/tests/fixtures
sim() {
  /usr/bin/python3 tools/simulate_pattern.py --wavelength 1.5406 --range 10 100 0.02 \
    --peak-height 20000 --background 100 "$@"
}
sim --cell 3.7842 3.7842 9.5146 90 90 90 --spacegroup "I 41/a m d:2" \
  --atom Ti 0 0.75 0.125 1 0.5 --atom O 0 0.25 0.0831 1 1.0 \
  --noise 671 --out "$out/anatase.dat"
sim --cell 3.905 3.905 3.905 90 90 90 --spacegroup "P m -3 m" \
  --atom Ti 0 0 0 1 0.5 --atom Sr 0.5 0.5 0.5 1 0.5 --atom O 0.5 0 0 1 1.0 \
  --noise 672 --out "$out/srtio3.dat"
sim --cell 8.516 5.399 6.989 90 90 90 --spacegroup "P n m a" \
  --atom Pb 0.1882 0.25 0.167 1 0.5 --atom S 0.437 0.75 0.186 1 0.5 \
  --atom O 0.319 0.75 0.043 1 1.0 --atom O 0.595 0.75 0.1 1 1.0 --atom O 0.415 0.974 0.306 1 1.0 \
  --noise 673 --out "$out/pbso4.dat"
sim --cell 8.0832 8.0832 8.0832 90 90 90 --spacegroup "F d -3 m:2" \
  --atom Mg 0.125 0.125 0.125 1 0.5 --atom Al 0.5 0.5 0.5 1 0.5 --atom O 0.2624 0.2624 0.2624 1 1.0 \
  --noise 674 --out "$out/spinel.dat"
printf 'ti1 0.0 0.75 0.125\n' > "$out/anatase.frag"
printf 'mg1 0.125 0.125 0.125\nal1 0.5 0.5 0.5\n' > "$out/spinel.frag"
printf 'ti1 0.0 0.0 0.0\nsr1 0.5 0.5 0.5\n' > "$out/srtio3.frag"
printf 'pb1 0.1882 0.25 0.167\ns1 0.437 0.75 0.186\n' > "$out/pbso4.frag"
