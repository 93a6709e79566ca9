/*
 * Brings reflections outside the phasing set, from the psi-zero and psi-e lists, into the phase
 * determination. The set-up goes through the relation index and then lists 9 and 24, and stores in
 * psiedata the expected alpha, its spread and the scaling ratios. Psi-zero records do not carry
 * their weak reflection, so it is found again by symmetry from the pairs of each group. Once the
 * strong reflections have phases and weights, a second pass over list 24 derives phases for the
 * psi-e reflections, appends them to the caller's columns and compares them with the reference
 * phases.
 */
#include "phasing/psie_relations.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "phasing/invariant_reflections.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "phasing/relation_records.h"
#include "phasing/trial_blocks.h"
#include "store/disc_routines.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"
#include "store/typed_lists.h"
#include "store/words.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

using Hkl = std::tuple<int, int, int>;

// The largest of the indices of every equivalent of h and of -h.
Hkl orbit_key(int h, int k, int l) {
  // Every member of an orbit, Friedel opposites included, yields the same maximum, so equal keys
  // mean equivalent reflections. With the identity alone, -1 2 0 and 1 -2 0 both give 1 -2 0.
  Hkl best{h, k, l};
  const int ops = std::max(symblock.n_sym, 1);
  for (int j = 1; j <= ops; ++j) {
    int a = h, b = k, c = l;
    if (symblock.n_sym >= 1) rotate_indices(h, k, l, j, a, b, c);
    best = std::max({best, Hkl{a, b, c}, Hkl{-a, -b, -c}});
  }
  return best;
}

// Compact-table positions of the weak reflections, by orbit.
std::map<Hkl, std::vector<int>> weak_orbits() {
  std::map<Hkl, std::vector<int>> m;
  const int nr = phasetab.nr;
  const int n = static_cast<int>(compactrefl.code.size());
  // Positions count from 1 and those up to nr are the phasing reflections, so the weak ones start
  // at nr + 1.
  for (int p = nr + 1; p <= n; ++p) {
    int h = 0, k = 0, l = 0;
    decode_code_index(compactrefl.code[ix(p - 1)], h, k, l);
    m[orbit_key(h, k, l)].push_back(p);
  }
  return m;
}

// The weak reflections on which the triplet of the phasing reflections
// sj = s_j j and sk = s_k k closes.
std::set<int> closing_weak(int sj, int sk, const std::map<Hkl, std::vector<int>>& weak) {
  std::set<int> out;
  const int j = std::abs(sj), k = std::abs(sk);
  // A partner outside the phasing reflections gives an empty set, which the caller sees as no
  // candidate.
  if (j < 1 || j > phasetab.nr || k < 1 || k > phasetab.nr) return out;
  int hj = 0, kj = 0, lj = 0, hk = 0, kk = 0, lk = 0;
  reflection_indices(j, hj, kj, lj);
  reflection_indices(k, hk, kk, lk);
  const int s1 = sj < 0 ? -1 : 1, s2 = sk < 0 ? -1 : 1;
  const int ops = std::max(symblock.n_sym, 1);
  // Each pair of operators can close on a different weak reflection, so all are tried and the set
  // absorbs repeats. For sj negative, 1 2 0 and 2 -1 3 under the identities look up 1 -3 3.
  for (int a = 1; a <= ops; ++a) {
    int ha = hj, ka = kj, la = lj;
    if (symblock.n_sym >= 1) rotate_indices(hj, kj, lj, a, ha, ka, la);
    for (int b = 1; b <= ops; ++b) {
      int hb = hk, kb = kk, lb = lk;
      if (symblock.n_sym >= 1) rotate_indices(hk, kk, lk, b, hb, kb, lb);
      const auto it = weak.find(orbit_key(s1 * ha + s2 * hb, s1 * ka + s2 * kb, s1 * la + s2 * lb));
      if (it != weak.end()) out.insert(it->second.begin(), it->second.end());
    }
  }
  return out;
}

}  // namespace

