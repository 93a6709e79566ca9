// The recycling kernel in-process on F0 (paracetamol methanol solvate):
// its structure factors against gemmi's (the |F| and phases of the
// fixture file, written by tools/oracles/cluster_fixtures.py), the sharing
// of a group's intensity, the use flags and weights, and the overlap
// groups of the reflection choice.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>

#include <unistd.h>

#include "../../normal/tests/listing_capture.h"
#include "core/fixed_format.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "normal/testkit/structure_fixture.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/store_file.h"
#include "store/words.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

class F0Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    consts.sine_table.resize(45000);
    for (int i = 0; i < 45000; ++i)
      consts.sine_table[uz(i)] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01 * M_PI / 180.0));
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(
        std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", fx_, error))
        << error;
    ASSERT_TRUE(testkit::set_up_fixture_crystal(fx_, std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen", error))
        << error;
    reset_recycling();
    reset_fouropts();
    reset_edmstat();
    reset_fourdir();
    fourdir.atom_weight.fill(1.0f);
    const int n = static_cast<int>(fx_.atoms.size());
    mapgrid.peak_count = n;
    for (int i = 1; i <= n; ++i) {
      const testkit::FixtureAtom& a = fx_.atoms[uz(i - 1)];
      int s = 0;
      for (int k = 1; k <= species.n_species; ++k)
        if (lower_case(species.symbol(k - 1)) == a.symbol) s = k;
      ASSERT_GT(s, 0) << a.symbol;
      atomlist.coord[uz(i)] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z), 100.0f, 1.0f};
      atomlist.code[uz(i)] = s;
      set_biso(i, static_cast<float>(fx_.biso));
      peakheights[uz(i)] = 100.0f;
    }
    // Every reflection alone, with the gemmi intensity as observed.
    for (const testkit::FixtureReflection& r : fx_.reflections) {
      RecyclingReflection x;
      x.h = r.h, x.k = r.k, x.l = r.l;
      x.mult = 1;
      x.s2 = static_cast<float>(1.0 / (4.0 * r.d * r.d));
      x.intensity = static_cast<float>(r.f_reference * r.f_reference);
      x.group_i = x.intensity;
      x.code = 1;
      recycling.refl.push_back(x);
    }
    recycling.count = static_cast<int>(recycling.refl.size());
  }
  testing::ListingCapture cap_;
  testkit::StructureFixture fx_;
};

// |Fc| and the phase of kind 0 against gemmi: the model is the structure,
// so R(f) is near 0 and every used reflection gets weight 1.0.
TEST_F(F0Kernel, StructureFactorsAgreeWithGemmi) {
  int kind = 0;
  std::vector<float> table(9);
  sftryy(kind, 2, 1, recycling.count, table, 1);
  ASSERT_EQ(kind, 0) << cap_.text();
  double diff = 0, sum = 0, fmax = 0;
  for (const auto& r : fx_.reflections) fmax = std::max(fmax, r.f_reference);
  int phased = 0;
  double worst_phase = 0;
  for (std::size_t i = 0; i < fx_.reflections.size(); ++i) {
    const auto& r = fx_.reflections[i];
    const RecyclingReflection& x = recycling.refl[i];
    diff += std::fabs(x.fc - r.f_reference);
    sum += r.f_reference;
    if (r.f_reference > 0.01 * fmax) {
      double d = std::fmod(std::fabs(x.phase - r.phase_reference), 360.0);
      d = std::min(d, 360.0 - d);
      worst_phase = std::max(worst_phase, d);
      ++phased;
    }
    // Weight option 0 without "sogf": 1.0 for every used reflection (a
    // reflection with |F| = 0 forms a group with no intensity: unused).
    EXPECT_FLOAT_EQ(x.weight, r.f_reference > 0.2 ? 1.0f : x.use) << i;
  }
  std::cout << "F0 kernel: sum||Fc| - |F|| / sum|F| = " << diff / sum << ", worst phase " << worst_phase << " deg over "
            << phased << " reflections, R(f) " << recycling.emap_r << "\n";
  EXPECT_LT(diff / sum, 1e-3);
  EXPECT_LE(worst_phase, 1.0);
  EXPECT_LT(recycling.emap_r, 2e-3);
  EXPECT_GT(phased, 500);
}

