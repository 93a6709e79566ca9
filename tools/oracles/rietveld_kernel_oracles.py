#!/usr/bin/python3
"""Reference values of the Rietveld profile kernels, from scipy.

Writes rietveld/tests/data/kernel_oracles.txt with two sections:

- "fraction": the share of each unit-area profile inside +-r FWHM (r = 10,
  the window of a lone reflection with range factor 10 and window factor
  1), integrated by scipy.integrate.quad.  The shapes, with H = 1 and u the
  distance from the peak in FWHM:
    Pearson VII  R c7 (1 + K u^2)^-m, K = 4 (2^(1/m) - 1),
                 c7 = 2 sqrt((2^(1/m) - 1) / pi), R = Gamma(m) / Gamma(m - 1/2)
    Gaussian     sqrt(4 ln 2 / pi) exp(-4 ln 2 u^2)
    Lorentzian   (2 / pi) / (1 + 4 u^2)
    pseudo-Voigt (1 - eta) Gaussian + eta Lorentzian
  Rows: code, shape (m or eta; 0 for codes 2 and 3), r, fraction.
- "gamma": m, R(m) = Gamma(m) / Gamma(m - 1/2) and
  dR/dm = R(m) (psi(m) - psi(m - 1/2)) (scipy.special.gamma, psi).

Run:  /usr/bin/python3 tools/oracles/rietveld_kernel_oracles.py > rietveld/tests/data/kernel_oracles.txt
"""
import math

from scipy import integrate, special

R_WINDOW = 10.0
K4LN2 = 4.0 * math.log(2.0)


def pearson7(u, m):
    k = 2.0 ** (1.0 / m) - 1.0
    r = special.gamma(m) / special.gamma(m - 0.5)
    return r * 2.0 * math.sqrt(k / math.pi) * (1.0 + 4.0 * k * u * u) ** (-m)


def gauss(u):
    return math.sqrt(K4LN2 / math.pi) * math.exp(-K4LN2 * u * u)


def lorentz(u):
    return (2.0 / math.pi) / (1.0 + 4.0 * u * u)


def fraction(f):
    v, _ = integrate.quad(f, -R_WINDOW, R_WINDOW, epsabs=1e-13, epsrel=1e-12, limit=200)
    return v


def main():
    print("# Rietveld kernel references (tools/oracles/rietveld_kernel_oracles.py), scipy", end=" ")
    import scipy
    print(scipy.__version__)
    rows = []
    for m in (0.95, 1.5, 5.0, 20.0):
        rows.append((1, m, fraction(lambda u: pearson7(u, m))))
    rows.append((2, 0.0, fraction(gauss)))
    rows.append((3, 0.0, fraction(lorentz)))
    for eta in (0.0, 0.5, 1.0):
        rows.append((4, eta, fraction(lambda u: (1.0 - eta) * gauss(u) + eta * lorentz(u))))
    print(f"fraction {len(rows)}")
    for code, shape, fr in rows:
        print(f"{code} {shape:.4f} {R_WINDOW:.1f} {fr:.12f}")
    ms = (0.95, 1.0, 1.2, 1.5, 2.0, 3.0, 5.0, 7.5, 10.0, 15.0, 20.0)
    print(f"gamma {len(ms)}")
    for m in ms:
        r = special.gamma(m) / special.gamma(m - 0.5)
        print(f"{m:.4f} {r:.12e} {r * (special.psi(m) - special.psi(m - 0.5)):.12e}")


if __name__ == "__main__":
    main()
