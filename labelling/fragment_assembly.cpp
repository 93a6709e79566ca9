// Fragment assembly: connected fragments grown through the accepted
// contacts from the highest free peak, admitting a neighbour only when its
// bond angles at the fragment peak are possible and it clashes with no
// member; competing neighbours are chosen by a score of peak heights.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
bool known(int p) { return p >= 1 && p <= kMaxAtoms && atomknown[ux(p)] != 0; }

struct Candidate {
  int code = 0, peak = 0, cls = 0;
  float partner_sum = 0.0f, compatible_sum = 0.0f, score = 0.0f;
};

// Sum of the relative heights of the partners on j's accepted list.
float partner_height_sum(int j, const std::vector<float>& relh) {
  float s = 0.0f;
  const int na = accepted_count(j);
  for (int e = 1; e <= na; ++e) {
    const int p = coded_peak(store.i(ux(accepted_entry(j, e) + 1)));
    if (p >= 1 && p < static_cast<int>(relh.size())) s += relh[ux(p)];
  }
  return s;
}

// The angle record of accepted entry `entry` of peak e towards `code2`
// (-1 when there is none).
int record_angle(int e, int entry, int code2) {
  const int na = accepted_count(e);
  const int ent = accepted_entry(e, entry);
  const int first = store.i(ux(ent + 2));
  if (first <= 0) return -1;
  const int code1 = store.i(ux(ent + 1));
  int nrec = 0;
  for (int r = 1; r <= na; ++r)
    if (store.i(ux(accepted_entry(e, r) + 1)) != code1) ++nrec;
  for (int q = 0; q < nrec; ++q)
    if (store.i(ux(first + 2 * q)) == code2) return store.i(ux(first + 2 * q + 1));
  return -1;
}

// A peak's state packs a class and a fragment number as 100 * class + fragment: 100 is free, 203
// is pending in fragment 3, 303 is a member of it. A negative state is a rejection, so -1203 means
// ruled out by peak 12 in fragment 3, and 0 is outside every fragment. run sweeps the peaks
// through visit, which hands pending ones to expand; expand makes them members and marks further
// peaks pending. The final fragment numbers are settled in bookkeeping, after the last sweep.
class Assembly {
 public:
  Assembly(std::array<int, kMaxFragmentCounts + 1>& counts, int nrows, const std::vector<float>& relh)
      : counts_(counts), nrows_(nrows), relh_(relh), st_(clusdir.state), n_(clusdir.npeaks) {}

  // Repeats sweeps from s while they find candidates; after a quiet sweep a pending peak is
  // resumed before a free peak may open a new fragment, so growth under way is finished first.
  void run(int start) {
    int s = 1, f = std::max(start, 1);
    bool first = true;
    long long guard = 0;
    const long long guard_limit = 200LL * (n_ + 10) * (n_ + 10);
    for (;;) {
      if (++guard > guard_limit) throw ClusterStop(0, "the fragment assembly does not come to an end");
      int added = 0;
      bool end_sweep = false, new_sweep = false;
      for (int k = s; k <= n_ && !end_sweep && !new_sweep; ++k) {
        const Visit v = visit(k, s, f, first, added);
        if (v == Visit::EndSweep) end_sweep = true;
        if (v == Visit::Restart) new_sweep = true;
      }
      if (new_sweep || added > 0) {
        first = false;
        continue;
      }
      // End of sweep: the start peak is closed, then the next pending or free peak.
      int from = 1;
      // Still 100 here means visit left the start peak alone, as with a known peak that clashes,
      // because reject spares known peaks.
      if (st_[ux(s)] == 100) {
        st_[ux(s)] = drop_light(s) ? 0 : 300 + f;
        if (s == n_) break;
        from = s + 1;
      }
      int pending = 0, free_peak = 0;
      for (int k = from; k <= n_; ++k) {
        if (pending == 0 && state_class(st_[ux(k)]) == 2 && st_[ux(k)] > 0) pending = k;
        if (free_peak == 0 && st_[ux(k)] == 100) free_peak = k;
      }
      if (pending != 0) {
        f = fragment_of_state(st_[ux(pending)]) != 0 ? fragment_of_state(st_[ux(pending)]) : f;
        s = pending;
        first = false;
        continue;
      }
      if (free_peak == 0) break;
      if (f >= kMaxFragments) {
        // Two digits hold the fragment number: the peaks left over stay
        // outside every fragment rather than share another's number.
        int left = 0;
        for (int k = 1; k <= n_; ++k)
          if (st_[ux(k)] == 100) {
            st_[ux(k)] = 0;
            ++left;
          }
        if (cluster_lists(0))
          listing_line(" more than " + std::to_string(kMaxFragments) + " fragments: " + std::to_string(left) +
                       " peaks are left outside every fragment");
        break;
      }
      s = free_peak;
      ++f;
      first = true;
    }
    bookkeeping();
  }