float phase_concentration_scale() {
  const bool neutron = jobopts.neutron_flag == 1 || neutron_species();
  std::vector<int> counts;
  std::vector<double> weight;
  for (int j = 0; j < species.n_species; ++j) {
    counts.push_back(species.n_in_cell[ix(j)]);
    // Neutron data weigh the species by scattering length, other data by atomic number.
    weight.push_back(neutron ? species.scat_length[ix(j)] : species.atomic_number[ix(j)]);
  }
  const double lattice = symblock.lattice_points > 0.0f ? symblock.lattice_points : 1.0;
  const double x = concentration_scale(counts, weight, lattice);
  // An empty or unusable cell content falls through to the stored ratio; if that is not positive
  // and finite either, the result is 0.
  if (x > 0.0 && std::isfinite(x)) return static_cast<float>(x);
  // Without a cell content: the ratio the normalisation kept in the head
  // of the reflections list.
  const float head = word_to_real(reflhead.content_ratio[0]);
  return head > 0.0f && std::isfinite(head) ? head : 0.0f;
}

void expected_alpha_terms(float kappa, bool centric, float& t, float& u) {
  if (centric) {
    // t is the expected cosine for kappa and u its derivative, used as the variance term. In the
    // centric case kappa = 1 gives t = 0.762 and u = 0.420. A negative kappa makes t negative and
    // so lowers the sum of alpha.
    t = std::tanh(kappa);
    u = 1.0f - t * t;
    return;
  }
  if (std::fabs(kappa) < 1.0e-6f) {
    t = 0.0f;
    u = 0.5f;  // the limit of 1 - (1/kappa + t) t as kappa goes to 0
    return;
  }
  t = bessel_ratio(kappa);
  u = 1.0f - (1.0f / kappa + t) * t;
}

std::vector<int> match_psizero_groups(const std::vector<std::vector<std::array<int, 2>>>& records) {
  // Built once for all groups, since each record needs a lookup for every pair of operators.
  const std::map<Hkl, std::vector<int>> weak = weak_orbits();
  const int n = static_cast<int>(compactrefl.code.size());
  std::vector<int> out(records.size(), 0);
  // Groups come weakest reflection first, that is from the end of the
  // compact table backwards; among several candidates the one that keeps
  // this order is taken.
  int previous = n + 1;
  for (std::size_t g = 0; g < records.size(); ++g) {
    std::set<int> cand;
    bool first = true;
    // At most the first eight records of a group narrow the candidates.
    for (std::size_t i = 0; i < records[g].size() && i < 8; ++i) {
      std::set<int> c = closing_weak(records[g][i][0], records[g][i][1], weak);
      if (first) {
        cand = std::move(c);
        first = false;
      } else {
        std::set<int> both;
        std::set_intersection(cand.begin(), cand.end(), c.begin(), c.end(), std::inserter(both, both.begin()));
        // An empty intersection is ignored, so one record that disagrees does not wipe out what
        // the others found. If the first record finds nothing, though, the group ends with 0.
        if (!both.empty()) cand = std::move(both);
      }
    }
    int chosen = 0;
    // The set runs upwards, so the last hit is the largest: candidates 120, 135 and 150 with
    // previous 140 give 135.
    for (int p : cand)
      if (p < previous) chosen = p;  // the largest below the previous group's
    // With no candidate below the previous group's, the order is given up and the largest one
    // taken.
    if (chosen == 0 && !cand.empty()) chosen = *cand.rbegin();
    out[g] = chosen;
    // An unmatched group leaves the bound alone, so it does not affect the groups after it.
    if (chosen != 0) previous = chosen;
  }
  return out;
}

