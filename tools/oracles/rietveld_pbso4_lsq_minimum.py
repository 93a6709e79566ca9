#!/usr/bin/python3
"""The least-squares minimum of the simulated PbSO4 pattern, found by
scipy.optimize.least_squares on an independent numpy model, for the tests
of the Rietveld cycles (rietveld/tests/test_least_squares_cycle.cpp).

Data: the Poisson counts of tools/oracles/rietveld_pbso4_fixture.py (read
from rietveld/tests/data/pbso4_rietveld_fixture.txt), every point of the
grid, weights 1 / Yobs (0 where Yobs <= 1).

The model (Pearson VII, X-rays, one line, lambda 1.5406 A):
  Y(x) = Scale sum_k M_k |F_k|^2 Lp_k Phi_k(d) S_k(d) + B(T),
  T = x - 2z, d = T - 2theta_k, 2theta_k = 2 asin(lambda / (2 d_hkl))
  d_hkl from the orthorhombic cell a, b, c; s^2 = 1 / (4 d_hkl^2)
  F_k = sum_atoms occ f(s^2) exp(-B s^2) sum_ops exp(2 pi i h.(R x + t))
        (f: the IT92 four-Gaussian fits as gemmi ships them; the 8
        operations of P n m a from gemmi)
  Lp = (1 + 0.8 cos^2 2theta) / (2 sin^2 theta cos theta)
  H^2 = U tan^2 theta + V tan theta + W
  Phi = R(m) c3 (1 + K d^2)^-m, R(m) = Gamma(m) / Gamma(m - 1/2),
        c3 = 2 sqrt((2^(1/m) - 1) / pi) / H, K = 4 (2^(1/m) - 1) / H^2
  S = 1 + A d^3 / (1/K + d^2)^1.5
  B(T) = sum_k c_k (T / 65 - 1)^(k-1), four coefficients
  each reflection over the points j from FLOOR to CEILING of
  (2theta_k -/+ h_k - t0) / step + 1, t0 = the first point's 2-theta - 2z,
  h_k = 15 H (1 + I_k / max I), I_k = M_k |F_k|^2 Lp_k (the window of a
  strong reflection reaches further).

The 30 parameters: the four background coefficients, the zero z, a, b, c,
W, V, U, m, A, Scale, x z B of Pb1, S1, O1, O2 (on the mirror) and x y z B
of O3.  The start is the truth moved as the test moves it: every atom
+0.05 A in x, -0.05 A in z, +0.3 A^2 in B, a + 0.003 A, W x 1.2, z = -0.018
(all as single-precision numbers, the program's parameter words).

scipy's least_squares (method "lm", tolerances 1e-15) is handed the
residuals sqrt(w) (Yobs - Y) and a central-difference Jacobian taken with
the windows held at the point's own windows.  E.s.d.s at the minimum:
sqrt(chi^2 / (N - P) (J' W J)^-1_ii), N the points of non-zero weight.

Writes rietveld/tests/data/pbso4_lsq_minimum.txt: N, P, chi^2 at the start
and at the minimum, then one line per parameter: name, start, minimum,
e.s.d.

Run:  /usr/bin/python3 tools/oracles/rietveld_pbso4_lsq_minimum.py > rietveld/tests/data/pbso4_lsq_minimum.txt
"""
import math
import os
import sys

import gemmi
import numpy as np
from scipy.optimize import least_squares
from scipy.special import gamma

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import rietveld_pbso4_fixture as fixture  # noqa: E402

FIXTURE = os.path.join(HERE, "..", "..", "rietveld", "tests", "data", "pbso4_rietveld_fixture.txt")
LAMBDA = float(np.float32(fixture.LAMBDA))
POL = 0.8
RANGE = fixture.RANGE_FACTOR
ORIGIN = fixture.ORIGIN
M_LOW, M_HIGH = 0.95, 20.0


def f32(v):
    return float(np.float32(v))


