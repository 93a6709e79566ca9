#include "rietveld/least_squares_cycle.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "rietveld/convergence.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/le_bail.h"
#include "rietveld/list_directed.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/phase_setup.h"
#include "rietveld/refinement_listings.h"
#include "rietveld/restraints.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

namespace {

void all_damping(double v) {
  for (int k = 1; k <= 10; ++k) rietpar.damping(k) = static_cast<float>(v);
}

// One trial of the line search: the shifts with every damping factor at
// `step`, the pattern recomputed.
void trial(double step, int nref) {
  if (rietcycle.line_search_trial) {
    rietcycle.line_search_trial(step, nref);
    return;
  }
  all_damping(step);
  apply_shifts(0, 0, nref);
  compute_profiles(nref);
}

}  // namespace

double line_search_trial_length(bool first, double lambda_s, double chi2, double lambda_2, double chi2_2,
                                double chi2_old, double slope) {
  if (first) return -slope / (2.0 * (chi2 - chi2_old - slope));
  const double r1 = chi2 - chi2_old - lambda_s * slope;
  const double r2 = chi2_2 - chi2_old - lambda_2 * slope;
  const double a = (r1 / (lambda_s * lambda_s) - r2 / (lambda_2 * lambda_2)) / (lambda_s - lambda_2);
  const double bb = (-lambda_2 * r1 / (lambda_s * lambda_s) + lambda_s * r2 / (lambda_2 * lambda_2)) / (lambda_s - lambda_2);
  const double disc = bb * bb - 3.0 * a * slope;
  if (disc < 0.0) return -slope / (2.0 * r1 / (lambda_s * lambda_s));
  if (std::fabs(a) <= 1.1920929e-7) return -slope / (2.0 * bb);
  return (std::sqrt(disc) - bb) / (3.0 * a);
}

double bounded_step_length(double t, double lambda_s) {
  // The next length lies between 0.1 and 0.5 of the last: without the
  // upper bound a cubic step can lengthen the step again and the search
  // need never reach its floor.  A length that is not a number takes the
  // lower bound.
  if (!(t == t)) return 0.1 * lambda_s;
  return std::max(std::min(t, 0.5 * lambda_s), 0.1 * lambda_s);
}

void line_search(int cycle, int ncyc, int& nref, int& converged) {
  RietWork& w = rietwork;
  RietAgree& ag = rietagree;
  const int n = nref;
  double bs = 0.0;
  for (int j = 1; j <= n; ++j) bs += w.rm_b(j) * w.rm_shift(j);
  const double slope = -2.0 * bs;
  rietcycle.backtracks = 0;
  const double chi2_old = ag.chi2_old;
  if (slope > 0.0) {
    trial(0.0, n);
    print_cycle_listing(cycle, ncyc, n);
    converged = 1;
    return;
  }
  double lambda_s = 1.0, lambda_2 = 0.0, chi2_2 = 0.0;
  for (;;) {
    trial(lambda_s, n);
    if (rietcycle.singular) return;  // shifts refused: the cycle failed
    const double chi2 = ag.chi2;
    if (chi2_old + 1.0e-4 * lambda_s * slope >= chi2) {
      print_cycle_listing(cycle, ncyc, n);
      update_le_bail_intensities(n);
      return;
    }
    if (lambda_s < 0.01) {
      converged = 1;
      print_cycle_listing(cycle, ncyc, n);
      restore_previous_parameters(n);
      nref = 0;
      return;
    }
    const double t = line_search_trial_length(rietcycle.backtracks == 0, lambda_s, chi2, lambda_2, chi2_2, chi2_old, slope);
    lambda_2 = lambda_s;
    chi2_2 = chi2;
    lambda_s = bounded_step_length(t, lambda_s);
    ++rietcycle.backtracks;
  }
}

