/*
 * Turns the result of the convergence map into a starting set and then orders the remaining
 * reflections by how well the placed ones determine them. Without a partial structure, the active
 * reflections are first eliminated one by one; origin reflections, enantiomorph words and symbols
 * are then chosen, coded into status words and given starting weights, and the divergence places
 * the rest. With a partial structure the ready-made order and status words are taken over, and
 * both elimination and divergence are skipped. The steps communicate through the shared tables
 * phasetab, phasestate and phasecount, where the sign and size of a restriction code, an alpha of
 * -1 and a phase of -99 serve as state marks. Their order therefore matters, because later steps
 * reuse the same marks with other meanings. The result is published in startset.
 */
#include "phasing/divergence_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "phasing/alpha_estimates.h"
#include "phasing/enantiomorph_fixing.h"
#include "phasing/origin_fixing.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "phasing/trial_blocks.h"
#include "phasing/triplet_search.h"
#include "store/symblock.h"

namespace pulx {

// Shared result of the last divergence_map call. It is reset at the start of each call, so its
// contents do not outlive the next one, even if that call fails.
StartingSet startset;
void reset_startset() { startset = StartingSet{}; }

// Maps a restriction code, in whatever state, to a phase in degrees: the sign and the 20 added on
// elimination are stripped, then each code step is worth 15 degrees. Code -27 becomes 7 and gives
// 90. Codes 1 and 13 give 360 rather than 0 or 180; a phase of 0 would be read as "no phase" when
// the status words are built.
int default_phase(int code) {
  int c = std::abs(code);
  if (c > 20) c -= 20;
  const int p = (c - 1) * 15;
  return (c - 1) % 12 == 0 ? 360 : p;
}

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// Starting value of alfest. It is far above the estimates computed during elimination, so a
// reflection that final_elimination did not eliminate sorts behind the others as a symbol
// candidate.
constexpr float kNeverEliminated = 1.0e20f;

// The divergence title is printed once per program run.
bool divergence_title_printed = false;

std::string label_of(int code) {
  int c = std::abs(code);
  if (c > 20) c -= 20;
  return restriction_label(c);
}

// Unused origin slots hold 0, so 0 must not count as a match.
bool in_origin_list(const std::array<int, 3>& origin, int r) {
  return r != 0 && std::find(origin.begin(), origin.end(), r) != origin.end();
}

std::string hkl_e(int r) {
  int h = 0, k = 0, l = 0;
  reflection_indices(r, h, k, l);
  return ff::i(r, 4) + ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4) + ff::f(reflection_e(r), 6, 2);
}

// Three reflections a line: r, "*", A and P, code, W.
void list_table() {
  const PhaseTable& t = phasetab;
  std::string line;
  int on = 0;
  for (int r = 1; r <= t.nr; ++r) {
    line += ff::i(r, 4) + "*" + ff::e(t.alpha[ix(r)], 12, 3) + ff::e(t.phase[ix(r)], 12, 3) +
            ff::i(t.restriction[ix(r)], 4) + ff::f(t.weight[ix(r)], 5, 2);
    if (++on == 3) {
      listing_line(line);
      line.clear();
      on = 0;
    }
  }
  if (on > 0) listing_line(line);
}

// Lists the first n entries of iorde, 20 to a line, and stops after 30 lines, that is after 600
// positions.
void list_iorde(int n) {
  std::string line;
  int lines = 0;
  for (int i = 1; i <= n && lines < 30; ++i) {
    line += ff::i(phasestate.iorde[ix(i)], 4);
    if (i % 20 == 0) {
      listing_line(line);
      line.clear();
      ++lines;
    }
  }
  if (!line.empty() && lines < 30) listing_line(line);
}

