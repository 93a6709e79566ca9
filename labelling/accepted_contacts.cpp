// Accepted contacts: the contacts of a peak whose length is a bond length
// for the two species groups, and the light peaks neglected for lying too
// close to a heavy one; the listing of the contact and accepted lists.
#include <algorithm>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
bool known(int p) { return p >= 1 && p <= kMaxAtoms && atomknown[ux(p)] != 0; }
int group_of(int p) { return p >= 1 && p <= kMaxAtoms ? clusbond.group[ux(p)] : 0; }

// Appends the block of p to the neglected peaks (each peak once).
void neglect_block(int p) {
  int lo = 0, hi = 0;
  block_range(p, lo, hi);
  for (int q = lo; q <= hi; ++q)
    if (!is_neglected(q)) clusdir.neglected.push_back(q);
}

}  // namespace

bool is_neglected(int p) {
  const auto& v = clusdir.neglected;
  return std::find(v.begin(), v.end(), p) != v.end();
}

// Modes below 3 walk the stored peak range of group g; from 3 on all peaks are scanned and
// filtered by group. Each list is appended at free_ptr: the peak, its count, then three-word
// entries of contact record, code and a zero that bond_angle_table later replaces. The entries
// must stay adjacent, so nothing else may claim area while a list grows.
void accepted_contacts(int g, int mode) {
  ClusDir& d = clusdir;
  const int first = mode < 3 ? clusbond.first_peak[ux(g)] : 1;
  const int last = mode < 3 ? clusbond.last_peak[ux(g)] : d.npeaks;
  for (int k = std::max(first, 1); k <= std::min(last, d.npeaks); ++k) {
    if (mode >= 3 && group_of(k) != g) continue;
    // Cleared before the neglect test, so a neglected unknown peak is left without a list; a known
    // peak gets one even when neglected.
    d.accepted_head[ux(k)] = 0;
    if (!d.neglected.empty() && !known(k) && is_neglected(k)) continue;
    const int head = d.free_ptr;
    require_area(head, 2, "the accepted lists");
    store.i(ux(head)) = k;
    store.i(ux(head + 1)) = 0;
    d.accepted_head[ux(k)] = head;
    d.free_ptr = head + 2;
    int count = 0;
    const int nc = contact_count(k);
    for (int c = 1; c <= nc; ++c) {
      const int rec = contact_record(k, c);
      const int code = store.i(ux(rec));
      if (code == 0) continue;
      const int j = coded_peak(code);
      if (!d.neglected.empty() && !known(j) && is_neglected(j)) continue;
      const float lower = clusbond.lower[ux(group_of(k))][ux(group_of(j))];
      const float upper = clusbond.upper[ux(group_of(k))][ux(group_of(j))];
      const float dist = store.r(ux(rec + 1));
      // A known partner passes however short the contact, and a known k lowers the limit by a
      // tenth: with lower 1.50, a contact of 1.40 passes for a known k (1.40 > 1.35) but not
      // between two unknown peaks. The upper limit still applies to all of them.
      const bool candidate = known(j) || dist >= lower || (known(k) && dist > 0.9f * lower);
      if (candidate) {
        if (dist > upper) continue;
        require_area(d.free_ptr, 3, "the accepted lists");
        store.i(ux(d.free_ptr)) = rec;
        store.i(ux(d.free_ptr + 1)) = code;
        store.i(ux(d.free_ptr + 2)) = 0;
        d.free_ptr += 3;
        ++count;
        continue;
      }
      // Too short: a light peak at or after k next to a heavy peak k is
      // not an atom; its block goes, with its place in earlier lists.
      const int kind_j = clusbond.kind[ux(group_of(j))];
      // Here j is unknown, since a known partner counts as a candidate at any length. The neglect
      // test spares a second sweep of the earlier lists for the same peak.
      if (kind_j != 1 && j >= k && clusbond.kind[ux(g)] <= 1 && !is_neglected(j)) {
        neglect_block(j);
        int lo = 0, hi = 0;
        block_range(j, lo, hi);
        for (int e = 1; e < k; ++e) {
          const int h = d.accepted_head[ux(e)];
          if (h == 0) continue;
          int ne = store.i(ux(h + 1));
          if (ne > 100)
            throw ClusterStop(1313, "the accepted list of peak " + std::to_string(e) + " holds more than 100 entries");
          // w is the next slot to keep. With four entries of which the second names the block,
          // entries 3 and 4 move to slots 2 and 3, slot 4 is zeroed and the count becomes 3. The
          // freed words are not given back to the work area.
          int w = 1;
          for (int r = 1; r <= ne; ++r) {
            const int at = h + 2 + 3 * (r - 1);
            const int partner = coded_peak(store.i(ux(at + 1)));
            if (partner >= lo && partner <= hi) continue;
            if (w != r)
              for (int q = 0; q < 3; ++q) store.i(ux(h + 2 + 3 * (w - 1) + q)) = store.i(ux(at + q));
            ++w;
          }
          for (int r = w; r <= ne; ++r)
            for (int q = 0; q < 3; ++q) store.i(ux(h + 2 + 3 * (r - 1) + q)) = 0;
          store.i(ux(h + 1)) = w - 1;
        }
      }
    }
    store.i(ux(head + 1)) = count;
  }
}

void print_contact_lists(bool accepted) {
  if (!cluster_lists(1)) return;
  const ClusDir& d = clusdir;
  for (int k = 1; k <= d.npeaks; ++k) {
    const int n = accepted ? accepted_count(k) : contact_count(k);
    if (n <= 0) continue;
    std::string line;
    int items = 0;
    bool first_line = true;
    for (int e = 1; e <= n; ++e) {
      // An accepted entry only points to its contact record, so both listings take code and length
      // from that record.
      const int rec = accepted ? store.i(ux(accepted_entry(k, e))) : contact_record(k, e);
      const int code = store.i(ux(rec));
      if (code == 0) continue;
      const DecodedPeak p = decode_peak_code(code);
      const bool translated = p.op == 1 && p.s == 1 && (p.dx != 0 || p.dy != 0 || p.dz != 0);
      // Five contacts go on a line; the first line carries the peak number, the following ones
      // start with four blanks.
      if (items == 0) line = first_line ? ff::i(k, 4) + ")" : ff::x(4);
      line += ff::i(p.j, 5) + "(" + ff::i(p.s * p.op, 2) + ")" + (translated ? "t" : " ") +
              ff::f(store.r(ux(rec + 1)), 5, 2);
      if (++items == 5) {
        listing_line(line);
        items = 0;
        first_line = false;
      }
    }
    if (items > 0) listing_line(line);
  }
}

}  // namespace pulx