def read_fixture():
    with open(FIXTURE) as f:
        lines = [ln.split() for ln in f if not ln.startswith("#")]
    it = iter(lines)
    head = {}
    refl, pts = [], []
    for w in it:
        if w[0] == "atoms":
            atoms = [next(it) for _ in range(int(w[1]))]
            head["atoms"] = atoms
        elif w[0] == "reflections":
            refl = [next(it) for _ in range(int(w[1]))]
        elif w[0] == "points":
            pts = [next(it) for _ in range(int(w[1]))]
        else:
            head[w[0]] = w[1:]
    hkl = np.array([[int(r[0]), int(r[1]), int(r[2])] for r in refl])
    mult = np.array([int(r[3]) for r in refl], dtype=float)
    tth = np.array([float(p[0]) for p in pts])
    obs = np.array([float(p[1]) for p in pts])
    return head, hkl, mult, tth, obs


class Model:
    def __init__(self, head, hkl, mult, tth, obs):
        self.hkl = hkl.astype(float)
        self.mult = mult
        self.tth = np.array([f32(t) for t in tth])
        self.first = self.tth[0]
        self.step = f32(float(head["range"][2]))
        self.obs = obs
        self.w = np.where(obs > 1.0, 1.0 / np.maximum(obs, 1.0), 0.0)
        self.atoms = head["atoms"]  # label, element, x, y, z, B, occ
        self.occ = np.array([float(a[6]) for a in self.atoms])
        self.coefs = [gemmi.Element(a[1]).it92.get_coefs() for a in self.atoms]
        ops = gemmi.find_spacegroup_by_name("P n m a").operations()
        self.rot = np.array([np.array(o.rot, dtype=float) / gemmi.Op.DEN for o in ops])
        self.tran = np.array([np.array(o.tran, dtype=float) / gemmi.Op.DEN for o in ops])
        names = ["bkg1", "bkg2", "bkg3", "bkg4", "zero", "a", "b", "c", "W", "V", "U", "m0", "asym", "scale"]
        self.atom_index = []
        for i, a in enumerate(self.atoms):
            comps = ["x", "y", "z", "B"] if a[0] == "O3" else ["x", "z", "B"]
            for c in comps:
                names.append(f"{a[0]}.{c}")
                self.atom_index.append((i, c))
        self.names = names

    def unpack(self, p, y_of):
        xyz = np.array([[float(a[2]), float(a[3]), float(a[4])] for a in self.atoms])
        biso = np.array([float(a[5]) for a in self.atoms])
        for v, (i, c) in zip(p[14:], self.atom_index):
            if c == "B":
                biso[i] = v
            else:
                xyz[i, "xyz".index(c)] = v
        return xyz, biso

    def reflections(self, p):
        a, b, c = p[5], p[6], p[7]
        h = self.hkl
        inv_d2 = (h[:, 0] / a) ** 2 + (h[:, 1] / b) ** 2 + (h[:, 2] / c) ** 2
        s2 = inv_d2 / 4.0
        theta = np.arcsin(LAMBDA * np.sqrt(s2))
        tth = np.degrees(2.0 * theta)
        xyz, biso = self.unpack(p, None)
        F = np.zeros(len(h), dtype=complex)
        for i in range(len(self.atoms)):
            cf = self.coefs[i]
            f = cf[8] + sum(cf[q] * np.exp(-cf[4 + q] * s2) for q in range(4))
            pos = np.einsum("oij,j->oi", self.rot, xyz[i]) + self.tran  # (ops, 3)
            phase = 2.0 * math.pi * (h @ pos.T)  # (refl, ops)
            F += self.occ[i] * f * np.exp(-biso[i] * s2) * np.exp(1j * phase).sum(axis=1)
        c2 = np.cos(2.0 * theta)
        lp = (1.0 + POL * c2 * c2) / (2.0 * np.sin(theta) ** 2 * np.cos(theta))
        I = self.mult * np.abs(F) ** 2 * lp
        tn = np.tan(theta)
        H = np.sqrt(p[10] * tn * tn + p[9] * tn + p[8])
        return tth, tn, I, H

    def windows(self, p):
        tth, _, I, H = self.reflections(p)
        hw = H * RANGE * (1.0 + I / I.max())
        t0 = self.first - 2.0 * p[4]
        n = len(self.tth)
        j1 = np.clip(np.floor((tth - hw - t0) / self.step + 1.0), 1, n + 1).astype(int)
        j2 = np.clip(np.ceil((tth + hw - t0) / self.step + 1.0), 0, n).astype(int)
        return j1, j2

    def pattern(self, p, win=None):
        j1, j2 = self.windows(p) if win is None else win
        tth, _, I, H = self.reflections(p)
        T = self.tth - 2.0 * p[4]
        yb = (T / ORIGIN) - 1.0
        y = sum(p[k] * yb ** k for k in range(4))
        m = min(max(p[11], M_LOW), M_HIGH)
        u1 = 2.0 ** (1.0 / m) - 1.0
        R = gamma(m) / gamma(m - 0.5)
        A = p[12]
        counts = np.maximum(j2 - j1 + 1, 0)
        ref = np.repeat(np.arange(len(tth)), counts)
        idx = np.concatenate([np.arange(s - 1, e) for s, e in zip(j1, j2) if e >= s])
        d = T[idx] - tth[ref]
        K = 4.0 * u1 / H[ref] ** 2
        phi = R * 2.0 * np.sqrt(u1 / math.pi) / H[ref] * (1.0 + K * d * d) ** (-m)
        S = 1.0 + A * d ** 3 / (1.0 / K + d * d) ** 1.5
        peaks = np.bincount(idx, weights=I[ref] * phi * S, minlength=len(T))
        return y + p[13] * peaks

    def residuals(self, p, win=None):
        return np.sqrt(self.w) * (self.obs - self.pattern(p, win))

    def jacobian(self, p):
        # Central differences, the windows held where they are at p.
        win = self.windows(p)
        J = np.empty((len(self.tth), len(p)))
        for k in range(len(p)):
            h = 1e-5 * max(abs(p[k]), 1e-2)
            pp, pm = p.copy(), p.copy()
            pp[k] += h
            pm[k] -= h
            J[:, k] = (self.residuals(pp, win) - self.residuals(pm, win)) / (2.0 * h)
        return J


