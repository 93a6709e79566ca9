#!/usr/bin/python3
"""Equivalent positions per cell (the order of the general position) by
cctbx, the fixture of the shared crystallographic-rules test: one line per
group, "symbol|order_z|centric|lattice points", the symbol in the program's
spelling (cubic groups write the 3-fold axis without its bar)."""
from cctbx import sgtbx

GROUPS = ['P 1', 'P -1', 'P 21/c', 'C 2/c', 'P n m a', 'P 21 21 21', 'I 41/a', 'F m -3 m', 'F d -3 m',
          'I a -3 d', 'R -3', 'R 3 m', 'P 63/m m c', 'P 31 2 1', 'P 42/m n m', 'P 41 21 2', 'A b a 2',
          'C m c m', 'I m m m', 'P 2 3', 'F 2 3', 'I 4', 'P 61 2 2', 'R -3 c']

print('# symbol|order_z|centric|lattice points (cctbx sgtbx)')
PROGRAM_SPELLING = {'F m -3 m': 'F m 3 m', 'F d -3 m': 'F d 3 m', 'I a -3 d': 'I a 3 d'}

for s in GROUPS:
    g = sgtbx.space_group_info(s).group()
    print('%s|%d|%d|%d' % (PROGRAM_SPELLING.get(s, s), g.order_z(), 1 if g.is_centric() else 0, g.n_ltr()))