// Step 1: eliminates the active reflections one by one, weakest first.
// Returns false when the relation store is corrupt.
bool final_elimination(const PhaseDirectives& d, ConvergenceMap& cm, std::vector<float>& alfest) {
  PhaseTable& t = phasetab;
  PhaseState& st = phasestate;
  const int nr = t.nr;
  const int print = jobopts.print_level;
  int k = 0;
  for (;;) {
    // Weights are recomputed from the current alphas in every round, because each removal lowers
    // or changes the support of the reflections that are left.
    for (int r = 1; r <= nr; ++r)
      if (t.restriction[ix(r)] >= 0) t.weight[ix(r)] = bessel_ratio(t.alpha[ix(r)]);
    int best = 0;
    float smallest = 1.0e10f;
    for (int r = 1; r <= nr; ++r) {
      // Negative codes are already eliminated. An alpha of exactly -1 marks a reflection held in
      // the starting set; the exact comparison works because that value is assigned, not computed.
      if (t.restriction[ix(r)] < 0 || t.alpha[ix(r)] == -1.0f) continue;
      if (t.alpha[ix(r)] < smallest) {
        smallest = t.alpha[ix(r)];
        best = r;
      }
    }
    if (best == 0 || smallest > 9.0e9f) break;
    ++k;
    const int c = t.restriction[ix(best)];
    // Elimination is coded as -(c + 20), so code 7 becomes -27 and the original code can still be
    // recovered. This is set before the origin search below, which therefore works on a table
    // where this reflection is already gone.
    t.restriction[ix(best)] = -(c + 20);
    // An origin reflection may go only if another origin set can replace the current one. With an
    // origin given by directive this test is skipped: its reflections are eliminated like others
    // and brought back afterwards by the origin completion.
    if (in_origin_list(cm.origin, best) && d.orig_flag == 0) {
      std::array<int, 3> copy = cm.origin;
      const int found = find_origin_set(1, 0, copy);
      if (print >= 2)
        listing_line(" jump=" + ff::i(found, 4) + ff::i(static_cast<int>(symblock.n_origin_fix), 6) +
                     ff::i(phasecount.general, 6) + " igin=" + ff::i(copy[0], 8) + ff::i(copy[1], 8) +
                     ff::i(copy[2], 8) + std::string(10, ' ') + "  k  " + ff::i(st.nss, 8));
      if (found == 0) {
        // The search returned 0, so its set in copy takes over and the elimination of this
        // reflection goes ahead.
        cm.origin = copy;
      } else {
        // Indispensable: it joins the starting set as an origin reflection.
        if (st.nss <= kMaxPhaseReflections) st.iorde[ix(st.nss++)] = best;
        // Undoes the elimination mark. The alpha of -1 keeps later rounds from picking this
        // reflection again, and the nonzero phase makes the status word step treat it as a member
        // with a phase.
        t.restriction[ix(best)] = c;
        t.alpha[ix(best)] = -1.0f;
        t.phase[ix(best)] = static_cast<float>(default_phase(c));
        continue;
      }
    }
    // The alpha at elimination is divided by the round number, so late and weakly determined
    // reflections get the smallest values and come first as symbols. An alpha of 2.0 gives 20 in
    // round 1 but 4 in round 5. Rounds that kept an origin reflection count in k too.
    alfest[ix(best)] = 10.0f * t.alpha[ix(best)] / static_cast<float>(k);
    // Eliminated reflections fill iorde from the back while the starting set grows from the front,
    // so the strongest survivors end up nearest the starting set.
    if (st.remaining >= 1) st.iorde[ix(st.remaining)] = best;
    --st.remaining;
    if (print >= 2)
      listing_line("   " + ff::i(best, 5) + ff::f(t.alpha[ix(best)], 10, 2) + ff::i(t.restriction[ix(best)], 5));
    float unused = 0.0f;
    if (!update_alpha_estimates(kAlphaRemoveTrace, best, unused)) return false;
    // The alpha of an eliminated reflection must not stay negative, since a negative alpha
    // together with a phase marks a held reflection later on.
    t.alpha[ix(best)] = std::fabs(t.alpha[ix(best)]);
    if (t.triplet_alpha[ix(best)] < 0.0f)
      listing_line(" ii =" + ff::i(2, 4) + ff::i(best, 6) + ff::f(t.alpha[ix(best)], 12, 4));
  }
  return true;
}

// Searches positions from..to of iorde, both included; a lower bound under 1 is raised to 1
// because position 0 is not used.
bool in_iorde(int r, int from, int to) {
  for (int i = std::max(from, 1); i <= to; ++i)
    if (phasestate.iorde[ix(i)] == r) return true;
  return false;
}

// The restriction code of a reflection that joins the starting set: its
// own code, whatever state it was in.
int restored_code(int code) {
  int c = std::abs(code);
  if (c > 20) c -= 20;
  return c;
}