 private:
  enum class Visit { Next, EndSweep, Restart };

  // A peak may be dropped only when it lies past heavy_peak_limit, is not known, and nheavy is
  // below nrows_; once nheavy reaches nrows_ none is dropped.
  bool drop_light(int k) const {
    return k > clusdir.heavy_peak_limit && !known(k) && clusdir.nheavy < nrows_;
  }
  // Known atoms keep their state, so callers must not assume that p is negative afterwards.
  void reject(int p, int because, int f) {
    if (!known(p)) st_[ux(p)] = -(100 * because + f);
  }
  bool clashes(int p, int& with) const {
    for (int m : conflict_partners(p))
      if (m >= 1 && m <= n_ && st_[ux(m)] > 300) {
        with = m;
        return true;
      }
    return false;
  }

  Visit visit(int k, int s, int& f, bool first, int& added) {
    auto& st = st_;
    if (clusdir.accepted_head[ux(k)] == 0) {
      // This rejection names no clashing peak: there is no accepted list at all, and the hundreds
      // are a fixed 1.
      st[ux(k)] = -(100 + f);
      return Visit::Next;
    }
    if (state_class(st[ux(k)]) < 1) return Visit::Next;
    int m = 0;
    if (clashes(k, m)) {
      reject(k, m, f);
      return Visit::Next;
    }
    bool seed = false;
    if (first && k == s) {
      if (accepted_count(k) == 0) {
        if (drop_light(k)) {
          st[ux(k)] = 0;
          return Visit::Next;
        }
        st[ux(k)] = 300 + f;
        const std::vector<int> conf = conflict_partners(k);
        if (conf.empty()) return Visit::EndSweep;
        // Between clashing peaks the lower number wins: with k = 5 in fragment 2, a clashing free
        // peak 8 becomes -502, while a clashing peak 3 that is not negative turns k itself into
        // -302.
        for (int q : conf) {
          if (q > k && st[ux(q)] > 0 && !known(q)) {
            st[ux(q)] = -(100 * k + f);
          } else if (q <= k && st[ux(q)] >= 0) {
            reject(k, q, f);
            return Visit::Next;
          }
        }
      }
      if (state_class(st[ux(k)]) < 3) st[ux(k)] = 200 + f;
      seed = true;
    }
    if (state_class(st[ux(k)]) != 2 || st[ux(k)] < 0) return Visit::Next;
    return expand(k, f, seed, added);
  }

