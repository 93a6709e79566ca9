/*
 * Picks one reflection whose phase fixes the enantiomorph and appends it to the starting set.
 * fix_enantiomorph works on the signed word phasecount.enantiomorph: a preset reflection is tested
 * first, then the queued candidates, and a zero word starts the automatic search over the phase
 * relations. Candidates get a verdict of +1 or -1, which is checked against their restriction
 * code. While the search runs, a negative triplet_alpha marks a rejected reflection, so the signs
 * have to be restored before leaving.
 */
#include "phasing/enantiomorph_fixing.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "phasing/divergence_map.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// The sign of the stored restriction is dropped; the callers here treat code 1 as a general phase.
int code_of(int r) { return std::abs(phasetab.restriction[ix(r)]); }

// The remainder keeps the sign of the status word, so negative words never match: 200 and 1200
// qualify, -800 does not.
std::vector<int> fixed_members() {
  std::vector<int> m;
  for (int r = 1; r <= phasetab.nr; ++r)
    if (phasetab.status_word[ix(r)] % 1000 == 200) m.push_back(r);
  return m;
}

// The symbol most strongly linked (largest triplet alpha S) to the first
// reflection outside the starting set that has one; 0 when none.
int symbol_search(bool skip_general) {
  const PhaseTable& t = phasetab;
  for (int p = 1; p <= t.nr; ++p) {
    const int r = phasestate.iorde[ix(p)];
    if (r < 1 || r > t.nr || t.status_word[ix(r)] != kStatusOutside) continue;
    // Starting at 0 with a strict comparison shuts out candidates whose S was negated after a
    // rejection, which is how repeated searches move on.
    float best = 0.0f;
    int candidate = 0;
    for (int i = relation_index_begin(r); i <= relation_index_end(r); ++i) {
      UnpackedRelation u;
      // A relation that cannot be unpacked ends the whole search without a candidate.
      if (!depacc(r, relation_at(i), u)) return 0;
      for (int o : u.slot) {
        const int q = std::abs(o);
        if (q == 0 || t.status_word[ix(q)] != kStatusSymbol) continue;
        if (skip_general && code_of(q) == 1) continue;
        if (t.triplet_alpha[ix(q)] > best) {
          best = t.triplet_alpha[ix(q)];
          candidate = q;
          if (jobopts.print_level >= 2)
            listing_line(std::string(5, ' ') + " max" + ff::i(q, 3) + " ila" + ff::i(r, 3) + " ira" + ff::i(p, 3) +
                         " i" + ff::i(i, 3));
        }
      }
    }
    if (candidate != 0) return candidate;
  }
  return 0;
}

// The first reflection after the starting set with S above 0 and a
// restricted phase.
int fallback_scan(int nstart) {
  // Rejected reflections carry a negative S and are passed over, so repeated calls advance in
  // iorde order.
  for (int p = nstart + 1; p <= phasetab.nr; ++p) {
    const int r = phasestate.iorde[ix(p)];
    if (r < 1 || r > phasetab.nr) continue;
    if (phasetab.triplet_alpha[ix(r)] > 0.0f && code_of(r) != 1) return r;
  }
  return 0;
}

// Acceptance of a candidate: 0 when rejected, otherwise the signed choice.
int try_candidate(int r, bool parity) {
  // Without parity mode the verdict is fixed at +1, so only code 1 or lower and codes 5 to 9 get
  // through.
  const int v = parity ? enantiomorph_parity_verdict(r) : 1;
  if (v == 0 || !enantiomorph_accepts(code_of(r), v)) return 0;
  return v * r;
}

// Clears the rejection marks that fix_enantiomorph puts on S by negating it.
void make_s_positive() {
  for (int r = 1; r <= phasetab.nr; ++r) phasetab.triplet_alpha[ix(r)] = std::fabs(phasetab.triplet_alpha[ix(r)]);
}

}  // namespace