// Step 4: the symbols.  Returns -1 when a "perm" reflection is one the
// origin needs.
int choose_symbols(const PhaseDirectives& d, const ConvergenceMap& cm, const std::vector<float>& alfest,
                   int& nsym, std::vector<int>& chosen) {
  const PhaseTable& t = phasetab;
  const int nr = t.nr;
  // The "perm" reflections take the first places. If there are at least as many as nsym asks for,
  // no others are added and nsym becomes their number.
  const int f = std::max(0, d.n_perm);
  chosen.clear();
  for (int i = 0; i < f; ++i) {
    const int r = d.perm[ix(i)];
    // An origin reflection has its phase held, so it cannot also take permuted values; the run
    // stops instead of dropping one of the two roles.
    if (in_origin_list(cm.origin, r)) {
      listing_line("0 Reflection having code " + ff::i(r, 3) + " will not be permuted.");
      listing_line("0 Please do not permute this reflection or force the ");
      listing_line("0 origin.  Program, anyway, is interrupted. Sorry. ");
      report_error(" Reflection having code " + std::to_string(r) +
                   " fixes the origin and will not be permuted: do not permute it, or give the origin with \"orig\".");
      return -1;
    }
    chosen.push_back(r);
  }
  if (f == 0 || f < nsym) {
    // Candidates: the reflections eliminated by the convergence, by alfest.
    std::vector<int> order;
    for (int r = 1; r <= nr; ++r)
      if (t.restriction[ix(r)] < -20) order.push_back(r);
    // Smallest alfest first. The sort is stable, so equal values keep their order by reflection
    // number and the choice is reproducible.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return alfest[ix(a)] < alfest[ix(b)]; });
    auto is_perm = [&](int r) { return std::find(d.perm.begin(), d.perm.begin() + f, r) != d.perm.begin() + f; };
    auto taken = [&](int r) { return std::find(chosen.begin(), chosen.end(), r) != chosen.end(); };
    // Places reserved for restricted reflections, limited to what the "perm" reflections leave
    // free. With nsym 6 and one "perm" reflection, at most 5 can be reserved.
    const int restricted_places = std::clamp(d.restricted_symbols, 0, std::max(0, nsym - f));
    int empty = 0;
    std::vector<int> restricted_chosen;
    for (int r : order) {
      if (static_cast<int>(restricted_chosen.size()) >= restricted_places) break;
      // Code 21 of either sign is an eliminated general reflection, which may not fill a place
      // reserved for a restricted one.
      if (t.restriction[ix(r)] == -21 || t.restriction[ix(r)] == 21 || is_perm(r)) continue;
      restricted_chosen.push_back(r);
    }
    empty += restricted_places - static_cast<int>(restricted_chosen.size());
    chosen.insert(chosen.end(), restricted_chosen.begin(), restricted_chosen.end());
    // A reserved place that found no restricted reflection is not given to a general one. With
    // nsym 6, one "perm" reflection and three reserved places of which two are filled, wanted is
    // 5: three are chosen so far, and the pass below adds at most two.
    const int wanted = nsym - empty;  // places after the pass over restricted reflections, filled or not
    for (int r : order) {
      if (static_cast<int>(chosen.size()) >= wanted) break;
      if (is_perm(r) || taken(r)) continue;
      chosen.push_back(r);
    }
    empty += std::max(0, wanted - static_cast<int>(chosen.size()));
    if (empty > 0) {
      listing_blank();
      listing_blank();
      listing_line(std::string(25, ' ') + "***** WARNING *****");
      listing_line(std::string(10, ' ') + "The number of symbols used by the program is reduced to " +
                   ff::i(static_cast<int>(chosen.size()), 4));
      listing_blank();
      listing_blank();
    }
  }
  // Chosen symbols still carry their elimination code here, so a general one shows as 21. The
  // count replaces the one left by the origin search and later sets the starting weight of general
  // symbols.
  int general = 0;
  for (int r : chosen)
    if (std::abs(t.restriction[ix(r)]) == 21) ++general;
  phasecount.general = general;
  nsym = static_cast<int>(chosen.size());
  return 0;
}

// Lists positions from..to of iorde and prints nothing for an empty range, so callers can pass
// blocks that may not exist. Symbols have no assigned phase yet, hence the shorter table.
void print_block(const std::string& title, int from, int to, bool symbols) {
  if (to < from) return;
  listing_blank();
  listing_blank();
  listing_line(std::string(5, ' ') + title);
  if (symbols) {
    listing_line(std::string(10, ' ') + "                                phase ");
    listing_line(std::string(10, ' ') + "code   h   k   l    E        restriction ");
  } else {
    listing_line(std::string(10, ' ') + "                                phase     assigned");
    listing_line(std::string(10, ' ') + "code   h   k   l    E        restriction    phase");
  }
  for (int j = from; j <= to; ++j) {
    const int r = phasestate.iorde[ix(j)];
    if (r < 1 || r > phasetab.nr) continue;
    std::string line = std::string(10, ' ') + hkl_e(r) + std::string(7, ' ') + label_of(phasetab.restriction[ix(r)]);
    if (!symbols) line += std::string(4, ' ') + ff::i(static_cast<int>(phasetab.phase[ix(r)]), 6);
    listing_line(line);
  }
}

