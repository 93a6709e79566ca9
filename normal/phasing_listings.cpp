/*
 * Formats three tables of the sorted reflection columns for the listing and changes none of the
 * data. The columns are counted from 1, and the position q doubles as the code number printed with
 * a reflection. Indices are unpacked from one word, and phases and links are cut out of packed
 * integers by division and remainder. The two compact tables collect several entries per line and
 * write out an incomplete last line at the end.
 */
#include "normal/phasing_listings.h"

#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"

namespace pulx {

namespace {

std::string sp(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

// The link is the part of the group word above its lowest 1024 values: a word of 3077 gives 3, and
// the remainder 5 is ignored.
int link_of(const NormColumns& col, int q) { return col.group_word[static_cast<std::size_t>(q)] / 1024; }

}  // namespace

void list_phasing_reflections(const NormColumns& col, int first, int last, bool reference) {
  // Returns before the heading, so an empty range leaves no trace in the listing.
  if (first >= last) return;
  std::string one = reference ? "  code  h  k  l" + sp(3) + "E   " + " phase" + sp(2) + " p  " + sp(1) + " w  "
                              : "  code  h  k  l" + sp(3) + "E   " + sp(2) + " p  " + sp(1) + " w  " + sp(2);
  // The heading is written twice because two reflections share a line.
  listing_line(one + one);
  std::string line;
  int on_line = 0;
  for (int q = first + 1; q <= last; ++q) {
    const auto uq = static_cast<std::size_t>(q);
    int h, k, l;
    unpack_hkl_word(col.packed[uq], h, k, l);
    std::string entry = ff::i(q, 5) + ff::i(h, 3) + ff::i(k, 3) + ff::i(l, 3) + ff::f(col.e[uq], 6, 3);
    // The low 15 bits of the code hold this phase in steps of 32. A code of 2950560 is 90 * 32768
    // + 1440, and 1440 / 32 gives 45. The part above, here 90, is the partial phase that
    // list_partial_reflections prints.
    if (reference) entry += ff::i((col.code[uq] % 32768) / 32, 5);
    entry += ff::i(link_of(col, q), 5) + " " + ff::f(col.weight[uq], 6, 3);
    line += entry;
    if (++on_line == 2) {
      listing_line(line);
      line.clear();
      on_line = 0;
    }
  }
  if (on_line > 0) listing_line(line);
}

void list_substructure_reflections(const NormColumns& col, int nref, const std::array<int, 12>& conditions) {
  listing_blank();
  listing_line("substructure (S) and superstructure (W) reflections");
  listing_blank();
  listing_blank();
  // Each of the three headings is 24 characters wide, the same as an entry below. Changing one
  // width means changing the other.
  listing_line(" code  h  k  l     E    " + std::string(" code  h  k  l     E    ") + " code  h  k  l     E    ");
  std::string line;
  int on_line = 0;
  for (int q = 1; q <= nref; ++q) {
    const auto uq = static_cast<std::size_t>(q);
    int h, k, l;
    unpack_hkl_word(col.packed[uq], h, k, l);
    char mark = 'S';
    // The twelve numbers are three conditions of four. A modulus of 1 or less switches a condition
    // off, and one unmet condition is enough for 'W'. With (1, 1, 1, 2), reflection 1 2 3 sums to
    // 6 and stays 'S', while 1 0 0 gives remainder 1 and becomes 'W'. Negative sums work too, as
    // only a nonzero remainder matters.
    for (int c = 0; c < 3; ++c) {
      int a = conditions[static_cast<std::size_t>(4 * c)], b = conditions[static_cast<std::size_t>(4 * c + 1)];
      int cc = conditions[static_cast<std::size_t>(4 * c + 2)], m = conditions[static_cast<std::size_t>(4 * c + 3)];
      if (m > 1 && (a * h + b * k + cc * l) % m != 0) mark = 'W';
    }
    line += ff::i(q, 4) + ")" + ff::i(h, 3) + ff::i(k, 3) + ff::i(l, 3) + ff::f(col.e[uq], 8, 3) + " " + mark;
    if (++on_line == 3) {
      listing_line(line);
      line.clear();
      on_line = 0;
    }
  }
  if (on_line > 0) listing_line(line);
}

void list_partial_reflections(const NormColumns& col, int n, int nref, int nzro, bool reference) {
  // Writes one titled table for positions from to to. The count goes into the title as requested,
  // even when fewer rows follow, and an empty range still gets its headings.
  auto block = [&](int count, const std::string& title, const std::string& header, int from, int to) {
    listing_blank();
    listing_blank();
    listing_blank();
    listing_line(sp(10) + ff::i(count, 6) + title);
    listing_line(sp(10) + "associated pseudo-normalized E's and partial phases");
    listing_blank();
    listing_blank();
    listing_line(sp(9) + header + (reference ? "phi   " : "") + sp(2) + " p  " + sp(2) + " w  ");
    for (int q = from; q <= to; ++q) {
      const auto uq = static_cast<std::size_t>(q);
      int h, k, l;
      unpack_hkl_word(col.packed[uq], h, k, l);
      std::string line = sp(9) + ff::i(q, 4) + ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4) + sp(2) +
                         ff::f(col.e_computed[uq], 5, 2) + sp(2) + ff::f(col.e_sorted[uq], 5, 2) + sp(2) +
                         ff::i(col.code[uq] / 32768, 4) + sp(2) + ff::f(col.e[uq], 5, 2);
      if (reference) line += sp(2) + ff::i((col.code[uq] % 32768) / 32, 4);
      line += sp(2) + ff::i(link_of(col, q), 5) + sp(2) + ff::f(col.weight[uq], 6, 3);
      listing_line(line);
    }
  };
  // The strongest reflections lie at the front of the columns and the weakest at the end. With n =
  // 100 and nzro = 30 the second table covers 71 to 100. Both ranges are held within 1 to n, so
  // for a small n the same reflection can appear in both tables.
  block(nref, " reflections with largest E values,", "code  h   k   l    E'     E'p   phip   E     ", 1,
        std::min(nref, n));
  block(nzro, " reflections with weakest E values,", "code  h   k   l     E'    E'p   phip   E     ",
        std::max(1, n - nzro + 1), n);
}

}  // namespace pulx