// Codes 5 to 9 give -1 and the others +1: for 7 the distance is 0, for 4 it is 3.
int single_member_verdict(int c) { return std::abs(c - 7) < 3 ? -1 : 1; }

// Adds the two codes counted from zero, modulo 12; sums 4 to 8 give -1. Codes 4 and 4 give 6 and
// so -1, while 7 and 7 give 12, wrap to 0 and give +1.
int pair_verdict(int c1, int c2) { return std::abs(((c1 + c2 - 2) % 12) - 6) < 3 ? -1 : 1; }

// Codes 5 to 9 need +1 and other restricted codes need -1, the reverse of single_member_verdict;
// an unrestricted code takes either sign.
bool enantiomorph_accepts(int c0, int v) {
  if (c0 <= 1) return true;
  if (std::abs(c0 - 7) < 3) return v == 1;
  return v == -1;
}

// The moduli in use sit at the end of m: with two origin fixers entries 1 and 2 are tested, and
// with none the lattice alone decides.
bool enantiomorph_parity_mode() {
  if (symblock.lattice != 1) return false;
  const int n = static_cast<int>(symblock.n_origin_fix);
  for (int i = 3 - n; i < 3; ++i)
    if (i >= 0 && originmod.m[ix(i)] != 2) return false;
  return true;
}

// Adds one member, then a pair of members, to the candidate's indices and returns at the first sum
// that passes the parity test. Only when none passes do the sums over the whole set decide: hh, kk
// and ll start from the candidate itself, and s collects code minus one.
int enantiomorph_parity_verdict(int r) {
  int h0 = 0, k0 = 0, l0 = 0;
  reflection_indices(r, h0, k0, l0);
  const std::vector<int> members = fixed_members();
  const int n = static_cast<int>(symblock.n_origin_fix);
  int s = 0, hh = h0, kk = k0, ll = l0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const int m = members[i];
    int hm = 0, km = 0, lm = 0;
    reflection_indices(m, hm, km, lm);
    if (mod2(h0 + hm) + mod2(k0 + km) + mod2(l0 + lm) <= 0) return single_member_verdict(code_of(m));
    // The next fixed member; after the n-th the search starts again from
    // the first.  A member without a partner skips the pair test.
    int m2 = 0;
    if (static_cast<int>(i) + 1 == n)
      m2 = members.front();
    else if (i + 1 < members.size())
      m2 = members[i + 1];
    if (m2 != 0 && m2 != m) {
      int h2 = 0, k2 = 0, l2 = 0;
      reflection_indices(m2, h2, k2, l2);
      if (mod2(h0 + hm + h2) + mod2(k0 + km + k2) + mod2(l0 + lm + l2) <= 0)
        return pair_verdict(code_of(m), code_of(m2));
    }
    s += code_of(m) - 1;
    hh += hm, kk += km, ll += lm;
    if (jobopts.print_level >= 2)
      listing_line(ff::i(r, 10) + "***" + ff::i(h0, 8) + ff::i(k0, 8) + ff::i(l0, 8) + ff::i(code_of(r), 8) +
                   ff::i(m, 8) + ff::i(m2, 8) + ff::i(static_cast<int>(i) + 1, 8) + ff::i(hh, 8) + ff::i(kk, 8) +
                   ff::i(ll, 8));
  }
  // mod2 keeps the sign, so the total can be negative; that yields 0, which try_candidate treats
  // as a rejection.
  const int total = mod2(hh) + mod2(kk) + mod2(ll);
  if (total > 0) return 1;
  if (total == 0) return std::abs((s % 12) - 6) < 3 ? -1 : 1;
  return 0;
}

