#include "extraction/sibling_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/fixed_format.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "extraction/r_analysis.h"
#include "extraction/tests/linked_pattern.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The files are written into the working folder: the test's own.
class SiblingOutput : public LinkedPatternTest {
 protected:
  void SetUp() override {
    LinkedPatternTest::SetUp();
    reset_species();
    reset_symblock();
    reset_cellpar();
    reset_datasets();
    reset_filenames();
    reset_iounits();
  }

  // Three reflections out of 2-theta order; the second has a negative
  // extracted intensity.  P b c a, a 9, b 10, c 16 with the angles in
  // radians (a first run), eight species.
  void prepare() {
    make_pattern(18.0f, 0.01f, 1001, 10.0f);
    set_reflections({{2, 0, 0, 25.0f, 0.1f, 8000, 2, 4.0f},
                     {0, 2, 0, 20.0f, 0.1f, -5, 2, 5.0f},
                     {0, 0, 2, 22.0f, 0.12f, 900, 2, 10.0f}},
                    6.0f, false);
    intervals.count = 3;
    intervals.first_refl[3] = 1;
    intervals.last_refl[3] = 3;
    for (int r = 1; r <= 3; ++r) xdata.r(r, 3) = xrefl.rv(r, kRflIntensity);
    indepobs.fraction[1] = 0.25f;
    indepobs.fraction[2] = 1.0f;
    indepobs.fraction[3] = 0.5f;
    iounits.job_title = fixed_text("Pbca test title", 80);
    filenames.work[1] = "abc.bin";
    datasets.wavelength = 1.5406f;
    symblock.set_symbol("p b c a");
    cellmet.metric[0] = 1.0f / (4.0f * 81.0f);
    cellmet.metric[1] = 1.0f / (4.0f * 100.0f);
    cellmet.metric[2] = 1.0f / (4.0f * 256.0f);
    cellmet.metric[3] = cellmet.metric[4] = cellmet.metric[5] = 0.0f;
    cellpar.a = 9.0f, cellpar.b = 10.0f, cellpar.c = 16.0f;
    cellpar.alpha = cellpar.beta = cellpar.gamma = 1.5707964f;
    const char* names[8] = {"C", "N", "O", "H", "S", "Cl", "Pb", "Na"};
    species.n_species = 8;
    for (int i = 0; i < 8; ++i) {
      std::memset(species.species_symbol[i], ' ', 4);
      std::memcpy(species.species_symbol[i], names[i], std::strlen(names[i]));
      species.n_in_cell[i] = 4 * (i + 1);
    }
  }
  int write() {
    int status = 0;
    write_extraction_job(" ", 1, " ", " ", status);
    return status;
  }
};

TEST_F(SiblingOutput, PlainReflectionFileAndJobFile) {
  prepare();
  EXPECT_EQ(write(), 0);
  const auto hkl = lines_of("zolta.hkl");
  ASSERT_EQ(hkl.size(), 4u);
  EXPECT_EQ(hkl[0], ">   " + ff::pad("Pbca test title", 76));
  // Ascending 2-theta; FWHM and Ic = I / (m Lp); a negative intensity is 0.
  EXPECT_EQ(hkl[1], "   0   2   0         0.1000         0.0000");
  EXPECT_EQ(hkl[2], "   0   0   2         0.1200        45.0000");
  EXPECT_EQ(hkl[3], "   2   0   0         0.1000      1000.0000");
  // The list in the same order, the corrected intensities and their roots.
  EXPECT_EQ(xrefl.iv(3, kRflH), 2);
  EXPECT_FLOAT_EQ(xrefl.rv(3, kRflIntensity), 1000.0f);
  EXPECT_FLOAT_EQ(xdata.rv(2, 13), 45.0f);
  EXPECT_FLOAT_EQ(xdata.rv(2, 3), std::sqrt(45.0f));
  EXPECT_FLOAT_EQ(xdata.rv(2, 2), 900.0f);  // the extracted intensity kept
  EXPECT_EQ(xrefl.iv(1, kRflOverlap), 1);
  EXPECT_FLOAT_EQ(indepobs.fraction[1], 1.0f);  // the fractions moved with their reflections

  const auto vel = lines_of("zolta.vel");
  const std::vector<std::string> expected = {
      "%structure   abc" + std::string(47, ' '),
      "%window",
      "%job input for VELPDR by ZOLTA",
      "%init",
      "%data",
      "cell       9.0000   10.0000   16.0000   90.0000   90.0000   90.0000",
      "ref2   zolta.hkl" + std::string(41, ' '),
      "wavelength        1.541",
      "space   P b c a         ",
      "content  C             4  N             8  O            12  H            16  S            20  Cl           24"
      "  Pb           28  Na           32",
      "%continue"};
  EXPECT_EQ(vel, expected);
}

