// The summary lines of the comparison with a reference structure, read
// back from a listing by the tests of every stage that calls it:
//   "  13 veri,  40 VEL,  13 trovati,  di cui  13/40,  0 ghost, <dist> =  0.07000"
// (reference atoms, peaks, found, found among the strong peaks, ghosts,
// mean distance; " (E) " marks the second hand).
#pragma once

#include <cstddef>
#include <regex>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx::test {

struct ReferenceSummary {
  int refs = -1, peaks = -1, found = -1, strong = -1, ghosts = -1;
  double dist = -1.0;
  bool second_hand = false;
  std::size_t line = 0;  // index of the line in the listing
};

// The summaries among listing lines from .. to - 1.
inline std::vector<ReferenceSummary> reference_summaries(const std::vector<std::string>& listing,
                                                         std::size_t from = 0,
                                                         std::size_t to = std::string::npos) {
  std::vector<ReferenceSummary> out;
  for (std::size_t i = from; i < listing.size() && i < to; ++i) {
    const std::string& l = listing[i];
    const std::size_t g = l.find(" ghost, <dist> =");
    if (l.find(" veri, ") == std::string::npos || g == std::string::npos) continue;
    ReferenceSummary s;
    s.refs = std::stoi(l.substr(0, 4));
    s.peaks = std::stoi(l.substr(l.find(" veri, ") + 7, 3));
    s.found = std::stoi(l.substr(l.find(" VEL, ") + 6, 3));
    if (const std::size_t d = l.find(" di cui "); d != std::string::npos) s.strong = std::stoi(l.substr(d + 8, 3));
    s.ghosts = std::stoi(l.substr(g - 3, 3));
    s.dist = std::stod(l.substr(g + 16, 9));
    s.second_hand = l.find(" (E) ") != std::string::npos;
    s.line = i;
    out.push_back(s);
  }
  return out;
}

// A listing without what the comparison with the reference structure
// writes (the summaries, the origin tables with their rows and the blank
// line before each block) and without the lines that vary between runs
// (the date line and the CPU time).
inline std::vector<std::string> without_comparison(const std::vector<std::string>& listing) {
  static const std::regex row(R"(^.{2}[ 0-9]{3}  (-?[0-9]\.[0-9]{3} ){3} .* [0-9]+\.[0-9]{5}( .*)?$)");
  std::vector<std::string> out;
  for (const std::string& l : listing) {
    const bool summary = !reference_summaries({l}).empty();
    const bool block_start = (summary && l.find(" (E) ") == std::string::npos) || l.rfind(" ORIGINE ", 0) == 0;
    if (block_start && !out.empty() && out.back().empty()) out.pop_back();
    if (summary || block_start || l.rfind("--- picco vel", 0) == 0 || std::regex_match(l, row) ||
        testkit::varies_between_runs(l))
      continue;
    out.push_back(l);
  }
  return out;
}

}  // namespace pulx::test
