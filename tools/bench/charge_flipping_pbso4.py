#!/usr/bin/python3
"""Anchor for the phase-stage benchmark: charge flipping (cctbx smtbx) on
lead sulphate, the time of one trial (one charge-flipping run from random
phases to its phase transition and polishing).

The amplitudes are those of the published structure
(../shared/data/real/pbso4/PbSO4-COD-1528837.cif) in the cell of the measured
pattern (a 8.4798, b 5.3979, c 6.9596 A), to d = 0.78 A (Cu K-alpha1 to
160 degrees two-theta), as exact data: the extracted intensities of the
measured pattern need the extraction stage.  Every trial starts from its
own random phases (fixed seeds); the script prints per trial the time,
whether a phase transition occurred, and the mean phase error of the
strong reflections (E > 1.5) at the best allowed origin.

Run:  /usr/bin/python3 tools/bench/charge_flipping_pbso4.py [trials]
"""
import math
import os
import random
import sys
import time

from cctbx import crystal, miller, xray
from cctbx.array_family import flex
from iotbx import cif
from smtbx.ab_initio import charge_flipping

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
CIF = os.path.join(ROOT, "..", "shared", "data", "real", "pbso4", "PbSO4-COD-1528837.cif")
CELL = (8.4798, 5.3979, 6.9596, 90.0, 90.0, 90.0)
D_MIN = 0.78


def reference_structure():
    structures = cif.reader(file_path=CIF).build_crystal_structures()
    st = list(structures.values())[0]
    symmetry = crystal.symmetry(unit_cell=CELL, space_group_info=st.space_group_info())
    scatterers = st.scatterers().deep_copy()
    for sc in scatterers:
        # Neutral atoms: the ionic labels of the file have no form factors here.
        sc.scattering_type = "".join(c for c in sc.scattering_type if c.isalpha())
    return xray.structure(crystal_symmetry=symmetry, scatterers=scatterers)


def main():
    trials = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    target = reference_structure()
    f_calc = miller.build_set(crystal_symmetry=target, anomalous_flag=False, d_min=D_MIN) \
        .structure_factors_from_scatterers(xray_structure=target, algorithm="direct").f_calc()
    f_obs = f_calc.as_amplitude_array()
    e_values = f_obs.amplitude_normalisations(target.unit_cell_content())
    times = []
    solved = 0
    for trial in range(trials):
        random.seed(1000 + trial)
        flex.set_random_seed(1000 + trial)
        flipping = charge_flipping.weak_reflection_improved_iterator(delta=None)
        solving = charge_flipping.solving_iterator(flipping, f_obs,
                                                   normalisations_for=charge_flipping.amplitude_quasi_normalisations)
        t0 = time.perf_counter()
        charge_flipping.loop(solving, verbose=False)
        seconds = time.perf_counter() - t0
        times.append(seconds)
        error = float("nan")
        if solving.f_calc_solutions:
            f_sol = solving.f_calc_solutions[0][0]
            if f_sol.space_group().type().number() != f_calc.space_group().type().number():
                f_ref = f_calc.expand_to_p1().as_non_anomalous_array().merge_equivalents().array()
                norm = e_values.expand_to_p1().as_non_anomalous_array().merge_equivalents().array()
            else:
                f_ref, norm = f_calc, e_values
            f_sol = f_sol.customized_copy(crystal_symmetry=f_ref.crystal_symmetry())
            common_ref, common_sol = f_ref.common_sets(f_sol)
            e_ref = common_ref.amplitudes().data() / norm.common_set(common_ref).data()
            ref = flex.arg(common_ref.data(), True)
            sol = flex.arg(common_sol.data(), True)
            rows = [(h, r, q) for h, r, q, e in zip(common_ref.indices(), ref, sol, e_ref) if e > 1.5]
            best = 180.0
            for ox in (0, 0.5):
                for oy in (0, 0.5):
                    for oz in (0, 0.5):
                        for hand in (1, -1):
                            diffs = []
                            for h, r, q in rows:
                                shifted = r - 360.0 * (h[0] * ox + h[1] * oy + h[2] * oz)
                                diffs.append(abs((shifted - hand * q + 180.0) % 360.0 - 180.0))
                            best = min(best, sum(diffs) / max(len(diffs), 1))
            error = best
        if solving.had_phase_transition:
            solved += 1
        print("trial %3d: %7.3f s  phase transition %-5s  mean phase error (E > 1.5) %6.1f deg"
              % (trial + 1, seconds, solving.had_phase_transition, error))
    print("charge flipping, PbSO4 to d = %.2f A: %d trials, %.3f s a trial (median %.3f s), %d with a phase transition"
          % (D_MIN, trials, sum(times) / len(times), sorted(times)[len(times) // 2], solved))


if __name__ == "__main__":
    main()