int psi_e_alpha_setup(int centric_word, float g) {
  PsiEData& p = psiedata;
  reset_psiedata();
  const int nr = phasetab.nr;
  const bool centric = centric_word == 1;
  // Factor for triplets; gq below is the one for quartets. For g = 0.05 they are 0.1 and 0.005
  // when centric_word is below 1, and 0.05 and 0.0025 otherwise.
  const float gg = centric_word < 1 ? 2.0f * g : g;
  const float gq = centric_word < 1 ? 2.0f * g * g : g * g;
  p.c_factor = centric ? 0.798f : 0.886f;
  auto e_of = [](int pos) {
    // Position 0, the mark of an unmatched weak reflection, and any other position outside the
    // table give an E of 0.
    return pos >= 1 && pos <= static_cast<int>(compactrefl.e.size()) ? compactrefl.e[ix(pos - 1)] : 0.0f;
  };
  double sum_s = 0.0, sum_e = 0.0;

  // Phasing reflections.
  for (int r = 1; r <= nr; ++r) {
    double s = 0.0, var = 0.0;
    const float er = e_of(r);
    for (int i = relation_index_begin(r); i <= relation_index_end(r); ++i) {
      UnpackedRelation u;
      // A corrupt relation ends the set-up with psiedata only partly filled.
      if (!depacc(r, relation_at(i), u)) return -1;
      if (u.two_phase) continue;
      float f = 0.0f, kappa = 0.0f;
      if (u.kind == 2) {
        // The stored value supplies only the sign here, the size comes from the E values. With gg
        // = 0.1, partners of 2.0 and 1.5 and er = 2.5, f is 0.3 and kappa 0.75.
        f = gg * e_of(std::abs(u.slot[0])) * e_of(std::abs(u.slot[1]));
        kappa = (u.value < 0.0f ? -1.0f : 1.0f) * f * er;
      } else {
        // With three partners kappa is taken as unpacked, and only the weight f is computed from
        // the E values.
        kappa = u.value;
        f = gq * e_of(std::abs(u.slot[0])) * e_of(std::abs(u.slot[1])) * e_of(std::abs(u.slot[2]));
      }
      float t = 0.0f, uu = 0.0f;
      expected_alpha_terms(kappa, centric, t, uu);
      s += f * t;
      var += static_cast<double>(f) * f * uu;
      // Added once per relation, not per reflection, so that the sum matches the number of terms
      // in the expected alphas.
      sum_e += er;
    }
    p.expected[ix(r)] = static_cast<float>(std::fabs(s));
    p.variance_sum += static_cast<float>(std::fabs(var));
    p.sigma[ix(r)] = static_cast<float>(std::sqrt(std::fabs(var)));
    sum_s += p.expected[ix(r)];
  }
  // Holds for the phasing reflections alone. Both sums run on, and list 24 replaces the ratio when
  // it has records.
  p.alpha_ratio = sum_e > 0.0 ? static_cast<float>(sum_s / sum_e) : 1.0f;

  // Psi-zero groups (list 9).
  if (store_entry(9).present()) {
    int n = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    // The first call, with -1 and no buffer, fetches the counts; the second fills the words, three
    // to a record.
    if (read_invariant_list(-1, 9, n, c1, c2, c3, c4, {}) != 0) return -1;
    std::vector<std::int32_t> words(ix(3 * std::max(n, 0) + 3), 0);
    if (n > 0 && read_invariant_list(0, 9, n, c1, c2, c3, c4, words) != 0) return -1;
    p.n_weak_list9 = c2;
    std::vector<std::vector<std::array<int, 2>>> grouped;
    for (int i = 0; i < n; ++i) {
      int a = 0, b = 0, shift = 0;
      bool mark = false;
      unpack_psizero_word(words[ix(3 * i)], a, b, shift, mark);
      // A mark opens a group. The first record opens one even without a mark, so that
      // groups.back() below has an element.
      if (mark || i == 0) {
        // Once the table of groups is full, the remaining records are dropped.
        if (static_cast<int>(p.groups.size()) >= kMaxPsiZeroGroups) break;
        PsiZeroGroup grp;
        grp.first = static_cast<int>(p.psizero_words.size());
        p.groups.push_back(grp);
        grouped.emplace_back();
      }
      p.psizero_words.push_back({a, b, shift});
      // first and last are both inclusive positions in psizero_words.
      p.groups.back().last = static_cast<int>(p.psizero_words.size()) - 1;
      grouped.back().push_back({a, b});
    }
    const std::vector<int> weak = match_psizero_groups(grouped);
    double sum_expected = 0.0, sum_weak_e = 0.0;
    int unmatched = 0;
    for (std::size_t gi = 0; gi < p.groups.size(); ++gi) {
      PsiZeroGroup& grp = p.groups[gi];
      grp.weak = weak[gi];
      if (grp.weak == 0) ++unmatched;
      double sum = 0.0;
      for (int i = grp.first; i <= grp.last; ++i) {
        const auto& w = p.psizero_words[ix(i)];
        const double f = gg * e_of(std::abs(w[0])) * e_of(std::abs(w[1]));
        // The squares add up as for independent contributions: f values of 0.3 and 0.4 give sd =
        // 0.5, and with c_factor 0.886 an expected value of 0.443.
        sum += f * f;
        // Counted once per record, as sum_e is above; an unmatched group adds 0.
        sum_weak_e += e_of(grp.weak);
      }
      p.variance_sum += static_cast<float>(sum);
      grp.sd = static_cast<float>(std::sqrt(sum));
      grp.expected = p.c_factor * grp.sd;
      sum_expected += grp.expected;
    }
    p.psizero_ratio = sum_weak_e > 0.0 ? static_cast<float>(sum_expected / sum_weak_e) : 1.0f;
    if (unmatched > 0 && jobopts.print_level > 0)
      listing_line(" " + std::to_string(unmatched) + " psi-zero group(s) without their weak reflection in the list");
  }

  // Psi-e reflections (list 24).
  if (store_entry(24).present()) {
    int n = 0, c1 = 0, following = 0, c3 = 0, c4 = 0;
    if (read_invariant_list(-1, 24, n, c1, following, c3, c4, {}) != 0) return -1;
    if (n > 0) {
      std::vector<std::int32_t> words(ix(3 * n + 3), 0);
      if (read_invariant_list(0, 24, n, c1, following, c3, c4, words) != 0) return -1;
      int nrefl = 0, nref = 0, nzro = 0, pt = 0;
      std::int32_t seed = 0;
      // Reading starts again at the first record. Records come one after another, so everything up
      // to the wanted one has to be read.
      if (open_reflection_list(nrefl, nref, nzro, pt, seed) != 0) return -1;
      p.n_list_reflections = nrefl;
      if (jobopts.print_level > 0) {
        listing_blank();
        listing_line(std::string(10, ' ') + " num. rif. tot. " + ff::i(nrefl, 5) + std::string(5, ' ') +
                     " num. rif. forti " + ff::i(nr, 5) + std::string(5, ' ') + " num. rif. deboli " +
                     ff::i(p.n_weak_list9, 5));
        listing_blank();
        listing_line("   n. relazioni psi-e  = " + ff::i(n, 6) + " formate da" + ff::i(following, 4) + " riflessi" +
                     " con e<e(min)");
      }
      // The records of the reflections list up to the last psi-e reflection.
      int last_record = 0;
      for (int i = 0; i < n; ++i) {
        int a = 0, b = 0, c = 0;
        unpack_relation_word(words[ix(3 * i)], a, b, c);
        // The highest record number named in list 24 decides how far the reflections list must be
        // read.
        last_record = std::max(last_record, a);
      }
      std::vector<ReflRecord> recs;
      for (int i = 1; i <= std::min(last_record, nrefl); ++i) {
        ReflRecord rec{};
        if (next_reflection(rec) != 0) return -1;
        recs.push_back(rec);
      }
      double alpha = 0.0, var = 0.0;
      for (int i = 0; i < n; ++i) {
        int pos = 0, s2r2 = 0, c1w = 0, ms3r3 = 0, g100 = 0, shift = 0;
        unpack_relation_word(words[ix(3 * i)], pos, s2r2, c1w);
        unpack_relation_word(words[ix(3 * i + 1)], ms3r3, g100, shift);
        // Leaves out phasing reflections and records beyond those read, which also keeps the index
        // into recs valid.
        if (pos <= nr || pos > static_cast<int>(recs.size())) continue;
        // A change of record number starts a new reflection, so the records of one reflection must
        // stand together in the list; the running sums restart with it.
        if (p.psie.empty() || p.psie.back().record != pos) {
          if (static_cast<int>(p.psie.size()) >= kMaxPsiEReflections) break;
          PsiEReflection e;
          const ReflRecord& rec = recs[ix(pos - 1)];
          e.record = pos;
          e.e = word_to_real(rec.w2);
          // Packs the indices into one word, for k and l from -256 to 255: 2 -3 5 becomes 524288 +
          // 253 * 512 + 261 = 654085. The phase listing unpacks it in the same way.
          e.index_code = rec.h * 262144 + (rec.k + 256) * 512 + (rec.l + 256);
          int part = 0;
          split_reflection_word5(rec.w5, e.restriction, e.reference_phase, part);
          e.first = static_cast<int>(p.psie_records.size());
          p.psie.push_back(e);
          alpha = var = 0.0;
        }
        p.psie_records.push_back({words[ix(3 * i)], words[ix(3 * i + 1)], words[ix(3 * i + 2)]});
        PsiEReflection& e = p.psie.back();
        e.last = static_cast<int>(p.psie_records.size()) - 1;
        const float f = gg * e_of(std::abs(s2r2)) * e_of(std::abs(ms3r3));
        // As for triplets above, the stored value gives the sign and the E values give the size.
        const float kappa = (g100 < 0 ? -1.0f : 1.0f) * f * e.e;
        float t = 0.0f, uu = 0.0f;
        expected_alpha_terms(kappa, centric, t, uu);
        alpha += f * t;
        var += static_cast<double>(f) * f * uu;
        sum_e += e.e;
        // Overwritten with each record, so it holds the full sum once the last record of the
        // reflection is done.
        e.expected = static_cast<float>(alpha);
        e.sigma = static_cast<float>(var);  // the root is taken when the reflection is complete
      }
      for (PsiEReflection& e : p.psie) {
        // sigma still holds the variance here, so it must be added before its root is taken.
        p.variance_sum += e.sigma;
        e.sigma = std::sqrt(std::fabs(e.sigma));
        sum_s += e.expected;
      }
      // Now covers the phasing and the psi-e reflections together.
      p.alpha_ratio = sum_e > 0.0 ? static_cast<float>(sum_s / sum_e) : 1.0f;
    }
  }
  return 0;
}