// A group of two reflections of multiplicity 1 with I_g = 8: the shares
// follow the calculated intensities (Fo1^2 + Fo2^2 = 8, Fo1^2 / Fo2^2 =
// Fc1^2 / Fc2^2) whatever their previous Fo; a group whose intensity is 0
// takes no part (use flag 0, weight 0 in the next map).
TEST_F(F0Kernel, GroupSharingAndUnusedGroups) {
  auto& R = recycling.refl;
  R[10].code = 2, R[11].code = 0;
  R[10].group_i = 8.0f, R[11].group_i = 0.0f;
  R[10].intensity = 100.0f, R[11].intensity = 1.0f;
  R[20].code = 2, R[21].code = 0;
  R[20].group_i = 0.0f, R[21].group_i = 0.0f;
  R[20].intensity = 0.0f, R[21].intensity = 0.0f;
  int kind = 0;
  std::vector<float> table(9);
  sftryy(kind, 2, 1, recycling.count, table, 1);
  ASSERT_EQ(kind, 0);
  const double f1 = R[10].fc * R[10].fc, f2 = R[11].fc * R[11].fc;
  EXPECT_NEAR(R[10].fo * R[10].fo + R[11].fo * R[11].fo, 8.0, 1e-3);
  EXPECT_NEAR(R[10].fo * R[10].fo, 8.0 * f1 / (f1 + f2), 1e-3);
  EXPECT_FLOAT_EQ(R[20].use, 0.0f);
  EXPECT_FLOAT_EQ(R[21].use, 0.0f);
  EXPECT_FLOAT_EQ(R[20].weight, 0.0f);
  EXPECT_FLOAT_EQ(R[21].weight, 0.0f);
  EXPECT_FLOAT_EQ(R[10].weight, 1.0f);
}

// Kind 3 from displaced atoms: five cycles of diagonal least squares move
// the coordinates towards the structure and lower R(f).
TEST_F(F0Kernel, LeastSquaresMoveAtomsTowardsTheStructure) {
  const int n = mapgrid.peak_count;
  const float shift[3] = {0.006f, -0.003f, 0.005f};
  for (int i = 1; i <= n; ++i)
    for (int w = 0; w < 3; ++w) atomlist.coord[uz(i)][uz(w)] += (i % 2 == 0 ? 1.0f : -1.0f) * shift[w];
  auto rms = [&]() {
    double s = 0;
    for (int i = 1; i <= n; ++i) {
      const auto& a = fx_.atoms[uz(i - 1)];
      const double d[3] = {(atomlist.coord[uz(i)][0] - a.x) * fx_.cell[0], (atomlist.coord[uz(i)][1] - a.y) * fx_.cell[1],
                           (atomlist.coord[uz(i)][2] - a.z) * fx_.cell[2]};
      s += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    return std::sqrt(s / n);
  };
  const double before = rms();
  int kind = 0;
  std::vector<float> table(9);
  sftryy(kind, 2, 1, recycling.count, table, 1);
  const float r0 = recycling.emap_r;
  recycling.step = 2;
  recycling.k1 = recycling.k2 = 1.0f;
  kind = 3;
  sftryy(kind, 2, 5, recycling.count, table, 11);
  ASSERT_EQ(kind, 0) << cap_.text();
  const double after = rms();
  std::cout << "F0 kernel kind 3: rms displacement " << before << " -> " << after << " A, R(f) " << r0 << " -> "
            << recycling.emap_r << "\n";
  EXPECT_LT(after, 0.6 * before);
  EXPECT_LT(recycling.emap_r, r0);
  EXPECT_NE(cap_.text().find("   Groups, Parameters and their Ratio "), std::string::npos);
}

// No weight at all (every group intensity 0): the normal equations have
// no determinant, and the kernel ends with its message and kind -1.
TEST_F(F0Kernel, NoWeightedGroupEndsTheRefinement) {
  for (auto& x : recycling.refl) x.group_i = 0.0f, x.intensity = 0.0f;
  int kind = 3;
  std::vector<float> table(9);
  recycling.step = 2;
  sftryy(kind, 2, 5, recycling.count, table, 11);
  EXPECT_EQ(kind, -1);
  EXPECT_NE(cap_.text().find("  *** error in sftryy ***   All peaks have been rejected"), std::string::npos);
}

// A negative overlap code ends the kernel with kind -1 and its message.
TEST_F(F0Kernel, NegativeOverlapCodeIsRefused) {
  recycling.refl[5].code = -2;
  int kind = 0;
  std::vector<float> table(9);
  sftryy(kind, 2, 1, recycling.count, table, 1);
  EXPECT_EQ(kind, -1);
  EXPECT_NE(cap_.text().find("negative overlap code"), std::string::npos);
}

// Overlap groups by FWHM: neighbours within factor x FWHM join; a group
// holding an intensity below -9999.99 gets a negative code.
TEST(RecyclingGroups, OverlapsByFwhm) {
  std::vector<RecyclingReflection> r(6);
  const float tth[6] = {10.0f, 10.05f, 10.09f, 12.0f, 14.0f, 14.02f};
  for (int i = 0; i < 6; ++i) {
    r[uz(i)].tth = tth[i];
    r[uz(i)].fwhm = 0.1f;
    r[uz(i)].mult = 2;
    r[uz(i)].intensity = 1.0f;
  }
  r[5].intensity = -10000.0f;
  group_overlaps_by_fwhm(r, 0, 5, 0.9f);
  EXPECT_EQ(r[0].code, 3);
  EXPECT_EQ(r[1].code, 0);
  EXPECT_EQ(r[2].code, 0);
  EXPECT_FLOAT_EQ(r[0].group_i, 6.0f);
  EXPECT_EQ(r[3].code, 1);
  EXPECT_EQ(r[4].code, -2);
  // A smaller factor (0.045 degrees) splits the first group after 10.0.
  group_overlaps_by_fwhm(r, 0, 5, 0.45f);
  EXPECT_EQ(r[0].code, 1);
  EXPECT_EQ(r[1].code, 2);
  EXPECT_EQ(r[2].code, 0);
  // Without widths (a negative FWHM) the groups are the stored ones: the
  // codes stay, each group's intensity is summed over its members.
  const int stored[6] = {2, 0, 1, 3, 0, 0};
  for (int i = 0; i < 6; ++i) {
    r[uz(i)].fwhm = -1.0f;
    r[uz(i)].code = stored[i];
    r[uz(i)].intensity = static_cast<float>(i + 1);
  }
  group_overlaps_by_fwhm(r, 0, 5, 0.9f);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[uz(i)].code, stored[i]) << i;
  EXPECT_FLOAT_EQ(r[0].group_i, 2.0f * (1 + 2));
  EXPECT_FLOAT_EQ(r[2].group_i, 2.0f * 3);
  EXPECT_FLOAT_EQ(r[3].group_i, 2.0f * (4 + 5 + 6));
}