void judge_cycle(int cycle, int nref, int& converged) {
  RietAgree& ag = rietagree;
  const double chi2_old = ag.chi2_old, chi2 = ag.chi2;
  const bool automatic = rietctl.auto_mode != 0;
  switch (rietopts.ls_method) {
    case 1: {
      if (chi2_old * 1.0003 < chi2) {
        if (automatic) {
          restore_previous_parameters(nref);
          if (++rietcnt.chi2_rises() >= 2) {
            converged = 1;
            rietcnt.chi2_rises() = 0;
          } else {
            for (int k = 1; k <= 10; ++k) rietpar.damping(k) = 0.1f * rietphase.step_damping(k);
          }
        } else if (rietopts.stop_on_chi2_increase == 1) {
          int answer = kAnswerNo;
          print_and_show_message("Rietveld Refinement", "Chisquared is increased.\nDo you continue refinement?",
                                 msgarea.msg_yesno_yes, answer);
          if (answer != kAnswerYes) {
            converged = 1;
            restore_previous_parameters(nref);
          }
        }
        return;
      }
      if (automatic) {
        rietcnt.chi2_rises() = 0;
        const double f = (chi2_old / chi2 - 1.0) * 10.0;
        const double v = f <= 0.1 ? f : (f < 1.0 ? 0.51 : f);
        const long h = std::lround(v);
        const float m = h < 0 ? 10.0f : (h == 0 ? 9.0f : (h == 1 ? 2.0f : 1.0f));
        for (int k = 1; k <= 10; ++k) rietpar.damping(k) = m * rietphase.step_damping(k);
        rietpar.damping(4) = std::min(rietpar.damping(4), 0.5f);
      }
      convergence_test(nref);
      return;
    }
    case 2: {
      const double f = (2.0 - std::exp(-0.1 * std::fabs(chi2 - chi2_old))) * 5.0;
      if (chi2_old < chi2) {
        rietcycle.lambda *= f;
        restore_previous_parameters(nref);
      } else {
        rietcycle.lambda /= f;
        convergence_test(nref);
      }
      return;
    }
    case 3: {
      if (converged == 0 && rietprof.le_bail(1) == 1 && chi2 > chi2_old) {
        list_directed({"ANNULLA Le Bail al ciclo", static_cast<long long>(cycle), " chisquared=", static_cast<float>(chi2)});
        const int rows = std::min(rietcycle.le_bail_rows, rietphase.nrefl(1));
        for (int c = 1; c <= 4; ++c)
          for (int i = 1; i <= rows; ++i)
            phfobs(i, c, 1) = rietcycle.le_bail_before[static_cast<std::size_t>((c - 1) * rietcycle.le_bail_rows + i - 1)];
        for (int i = 1; i <= rows; ++i) phrefl(i, 1, 1) = phfobs(i, 1, 1);
        relative_intensities(1);
        compute_profiles(nref);
      }
      if (converged == 0) convergence_test(nref);
      return;
    }
    default:
      return;
  }
}

void least_squares_cycle(int cycle, int ncyc, int& nref, int& converged, int& status) {
  status = 0;
  const int npts = std::min(rietphase.npts, counts.rows());
  int weighted = 0;
  for (int i = 1; i <= npts; ++i) weighted += rc_weight(i) != 0.0f ? 1 : 0;
  auto refuse_points = [&](int n) {
    listing_line(" The least-squares cycle is not run: the pattern has" + ff::i(weighted, 7) +
                 " points of non-zero weight for" + ff::i(n, 5) + " refined parameters");
    status = -1;
  };
  if (weighted <= nref) {
    refuse_points(nref);
    return;
  }
  // 1. The values of before the cycle.
  save_cycle_parameters();
  rietcycle.singular = false;
  rietcycle.singular_column = 0;
  // 2-3. The normal equations of the current parameters, solved; their
  // chi-squared is the one the cycle starts from.
  build_normal_matrix(nref, status);
  if (status < 0) return;
  if (nref < 1) {
    converged = 1;
    return;
  }
  rietagree.chi2_old = rietagree.chi2;
  // 4. The shifts.
  if (rietopts.ls_method == 3) {
    line_search(cycle, ncyc, nref, converged);
  } else {
    apply_shifts(0, 0, nref);
    print_cycle_listing(cycle, ncyc, nref);
    compute_profiles(nref);
    update_le_bail_intensities(nref);
  }
  // Shifts refused as not finite: the cycle failed, the parameters go back
  // to their values of before it.
  if (rietcycle.singular) {
    restore_previous_parameters(nref);
    compute_profiles(nref);
    status = -1;
    return;
  }
  // 5. The judgement.
  judge_cycle(cycle, nref, converged);
  // 6. The restraint table.
  const int pr = rietopts.print_restraints;
  if (pr == 1 || (pr == 2 && cycle == ncyc)) list_restraint_deviations(rietctl.listing_unit);
  // 7. Chi-squared and the agreement.
  if (rietctl.print_level > 0) {
    const int unit = rietctl.listing_unit;
    write_riet_line(unit, "");
    std::string line = ff::x(2) + " Chisquared =" + ff::f(rietagree.chi2, 16, 3);
    if (rietopts.ls_method == 2) line += "   Marquardt parameter =" + ff::e(rietcycle.lambda, 15, 5);
    write_riet_line(unit, line);
    print_agreement_lines(unit, false);
    structure_r_values();
    write_riet_line(unit, ff::x(2) + " R-structure factor =" + ff::f(rietagree.R_F(1), 8, 3) + "   R-Bragg factor     =" +
                              ff::f(rietagree.R_Bragg(1), 8, 3));
    write_riet_line(unit, "");
  }
}

}  // namespace pulx