int list_psie_phases(PsiEColumns& col, int& count, float& mean_error, float& weighted_error, int& n_determined) {
  // On entry count is the number of phasing reflections, whose columns are filled. It is raised
  // only at the end, so an absent or empty list 24 returns 0 with the count unchanged.
  const int nr = count;
  const int print = jobopts.print_level;
  mean_error = weighted_error = 0.0f;
  n_determined = 0;
  if (print > 0) {
    listing_blank();
    listing_blank();
    listing_line(std::string(10, ' ') + "tabella pesi");
    listing_blank();
    std::string line;
    for (int r = 1; r <= nr && r <= static_cast<int>(col.weight.size()); ++r) {
      line += "   " + ff::i(r, 5) + ff::f(col.weight[ix(r - 1)], 9, 2);
      // Seven entries to a line; a shorter rest is written after the loop.
      if (r % 7 == 0) {
        listing_line(line);
        line.clear();
      }
    }
    if (!line.empty()) listing_line(line);
  }
  if (!store_entry(24).present()) return 0;
  if (print > 0) {
    listing_blank();
    listing_blank();
    listing_line("  lettura  relazioni psi-e       ");
    listing_blank();
  }
  int n = 0, c1 = 0, following = 0, c3 = 0, c4 = 0;
  if (read_invariant_list(-1, 24, n, c1, following, c3, c4, {}) != 0) return -1;
  if (n <= 0) return 0;
  std::vector<std::int32_t> words(ix(3 * n + 3), 0);
  if (read_invariant_list(0, 24, n, c1, following, c3, c4, words) != 0) return -1;
  int nrefl = 0, nref = 0, nzro = 0, pt = 0;
  std::int32_t seed = 0;
  if (open_reflection_list(nrefl, nref, nzro, pt, seed) != 0) return -1;
  if (print > 0) {
    listing_line(std::string(10, ' ') + " num. rif. tot. " + ff::i(nrefl, 5) + std::string(5, ' ') +
                 " num. rif. forti " + ff::i(nref, 5) + std::string(5, ' ') + " num. rif. deboli " + ff::i(nzro, 5));
  }
  std::vector<ReflRecord> recs;
  // The psi-e reflections follow the phasing ones directly in the reflections list, so nr +
  // following records cover both.
  for (int i = 1; i <= std::min(nr + following, nrefl); ++i) {
    ReflRecord rec{};
    if (next_reflection(rec) != 0) return -1;
    recs.push_back(rec);
  }
  // The psi-e reflections p = NR + 1 .. NR + following.
  const int n_psie = std::max(0, std::min(following, static_cast<int>(recs.size()) - nr));
  const std::size_t base = ix(nr);
  // Growing the columns keeps the first nr entries, which supply the phases and weights for the
  // relations below.
  col.phase.resize(base + ix(n_psie), 0);
  col.weight.resize(base + ix(n_psie), 0.0f);
  col.e.resize(base + ix(n_psie), 0.0f);
  col.index_code.resize(base + ix(n_psie), 0);
  col.word5.resize(base + ix(n_psie), 0);
  for (int i = 0; i < n_psie; ++i) {
    const ReflRecord& rec = recs[ix(nr + i)];
    col.weight[base + ix(i)] = 0.0f;
    col.e[base + ix(i)] = word_to_real(rec.w2);
    col.index_code[base + ix(i)] = rec.h * 262144 + (rec.k + 256) * 512 + (rec.l + 256);
    col.word5[base + ix(i)] = rec.w5;
  }
  if (print > 0) {
    for (int i = 0; i < 4; ++i) listing_blank();
    listing_line(std::string(10, ' ') + "lista riflessi psi-e con fasi determinate");
    listing_blank();
    listing_line(std::string("    num  kode  ( h  k  l )     e       w     ") +
                 " type  phi(p) phi(t)   diff  ncontr   alpha  alf(g)  alf(w)");
    listing_blank();
  }
  const bool centric = symblock.centric == 1;
  // x1, y1 sum the contributions weighted by the partners' reliability, and x2, y2 the same
  // directions with the full g. e0 and v are the expected length of the full sum and its variance.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, e0 = 0, v = 0, err = 0, werr = 0, wsum = 0;
  int m = 0, current = 0;
  auto finish = [&](int p) {
    // Also catches the first call, when current is still 0.
    if (p <= nr || p > nr + n_psie) return;
    const std::size_t q = ix(p - 1);
    int code = 0, ref = 0, part = 0;
    split_reflection_word5(col.word5[q], code, ref, part);
    // Both sums are projected on the restriction of the reflection before any length is taken, so
    // a restricted phase comes out at a permitted value.
    project_on_restriction(code, y1, x1);
    project_on_restriction(code, y2, x2);
    float w = 0.0f;
    // A sum this short has no usable direction: the weight becomes 0 and the reflection is not
    // counted as determined.
    if (x1 * x1 + y1 * y1 >= 0.0001) {
      const double b = std::hypot(x2, y2), a = std::hypot(x1, y1);
      double alpha = a;
      // With enough relations, a full sum longer than expected lowers the trust in the phase. For
      // b = 6, e0 = 4 and v = 3 the factor is the cube root of exp(-4/3), about 0.64, so alpha is
      // 2.56; it does not fall below 0.2 e0.
      if (m >= 4 && v >= 0.001 && b > e0)
        alpha = e0 * std::max(0.2, std::cbrt(std::exp(-(b - e0) * (b - e0) / v)));
      const float d1 = bessel_ratio(static_cast<float>(alpha));
      w = d1 * d1;
      const double phi = std::atan2(y1, x1) * 180.0 / M_PI;
      // The half is added with the sign of phi because the conversion to int cuts towards zero:
      // -89.6 becomes -90.
      const int phase = held_degrees(static_cast<int>(phi >= 0.0 ? phi + 0.5 : phi - 0.5));
      col.phase[q] = phase;
      const int d = folded_difference(phase, ref);
      err += d;
      // Differences of 10 and 40 with weights 0.9 and 0.1 give a plain mean of 25 but a weighted
      // one of 13.
      werr += d * w;
      wsum += w;
      ++n_determined;
      if (print > 0) {
        const std::int32_t c9 = col.index_code[q];
        const int h = c9 / 262144, k = (c9 % 262144) / 512 - 256, l = c9 % 512 - 256;
        listing_line(ff::i(n_determined, 6) + ff::i(p, 6) + "*  (" + ff::i(h, 3) + ff::i(k, 3) + ff::i(l, 3) + ")" +
                     ff::f(col.e[q], 8, 2) + ff::f(w, 8, 2) + ff::i(code, 8) + ff::i(ref, 8) + ff::i(phase, 8) +
                     ff::i(d, 8) + ff::i(m, 8) + ff::f(alpha, 7, 2) + ff::f(b, 7, 2) + ff::f(a, 7, 2) +
                     ff::f(e0, 7, 2) + ff::f(v, 7, 2));
      }
    }
    col.weight[q] = w;
  };
  for (int i = 0; i < n; ++i) {
    int p = 0, s2r2 = 0, c1w = 0, ms3r3 = 0, g100 = 0, shift = 0;
    unpack_relation_word(words[ix(3 * i)], p, s2r2, c1w);
    unpack_relation_word(words[ix(3 * i + 1)], ms3r3, g100, shift);
    // Each change of reflection closes the one before, so the records must be grouped by
    // reflection.
    if (p != current) {
      finish(current);
      current = p;
      x1 = y1 = x2 = y2 = e0 = v = 0.0;
      m = 0;
    }
    const int j = std::abs(s2r2), k = std::abs(ms3r3);
    // Partners must be phasing reflections, so no psi-e phase feeds into another one.
    if (j < 1 || j > nr || k < 1 || k > nr) continue;
    // Only the size of the stored value is used: 150 gives g = 1.5, or 3.0 in the centric case.
    float g = std::fabs(static_cast<float>(g100)) / 100.0f;
    if (centric) g *= 2.0f;
    const float d = bessel_ratio(g);
    // Finds the g whose Bessel ratio equals that of this relation times both partner weights, so
    // uncertain partners shrink the contribution. The limit of 1 keeps the argument within the
    // range of the ratio.
    const float kk = inverse_bessel_ratio(std::min(1.0f, col.weight[ix(j - 1)] * col.weight[ix(k - 1)] * d));
    const int sj = s2r2 < 0 ? -1 : 1, sk = ms3r3 < 0 ? -1 : 1;
    // One shift unit is 15 degrees. With s2r2 = 12 at 60 degrees, ms3r3 = -7 at 100 degrees and
    // shift 2, theta is -60 + 100 - 30 = 10.
    const int theta = -sj * col.phase[ix(j - 1)] - sk * col.phase[ix(k - 1)] - 15 * shift;
    x1 += kk * cos_degrees(theta), y1 += kk * sin_degrees(theta);
    x2 += g * cos_degrees(theta), y2 += g * sin_degrees(theta);
    e0 += g * d;
    // Twice g squared times the variance term u of expected_alpha_terms; the test on g avoids the
    // division by zero.
    if (g > 0.0f) v += g * g * (2.0 - 2.0 * d / g - 2.0 * d * d);
    ++m;
  }
  // The loop closes a reflection only when the next one begins, so the last is closed here.
  finish(current);
  if (n_determined > 0) mean_error = static_cast<float>(err / n_determined);
  if (wsum > 0.0001) weighted_error = static_cast<float>(werr / wsum);
  // Done after the listing, which therefore shows the unweighted E. Reflections left undetermined
  // end with E = 0, and the first nr are not touched.
  for (int i = 0; i < n_psie; ++i) col.e[base + ix(i)] *= col.weight[base + ix(i)];
  count = nr + n_psie;
  return 0;
}

}  // namespace pulx