// The reflection choice on F0's store: the group-intensity threshold I_t
// goes into head word 27 of list 7, where the %menu exports read it; on
// preferred-orientation data (the flag of the list-6 head) the cell's
// reciprocal metric products are kept for the preferred-orientation
// routines (a*^2 ... b*c* cos alpha*, against the cell's own reciprocal
// cell); and without widths the overlap codes of list 6 give the groups.
TEST(RecyclingReflectionChoice, ThresholdMetricAndStoredGroups) {
  testkit::StructureFixture fx;
  std::string error;
  ASSERT_TRUE(testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt",
                                              fx, error))
      << error;
  // F0's cell (7.63, 17.209, 7.371 A, beta 115.52 deg): the reciprocal cell.
  const double rad = M_PI / 180.0, beta = fx.cell[4] * rad;
  const double as = 1.0 / (fx.cell[0] * std::sin(beta)), bs = 1.0 / fx.cell[1], cs = 1.0 / (fx.cell[2] * std::sin(beta));
  const double cos_betas = -std::cos(beta);
  const std::array<double, 6> products{as * as, bs * bs, cs * cs, 0.0, as * cs * cos_betas, 0.0};
  struct Case {
    const char* name;
    int po_flag;
    double fwhm;
  };
  for (const Case& c : {Case{"widths", 0, 0.1}, Case{"preferred orientation", 1, 0.1}, Case{"stored groups", 0, -1.0}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("pulx_reflection_choice_" + std::to_string(::getpid()) + ".bin");
    std::filesystem::remove(path);
    testkit::FixtureStoreOptions o;
    o.po_flag = c.po_flag;
    o.fwhm = c.fwhm;
    // Pairs of overlapping reflections: 2, 0, 2, 0, ...
    for (std::size_t i = 0; i < fx.reflections.size(); ++i)
      o.group_codes.push_back(i % 2 == 0 ? (i + 1 < fx.reflections.size() ? 2 : 1) : 0);
    ASSERT_TRUE(testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", o, error))
        << error;
    testkit::reset_store_blocks();
    int created = 0;
    ASSERT_EQ(open_project_store(path.string(), 0, created), 0);
    ASSERT_EQ(load_cell_list(), 0);
    reset_cellpar();
    reset_recycling();
    reset_edmstat();
    reset_mapsect();
    reset_fouropts();
    testing::ListingCapture cap;
    ASSERT_EQ(select_recycling_reflections(13), 0);
    const float threshold = recycling.threshold;
    EXPECT_GT(threshold, 0.0f);
    EXPECT_NE(cap.text().find("  Th. Intensity value = " + ff::f(threshold, 12, 3)), std::string::npos) << cap.text();
    // The threshold in list 7 as the store holds it.
    reflhead.jobopts_word = 0;
    int nref = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    ASSERT_EQ(open_reflection_list(nref, w20, w21, pt, value), 0);
    EXPECT_EQ(word_to_real(reflhead.jobopts_word), threshold);
    for (int k = 0; k < 6; ++k) {
      const double want = c.po_flag != 0 ? products[static_cast<std::size_t>(k)] : 0.0;
      EXPECT_NEAR(cellpar.metric_products[static_cast<std::size_t>(k)], want, 1e-5 * products[0]) << k;
    }
    // Stored groups: every selected group is a pair, its start coded 2
    // (the list's odd last reflection alone).
    if (c.fwhm < 0.0) {
      ASSERT_GT(recycling.count, 2);
      int pairs = 0;
      for (int i = 0; i < recycling.count; ++i) {
        const int code = recycling.refl[uz(i)].code;
        if (code == 1 && i == recycling.count - 1) break;
        ASSERT_EQ(code, 2) << i;
        ASSERT_EQ(recycling.refl[uz(++i)].code, 0) << i;
        ++pairs;
      }
      EXPECT_GE(2 * pairs, recycling.count - 1);
    }
    close_structure_file();
    std::filesystem::remove(path);
  }
}

// The shift rules as a table: a coordinate shift of 0.21 rejects the atom
// (its coordinate still moves); no B rejection in the first cycle; from the
// second, B above the maximum (unchecked in the first) rejects only an atom of the first countable
// species while the allowance lasts, and is clamped otherwise.
TEST(RecyclingShifts, RejectionRules) {
  struct Case {
    const char* what;
    int p, cycle, species, allowance;
    double delta;
    float b0, bmax;
    bool rejected;
    float b_after;
    int allowance_after;
  };
  const Case cases[] = {
      {"coordinate shift 0.21", 0, 1, 1, 5, 0.84, 3.0f, 20.0f, true, 3.0f, 5},
      {"coordinate shift 0.19", 1, 1, 1, 5, 0.76, 3.0f, 20.0f, false, 3.0f, 5},
      {"B above 20 in cycle 1 (kept)", 3, 1, 1, 5, 80.0, 3.0f, 20.0f, false, 23.0f, 5},
      {"B above 20 in cycle 2, first countable", 3, 2, 1, 5, 80.0, 3.0f, 20.0f, true, 20.0f, 4},
      {"B above 20 in cycle 2, allowance spent", 3, 2, 1, 0, 80.0, 3.0f, 20.0f, false, 20.0f, 0},
      {"B above 20 in cycle 2, another species", 3, 2, 2, 5, 80.0, 3.0f, 20.0f, false, 20.0f, 5},
      {"B above 12.5 with default B 0", 3, 2, 1, 5, 48.0, 3.0f, 12.5f, true, 12.5f, 4},
      {"negative B", 3, 2, 1, 5, -40.0, 3.0f, 20.0f, false, 0.0f, 5},
  };
  for (const Case& c : cases) {
    atomlist.coord[1] = {0.1f, 0.2f, 0.3f, 100.0f, 1.0f};
    atomlist.code[1] = c.species;
    set_biso(1, c.b0);
    int allowance = c.allowance;
    const bool rejected = shift_atom_parameter(1, c.p, c.delta, 0.0, c.cycle, c.bmax, 1, allowance);
    EXPECT_EQ(rejected, c.rejected) << c.what;
    EXPECT_EQ(atomlist.code[1] == 0, c.rejected) << c.what;
    EXPECT_EQ(allowance, c.allowance_after) << c.what;
    if (c.p == 3) EXPECT_FLOAT_EQ(biso(1), c.b_after) << c.what;
    if (c.p < 3) {
      const float start[3] = {0.1f, 0.2f, 0.3f};
      EXPECT_NEAR(atomlist.coord[1][static_cast<std::size_t>(c.p)], start[c.p] + 0.25 * c.delta, 1e-6) << c.what;
    }
  }
}

}  // namespace
}  // namespace pulx
