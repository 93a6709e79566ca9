// The random normalisation on the measured PbSO4 pattern: two %normal
// commands with "rand" run attempts 1 and 2; list 6 keeps the attempt
// fields, and every re-shared group keeps its summed m LP I.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "normal/random_normalisation.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;

// One reflection of list 6, reduced to what the group sums and the chain search need.
struct Row6 {
  double tth = 0, fwhm = 0, inten = 0;
  int mult = 0;
};

struct List6 {
  std::vector<Row6> rows;
  std::array<std::int32_t, 4> trial{};
};

// Reads the head's attempt fields and the rows in stored order. A store or list that does not open
// gives no rows and zero attempt fields, and a failed read ends the rows early, so callers check
// the row count.
List6 stored_list6(const fs::path& store) {
  List6 l;
  int created = 0;
  if (open_project_store(store.string(), 0, created) != 0) return l;
  int n = 0;
  if (open_extraction_info_list(n) == 0) {
    l.trial = extrinfohead.trial_words;
    std::array<std::int32_t, kExtrInfoRecord> w{};
    // Words 7 to 9 hold reals in integer storage and go through word_to_real; the multiplicity in
    // word 10 is already an integer.
    for (int i = 0; i < n && next_extraction_info(w) == 0; ++i)
      l.rows.push_back({word_to_real(w[9]), word_to_real(w[8]), word_to_real(w[7]), w[10]});
  }
  close_structure_file();
  return l;
}

// Collects the numbers that follow the label and stops at the first text that is not a number. The
// label must occur in the line.
std::vector<double> numbers_on(const std::string& line, const std::string& label) {
  std::vector<double> v;
  std::istringstream in(line.substr(line.find(label) + label.size()));
  double x = 0;
  while (in >> x) v.push_back(x);
  return v;
}

