/*
 * Keeps phase relations as packed words in relstore, two or three words each, and finds them again
 * by reflection. After clear_relation_store the append functions add relations;
 * build_relation_index then lists, for each reflection, the relations that contain it and decodes
 * them from that reflection's side through depacc. The index describes the store at the time of
 * the call, so it has to be built again after further appends.
 */
#include "phasing/phase_relations.h"

#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "phasing/relation_records.h"

namespace pulx {

namespace {

// Third field of a word that is followed by another of the same relation. depacc takes a value of
// 0 or above as the end, so a shift must never be negative.
constexpr int kContinues = -1;

bool room_for(int n) {
  // Asked for the whole relation before its first word is pushed, so none is stored in part.
  if (relstore.length + n <= kMaxRelationWords) return true;
  report_error(" ****  error : the relation store is full (" + std::to_string(kMaxRelationWords) +
               " words); further relations are not used  ****");
  return false;
}

void push(std::int32_t w) {
  relstore.words.push_back(w);
  ++relstore.length;
}

}  // namespace

void clear_relation_store() {
  reset_relstore();
  relstore.words.reserve(1024);
}

bool append_triplet(int r1, int r2, int r3, int value, int shift) {
  if (!room_for(2)) return false;
  push(pack_relation_word(r1, r2, kContinues));
  // value is in hundredths, since depacc divides it by 100: 250 reads back as 2.5.
  push(pack_relation_word(r3, value, shift));
  ++relstore.n_triplets;
  ++relstore.n_relations;
  return true;
}

bool append_two_phase_seminvariant(int r1, int r2, int value, int shift) {
  if (!room_for(2)) return false;
  push(pack_relation_word(r1, r2, kContinues));
  // The marker in the third place is what tells this two-word relation from a triplet.
  push(pack_relation_word(kNoThirdReflection, value, shift));
  ++relstore.n_seminvariants;
  ++relstore.n_relations;
  return true;
}

bool append_quartet(int r1, int r2, int r3, int r4, int value, int shift) {
  if (!room_for(3)) return false;
  push(pack_relation_word(r1, r2, kContinues));
  push(pack_relation_word(r3, r4, kContinues));
  push(pack_relation_word(0, value, shift));
  ++relstore.n_quartets;
  ++relstore.n_relations;
  return true;
}

int build_relation_index(int nr) {
  RelationStore& s = relstore;
  // Counts for r go to place r + 1, so nr + 2 places are needed. After the running sum, first[r]
  // is the number of entries before those of r: counts 2, 0, 1 give first[1..4] = 0, 2, 2, 3, and
  // reflection 3 owns entry 3.
  s.first.assign(static_cast<std::size_t>(nr) + 2, 0);
  s.relative.clear();
  // The reflections of every relation, walked twice: to count, then to fill.
  auto walk = [&](auto&& visit) -> bool {
    int k = 1;
    while (k <= s.length) {
      UnpackedRelation u;
      if (!depacc(0, k, u)) return false;
      for (int j = 0; j < 4; ++j) {
        const int r = std::abs(u.slot[j]);
        if (r == 0) continue;
        if (r > nr) {
          report_error(" ****  error : relation at word " + std::to_string(k) + " refers to reflection " +
                       std::to_string(r) + ", beyond the " + std::to_string(nr) +
                       " reflections to phase  ****");
          return false;
        }
        visit(r, k);
      }
      k += u.kind;
    }
    return true;
  };
  if (!walk([&](int r, int) { ++s.first[static_cast<std::size_t>(r) + 1]; })) return -1;
  for (int j = 1; j <= nr; ++j) s.first[static_cast<std::size_t>(j) + 1] += s.first[static_cast<std::size_t>(j)];
  // A copy serves as the moving cursor; first itself must stay as the index bounds.
  std::vector<int> fill(s.first.begin(), s.first.end());
  s.position.assign(static_cast<std::size_t>(s.first[static_cast<std::size_t>(nr) + 1]) + 1, 0);
  walk([&](int r, int k) {
    s.position[static_cast<std::size_t>(++fill[static_cast<std::size_t>(r)])] = k;
  });
  s.relative.assign(s.position.size(), UnpackedRelation{});
  for (int r = 1; r <= nr; ++r)
    for (int i = relation_index_begin(r); i <= relation_index_end(r); ++i)
      if (!depacc(r, relation_at(i), s.relative[static_cast<std::size_t>(i)])) return -1;
  return 0;
}

bool depacc(int ref, int k, UnpackedRelation& out) {
  out = UnpackedRelation{};
  const auto& w = relstore.words;
  auto word = [&](int i) { return i >= 1 && i <= relstore.length ? w[static_cast<std::size_t>(i)] : 0; };
  int c = 0;
  unpack_relation_word(word(k), out.slot[0], out.slot[1], c);
  out.kind = 1;
  if (c >= 0 || k < 1 || k + 1 > relstore.length) {
    listing_line(" error in subroutine depacc" + ff::i(k, 8) + ff::i(out.slot[0], 8) + ff::i(out.slot[1], 8) +
                 ff::i(word(k), 12) + ff::i(c, 6));
    return false;
  }
  unpack_relation_word(word(k + 1), out.slot[2], out.slot[3], c);
  out.kind = 2;
  if (c >= 0) {
    out.value = static_cast<float>(out.slot[3]) / 100.0f;
    // In a two-word relation this field held the value, so it is cleared before it can pass for a
    // fourth reflection.
    out.slot[3] = 0;
    out.shift = c;
    if (out.slot[2] >= kNoThirdReflection) {
      out.two_phase = true;
      out.slot[2] = 0;
    }
  } else {
    int a = 0, b = 0;
    if (k + 2 > relstore.length) {
      listing_line(" error in subroutine depacc" + ff::i(k, 8) + ff::i(out.slot[2], 8) + ff::i(out.slot[3], 8) +
                   ff::i(word(k + 1), 12) + ff::i(c, 6));
      return false;
    }
    unpack_relation_word(word(k + 2), a, b, c);
    out.kind = 3;
    out.value = static_cast<float>(b) / 100.0f;
    out.shift = c;
  }
  if (ref == 0) return true;
  int j = -1;
  for (int i = 0; i < 4; ++i)
    if (std::abs(out.slot[i]) == std::abs(ref)) {
      j = i;
      break;
    }
  if (j < 0) {
    listing_line("*****error in subroutine  depacc ******" + ff::i(out.slot[0], 8) + ff::i(out.slot[1], 8) +
                 ff::i(out.slot[2], 8) + ff::i(out.slot[3], 8));
    return false;
  }
  // Moves ref to the other side of the relation, which multiplies the rest by -s. Slots 5, -8, 3
  // with shift 6 seen from 5 give partners 8, -3 and shift -6, stored as 18; seen from 8 they give
  // 5, 3 and shift 6.
  const int s = out.slot[j] < 0 ? -1 : 1;
  std::array<int, 4> partners{};
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (i != j) partners[static_cast<std::size_t>(n++)] = -s * out.slot[i];
  out.slot = partners;  // the fourth slot is left 0
  out.shift = -s * out.shift;
  if (out.shift < 0) out.shift += 24;
  if (out.two_phase) out.slot[1] = 0;
  return true;
}

}  // namespace pulx
