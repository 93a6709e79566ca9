#!/usr/bin/python3
"""Laue classes of space groups by gemmi, the fixture of the Patterson
stage's Laue-class test: one line per group, "symbol|laue class"."""
import gemmi

GROUPS = ['P 4/m', 'P 4/m m m', 'R -3', 'P 63/m', 'P 63/m m c', 'P 3 1 2', 'P 2 3', 'F m -3 m',
          'P n m a', 'P 21/c', 'P -1', 'I 41/a', 'P -6', 'R 3 m', 'P 21 3', 'P 21 21 21', 'C 2/c',
          'P 42/n m c', 'P 61 2 2', 'I a -3 d', 'P 1']

print('# symbol|laue class (gemmi %s laue_str)' % gemmi.__version__)
for s in GROUPS:
    print('%s|%s' % (s, gemmi.SpaceGroup(s).laue_str()))
