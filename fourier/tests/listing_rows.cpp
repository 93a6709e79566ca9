/*
 * Reads atom tables and phase errors back from a job's listing text. The two table functions find
 * their heading, then share rows_after, which collects consecutive matching rows; they differ in
 * the row pattern and in which column holds the height.
 */
#include "fourier/tests/listing_rows.h"

#include <regex>
#include <sstream>

namespace pulx::fouriertest {

namespace {

// The rows matching `row` from the line after `head` up to the first line
// that does not match once some did.
template <typename Make>
std::vector<ListedAtom> rows_after(const testkit::JobRun& r, int head, const std::regex& row, Make make) {
  // Blank lines between heading and table are passed over because nothing has been collected yet;
  // after the first row, any line that does not match ends the table.
  std::vector<ListedAtom> out;
  for (std::size_t i = static_cast<std::size_t>(head) + 1; i < r.listing.size(); ++i) {
    std::smatch m;
    if (std::regex_search(r.listing[i], m, row))
      out.push_back(make(m));
    else if (!out.empty())
      break;
  }
  return out;
}

}  // namespace

std::vector<ListedAtom> output_section_rows(const testkit::JobRun& r, int from) {
  const int at = r.find_listing("***   OUTPUT SECTION   ***", from);
  if (at < 0) return {};
  const int head = r.find_listing(" Serial   Atom  Height", at);
  if (head < 0) return {};
  // Heights are whole numbers in this table, and the blanks required after the occupancy mean that
  // another column must follow it.
  static const std::regex row(R"(^\s+(\d+)\)\s+(\S+)\s+(-?\d+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+)");
  return rows_after(r, head, row, [](const std::smatch& m) {
    return ListedAtom{m[2], std::stod(m[3]), {std::stod(m[4]), std::stod(m[5]), std::stod(m[6])}, std::stod(m[7])};
  });
}

std::vector<ListedAtom> final_results_rows(const testkit::JobRun& r) {
  const int head = r.find_listing(" Final  results");
  if (head < 0) return {};
  static const std::regex row(R"(^\s*(\d+)\)\s+(\S+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+))");
  return rows_after(r, head, row, [](const std::smatch& m) {
    // Here the height comes after the coordinates, so it is group 6, not group 3.
    return ListedAtom{m[2], std::stod(m[6]), {std::stod(m[3]), std::stod(m[4]), std::stod(m[5])}, std::stod(m[7])};
  });
}

double phase_record_error(const testkit::JobRun& r, const std::string& code) {
  const int at = r.find_listing(code + ")");
  if (at < 0) return -1.0;
  // The cut counts from the start of the line, so code must include its leading blanks: "  555"
  // and the bracket remove six characters.
  std::istringstream in(r.listing[static_cast<std::size_t>(at)].substr(code.size() + 1));
  double sx = 0.0, sy = 0.0, sz = 0.0, err = -1.0;  // -1 too when the record cannot be read
  in >> sx >> sy >> sz >> err;
  // The stream is tested, not the value, because a failed read can leave 0 in err, which would
  // look like a perfect set.
  return in ? err : -1.0;
}

}  // namespace pulx::fouriertest