  Visit expand(int e, int& f, bool seed, int& added) {
    auto& st = st_;
    if (fragment_of_state(st[ux(e)]) != 0) f = fragment_of_state(st[ux(e)]);
    st[ux(e)] = 300 + f;
    const int na = accepted_count(e);
    int anchor = 0, anchor_entry = 0;
    bool first_partner = seed;
    for (int r = 1; r <= na && anchor == 0; ++r) {
      const int j = coded_peak(store.i(ux(accepted_entry(e, r) + 1)));
      if (j < 1 || j > n_ || st[ux(j)] < 0) continue;
      // The seed takes its first partner that is not negative as the anchor. If that one clashes,
      // the rest are held to the rule for other peaks, that the anchor must already be a member.
      if (first_partner) {
        first_partner = false;
        int m = 0;
        if (clashes(j, m)) {
          reject(j, m, f);
          continue;
        }
        if (state_class(st[ux(j)]) < 3) st[ux(j)] = 200 + f;
        if (na == 1) return Visit::Next;
        anchor = j;
        anchor_entry = r;
        break;
      }
      if (state_class(st[ux(j)]) == 3) {
        anchor = j;
        anchor_entry = r;
      }
    }
    bool restart = false;
    if (anchor != 0) {
      const int fa = fragment_of_state(st[ux(anchor)]);
      if (fa == 0) {
        st[ux(anchor)] += f;
      } else if (fa != f) {
        // Meeting another fragment merges the two: with f = 3 and fa = 1, 303 becomes 301 and 203
        // becomes 201, while rejected peaks keep 3. Since f is a reference, run goes on with 1.
        for (int p = 1; p <= n_; ++p)
          if (st[ux(p)] > 0 && fragment_of_state(st[ux(p)]) == f) st[ux(p)] += fa - f;
        f = fa;
      }
      if (na == 1) {
        st[ux(anchor)] = 300 + f;
        return Visit::Next;
      }
      // Candidates through the bond-angle records of the e-anchor contact.
      std::vector<Candidate> cand;
      const int ent = accepted_entry(e, anchor_entry);
      const int code1 = store.i(ux(ent + 1));
      const int first_rec = store.i(ux(ent + 2));
      int nrec = 0;
      for (int r = 1; r <= na; ++r)
        if (store.i(ux(accepted_entry(e, r) + 1)) != code1) ++nrec;
      bool overflow_noted = false;
      for (int q = 0; q < nrec && first_rec > 0; ++q) {
        const int code2 = store.i(ux(first_rec + 2 * q));
        const int angle = store.i(ux(first_rec + 2 * q + 1));
        const int j2 = coded_peak(code2);
        if (j2 < 1 || j2 > n_) continue;
        const int c2 = state_class(st[ux(j2)]);
        if (c2 < 1) continue;
        int m = 0;
        if (clashes(j2, m)) {
          if (!known(j2)) st[ux(j2)] = 0;
          continue;
        }
        bool allowed = bond_angle_allowed(e, static_cast<float>(angle)) >= 0.0f;
        if (allowed && block_mode == 1) {
          const std::array<int, 3> t = {block_of_peak(e), block_of_peak(anchor), block_of_peak(j2)};
          const auto& bt = clusdir.block_triples;
          if (std::find(bt.begin(), bt.end(), t) != bt.end()) allowed = false;
        }
        if (!allowed) {
          // A forbidden angle to a peak that is already a member counts against e, which is
          // rejected in its place unless it is known.
          if (c2 == 3) {
            if (known(e)) {
              reject(j2, anchor, f);
            } else {
              st[ux(e)] = -(100 * anchor + f);
            }
            return Visit::Next;
          }
          reject(j2, anchor, f);
          continue;
        }
        auto same = std::find_if(cand.begin(), cand.end(), [&](const Candidate& c) { return c.peak == j2; });
        if (same != cand.end()) {
          same->code = code2;  // a later image of the same peak is the one considered
          continue;
        }
        if (static_cast<int>(cand.size()) >= kMaxCandidates) {
          if (!overflow_noted && cluster_lists(0))
            listing_line(" peak " + ff::i(e, 4) + ": more than " + std::to_string(kMaxCandidates) +
                         " neighbours, the further ones are not compared");
          overflow_noted = true;
          continue;
        }
        Candidate c;
        c.code = code2;
        c.peak = j2;
        c.cls = c2;
        c.partner_sum = partner_height_sum(j2, relh_);
        cand.push_back(c);
      }
      // Candidates that are already members count too and bring another sweep; this can end
      // because only pending peaks are expanded and no step turns a member back to pending.
      added += static_cast<int>(cand.size());
      if (cand.size() == 1) {
        if (state_class(st[ux(cand[0].peak)]) != 3) st[ux(cand[0].peak)] = 200 + f;
        restart = true;
      } else if (cand.size() > 1) {
        const std::size_t nc = cand.size();
        std::vector<std::vector<int>> compatible(nc, std::vector<int>(nc, 1));
        for (std::size_t a = 0; a < nc; ++a) {
          // The accepted entry of candidate a.
          int entry_a = 0;
          for (int r = 1; r <= na && entry_a == 0; ++r)
            if (store.i(ux(accepted_entry(e, r) + 1)) == cand[a].code) entry_a = r;
          for (std::size_t b = 0; b < nc; ++b) {
            if (a == b) continue;
            const int angle = entry_a == 0 ? -1 : record_angle(e, entry_a, cand[b].code);
            const bool ok = angle >= 0 && bond_angle_allowed(e, static_cast<float>(angle)) >= 0.0f;
            // Two members that cannot both be bonded to e rule it out, so an unknown e is
            // rejected; a known e stays and the pair is marked incompatible.
            if (!ok && cand[a].cls == 3 && cand[b].cls == 3) {
              if (!known(e)) {
                st[ux(e)] = -(100 * anchor + f);
                return Visit::Next;
              }
            }
            compatible[a][b] = ok ? 1 : 0;
            if (ok) cand[a].compatible_sum += relh_[ux(cand[b].peak)];
          }
        }
        // A member starts from 30, a pending peak from 20 and a free one from 10. A free peak of
        // relative height 0.5 with compatible sum 0.9 and partner sum 1.0 scores 1.0 + 10 + 0.9 +
        // 0.33 = 12.23.
        for (auto& c : cand)
          c.score = 2.0f * relh_[ux(c.peak)] + 10.0f * static_cast<float>(c.cls) + c.compatible_sum +
                    0.33f * c.partner_sum;
        // Greedy choice, where equal scores go to the candidate collected first. With A at 32, B
        // at 12 and C at 11, and A and B the only compatible pair, A is taken and C rejected, then
        // B is taken; all scores are now 0 and the loop ends.
        for (;;) {
          std::size_t best = nc;
          for (std::size_t a = 0; a < nc; ++a)
            if (best == nc || cand[a].score > cand[best].score) best = a;
          if (best == nc || cand[best].score < 0.001f) break;
          cand[best].score = 0.0f;
          const int p = cand[best].peak;
          if (state_class(st[ux(p)]) != 3) st[ux(p)] = 200 + f;
          for (std::size_t a = 0; a < nc; ++a) {
            if (a == best || compatible[best][a] != 0) continue;
            cand[a].score = 0.0f;
            reject(cand[a].peak, p, f);
          }
        }
        restart = true;
      }
    } else {
      // No anchor was found: an unknown e is dropped, unless the reverse of drop_light's condition
      // lets it stay as a member on its own.
      if (!known(e)) st[ux(e)] = 0;
      if (e <= clusdir.heavy_peak_limit || clusdir.nheavy >= nrows_) st[ux(e)] = 300 + f;
    }
    // Clash propagation from a member.
    if (st[ux(e)] > 300) {
      const std::vector<int> conf = conflict_partners(e);
      if (!conf.empty()) {
        for (int m : conf) {
          if (m > e && st[ux(m)] > 0 && !known(m)) {
            st[ux(m)] = -(100 * e + f);
          } else if (m <= e && st[ux(m)] >= 300) {
            reject(e, m, f);
            return Visit::Next;
          }
        }
        if (restart) return Visit::Restart;
      }
    }
    return Visit::Next;
  }