// The known phases of a partial structure, with their alpha S and, with a
// reference structure, a mark where the phase is off the reference.
void print_partial_block(int nfixed) {
  if (nfixed < 1) return;
  const std::string lead(30, ' ');
  listing_blank();
  listing_blank();
  listing_line(std::string(5, ' ') + "known phases used        ");
  listing_line(lead + "                                phase     assigned");
  listing_line(lead + "code   h   k   l    E        restriction    phase   alpha");
  for (int j = 1; j <= nfixed; ++j) {
    const int r = phasestate.iorde[ix(j)];
    if (r < 1 || r > phasetab.nr) continue;
    const int phase = static_cast<int>(phasetab.phase[ix(r)]);
    std::string mark = " ";
    if (jobopts.reference_switch >= 1 && symblock.centric >= 0) {
      // Difference on the circle: phase 350 against reference 10 gives 340, folded back to 20,
      // which is not marked in an acentric group. With centric equal to 1 every difference is
      // marked, otherwise only those above 45 degrees.
      int d = std::abs(phase - phasetab.reference_phase[ix(r)]) % 360;
      if (d > 180) d = 360 - d;
      if ((symblock.centric == 1 && d != 0) || (symblock.centric == 0 && d > 45)) mark = "*";
    }
    listing_line(lead + hkl_e(r) + std::string(7, ' ') + label_of(phasetab.restriction[ix(r)]) + std::string(5, ' ') +
                 ff::i(phase, 6) + mark + " " + ff::f(phasetab.triplet_alpha[ix(r)], 6, 2));
  }
}

// Step 12: the placing of the reflections, from the starting set on.
bool divergence(int nstart, int symbols_reduced) {
  // On entry the codes are negative for unplaced reflections, and placing one makes its code
  // positive. The loop alternates between placing what iorde already holds, up to the first empty
  // position, and filling that position with the best determined unplaced reflection.
  PhaseTable& t = phasetab;
  PhaseState& st = phasestate;
  const int nr = t.nr;
  const int list = st.list_steps;
  // Places the reflection at position p. The code must turn positive before the alpha update, and
  // the contributor lists are emptied so that they describe this step alone. Returns false when
  // the update fails.
  auto place = [&](int p) -> bool {
    const int r = st.iorde[ix(p)];
    t.restriction[ix(r)] = std::abs(t.restriction[ix(r)]);
    st.one_partner.clear();
    st.two_partner.clear();
    st.three_partner.clear();
    st.nss = p;
    float unused = 0.0f;
    if (!update_alpha_estimates(kAlphaPlace, r, unused)) return false;
    t.alpha[ix(r)] = std::fabs(t.alpha[ix(r)]);
    return true;
  };
  auto print_contributors = [&]() {
    auto flush = [](std::string& line, int& on) {
      if (on > 0) listing_line(line);
      line.clear();
      on = 0;
    };
    std::string line;
    int on = 0;
    for (const Contributor& c : st.one_partner) {
      if (on == 0) line = std::string(35, ' ');
      line += ff::i(c.partner[0], 6) + "*" + ff::i(c.shift, 4) + ff::f(c.kappa, 6, 2);
      if (++on == 2) flush(line, on);
    }
    flush(line, on);
    const bool reference = jobopts.reference_switch >= 1;
    for (const Contributor& c : st.two_partner) {
      if (on == 0) line = std::string(36, ' ');
      line += ff::i(c.partner[0], 5) + "*" + ff::i(c.partner[1], 5) + "*" + ff::i(c.shift, 4);
      if (reference) {
        // With a reference structure the longer entries go one to a line; otherwise two share a
        // line.
        line += ff::f(c.figure, 6, 2) + ff::f(c.kappa, 6, 2) + "  ";
        flush(line, ++on);
      } else {
        line += ff::f(c.kappa, 6, 2);
        if (++on == 2) flush(line, on);
      }
    }
    flush(line, on);
    for (const Contributor& c : st.three_partner) {
      if (on == 0) line = std::string(36, ' ');
      line += ff::i(c.partner[0], 5) + ff::i(c.partner[1], 5) + ff::i(c.partner[2], 5) + ff::i(c.shift, 4) +
              ff::f(c.kappa, 6, 2);
      if (++on == 2) flush(line, on);
    }
    flush(line, on);
  };

  int p = 1;
  // The first reflection is only marked as placed; the alpha updates begin with position 2.
  if (st.iorde[1] > 0) {
    t.restriction[ix(st.iorde[1])] = std::abs(t.restriction[ix(st.iorde[1])]);
    p = 2;
  }
  for (;;) {
    while (p <= kMaxPhaseReflections && p <= nr && st.iorde[ix(p)] > 0) {
      if (!place(p)) return false;
      ++p;
    }
    if (symbols_reduced == 1 || p > nr) return true;
    if (list != 0 && !divergence_title_printed) {
      divergence_title_printed = true;
      listing_blank();
      listing_blank();
      listing_blank();
      listing_line(std::string(26, ' ') + "***  divergence mapping  ***");
      listing_blank();
      listing_blank();
      listing_line(std::string("    code") + "     h    k    l    alfest" + std::string(6, ' ') + "contributors");
      listing_blank();
    }
    int best = 0;
    float largest = 0.0f;
    for (int r = 1; r <= nr; ++r) {
      if (t.restriction[ix(r)] >= 1) continue;
      // The comparison includes equality, so among equal alphas the highest number wins, and
      // reflections with alpha 0 are still picked in the end instead of leaving best at 0.
      if (std::fabs(t.alpha[ix(r)]) >= largest) {
        largest = std::fabs(t.alpha[ix(r)]);
        best = r;
      }
    }
    if (best == 0) return true;
    st.iorde[ix(p)] = best;
    const float alfest = largest;
    // Runs before the next placing, so the contributors listed are those left by the last place()
    // call, above the line of the newly chosen reflection.
    if (list != 0) print_contributors();
    if (p < nr) {
      // The weight rises linearly with alpha and meets 1 at alpha 5 without a jump; alpha 2 gives
      // 0.55. It is set before the loop comes round to place this reflection.
      t.weight[ix(best)] = alfest < 5.0f ? 0.15f * alfest + 0.25f : 1.0f;
      if (p <= nstart + list) {
        int h = 0, k = 0, l = 0;
        reflection_indices(best, h, k, l);
        listing_line(" -" + ff::i(best, 6) + ff::i(h, 6) + ff::i(k, 5) + ff::i(l, 5) + ff::f(alfest, 10, 2) +
                     ff::f(t.weight[ix(best)], 10, 2));
      }
      continue;
    }
    // The last position: every still unplaced reflection follows in number order.
    t.restriction[ix(best)] = std::abs(t.restriction[ix(best)]);
    for (int r = 1; r <= nr; ++r) {
      if (t.restriction[ix(r)] >= 1) continue;
      t.restriction[ix(r)] = std::abs(t.restriction[ix(r)]);
      if (++p <= kMaxPhaseReflections) st.iorde[ix(p)] = r;
    }
    return true;
  }
}

}  // namespace

