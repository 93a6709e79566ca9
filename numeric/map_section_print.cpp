/*
 * Prints one map section as a table of scaled integers, cut into strips of columns that each
 * repeat the title and headings. The caller supplies the grid values through a callback taking
 * zero-based row and column, while the layout code only selects the axis labels.
 */
#include "numeric/map_section_print.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "numeric/map_blocks.h"

namespace pulx::mapprint {
namespace {

// A row label takes 12 characters and each value 3, so a full strip is 12 + 36 * 3 = 120
// characters wide.
constexpr int kStrip = 36;

struct Texts {
  const char* heading;
  const char* row;
  const char* column;
};

Texts texts_for(int code) {
  switch (code) {
    case 2: return {"Section  x =", " z =", "y ="};
    case 3: return {"Section  z =", " x =", "y ="};
    default: return {"Section  y =", " z =", "x ="};
  }
}

void put(int unit, const std::string& line) {
  if (unit == kListingUnit)
    listing_line(line);
  else
    io::write_line(unit, line);
}

// Grid index in thousandths of the cell edge.
long long coordinate(int index, int size) {
  return std::llround(static_cast<double>(index) * 1000.0 / size);
}

}  // namespace

int printed_value(double value) {
  // The limit of 99 keeps a value within its three-character column: 456 prints as 46, 1234 as 99.
  double v = std::round(0.1 * value);
  return static_cast<int>(std::clamp(v, -99.0, 99.0));
}

void print_section(int unit, int code, int index, int section_size, Axis rows, Axis cols,
                   const std::function<double(int, int)>& value) {
  const Texts t = texts_for(code);
  for (int first = 0; first < cols.count; first += kStrip) {
    const int last = std::min(cols.count, first + kStrip);
    put(unit, " " + ff::pad(iounits.job_title, kTitleLength));
    put(unit, std::string(" ") + t.heading + ff::i(coordinate(index, section_size), 4));
    put(unit, "");
    // Column labels are too wide for three characters, so they alternate between two lines, each
    // ending above the last digit of its column.
    std::string odd = std::string(8, ' ') + t.column;
    std::string even(12, ' ');
    for (int c = first; c < last; ++c) {
      const long long x = coordinate(c, cols.size);
      if ((c - first) % 2 == 0)
        odd += ff::i(x, c == first ? 4 : 6);
      else
        even += ff::i(x, 6);
    }
    put(unit, odd);
    put(unit, even);
    put(unit, "");
    for (int r = 0; r < rows.count; ++r) {
      std::string line = std::string(t.row) + ff::i(coordinate(r, rows.size), 4) + " *  ";
      std::string marks(12, ' ');
      for (int c = first; c < last; ++c) {
        const int v = printed_value(value(r, c));
        line += ff::i(v, 3);
        // The test uses the rounded value: at a print level of 100, 104 prints as 10 and stays
        // unmarked, while 106 prints as 11 and is marked.
        marks += 10 * v > mapsect.print_level ? " **" : "   ";
      }
      put(unit, line);
      put(unit, marks);
    }
  }
}

}  // namespace pulx::mapprint