  void renumber(int from, int to) {
    for (int p = 1; p <= n_; ++p) {
      int& w = st_[ux(p)];
      if (w != 0 && fragment_of_state(w) == from) w += (w > 0 ? 1 : -1) * (to - from);
    }
  }

  // The order matters: gaps are closed before the largest fragment is swapped to number 1, and
  // conflict partners are relabelled last so that they take the final numbers.
  void bookkeeping() {
    auto& st = st_;
    counts_.fill(0);
    int nfrag = 0, highest = 0;
    for (int p = 1; p <= n_; ++p) {
      const int f = fragment_of_state(st[ux(p)]);
      // Rejected peaks can carry a number above that of the last fragment with members, so highest
      // is tracked apart from nfrag and bounds the renumbering.
      highest = std::max(highest, st[ux(p)] != 0 ? f : 0);
      if (state_class(st[ux(p)]) == 3 && st[ux(p)] > 0) {
        ++counts_[ux(f)];
        nfrag = std::max(nfrag, f);
      }
    }
    clusdir.nfrag = nfrag;
    if (nfrag == 0) return;
    if (nfrag > 1) {
      int k = 1;
      while (k <= nfrag) {
        if (counts_[ux(k)] == 1) {
          int member = 0;
          for (int p = 1; p <= n_ && member == 0; ++p)
            if (st[ux(p)] == 300 + k) member = p;
          if (!(member <= clusdir.heavy_peak_limit + 1 || known(member))) {
            for (int p = 1; p <= n_; ++p)
              if (st[ux(p)] != 0 && fragment_of_state(st[ux(p)]) == k && !known(p)) st[ux(p)] = 0;
            counts_[ux(k)] = 0;
          }
        }
        if (counts_[ux(k)] == 0) {
          for (int g = k + 1; g <= std::max(highest, nfrag); ++g) {
            renumber(g, g - 1);
            counts_[ux(g - 1)] = counts_[ux(g)];
          }
          counts_[ux(std::max(highest, nfrag))] = 0;
          --nfrag;
          highest = std::max(highest - 1, 0);
          // k stays, since it now names the former k + 1: counts 5, 1, 3 become 5, 3 after
          // fragment 2 is dissolved.
          continue;
        }
        ++k;
      }
      int largest = 1;
      for (int g = 2; g <= nfrag; ++g)
        if (counts_[ux(g)] > counts_[ux(largest)]) largest = g;
      if (largest != 1) {
        // Swaps the numbers 1 and largest and keeps the class or rejecting peak: for largest = 3,
        // 301 becomes 303, 303 becomes 301 and -501 becomes -503.
        for (int p = 1; p <= n_; ++p) {
          int& w = st[ux(p)];
          if (w == 0) continue;
          const int f = fragment_of_state(w);
          const int sign = w > 0 ? 1 : -1;
          if (f == 1) w += sign * (largest - 1);
          else if (f == largest) w -= sign * (largest - 1);
        }
        std::swap(counts_[1], counts_[ux(largest)]);
      }
    }
    clusdir.nfrag = nfrag;
    // Peaks too close to a member carry the member's fragment number.
    for (int p = 1; p <= n_; ++p) {
      if (!(st[ux(p)] > 300)) continue;
      const int f = fragment_of_state(st[ux(p)]);
      for (int m : conflict_partners(p)) {
        int& w = st[ux(m)];
        if (w == 0) continue;
        const int sign = w > 0 ? 1 : -1;
        // Only the last two digits change: next to a member at 302, -701 becomes -702.
        w = sign * ((std::abs(w) / 100) * 100 + f);
      }
    }
  }