TEST(RandomNormalisationJob, MeasuredLeadSulphateTwoAttempts) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "measured data not present: " << pattern;
  const std::string start = testkit::pattern_job_start(
      "pbso4",
      "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406 1.5444 0.5\nalph\n"
      "rang 10 160 0.025\njump\n",
      pattern);
  // The baseline stops after the extraction, so its list 6 holds the intensities before any random
  // re-sharing.
  const JobRun plain = run_job(start + "%extraction\n%end\n");
  ASSERT_EQ(plain.exit_status, 0) << plain.listing_text();
  const List6 before = stored_list6(plain.folder / "pbso4.bin");

  const JobRun r = run_job(start + "%extraction\n%normal\nrand 0.1\n%normal\nrand 0.1\n%end\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_NE(r.last_listing_line().find(" Pulvixan ends ok"), std::string::npos);
  const int a1 = r.find_listing("    SOLUTION ATTEMPT #   1");
  ASSERT_GE(a1, 0) << r.listing_text();
  // Searching on from a1 keeps the order of the attempts; the later searches start at a2 in the
  // same way, to read the second attempt's lines.
  const int a2 = r.find_listing("    SOLUTION ATTEMPT #   2", a1);
  ASSERT_GT(a2, a1);

  const int c1 = r.find_listing(" MATCOMB", a1), c2 = r.find_listing(" MATCOMB", a2);
  ASSERT_GT(c1, a1);
  ASSERT_GT(c2, a2);
  const auto codes1 = numbers_on(r.listing[static_cast<std::size_t>(c1)], "MATCOMB");
  const auto codes2 = numbers_on(r.listing[static_cast<std::size_t>(c2)], "MATCOMB");
  EXPECT_NE(codes1, codes2);
  const auto counts = numbers_on(r.listing[static_cast<std::size_t>(r.find_listing("ndop,ntrip,nquar,ntot", a2))],
                                 "ntot ");
  ASSERT_EQ(counts.size(), 4u);
  const auto comb = numbers_on(r.listing[static_cast<std::size_t>(r.find_listing("iprandomax =", a2))], "=");
  // The second number is the count of combinations, printed below as ncomb.
  ASSERT_EQ(comb.size(), 2u);
  // Attempt 1 draws its codes from the start seed 67543.
  if (comb[1] >= 1000 && counts[1] == 0 && counts[2] == 0) {
    // The draw can be repeated here only for doublets alone, hence the zero triplet and quartet
    // arguments, and the check is skipped for other patterns.
    std::int32_t seed = 67543;
    const std::vector<int> drawn = random_codes(static_cast<int>(counts[0]), 0, 0, seed);
    EXPECT_EQ(codes1, std::vector<double>(drawn.begin(), drawn.end()));
  }
  const double t =
      numbers_on(r.listing[static_cast<std::size_t>(r.find_listing("OVERLAPPING THRESHOLD", a2))], "THRESHOLD")[0];
  const std::string modified_line = r.listing[static_cast<std::size_t>(r.find_listing("Nr. of modified e values", a2))];
  std::cout << "t " << t << "  ndop, ntrip, nquar, ntot " << counts[0] << " " << counts[1] << " " << counts[2] << " "
            << counts[3] << "  ncomb " << comb[1] << "\n" << modified_line << "\n";

  const List6 after = stored_list6(r.folder / "pbso4.bin");
  EXPECT_EQ(after.trial[0], 2);
  // The stored number of combinations is capped at 1000: 64 is kept as 64, while 4096 becomes
  // 1000.
  EXPECT_EQ(after.trial[1], static_cast<std::int32_t>(std::min(comb[1], 1000.0)));
  // Rows are compared by index from here on, so both runs must list the same number of
  // reflections.
  ASSERT_EQ(after.rows.size(), before.rows.size());
  ASSERT_GT(after.rows.size(), 100u);

  // The changed rows, in chains of rows within t FWHM of each other.
  const std::size_t n = after.rows.size();
  // The tolerance is relative plus a small absolute part, so rounding does not count as a change:
  // an intensity of 200 must move by more than 0.002001.
  auto changed = [&](std::size_t i) {
    return std::abs(after.rows[i].inten - before.rows[i].inten) > 1e-5 * std::abs(before.rows[i].inten) + 1e-6;
  };
  auto mlpi = [](const Row6& row) { return row.mult * random_lp_factor(row.tth, true) * row.inten; };
  int groups = 0, rows_changed = 0;
  for (std::size_t i = 0; i < n;) {
    if (!changed(i)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    // Each row is measured against its neighbour, not against the start of the chain. With t = 0.5
    // and FWHM 0.1, rows at 20.00, 20.04 and 20.08 form one group although its ends are 0.08
    // apart.
    while (j + 1 < n && changed(j + 1) &&
           std::abs(before.rows[j + 1].tth - before.rows[j].tth) <= t * before.rows[j].fwhm + 1e-6)
      ++j;
    double s0 = 0, s1 = 0;
    for (std::size_t k = i; k <= j; ++k) {
      s0 += mlpi(before.rows[k]);
      s1 += mlpi(after.rows[k]);
    }
    // Intensity can only move between partners, so a changed row standing alone would break the
    // conserved sum.
    EXPECT_GE(j, i + 1) << "a re-shared row outside a group at row " << i;
    // The sum may drift by one part in ten thousand: a group total of 500 must be kept within
    // 0.05.
    EXPECT_NEAR(s1, s0, 1e-4 * s0) << "group at row " << i;
    ++groups;
    rows_changed += static_cast<int>(j - i + 1);
    i = j + 1;
  }
  // The doublet count alone serves as a lower bound, since larger groups only add to it: 30
  // doublets require at least 30 groups and 60 changed rows.
  EXPECT_GE(groups, static_cast<int>(counts[0]));
  EXPECT_GE(rows_changed, 2 * static_cast<int>(counts[0]));
}

}  // namespace
}  // namespace pulx
