/*
 * Holds the state that the steps of cluster recognition share as globals, and the small helpers
 * that read and pack it. One reset puts all of these blocks back to their starting values; the
 * store itself is left alone. Other helpers pack species row and fragment into one word, carry
 * atom symbols as four-byte words, check room in the work area and decide whether lists are
 * printed.
 */
#include "labelling/cluster_blocks.h"

#include <cstdlib>
#include <cstring>

#include "labelling/cluster_recognition.h"

namespace pulx {

std::array<std::int32_t, kMaxAtoms + 1> peakspec{};
std::array<float, kMaxAtoms + 1> peakheights{};
std::array<std::int32_t, kMaxAtoms + 1> atomknown{};
int cluster_atom_count = 0;
int edm_mode = 0;
int fragunit = 0;
float cluster_model_residual = 0.0f;
ClusOpts clusopts;
int block_mode = 0;
ClusDir clusdir;
ClusBond clusbond;
FragStat fragstat;
ClusSave clussave;
// Each index starts as its own parent; the reset must rebuild the same identity, not zeros.
std::array<std::int32_t, kMaxAtoms + 1> peakparent = [] {
  std::array<std::int32_t, kMaxAtoms + 1> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::int32_t>(i);
  return a;
}();
BondDistances bonddist;

void reset_cluster_blocks() {
  peakspec.fill(0);
  peakheights.fill(0.0f);
  atomknown.fill(0);
  cluster_atom_count = 0;
  edm_mode = 0;
  fragunit = 0;
  cluster_model_residual = 0.0f;
  clusopts = ClusOpts{};
  block_mode = 0;
  clusdir = ClusDir{};
  clusbond = ClusBond{};
  fragstat = FragStat{};
  clussave = ClusSave{};
  for (std::size_t i = 0; i < peakparent.size(); ++i) peakparent[i] = static_cast<std::int32_t>(i);
  bonddist = BondDistances{};
}

// The row order is reversed, so both functions are the same mapping: of 4 species, species 1 has
// row 4.
int species_row_of(int species, int nspec) { return nspec - species + 1; }
int species_of_row(int row, int nspec) { return nspec - row + 1; }
// Row 3 and fragment 7 give 307, and -307 reads back the same. The fragment must stay within 0 to
// 99 or it spills into the row.
int make_peakspec(int row, int fragment) { return row * 100 + fragment; }
int peakspec_row(int word) { return word == kNeglected ? 0 : std::abs(word) / 100; }
int peakspec_fragment(int word) { return word == kNeglected ? 0 : std::abs(word) % 100; }

std::int32_t symbol_word(const std::string& s) {
  char c[4] = {' ', ' ', ' ', ' '};
  std::memcpy(c, s.data(), std::min<std::size_t>(4, s.size()));
  std::int32_t w;
  std::memcpy(&w, c, 4);
  return w;
}

std::string word_symbol(std::int32_t w) {
  char c[4];
  std::memcpy(c, &w, 4);
  return std::string(c, 4);
}

std::string peak_symbol(int base, int i) { return word_symbol(store.i(static_cast<std::size_t>(rec_index(base, i, 1)))); }

void set_peak_symbol(int base, int i, const std::string& s) {
  store.i(static_cast<std::size_t>(rec_index(base, i, 1))) = symbol_word(s);
}

// Both bounds are inclusive: with limit 100, two words from 99 fit and three do not. Nothing is
// reserved; the caller advances free_ptr itself.
void require_area(long long first, long long n, const char* what) {
  if (first < clusdir.start || first + n - 1 > clusdir.limit)
    throw ClusterStop(1115, std::string("store overflow: the work area cannot hold ") + what);
}

bool cluster_lists(int above) { return clusdir.listing_level > above && edm_mode != 1; }

}  // namespace pulx
