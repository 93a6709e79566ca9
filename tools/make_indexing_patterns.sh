#!/usr/bin/env bash
# Makes the simulated powder patterns of the indexing jobs
# (indexing/tests/data/sim_*.dat): Cu K-alpha1 (1.5406 A), pseudo-Voigt
# peaks, background 100, Poisson noise with a fixed seed.  %data finds
# their peaks with its automatic search and %nkaldo indexes them.
# - PbSO4 (P n m a, a 8.4798 b 5.3979 c 6.9596; anglesite positions),
#   10-80 degrees in steps of 0.02.
# - A P 1 21/c 1 cell of cimetidine's lattice (a 10.394 b 18.819
#   c 6.825 beta 106.44) holding four light atoms at general positions
#   (the lattice and the extinctions are cimetidine's, the intensities are
#   not), 5-50 degrees in steps of 0.01.
# The true and Niggli-reduced cells: tools/oracles/indexing_engine_fixtures.py.
set -euo pipefail
cd "$(dirname "$0")/.."
out=indexing/tests/data
/usr/bin/python3 tools/simulate_pattern.py \
  --cell 8.4798 5.3979 6.9596 90 90 90 --spacegroup "P n m a" \
  --atom Pb 0.1879 0.25 0.1672 1 1.5 --atom S 0.0633 0.25 0.6842 1 1.0 \
  --atom O 0.9071 0.25 0.5960 1 2.0 --atom O 0.1937 0.25 0.5431 1 2.0 --atom O 0.0814 0.0272 0.8086 1 2.0 \
  --wavelength 1.5406 --range 10 80 0.02 --uvw 0.004 -0.002 0.003 --peak-height 20000 --noise 42 \
  --out "$out/sim_pbso4.dat"
/usr/bin/python3 tools/simulate_pattern.py \
  --cell 10.394 18.819 6.825 90 106.44 90 --spacegroup "P 1 21/c 1" \
  --atom S 0.112 0.071 0.254 1 3.0 --atom N 0.331 0.187 0.419 1 3.0 \
  --atom C 0.427 0.352 0.061 1 3.0 --atom C 0.219 0.463 0.781 1 3.0 \
  --wavelength 1.5406 --range 5 50 0.01 --uvw 0.002 -0.001 0.002 --peak-height 20000 --noise 43 \
  --out "$out/sim_cim.dat"
# The patterns of the indexing mends (tools/indexing_structures.py: cells,
# space groups, atoms, ranges and noise seeds; true and reduced cells come
# from the same file): F m -3 m a 10.8 and P a -3 a 9.8, 5-80 degrees in
# steps of 0.01; P 1 2/c 1, P 1 21/n 1 and C 1 2/c 1, 5-80 degrees in steps
# of 0.02.
for name in fm3m pa3 p2c p21n c2c; do
  /usr/bin/python3 tools/indexing_structures.py pattern "$name" "$out/sim_$name.dat"
done
# The published cubic structures (CUBIC of tools/indexing_structures.py,
# with their sources): In2O3 (I a -3), Mo3Sb7 (I m -3 m), K2PtCl6
# (F m -3 m), pyrite (P a -3) and LaB6 (P m -3 m), 10-120 degrees in steps
# of 0.02, and for each its first 30 line positions (gemmi, errors up to
# 0.01 degree) for the supplied line list.
for name in $(/usr/bin/python3 tools/indexing_structures.py cubic); do
  /usr/bin/python3 tools/indexing_structures.py pattern "$name" "$out/sim_$name.dat"
  {
    echo "# $name: the first 30 line positions (tools/indexing_structures.py lines $name 30)"
    /usr/bin/python3 tools/indexing_structures.py lines "$name" 30
  } > "$out/cubic_lines_$name.txt"
done
{
  echo "# name, true cell (a b c alpha beta gamma), Niggli cell of the true cell taken as primitive (cctbx)"
  /usr/bin/python3 tools/indexing_structures.py cells fm3m pa3 p2c p21n c2c \
    $(/usr/bin/python3 tools/indexing_structures.py cubic)
} > "$out/sim_cells.txt"
