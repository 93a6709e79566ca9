// Helpers of the indexing tests: a fresh folder that is also the current
// directory (the stage writes nkaldo.pea there), the listing on a file,
// the shared blocks reset, peaks handed over as %data leaves them, and the
// directive lines of a %nkaldo command.
#pragma once

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/tests/listing_capture.h"
#include "indexing/kaldo_input.h"
#include "indexing/kaldo_state.h"
#include "pattern/pattern_blocks.h"
#include "store/pattern_lists.h"

namespace pulx::test {

inline std::string data_path(const std::string& name) {
  return std::string(PULX_SOURCE_DIR) + "/indexing/tests/data/" + name;
}

// A line list of the fixtures: two-theta, sin^2(theta), h k l.
struct FixtureLine {
  double tth = 0, s2 = 0;
  int h = 0, k = 0, l = 0;
};
inline std::vector<FixtureLine> read_fixture_lines(const std::string& name) {
  std::vector<FixtureLine> out;
  std::ifstream in(data_path(name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    FixtureLine f;
    s >> f.tth >> f.s2 >> f.h >> f.k >> f.l;
    out.push_back(f);
  }
  return out;
}

inline double bragg_two_theta(double d, double lambda = 1.5406) {
  return 2.0 * std::asin(lambda / (2.0 * d)) * 180.0 / 3.14159265358979323846;
}

class IndexingTest : public ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    char buf[4096];
    old_dir_ = ::getcwd(buf, sizeof buf) ? buf : ".";
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    reset_pattern_blocks();
    reset_peaklist();
    reset_kaldocom();
    reset_kaldocard();
    runstate.gfxwanted = 0;
    datasets.wavelength = 1.5406f;
    filenames.work[kSlotBin] = path("struct.bin");
  }
  void TearDown() override {
    if (::chdir(old_dir_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_dir_;
    ListingTest::TearDown();
  }

  // Hands over peaks at these two-theta values (intensity 100 - k).
  void hand_over(const std::vector<double>& tth) {
    peaklist.npeak = static_cast<int>(tth.size());
    for (std::size_t k = 0; k < tth.size(); ++k) {
      idxpeaks.idx_tth[k + 1] = static_cast<float>(tth[k]);
      idxpeaks.idx_rel_int[k + 1] = static_cast<float>(100.0 - static_cast<double>(k));
      peaklist.peak_tth[k + 1] = static_cast<float>(tth[k]);
    }
  }
  // The directive lines of the running %nkaldo command.
  void directives(const std::vector<std::string>& lines) {
    reset_jobcards();
    jobcards.ipos = 1;
    jobcards.idir = 0;
    jobcards.ndir[1] = static_cast<int>(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) jobcards.buffer[k + 1] = ff::pad(lines[k], 80);
  }
  std::vector<std::string> file_lines(const std::string& name) {
    io::flush_unit(kLongOutputUnit);
    io::flush_unit(kCondensedUnit);
    std::vector<std::string> out;
    std::ifstream in(path(name));
    std::string l;
    while (std::getline(in, l)) out.push_back(std::string(ff::rtrim(l)));
    return out;
  }
  static bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  // Opens nkaldo.out and condens.out as the stage does.
  void open_indexing_files() {
    ASSERT_EQ(io::open_unit(kLongOutputUnit, path("nkaldo.out"), io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
    ASSERT_EQ(io::open_unit(kCondensedUnit, path("condens.out"), io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
  }

  std::string old_dir_;
};

}  // namespace pulx::test
