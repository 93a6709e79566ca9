/*
 * Writes small reflection files into a temporary directory, reads them back with
 * read_observed_reflections or read_overlap_reflections, and checks the status, the rows of xrefl,
 * the count in reflcnt.nref and the messages in the captured listing. Cell, symmetry, wavelength
 * and the s**2 limit reach the readers through global blocks, so they have to be in place before a
 * read. The cases cover sorting, rejection of absent and equivalent reflections, reference phases,
 * read errors, the limit on the count and lists with overlap codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/fixed_format.h"
#include "core/run_blocks.h"
#include "pattern/data_units.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_files.h"
#include "pattern/reflection_generation.h"
#include "pattern/tests/pattern_test_support.h"

namespace pulx {
namespace {

using testing_support::ListingCapture;
using testing_support::TempDir;

// One record of "(3i4,4f15.4)": h k l, FWHM, intensity.
std::string record(int h, int k, int l, double fwhm, double intensity) {
  // The record fills 12 + 15 + 15 = 42 columns, so the last two of the four real fields in the
  // FORMAT find no characters.
  return ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4) + ff::f(fwhm, 15, 4) + ff::f(intensity, 15, 4) + "\n";
}

// An F(calc) record: 3I4, 8 ignored columns, F^2 and phase as F8.2.
std::string fcalc(int h, int k, int l, double f2, double phase) {
  return ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4) + std::string(8, ' ') + ff::f(f2, 8, 2) + ff::f(phase, 8, 2) + "\n";
}

class ReflectionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const float cell[6] = {7.9f, 8.9f, 10.3f, 90, 90, 90};
    ASSERT_TRUE(testing_support::use_cell_and_group(cell, "p 21 21 21"));
    // The copy follows use_cell_and_group so that refl_metric belongs to the cell just set; a test
    // that changes the cell has to copy it again.
    for (int k = 0; k < 6; ++k) refl_metric[static_cast<std::size_t>(k)] = cellmet.metric[k];
    datasets.wavelength = 1.5406f;
    datasets.rho_max_input = 2.0f;
    datasets.input_unit = kReflectionUnit;
    jobopts.reference_switch = 0;
    reset_xrefl();
  }
  TempDir dir;
};

TEST_F(ReflectionFiles, ObservedReflectionsAreCheckedSortedAndListed) {
  ListingCapture listing(dir);
  std::string text = record(2, 2, 2, 0.10, 50.0) +    // read
                     "> the next record is data\n" +
                     record(1, 1, 1, 0.08, 100.0) +    // lowest two-theta
                     record(3, 0, 0, 0.10, 10.0) +     // h00 with h odd: absent
                     record(-1, -1, 1, 0.08, 90.0) +   // equivalent of 1 1 1
                     record(2, 1, 0, 0.09, -4.0);      // negative intensity becomes 0
  int status = 0;
  read_observed_reflections(dir.write("r.hkl", text), ff::pad("(3i4,4f15.4)", 80), 3000, status);
  ASSERT_EQ(status, 0) << listing.text();
  ASSERT_EQ(reflcnt.nref, 3);
  // Sorted by two-theta: 1 1 1, 2 1 0, 2 2 2.
  EXPECT_EQ(xrefl.i(1, 1), 1);
  EXPECT_EQ(xrefl.i(2, 1), 2);
  EXPECT_EQ(xrefl.i(2, 2), 1);
  EXPECT_EQ(xrefl.i(3, 3), 2);
  for (int r = 2; r <= 3; ++r) EXPECT_LE(xrefl.rv(r - 1, 12), xrefl.rv(r, 12));
  // Column 10 holds the intensity, 12 two-theta and 13 the FWHM; row 2 is 2 1 0, which was read
  // with -4.0.
  EXPECT_EQ(xrefl.rv(2, 10), 0.0f);
  EXPECT_FLOAT_EQ(xrefl.rv(1, 13), 0.08f);
  EXPECT_EQ(xrefl.i(1, 4), -1);
  EXPECT_EQ(xrefl.i(1, 6), 8);  // mmm: 8 equivalents of a general hkl
  EXPECT_TRUE(listing.has(" systematically absent :   3   0   0"));
  EXPECT_TRUE(listing.has("   symmetry equivalent :   1   1   1"));
  // The ">" line does not count as input: five data records split into 3 kept, 1 absent and 1
  // equivalent.
  EXPECT_TRUE(listing.has("              5  input reflections"));
  EXPECT_TRUE(listing.has("              3  independent input reflections"));
  EXPECT_TRUE(listing.has("              1  systematically absent reflections rejected"));
  EXPECT_TRUE(listing.has("              1  symmetry equivalent reflections rejected"));
  EXPECT_TRUE(listing.has(" not measured reflection :"));
}

TEST_F(ReflectionFiles, ReferencePhasesAndRhoLimit) {
  jobopts.reference_switch = 1;
  datasets.reference_file = dir.write("ref.fc", fcalc(1, 1, 1, 123.45, 0.0) + fcalc(2, 1, 0, 67.0, -90.0));
  // With s**2 = 1/(4 d^2), 1 1 1 has 0.0095 and 2 1 0 has 0.0192, both just under this limit,
  // while 4 4 4 has 0.152 and is rejected.
  datasets.rho_max_input = 0.02f;
  ListingCapture listing(dir);
  std::string text = record(1, 1, 1, 0.1, 10.0) + record(2, 1, 0, 0.1, 10.0) + record(4, 4, 4, 0.1, 10.0);
  int status = 0;
  read_observed_reflections(dir.write("r.hkl", text), ff::pad("(3i4,4f15.4)", 80), 3000, status);
  ASSERT_EQ(status, 0) << listing.text();
  ASSERT_EQ(reflcnt.nref, 2);
  EXPECT_TRUE(listing.has("rejected reflections with s**2 .gt.  0.020")) << listing.text();
  for (int r = 1; r <= 2; ++r) {
    const bool is111 = xrefl.i(r, 1) == 1;
    // Column 5 holds the phase in degrees times 32 plus a code below 32, so dividing by 32 gives
    // the phase. The phases 0 and -90 of the reference file are expected as 360 and 270.
    EXPECT_EQ(xrefl.i(r, 5) / 32, is111 ? 360 : 270);
    EXPECT_FLOAT_EQ(xrefl.rv(r, 14), is111 ? 123.45f : 67.0f);
  }
}

TEST_F(ReflectionFiles, ReadErrorsAndMissingInput) {
  ListingCapture listing(dir);
  int status = 0;
  // Two ">" lines in a row: the second is read as data and fails.
  read_observed_reflections(dir.write("r.hkl", ">\n> again\n" + record(1, 1, 1, 0.1, 1.0)),
                            ff::pad("(3i4,4f15.4)", 80), 3000, status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(listing.has("Read error on channel 34 code = 5010")) << listing.text();
  EXPECT_TRUE(listing.has("Reflections expected"));

  // Two numbers in one field: the line, the columns and the FORMAT are named.
  read_observed_reflections(dir.write("t.hkl", record(1, 1, 1, 0.1, 1.0) + "   2   2   2         0.1000    12 34\n"),
                            ff::pad("(3i4,4f15.4)", 80), 3000, status);
  EXPECT_EQ(status, -1);
  const std::string boxes = testing_support::message_texts(listing.text());
  // The indices take columns 1-12 and the first real field 13-27, so the second starts at 28. The
  // line stops at 36, short of the full 15 columns, and the reported range stops there too.
  EXPECT_NE(boxes.find("Line 2 of the reflection file " + dir.file("t.hkl") +
                       ", columns 28-36: the field \"    12 34\" holds two numbers separated by blanks or a tab; "
                       "FORMAT (3i4,4f15.4)"),
            std::string::npos)
      << boxes;

  // A ">" line promises a data record; as the last line it leaves the reader at the end of the
  // file, which is an error even after a good reflection.
  read_observed_reflections(dir.write("e.hkl", record(1, 1, 1, 0.1, 1.0) + ">\n"),
                            ff::pad("(3i4,4f15.4)", 80), 3000, status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(listing.has("EOF on channel 34"));

  datasets.input_unit = kJobFileUnit;
  read_observed_reflections("x", ff::pad("(3i4,4f15.4)", 80), 3000, status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(listing.has("No reflections supplied"));
}

TEST_F(ReflectionFiles, MoreThan3000IndependentReflectionsAreRefused) {
  // h, k, l all positive: none absent in P 21 21 21, each its own set; a
  // cell large enough for all of them to have a two-theta.
  ListingCapture listing(dir);
  const float cell[6] = {40.0f, 41.0f, 42.0f, 90, 90, 90};
  ASSERT_TRUE(testing_support::use_cell_and_group(cell, "p 21 21 21"));
  for (int k = 0; k < 6; ++k) refl_metric[static_cast<std::size_t>(k)] = cellmet.metric[k];
  auto file = [&](int count) {
    std::string text;
    int made = 0;
    // The loops can make 20 x 15 x 11 = 3300 records, enough for 3001. Testing made in each
    // condition stops all three at exactly count records.
    for (int h = 1; h <= 20 && made < count; ++h)
      for (int k = 1; k <= 15 && made < count; ++k)
        for (int l = 1; l <= 11 && made < count; ++l, ++made) text += record(h, k, l, 0.1, 10.0);
    return text;
  };
  int status = 0;
  read_observed_reflections(dir.write("full.hkl", file(3000)), ff::pad("(3i4,4f15.4)", 80), 3000, status);
  EXPECT_EQ(status, 0) << listing.text();
  EXPECT_EQ(reflcnt.nref, 3000);
  // The limit is inclusive: 3000 reflections pass and one more is refused.
  read_observed_reflections(dir.write("over.hkl", file(3001)), ff::pad("(3i4,4f15.4)", 80), 3000, status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(listing.has("     permitted number of input reflections  3000")) << listing.text();
}

TEST_F(ReflectionFiles, OverlapListsKeepTheirGroups) {
  ListingCapture listing(dir);
  // Five items per reflection: h k l intensity code; two per record.
  auto item = [](int h, int k, int l, double in, int code) {
    return ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4) + ff::f(in, 10, 2) + ff::i(code, 4);
  };
  std::string text = item(1, 1, 1, 10, 2) + item(2, 1, 0, 20, 0) + "\n" + item(2, 2, 2, 30, 1) + "\n";
  int status = 0;
  // The 2 after the limit is the number of items per record and matches the repeat count in the
  // FORMAT. The second record has one item, and its empty half must not become a fourth
  // reflection.
  read_overlap_reflections(dir.write("o.hkl", text), ff::pad("(2(3i4,f10.2,i4))", 80), 3000, 2, status);
  ASSERT_EQ(status, 0) << listing.text();
  ASSERT_EQ(reflcnt.nref, 3);
  // The first member of a group carries the number of members, 2 here, and the member after it
  // carries 0.
  EXPECT_EQ(xrefl.i(1, 4), 2);
  EXPECT_EQ(xrefl.i(2, 4), 0);
  // These lists give no width, so the FWHM column is expected to hold -1.
  EXPECT_EQ(xrefl.rv(1, 13), -1.0f);

  // A group announced for three with only one member following.
  text = item(1, 1, 1, 10, 3) + item(2, 1, 0, 20, 0) + "\n";
  read_overlap_reflections(dir.write("b.hkl", text), ff::pad("(2(3i4,f10.2,i4))", 80), 3000, 2, status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(listing.has(":incorrect overlapping code")) << listing.text();
}

}  // namespace
}  // namespace pulx
