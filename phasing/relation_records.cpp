/*
 * Turns relations between reflections into packed integer words and back, and keeps them in a
 * 1-based working table. Records enter the table by append, are ordered by sort_relations_by_g,
 * and leave as a flat word array or as a RelationView. Field values must already be in range when
 * packed, since nothing is masked and an excess carries into the neighbouring field.
 */
#include "phasing/relation_records.h"

#include <algorithm>
#include <cmath>

#include "phasing/invariants_blocks.h"

namespace pulx {

RelationTable reltab;
void reset_reltab() { reltab = RelationTable{}; }

std::int32_t pack_relation_word(int a, int b, int c) {
  return ((a + 2048) * 4096 + (b + 2048)) * 32 + (c + 1);
}

// The biased fields are non-negative, so the truncating divisions act as floors. Example: a = 3, b
// = -5, c = 2 pack to 268894051, which comes apart through q = 8402939 and r = 2051.
void unpack_relation_word(std::int32_t word, int& a, int& b, int& c) {
  const std::int32_t q = word / 32;
  c = word - 32 * q - 1;
  const std::int32_t r = q / 4096;
  a = r - 2048;
  b = q - 4096 * r - 2048;
}

int concentration_field(double g) {
  // Estimates under pseudo-translational symmetry may be negative: the
  // field holds -20.47 .. 20.47 either way.
  return static_cast<int>(std::lround(100.0 * std::clamp(g, -kMaxConcentration, kMaxConcentration)));
}

RelationRecord pack_triplet(const TripletFields& f) {
  RelationRecord r{};
  // The phase needs two 5-bit fields: 200 is stored as 13 here and 5 in word 3, and unpacks as 15
  // * 13 + 5.
  r[0] = ((f.r1 * 4096 + f.s2r2) * 32 + f.phase / 15) + kRelationOffset;
  r[1] = ((f.g100 + f.ms3r3 * 4096) * 32 + f.shift) + kRelationOffset;
  r[2] = (((f.o2 * 32 + f.o3) * 4096 + f.g0_100) * 32 + f.phase % 15) + kWord3Offset;
  return r;
}

TripletFields unpack_triplet(const RelationRecord& r) {
  TripletFields f;
  int c1 = 0, c3 = 0;
  unpack_relation_word(r[0], f.r1, f.s2r2, c1);
  unpack_relation_word(r[1], f.ms3r3, f.g100, f.shift);
  int top = 0;
  unpack_relation_word(r[2], top, f.g0_100, c3);
  top += 2048;  // word 3 carries no offset on its top part
  f.o2 = top / 32;
  f.o3 = top % 32;
  f.phase = 15 * c1 + c3;
  return f;
}

std::int32_t rewrite_concentration(std::int32_t word2, int g100) {
  // Dividing by 131072 leaves the biased a field, and 65536 restores the bias of b. Above 2047,
  // |g100| would carry into a.
  return ((word2 / 131072) * 4096 + std::abs(g100)) * 32 + (word2 % 32) + 65536;
}

std::int32_t psizero_word(const RelationRecord& r, bool first) {
  int a1 = 0, b1 = 0, c1 = 0, a2 = 0, b2 = 0, c2 = 0;
  unpack_relation_word(r[0], a1, b1, c1);
  unpack_relation_word(r[1], a2, b2, c2);
  return ((b1 * 4096 + (a2 + 2048)) * 32 + c2 + 1) + 268435456 + (first ? kNewWeakMark : 0);
}

void unpack_psizero_word(std::int32_t word, int& s2r2, int& ms3r3, int& shift, bool& first) {
  // A word without the mark stays below 2^29, so this comparison is unambiguous.
  first = word >= kNewWeakMark;
  if (first) word -= kNewWeakMark;
  unpack_relation_word(word, s2r2, ms3r3, shift);
}

void RelationTable::clear(int cap) {
  capacity = cap;
  n = 0;
  // One extra slot, because position 0 stays unused.
  rec.assign(static_cast<std::size_t>(cap) + 1, RelationRecord{});
  g.assign(static_cast<std::size_t>(cap) + 1, 0.0f);
  g0.assign(static_cast<std::size_t>(cap) + 1, 0.0f);
}

// Needs full() to be false, so that position n + 1 exists; G0 starts equal to G.
void RelationTable::append(const RelationRecord& r, float gv) {
  ++n;
  rec[static_cast<std::size_t>(n)] = r;
  g[static_cast<std::size_t>(n)] = gv;
  g0[static_cast<std::size_t>(n)] = gv;
}

std::vector<std::int32_t> RelationTable::words(int first, int count) const {
  std::vector<std::int32_t> w;
  w.reserve(static_cast<std::size_t>(std::max(count, 0)) * 3);
  for (int i = first; i < first + count; ++i)
    for (std::int32_t v : rec[static_cast<std::size_t>(i)]) w.push_back(v);
  return w;
}

void sort_relations_by_g(RelationTable& t, int n) {
  for (int gap = n / 2; gap >= 1; gap /= 2) {
    bool exchanged = true;
    while (exchanged) {
      exchanged = false;
      for (int i = 1; i + gap <= n; ++i) {
        const auto a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(i + gap);
        // The strict comparison leaves equal values in place; exchanging them would keep the
        // passes going forever.
        if (t.g[a] < t.g[b]) {
          std::swap(t.g[a], t.g[b]);
          std::swap(t.g0[a], t.g0[b]);
          std::swap(t.rec[a], t.rec[b]);
          exchanged = true;
        }
      }
    }
  }
}

RelationView unpack_relation(const RelationTable& table, int t) {
  const TripletFields f = unpack_triplet(table.rec[static_cast<std::size_t>(t)]);
  RelationView v;
  v.g = static_cast<float>(f.g100) / 100.0f;
  v.g0 = static_cast<float>(f.g0_100) / 100.0f;
  v.shift = f.shift;
  v.phase = f.phase;
  const std::array<int, 3> signed_r{f.r1, f.s2r2, f.ms3r3};
  for (int i = 0; i < 3; ++i) {
    v.r[static_cast<std::size_t>(i)] = std::abs(signed_r[static_cast<std::size_t>(i)]);
    v.sign[static_cast<std::size_t>(i)] = signed_r[static_cast<std::size_t>(i)] >= 0 ? 1 : -1;
    const int p = v.r[static_cast<std::size_t>(i)];
    // A position outside the stage table keeps its E^2 - 1 at 0.
    if (p >= 1 && p < static_cast<int>(invrefl.pos.size())) {
      const float e = invrefl.pos[static_cast<std::size_t>(p)].e;
      v.e[static_cast<std::size_t>(i)] = e * e - 1.0f;
    }
  }
  v.o2 = f.o2;
  v.o3 = f.o3;
  return v;
}

}  // namespace pulx