def start_and_truth(model, head):
    cell = [float(v) for v in head["cell"]]
    prof = [float(v) for v in head["profile"]]  # U V W m asym range
    back = [float(v) for v in head["background"][1:]]
    truth = back + [float(head["zero"][0]), cell[0], cell[1], cell[2], prof[2], prof[1], prof[0], prof[3], prof[4],
                    float(head["scale"][0])]
    for i, c in model.atom_index:
        a = model.atoms[i]
        truth.append(float(a[{"x": 2, "y": 3, "z": 4, "B": 5}[c]]))
    truth = np.array([f32(v) for v in truth])
    start = truth.copy()
    start[4] = f32(-0.018)
    start[5] = f32(np.float32(truth[5]) + np.float32(0.003))
    start[8] = f32(np.float32(truth[8]) * np.float32(1.2))
    for k, (i, c) in enumerate(model.atom_index):
        v = np.float32(start[14 + k])
        if c == "x":
            v = v + np.float32(0.05) / np.float32(8.48)
        elif c == "z":
            v = v - np.float32(0.05) / np.float32(6.96)
        elif c == "B":
            v = v + np.float32(0.3)
        start[14 + k] = f32(v)
    return start, truth


def main():
    head, hkl, mult, tth, obs = read_fixture()
    model = Model(head, hkl, mult, tth, obs)
    start, truth = start_and_truth(model, head)
    chi2_start = float(np.sum(model.residuals(start) ** 2))
    fit = least_squares(model.residuals, start, jac=lambda p: model.jacobian(p), method="lm", ftol=1e-15,
                        xtol=1e-15, gtol=1e-15, max_nfev=2000)
    p = fit.x
    chi2 = float(np.sum(model.residuals(p) ** 2))
    n = int(np.count_nonzero(model.w))
    J = model.jacobian(p)
    cov = np.linalg.inv(J.T @ J) * chi2 / (n - len(p))
    esd = np.sqrt(np.diag(cov))
    print("# Least-squares minimum of the simulated PbSO4 pattern (tools/oracles/rietveld_pbso4_lsq_minimum.py)")
    print(f"points {n}")
    print(f"parameters {len(p)}")
    print(f"chi2_start {chi2_start:.10e}")
    print(f"chi2_min {chi2:.10e}")
    print(f"status {fit.status} nfev {fit.nfev}")
    print("# name start minimum esd truth")
    for name, s, v, e, t in zip(model.names, start, p, esd, truth):
        print(f"{name:6s} {s:.9e} {v:.12e} {e:.6e} {t:.9e}")


if __name__ == "__main__":
    main()
