#!/usr/bin/python3
"""Writes the reference table of Gamma(x) and psi(x) used by the numeric tests.

Computed with mpmath at 40 significant digits (Debian package python3-mpmath)
and printed with 20 significant digits.  Poles of Gamma/psi are not listed.
Run:  /usr/bin/python3 tools/oracles/gamma_digamma_table.py > numeric/tests/data/gamma_digamma.txt
"""
import mpmath

mpmath.mp.dps = 40

XS = ["0.01", "0.1", "0.25", "0.5", "0.51", "0.75", "1", "1.25", "1.4616321449683623",
      "1.5", "2", "2.5", "3", "3.7", "4.5", "5", "7.3", "9.99", "10", "10.01", "15.5",
      "20", "33.3", "50", "100", "170.5", "1000", "12345.678",
      "-0.5", "-1.5", "-2.7", "-0.01", "-10.3"]

print("# x  Gamma(x)  psi(x)   (mpmath %s, 40 digits)" % mpmath.__version__)
for s in XS:
    x = mpmath.mpf(s)
    g = mpmath.gamma(x)
    p = mpmath.digamma(x)
    print(s, mpmath.nstr(g, 20, min_fixed=-1, max_fixed=-1),
          mpmath.nstr(p, 20, min_fixed=-1, max_fixed=-1))