// Returns 0, or -1 when the relation store is corrupt, a "perm" reflection is needed for the
// origin, or the enantiomorph fixing fails. On entry iorde holds the nfixed known phases first,
// and nss is the next free position. May change cm.origin, and clears symblock.n_origin_fix when
// all active reflections became symbols.
int divergence_map(PhaseDirectives& d, ConvergenceMap& cm) {
  PhaseTable& t = phasetab;
  PhaseState& st = phasestate;
  reset_startset();
  const int nr = t.nr;
  const int print = jobopts.print_level;
  const int nfixed = cm.known_size;
  const int ntop = cm.known_size;
  const int ns1 = st.one_phase_count;
  int nsym = cm.nsym;
  int norig = static_cast<int>(symblock.n_origin_fix);
  const bool random_start = phaseopts.random_mode == 1;
  std::vector<float> alfest(ix(kMaxPhaseReflections) + 1, kNeverEliminated);
  std::vector<int> symbols;
  // Enantiomorph words that became symbols only as such: (reflection, the
  // status word they had).
  std::vector<std::pair<int, int>> promoted;

  // Steps 1-5 (the partial-structure procedure supplies its own).
  if (d.partial == 0) {
    if (!final_elimination(d, cm, alfest)) return -1;

    // Origin completion.
    if (st.nss != nfixed + norig + 1 && norig >= 1) {
      // Adds the origin reflections that the elimination did not put into the starting set. The
      // search covers only the positions after the known phases and follows nss as it grows, so a
      // reflection is not added twice.
      for (int r : cm.origin) {
        if (r < 1 || r > nr || in_iorde(r, nfixed + 1, st.nss - 1)) continue;
        if (st.nss <= kMaxPhaseReflections) st.iorde[ix(st.nss++)] = r;
        t.restriction[ix(r)] = restored_code(t.restriction[ix(r)]);
        t.alpha[ix(r)] = -1.0f;
        t.phase[ix(r)] = static_cast<float>(default_phase(t.restriction[ix(r)]));
      }
    }
    if (d.orig_flag) {
      for (int i = 0; i < d.n_orig && i < 3; ++i) {
        const int r = d.orig_reflection[ix(i)];
        if (!in_origin_list(cm.origin, r)) continue;
        // A phase given by directive replaces the default phase, so this has to follow the
        // completion above.
        t.phase[ix(r)] = static_cast<float>(held_degrees(d.orig_phase[ix(i)]));
        t.restriction[ix(r)] = restored_code(t.restriction[ix(r)]);
      }
    }

    // Surplus general origin reflections become enantiomorph words.
    int generals = 0;
    // General origin reflections beyond the count the search started with are surplus. With a
    // count of 1 and two general reflections in the set, the second one gets phase 45 and goes to
    // the main word, or to the first free candidate slot if that is taken.
    for (int r : cm.origin) {
      if (r < 1 || r > nr || std::abs(t.restriction[ix(r)]) != 1) continue;
      if (++generals <= cm.general_at_search) continue;
      if (phasecount.enantiomorph == 0) {
        phasecount.enantiomorph = r;
      } else {
        for (int& w : phasecount.enantiomorph_candidates)
          if (w == 0) {
            w = r;
            break;
          }
      }
      t.phase[ix(r)] = 45.0f;
    }

    if (choose_symbols(d, cm, alfest, nsym, symbols) != 0) return -1;
    if (print >= 2) {
      listing_blank();
      listing_blank();
      listing_line(std::string("  contenuto dei vettori  z  e  zp dopo") + "  la scelta dello  starting set ");
      listing_blank();
      listing_blank();
      list_table();
    }

    // Order vector: the symbols leave the eliminated part and join the
    // starting set.
    {
      // The eliminated reflections lie after the last starting-set member.
      const int from = std::max(st.remaining + 1, st.nss);
      std::vector<int> kept;
      for (int i = from; i <= nr; ++i) {
        const int r = st.iorde[ix(i)];
        if (r == 0) continue;
        if (std::find(symbols.begin(), symbols.end(), r) != symbols.end()) continue;
        kept.push_back(r);
      }
      for (int i = from; i <= nr; ++i) st.iorde[ix(i)] = 0;
      const int first = nr - static_cast<int>(kept.size()) + 1;
      for (std::size_t i = 0; i < kept.size(); ++i) st.iorde[ix(first + static_cast<int>(i))] = kept[i];
      st.remaining = first - 1;
      for (int r : symbols)
        if (st.nss <= kMaxPhaseReflections) st.iorde[ix(st.nss++)] = r;
    }
  }
  int nstart = st.nss - 1;
  if (print >= 2) {
    listing_line("  ntot. riflessi nello starting set  =" + ff::i(nstart, 4) + ff::i(nfixed, 4) + ff::i(norig, 4));
    listing_blank();
    listing_blank();
    listing_line(" contenuto del vettore iorde prima della mappa");
    list_iorde(nr);
  }

  // Random start: the random-start list follows the fixed phases.
  if (random_start) {
    // The starting set is cut off at nr and at 499. With 2 known phases, 3 origin reflections, 50
    // random phases and nr 400 it ends at 55, and positions 6 to 55 form the random list.
    nstart = std::min(nfixed + norig + phaseopts.random_phases, std::min(nr, 499));
    for (int j = nfixed + norig + 1; j <= nstart; ++j)
      if (st.iorde[ix(j)] > 0) startset.random_start.push_back(st.iorde[ix(j)]);
    nsym = nstart - (nfixed + norig + 1);
    // From here on the random reflections stand in for the symbols and receive the same phase mark
    // of -99.
    symbols = startset.random_start;
  }

  if (cm.symbols_reduced == 1) {
    norig = 0;
    symblock.n_origin_fix = 0.0f;
  }

  // With a partial structure the starting set is the one the partial-
  // structure procedure chose: its known phases take the phase of their
  // status word and weight 1; the symbols follow them.
  if (d.partial != 0) {
    for (int j = 1; j <= nstart; ++j) {
      const int r = st.iorde[ix(j)];
      if (r < 1 || r > nr) continue;
      // A status word holds the phase in its thousands and a weight part in the last three digits,
      // so 180200 stands for 180 degrees.
      const int s = t.status_word[ix(r)];
      if (s == kStatusSymbol) {
        symbols.push_back(r);
        continue;
      }
      t.phase[ix(r)] = static_cast<float>(s / 1000);
      t.weight[ix(r)] = 1.0f;
    }
    nsym = static_cast<int>(symbols.size());
    print_partial_block(nfixed);
    if (!random_start) print_block("Selected symbols         ", nfixed + norig + 1, nstart, true);
  }

  // Starting-set listing.
  if (d.partial == 0) {
    print_block("Origin fixing reflexion(s)", nfixed + 1, nfixed + norig, false);
    print_block("One-phase s.s. phases used       ", 1, ns1, false);
    print_block("known phases used        ", ns1 + 1, nfixed, false);
    if (!random_start) print_block("Selected symbols         ", nfixed + norig + 1, nstart, true);
  }

  // Status words.
  if (d.partial == 0) {
    // Brings starting-set and eliminated reflections to a negative plain code: a member with code
    // 7 becomes -7, an eliminated -27 also becomes -7. The second loop below turns the sign,
    // leaving 7 for both. Alpha and phase of the eliminated ones are cleared so that only members
    // keep values.
    for (int r = 1; r <= nr; ++r) {
      int& c = t.restriction[ix(r)];
      if ((t.alpha[ix(r)] < 0.0f && t.phase[ix(r)] != 0.0f) || c > 0) {
        c = -c;
      } else if (c < -20 || t.phase[ix(r)] == 0.0f) {
        // Eliminated reflections return to their code; a fixed reflection
        // without a phase keeps its state but no alpha.
        t.alpha[ix(r)] = 0.0f;
        t.phase[ix(r)] = 0.0f;
        if (c < -20) c += 20;
      }
    }
    // Symbols were eliminated reflections, so the loop above has just cleared their phase; the
    // mark can only be set after it.
    for (int r : symbols)
      if (r >= 1 && r <= nr) t.phase[ix(r)] = -99.0f;
    if (print >= 2) list_table();
    for (int r = 1; r <= nr; ++r) {
      t.restriction[ix(r)] = -t.restriction[ix(r)];
      t.status_word[ix(r)] = 0;
    }
    for (int r = 1; r <= nr; ++r) {
      const float a = t.alpha[ix(r)], p = t.phase[ix(r)];
      int& s = t.status_word[ix(r)];
      // A nonzero alpha means a held reflection: phase 90 gives 90200. A phase without alpha
      // stores the weight in hundredths, so 90 degrees with weight 0.55 gives 90055.
      if (a != 0.0f) {
        s = static_cast<int>(p + 0.5f) * 1000 + 200;
        t.weight[ix(r)] = 1.0f;
      } else if (p > 0.0f) {
        s = static_cast<int>(p + 0.5f) * 1000 + static_cast<int>(std::fabs(t.weight[ix(r)]) * 100.0f + 0.5f);
      } else if (p < 0.0f) {
        s = kStatusSymbol;
        t.weight[ix(r)] = 1.0f;
      } else {
        s = kStatusOutside;
      }
    }
    // The enantiomorph words become symbols; a centrosymmetric group has no
    // enantiomorph to fix, so there the words (an "enan" reflection, which
    // the enantiomorph fixing refuses) stay outside the starting set.
    if (symblock.centric == 0)
      for (int w : {phasecount.enantiomorph, phasecount.enantiomorph_candidates[0],
                    phasecount.enantiomorph_candidates[1], phasecount.enantiomorph_candidates[2]}) {
        const int r = std::abs(w);
        // Only a word that is neither a phase nor already a symbol is promoted. Its previous value
        // is remembered so that it can be restored if the enantiomorph fixing drops the
        // reflection.
        if (r >= 1 && r <= nr && t.status_word[ix(r)] < -1) {
          promoted.push_back({r, t.status_word[ix(r)]});
          t.status_word[ix(r)] = kStatusSymbol;
        }
      }
    if (print >= 2) {
      std::string line;
      int on = 0;
      for (int r = 1; r <= nr; ++r) {
        line += ff::i(r, 4) + "*" + ff::i(t.status_word[ix(r)], 8) + ff::f(t.weight[ix(r)], 5, 2);
        if (++on == 4) {
          listing_line(line);
          line.clear();
          on = 0;
        }
      }
      if (on > 0) listing_line(line);
    }
  }

  // Enantiomorph.
  st.start_size = nstart;
  if (d.partial == 0) {
    if (!random_start && cm.symbols_reduced != 1) {
      int status = 0;
      fix_enantiomorph(nsym, status);
      if (status < 0) return -1;
      // A word the enantiomorph fixing refused (an "enan" reflection that
      // does not fix the enantiomorph) is no symbol: it would only double
      // the trials.
      for (const auto& [r, before] : promoted) {
        bool word = false;
        for (int w : {phasecount.enantiomorph, phasecount.enantiomorph_candidates[0],
                      phasecount.enantiomorph_candidates[1], phasecount.enantiomorph_candidates[2]})
          word = word || std::abs(w) == r;
        if (!word && std::find(symbols.begin(), symbols.end(), r) == symbols.end() &&
            t.status_word[ix(r)] == kStatusSymbol)
          t.status_word[ix(r)] = before;
      }
    }
    // Leftover entries behind the random list are removed, so that the weight loop stops there and
    // the divergence starts choosing right after it.
    if (random_start)
      for (int i = nstart + 1; i <= kMaxPhaseReflections; ++i) st.iorde[ix(i)] = 0;
    const int e0 = std::abs(phasecount.enantiomorph);
    // An accepted "enan" reflection that is not yet a member goes one position past the starting
    // set, without raising nstart. Its 5.5 or 100 is an alpha value that becomes a weight further
    // down.
    if (d.enan != 0 && d.enan == e0 && std::find(symbols.begin(), symbols.end(), e0) == symbols.end() &&
        nstart + 1 <= kMaxPhaseReflections && !in_iorde(e0, 1, nstart)) {
      st.iorde[ix(nstart + 1)] = e0;
      t.weight[ix(e0)] = std::abs(t.restriction[ix(e0)]) == 1 ? 5.5f : 100.0f;
    }
  }
  if (symblock.centric < 0) {
    if (d.partial == 0) {
      listing_blank();
      listing_blank();
      listing_line(std::string(5, ' ') + "Enantiomorph fixed by space group ");
    }
  } else if (phasecount.enantiomorph != 0) {
    const int e0 = std::abs(phasecount.enantiomorph);
    listing_blank();
    listing_blank();
    listing_line(std::string(5, ' ') + "Enantiomorph fixing reflexion ");
    listing_blank();
    listing_line(std::string(30, ' ') + "code   h   k   l    E");
    listing_blank();
    listing_line(std::string(30, ' ') + hkl_e(e0));
  }

  // Starting weights.
  if (d.partial == 0) {
    const int e0 = std::abs(phasecount.enantiomorph);
    // The sign of the code changes meaning here: negative now means not yet placed, as the
    // divergence expects, and only the first reflection counts as placed.
    for (int r = 1; r <= nr; ++r) t.restriction[ix(r)] = -std::abs(t.restriction[ix(r)]);
    if (st.iorde[1] > 0) t.restriction[ix(st.iorde[1])] = std::abs(t.restriction[ix(st.iorde[1])]);
    st.start_size = nstart;
    for (int r = 1; r <= nr; ++r) {
      // Reflections outside the starting set begin without weight, except the "enan" reflection
      // stored just behind it.
      if (in_iorde(r, 1, nstart)) continue;
      if (r == e0 && nstart + 1 <= kMaxPhaseReflections && st.iorde[ix(nstart + 1)] == e0) continue;
      t.weight[ix(r)] = 0.0f;
    }
    // Writes alpha-like values first; the next loop converts them. The "enan" reflection keeps the
    // value it was given above, which differs from 1.
    for (int j = 1; j <= kMaxPhaseReflections && st.iorde[ix(j)] > 0; ++j) {
      const int r = st.iorde[ix(j)];
      if (r == e0 && t.weight[ix(r)] != 1.0f) continue;
      if (t.phase[ix(r)] == -99.0f) {
        t.weight[ix(r)] = std::abs(t.restriction[ix(r)]) == 1 ? general_symbol_alpha(phasecount.general) : 100.0f;
      } else {
        // The -1 is a marker for "take the weight from the status word": 90055 has remainder 55
        // and ends as weight 0.55. A held reflection with remainder 200 gets alpha 100 instead.
        t.weight[ix(r)] = t.status_word[ix(r)] % 1000 < 101 ? -1.0f : 100.0f;
      }
    }
    for (int r = 1; r <= nr; ++r) {
      float& w = t.weight[ix(r)];
      // Values above 1 are alphas and go through the Bessel ratio; values from 0 to 1 are already
      // weights and stay.
      if (w > 1.0f) {
        w = bessel_ratio(w);
      } else if (w < 0.0f) {
        w = static_cast<float>(t.status_word[ix(r)] % 1000) * 0.01f;
      }
    }
  }

  // Divergence (the partial-structure procedure has built the order).
  if (d.partial == 0 && !divergence(nstart, cm.symbols_reduced)) return -1;

  // End.
  startset.nstart = nstart;
  startset.nsym = nsym;
  startset.nfixed = nfixed;
  startset.norig = norig;
  // The index is read only if the table has an entry for nr; otherwise the relation count is 0.
  startset.n_relations = nr >= 1 && static_cast<int>(relstore.first.size()) > nr + 1 ? relation_index_end(nr) : 0;
  // A negative weight marks the known phases for the steps that follow. This comes after the
  // divergence, which has to work with the positive weights.
  for (int j = 1; j <= ntop && j <= kMaxPhaseReflections; ++j) {
    const int r = st.iorde[ix(j)];
    if (r >= 1 && r <= nr) t.weight[ix(r)] = -t.weight[ix(r)];
  }
  if (d.partial != 0 && nsym > 0)
    for (int r : symbols)
      if (r >= 1 && r <= nr) t.phase[ix(r)] = -99.0f;
  // Reflections after the starting set leave with phase 0, so leftovers from the elimination are
  // not taken for known phases.
  for (int j = nstart + 1; j <= nr; ++j) {
    const int r = st.iorde[ix(j)];
    if (r >= 1 && r <= nr) t.phase[ix(r)] = 0.0f;
  }
  if (print >= 2) {
    list_iorde(nr);
    std::string line;
    int on = 0;
    for (int r = 1; r <= nr; ++r) {
      line += ff::i(r, 4) + "*" + ff::e(t.phase[ix(r)], 12, 3) + ff::e(t.triplet_alpha[ix(r)], 12, 3) +
              ff::i(t.status_word[ix(r)], 8) + ff::f(t.weight[ix(r)], 5, 2);
      if (++on == 2) {
        listing_line(line);
        line.clear();
        on = 0;
      }
    }
    if (on > 0) listing_line(line);
  }
  return 0;
}

}  // namespace pulx