// Each turn of the loop settles e0 or replaces it with the next candidate. A zero is shifted in
// behind the queue, so the queue runs out and the loop ends in the automatic choice, or without
// one in a centric group.
void fix_enantiomorph(int n_symbols, int& status) {
  PhaseTable& t = phasetab;
  PhaseState& st = phasestate;
  int& e0 = phasecount.enantiomorph;
  auto& cand = phasecount.enantiomorph_candidates;
  const int centric = static_cast<int>(symblock.centric);
  const int nstart = st.start_size;
  status = 0;

  for (;;) {
    // A negative word already carries its verdict and is accepted without a test.
    if (e0 < 0) break;
    if (e0 == 0 && centric != 0) break;
    if (e0 == 0) {
      // Automatic choice.
      make_s_positive();
      const bool parity = enantiomorph_parity_mode();
      int chosen = 0;
      // A round without a choice either negates an S or raises pass, so the loop ends. Outside
      // parity mode pass stays at 1 and an empty search is the way out.
      for (int pass = 1; pass <= 2 && chosen == 0 && n_symbols > 0;) {
        const int c = symbol_search(parity && pass == 1);
        if (!parity) {
          if (c == 0) break;
          chosen = try_candidate(c, false);
          if (chosen == 0) t.triplet_alpha[ix(c)] = -t.triplet_alpha[ix(c)];
          continue;
        }
        if (c != 0) {
          chosen = try_candidate(c, true);
          if (chosen != 0) break;
          t.triplet_alpha[ix(c)] = -t.triplet_alpha[ix(c)];
        }
        const int f = fallback_scan(nstart);
        if (f == 0) {
          ++pass;  // general partners are allowed from the second pass on
          continue;
        }
        chosen = try_candidate(f, true);
        if (chosen == 0) t.triplet_alpha[ix(f)] = -t.triplet_alpha[ix(f)];
      }
      if (chosen != 0) {
        e0 = chosen;
        break;
      }
      listing_blank();
      listing_line(" ****  warning :  the reflexions in the starting set will not define the");
      listing_line(std::string(18, ' ') + "enantiomorph. The last general  reflexioneliminated by");
      listing_line(std::string(18, ' ') + "converge is added to the starting set.");
      // Takes the first general reflection behind the starting set in iorde order, without a
      // verdict, so the word stays positive.
      for (int p = nstart + 1; p <= t.nr && e0 == 0; ++p) {
        const int r = st.iorde[ix(p)];
        if (r >= 1 && r <= t.nr && code_of(r) == 1) e0 = r;
      }
      if (e0 == 0) {
        listing_blank();
        listing_line(" *** error *** the enantiomorph can not be fixed");
        listing_line("               the program is interrupted");
        status = -1;
        make_s_positive();
        return;
      }
      break;
    }
    // A reflection named by the user (or chosen by the convergence map).
    const int r = e0;
    if (r >= 1 && r <= t.nr) {
      if (t.status_word[ix(r)] >= 0) break;  // it has a phase: taken as it is
      if (centric == 0) {
        const int chosen = try_candidate(r, enantiomorph_parity_mode());
        if (chosen != 0) {
          e0 = chosen;
          break;
        }
      }
    }
    listing_blank();
    listing_line(" ****  warning :  enantiomorph fixing reflexion chosen by");
    listing_line(std::string(18, ' ') + "the user does not fix the enantiomorph");
    listing_blank();
    e0 = cand[0];
    cand[0] = cand[1];
    cand[1] = cand[2];
    cand[2] = 0;
  }

  make_s_positive();
  for (int i = nstart + 1; i <= kMaxPhaseReflections; ++i) st.iorde[ix(i)] = 0;
  const int r = std::abs(e0);
  // The place after the starting set is filled only for a reflection with a status below -1;
  // others keep their status and weight, and a centric group adds nothing.
  if (centric == 0 && r >= 1 && r <= t.nr && t.status_word[ix(r)] < -1 && nstart + 1 <= kMaxPhaseReflections) {
    st.iorde[ix(nstart + 1)] = r;
    t.status_word[ix(r)] = kStatusSymbol;
    t.weight[ix(r)] = code_of(r) == 1 ? 5.5f : 100.0f;
  }
}

}  // namespace pulx
