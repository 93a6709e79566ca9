// Packed relation records of the invariants stage and the working
// relation table.
//
// A relation word holds two signed 12-bit fields a, b (-2048..2047) and a
// 5-bit field c (-1..30):
//     word = ((a + 2048) * 4096 + (b + 2048)) * 32 + (c + 1).
//
// A triplet record (lists 8, 10, 11, 24 and the relation table) is three
// words for h1 + s2 (h2 R2) - s3 (h3 R3) = 0:
//     word 1: a = r1,           b = s2 r2,        c = phase value div 15
//     word 2: a = -s3 r3,       b = NINT(100 G),  c = symmetry shift (24ths)
//     word 3: top part o2*32+o3 (no offset), b = NINT(100 G0), c = phase mod 15
// r1, r2, r3 are positions of the stage reflection table (1 = strongest);
// a negative number stands for the Friedel opposite.
//
// A psi-zero record (list 9) is one word with the weak reflection implied
// by position: ((s2 r2 + 2048) * 4096 + (-s3 r3 + 2048)) * 32 + shift + 1,
// plus 2^30 on the first record of each new weak reflection.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

inline constexpr std::int32_t kRelationOffset = 268500993;  // 2048*4096*32 + 2048*32 + 1
inline constexpr std::int32_t kWord3Offset = 65537;         // 2048*32 + 1: word 3 has no offset on top
inline constexpr std::int32_t kNewWeakMark = 1073741824;    // 2^30
inline constexpr double kMaxConcentration = 20.47;
inline constexpr int kRelationCapacity = 10000;

std::int32_t pack_relation_word(int a, int b, int c);
// Inverse of pack_relation_word; division truncates toward zero.
void unpack_relation_word(std::int32_t word, int& a, int& b, int& c);

using RelationRecord = std::array<std::int32_t, 3>;

// Everything a triplet record says.
struct TripletFields {
  int r1 = 0;      // position of h1 (positive)
  int s2r2 = 0;    // s2 times the position of h2
  int ms3r3 = 0;   // minus s3 times the position of h3
  int g100 = 0;    // NINT(100 G), the current estimate
  int shift = 0;   // symmetry phase shift, 24ths of a cycle
  int o2 = 0, o3 = 0;  // operators of h2 and h3
  int g0_100 = 0;  // NINT(100 G0), the Cochran estimate
  int phase = 0;   // invariant phase value, whole degrees 0..359
};

// NINT(100 min(G, 20.47)) as the set-up stores it.
int concentration_field(double g);
RelationRecord pack_triplet(const TripletFields& f);
TripletFields unpack_triplet(const RelationRecord& r);

// Word 2 with its G field replaced by |g100| (a and c kept).
std::int32_t rewrite_concentration(std::int32_t word2, int g100);

// The psi-zero word of a triplet record; `first` adds the 2^30 mark.
std::int32_t psizero_word(const RelationRecord& r, bool first);
// Its inverse: s2 r2, -s3 r3, the shift and the mark.
void unpack_psizero_word(std::int32_t word, int& s2r2, int& ms3r3, int& shift, bool& first);

// The working relation table: records with their current G (sort key) and
// the Cochran G0.
struct RelationTable {
  std::vector<RelationRecord> rec;
  std::vector<float> g, g0;
  int n = 0;
  int capacity = kRelationCapacity;

  void clear(int cap = kRelationCapacity);
  bool full() const { return n >= capacity; }
  void append(const RelationRecord& r, float gv);
  // The records of positions first..first+count-1 as a flat word array.
  std::vector<std::int32_t> words(int first, int count) const;
};
extern RelationTable reltab;
void reset_reltab();

// Descending Shell sort of the first n entries by G (records, G and G0
// move together): gaps n/2, n/4, ... 1; at each gap passes exchange i and
// i+gap while G(i) < G(i+gap) until a pass exchanges nothing.
void sort_relations_by_g(RelationTable& t, int n);

// Unpacked relation with the stage's view of it (see unpack_relation).
struct RelationView {
  float g = 0, g0 = 0;
  int shift = 0;
  int phase = 0;
  std::array<int, 3> r{};      // positions made positive
  std::array<int, 3> sign{};   // +1 / -1
  std::array<float, 3> e{};    // E^2 - 1 of each, from the stage table
  int o2 = 0, o3 = 0;
};
// Relation `t` (1-based) of the relation table; E^2 - 1 taken from the
// stage reflection table.
RelationView unpack_relation(const RelationTable& table, int t);

}  // namespace pulx