  std::array<int, kMaxFragmentCounts + 1>& counts_;
  int nrows_;
  const std::vector<float>& relh_;
  std::vector<int>& st_;
  int n_;
};

}  // namespace

int fragment_of_state(int w) { return std::abs(w) % 100; }
// Division truncates toward zero, so -502 gives -5 and rejected peaks fall below class 1.
int state_class(int w) { return w / 100; }

// The store holds a count at the head, then the partners: with h = 40 and a count of 2 they are
// read from words 41 and 42. Head 0 or a number out of range gives an empty list.
std::vector<int> conflict_partners(int i) {
  std::vector<int> out;
  if (i < 1 || i >= static_cast<int>(clusdir.conflict_head.size())) return out;
  const int h = clusdir.conflict_head[ux(i)];
  if (h == 0) return out;
  const int n = store.i(ux(h));
  for (int q = 1; q <= n; ++q) out.push_back(store.i(ux(h + q)));
  return out;
}

// Needs clusdir's states, accepted lists and conflict lists filled beforehand; results go into
// clusdir.state, clusdir.nfrag and counts. relh is indexed by peak number and must reach npeaks,
// as the scoring reads it without a range test.
void assemble_fragments(std::array<int, kMaxFragmentCounts + 1>& counts, int nrows, int start,
                        const std::vector<float>& relh) {
  Assembly a(counts, nrows, relh);
  a.run(start);
}

}  // namespace pulx