// The four layouts of the reflection records, by v92 and calc.
TEST_F(SiblingOutput, RecordLayouts) {
  struct Case {
    int v92, calc;
    std::size_t titles, length;
  };
  for (const Case& c : {Case{0, 0, 1, 42}, Case{0, 1, 1, 72}, Case{1, 0, 2, 90}, Case{1, 1, 2, 100}}) {
    prepare();
    extrset.v92 = c.v92;
    extrctl.calc = c.calc;
    for (int r = 1; r <= 3; ++r) {
      xrefl.r(r, kRflRefValue) = 3.0f;
      xrefl.r(r, kRflRefLow) = 7.0f;
    }
    ASSERT_EQ(write(), 0);
    const auto hkl = lines_of("zolta.hkl");
    ASSERT_EQ(hkl.size(), c.titles + 3) << c.v92 << c.calc;
    if (c.titles == 2) EXPECT_EQ(hkl[0], hkl[1]);
    for (std::size_t i = c.titles; i < hkl.size(); ++i) EXPECT_EQ(hkl[i].size(), c.length) << hkl[i];
    const std::string& last = hkl.back();  // 2 0 0: Ic 1000, fraction 0.25
    if (c.v92 == 0 && c.calc == 1) EXPECT_EQ(last.substr(42), "         9.0000         7.0000");
    if (c.v92 == 1) {
      EXPECT_EQ(last.substr(12, 8), "       2");                      // multiplicity
      EXPECT_EQ(last.substr(20, 10), "   0.11111");                    // sin(theta)/lambda of 2 0 0: 1/9
      EXPECT_EQ(last.substr(50, 10), "   100000.");                    // 100 Ic
      EXPECT_EQ(last.substr(60, 10), "   0.25000");                    // the overlap value
      if (c.calc == 1) EXPECT_EQ(last.substr(90), "      7.00");
    }
  }
}

// Neutron data add their line; a rerun writes the angles it holds; a
// second run replaces the files of the first, also when they are shorter.
TEST_F(SiblingOutput, NeutronRerunAndOverwrite) {
  prepare();
  ASSERT_EQ(write(), 0);
  prepare();
  datasets.neutron_data = 1;
  extrswitch.pass_count = 1;
  cellpar.alpha = cellpar.beta = cellpar.gamma = 90.0f;
  intervals.last_refl[3] = 1;  // one reflection only
  ASSERT_EQ(write(), 0);
  const auto vel = lines_of("zolta.vel");
  ASSERT_EQ(vel.size(), 12u);
  EXPECT_EQ(vel[5], "cell       9.0000   10.0000   16.0000   90.0000   90.0000   90.0000");
  EXPECT_EQ(vel[8], "neutron");
  EXPECT_EQ(lines_of("zolta.hkl").size(), 2u);
}

// A reflection file that cannot be written: the error is reported, status
// -1, and the job file is not written.
TEST_F(SiblingOutput, OpenErrorLeavesBothFilesUnwritten) {
  prepare();
  fs::create_directory("zolta.hkl");
  EXPECT_EQ(write(), -1);
  const std::string out = listing();
  // (The unit layer may refuse the folder at its opening or at the first
  // write: either is reported with the file's name.)
  EXPECT_NE(out.find(" error, code ="), std::string::npos) << out;
  EXPECT_NE(out.find("file is zolta.hkl"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists("zolta.vel"));
}

// The correlation coefficient, with the cases without spread defined as 0.
TEST(CorrelationCoefficient, ValuesAndCasesWithoutSpread) {
  struct Case {
    std::vector<float> x, y;
    float r;
  };
  for (const Case& c : {Case{{1, 2, 3, 4}, {2, 4, 6, 8}, 1.0f}, Case{{1, 2, 3, 4}, {8, 6, 4, 2}, -1.0f},
                        Case{{1, 2, 3}, {1, 3, 2}, 0.5f}, Case{{5, 5, 5}, {1, 2, 3}, 0.0f},
                        Case{{1, 2, 3}, {7, 7, 7}, 0.0f}, Case{{4}, {4}, 0.0f}}) {
    float r = 99.0f;
    EXPECT_NEAR(correlation_coefficient(c.x.data(), c.y.data(), static_cast<int>(c.x.size()), r), c.r, 1e-6f);
    EXPECT_EQ(r, correlation_coefficient(c.x.data(), c.y.data(), static_cast<int>(c.x.size()), r));
  }
}

class RAnalysis : public LinkedPatternTest {
 protected:
  std::string analyse() {
    extraction_r_analysis();
    return listed();
  }
  // Reflections far apart with intensity m Lp A^2 for moduli A and the
  // reference moduli B; reference scale 1.
  void prepare(const std::vector<float>& A, const std::vector<float>& B) {
    make_pattern(10.0f, 0.01f, 9001, 10.0f);
    std::vector<LinkedRefl> list;
    for (std::size_t i = 0; i < A.size(); ++i)
      list.push_back({static_cast<int>(i) + 1, 0, 0, 15.0f + 5.0f * static_cast<float>(i), 0.1f, 2.0f * 3.0f * A[i] * A[i],
                      2, 3.0f});
    set_reflections(list, 6.0f, false);
    for (std::size_t i = 0; i < B.size(); ++i) xrefl.r(static_cast<int>(i) + 1, kRflRefValue) = B[i];
    intervals.count = 3;
    extrfit.reference_scale[3] = 1.0f;
  }
  static int count_of(const std::string& out, const std::string& part) {
    int n = 0;
    for (std::size_t p = out.find(part); p != std::string::npos; p = out.find(part, p + 1)) ++n;
    return n;
  }
};

// Five reflections spread over the classes; the top class holds Smax; a
// class of one reflection shows its 2-theta.
TEST_F(RAnalysis, IntensityAndOverlapClasses) {
  prepare({10, 20, 30, 40, 50}, {10, 20, 30, 40, 60});
  const std::string out = analyse();
  EXPECT_EQ(count_of(out, "Rf-analysis vs.intensity"), 5) << out;
  // Top class: [42, 50.1), A 50 against B 60: Rf 100 * 10 / 60.
  EXPECT_NE(out.find("Rf-analysis vs.intensity   42.0000   50.1000   16.6667   16.6667    1    1 1.0   35.0000"),
            std::string::npos)
      << out;
  // Lowest class starts at Smin and holds 10.
  EXPECT_NE(out.find("Rf-analysis vs.intensity   10.0000   18.0000    0.0000    6.2500    1    5 1.0"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Rf-analysis vs.overlapping   1    6.2500    6.2500    5    5"), std::string::npos) << out;
  EXPECT_NE(out.find("Correl. between calculated and true values    0.9864"), std::string::npos) << out;
}

// All moduli equal: one class holds everything; reference moduli of zero
// give Rf 0, and no spread gives a correlation of 0.
TEST_F(RAnalysis, NoSpreadAndNoReference) {
  prepare({20, 20, 20}, {0, 0, 0});
  const std::string out = analyse();
  EXPECT_EQ(count_of(out, "Rf-analysis vs.intensity"), 1) << out;
  EXPECT_NE(out.find("Rf-analysis vs.intensity   20.0000   20.1000    0.0000    0.0000    3    3 1.0"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Correl. between calculated and true values    0.0000"), std::string::npos) << out;
  EXPECT_EQ(out.find("nan"), std::string::npos);
  EXPECT_EQ(out.find("NaN"), std::string::npos);
}

TEST(AskContinueSameRange, WithoutTheGuiTheAnswerIsNo) {
  runstate.gfxwanted = 0;
  int answer = 7;
  EXPECT_EQ(ask_continue_same_range(answer), 0);
  EXPECT_EQ(answer, 0);
}

}  // namespace
}  // namespace pulx::testing
