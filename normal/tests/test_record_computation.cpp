/*
 * Checks the trigonometric lookup, the fragment structure factor and the record normalisation
 * against values worked out by hand or by a direct sum. Content supplies the input: it builds a
 * cell of one carbon species, its scattering table and settings that point to both, and atom()
 * adds fragment atoms to the same NormValues that the tested calls read and write.
 * normalisation_records fills the records in place, raises s2max and leaves its sums in
 * NormValues. Records, atoms and groups are counted from 1, while the species vector starts at 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "listing_capture.h"
#include "normal/record_computation.h"
#include "normal/trig_table.h"

namespace pulx {
namespace {

// The four a values and c add up to 5.9992, the electron count of carbon at s = 0. Both counts
// start at n; Content then lowers the free one.
PowerSpecies carbon(double n) {
  PowerSpecies c;
  c.a = {2.31, 1.02, 1.5886, 0.865};
  c.b = {20.8439, 10.2075, 0.5687, 51.6512};
  c.c = 0.2156;
  c.atomic_number = 6;
  c.count = n;
  c.free_count = n;
  return c;
}

const std::int32_t kIdentity[1][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const float kNoShift[1][3] = {{0, 0, 0}};
// P 21/c (b unique): x,y,z; -x,y+1/2,-z+1/2 (listed half of the centric group).
const std::int32_t kP21c[2][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
// Rows pair with the matrices above: the second operator needs the shift (0, 1/2, 1/2), the first
// none.
const float kP21cT[2][3] = {{0, 0, 0}, {0, 0.5f, 0.5f}};

// Cell content of one carbon species in P 1, with `free` of its `content` atoms outside the
// fragment. The settings keep the address of the member `power`, so an object must stay where it
// was built: a copy would still point into the original.
struct Content {
  ScatteringPower power;
  std::unique_ptr<NormValues> vals = std::make_unique<NormValues>();
  RecordSettings set;
  Content(double content, double free) {
    power.species = {carbon(content)};
    // Has to precede build_scattering_power, which makes the normalisation table from the free
    // counts.
    power.species[0].free_count = free;
    build_scattering_power(power);
    set.power = &power;
    set.symmetry.n_ops = 1;
    set.symmetry.rot = kIdentity;
    set.symmetry.trn = kNoShift;
  }
  // Appends one fragment atom with site factor w and puts it in group 1. Several calls give one
  // group that holds all the atoms so far.
  void atom(double x, double y, double z, double w = 1.0) {
    NormValues& v = *vals;
    ++v.atom_count;
    // The count was raised first, so the first atom goes to entry 1 and entry 0 stays unused.
    FragmentAtom& a = v.atoms[static_cast<std::size_t>(v.atom_count)];
    a.symbol = "c ";
    a.x = x;
    a.y = y;
    a.z = z;
    a.site_factor = w;
    a.species = 1;
    v.group_count = 1;
    v.group_type[1] = 1;
    // Group 1 ends at the newest atom, so this has to be renewed with each one added.
    v.group_atoms[1] = v.atom_count;
    set.groups = 1;
  }
};

// Treats every reflection as a general one, whatever its indices.
const EpsilonMultiplicity kGeneral = [](int, int, int, int& eps, int& m) {
  eps = 1;
  m = 2;
};

// Quarter turns are easy to follow: 0.25 * 36000 = 9000, and entries start at 1, hence 9001.
TEST(TrigTable, EntriesOfAnyPhase) {
  EXPECT_EQ(trig_entry(0.0), 1);
  EXPECT_EQ(trig_entry(0.25), 9001);
  // 0.999999 * 36000 = 35999.96 rounds to 36000, whose entry 36001 lies past the end and wraps to
  // 1.
  EXPECT_EQ(trig_entry(0.999999), 1);  // rounds to a full cycle
  // floor(-0.25) is -1, which leaves the fraction 0.75 and entry 27000 + 1. Truncation towards
  // zero would leave a negative index.
  EXPECT_EQ(trig_entry(-0.25), 27001);
  EXPECT_EQ(trig_entry(1000.25), 9001);
  EXPECT_EQ(trig_entry(-5000.75), 9001);
  double c = 0, s = 0;
  trig_values(9001, c, s);
  EXPECT_NEAR(c, 0.0, 1e-6);
  EXPECT_NEAR(s, 1.0, 1e-6);
  trig_values(1, c, s);
  EXPECT_NEAR(c, 1.0, 1e-6);
  EXPECT_NEAR(s, 0.0, 1e-6);
}

// Two records with equal |F| and s2 differ only in eps and m, so the ratio of their results shows
// the effect of eps alone. For the first, |F|**2 = 900 is divided by 2 lattice points and by the
// scattering power.
TEST(RecordComputation, NormalisedIntensityUsesEpsilonAndTheScatteringPower) {
  testing::ListingCapture cap;
  Content s(40, 40);
  auto rec = std::make_unique<NormRecords>();
  (*rec)[1].h = 1;
  (*rec)[1].f = 30.0;
  (*rec)[1].s2 = 0.04;
  (*rec)[1].code = 13;
  (*rec)[2].h = 2;
  (*rec)[2].f = 30.0;
  (*rec)[2].s2 = 0.04;
  (*rec)[2].code = -5;
  s.set.lattice_points = 2.0;
  // Starts below any real s2, so the maximum afterwards can only come from the records.
  double s2max = -999.9;
  // h = 1 gives eps 1 and m 2, h = 2 gives eps 2 and m 1.
  EpsilonMultiplicity em = [](int h, int, int, int& eps, int& m) {
    eps = h;  // the second reflection lies in a special class
    m = 3 - h;
  };
  ASSERT_EQ(normalisation_records(*rec, 2, s.set, em, s2max, *s.vals), 0);
  double sigma = normalisation_power_direct(s.power, 0.04);
  EXPECT_NEAR((*rec)[1].in, 900.0 / 2.0 / sigma, 1e-4 * (*rec)[1].in);
  EXPECT_NEAR((*rec)[2].in, (*rec)[1].in / 2.0, 1e-12);
  EXPECT_DOUBLE_EQ((*rec)[1].in_partial, (*rec)[1].in);
  EXPECT_EQ((*rec)[2].eps, 2);
  EXPECT_EQ((*rec)[2].m, 1);
  // The expected intensity carries eps but not the lattice factor: 2 * sigma here.
  EXPECT_NEAR((*rec)[2].expected, 2.0 * sigma, 1e-4 * sigma);
  // The phase in degrees is packed above the old code in units of 32768; without a fragment it is
  // 360.
  EXPECT_EQ((*rec)[1].code, 360 * 32768 + 13);
  // A negative old code is added as it stands, so the sum is 11796475 and a plain division by
  // 32768 would give 359, not 360.
  EXPECT_EQ((*rec)[2].code, 360 * 32768 - 5);
  EXPECT_DOUBLE_EQ(s2max, 0.04);
}

// One atom on the x axis makes the phase simply 360 * h * x degrees: 36 for x = 0.1, and the same
// after whole cells are added. In the centric cases the inverse atom cancels the sine part, so
// only the sign is left, given as 360 or 180.
TEST(RecordComputation, FragmentStructureFactorAndPhase) {
  struct Case {
    const char* what;
    double x;
    int h;
    bool centric;
    double factor;  // modulus over f
    int phase;
  } cases[] = {
      {"acentric, one atom", 0.1, 1, false, 1.0, 36},
      {"the same atom far outside the cell", 1000.1, 1, false, 1.0, 36},
      {"an atom at a negative position", -999.9, 1, false, 1.0, 36},
      {"centric: real, doubled", 0.1, 1, true, 2.0 * std::cos(2 * M_PI * 0.1), 360},
      {"centric: negative sign", 0.4, 1, true, -2.0 * std::cos(2 * M_PI * 0.4), 180},
  };
  for (const Case& c : cases) {
    Content s(40, 39);
    s.atom(c.x, 0.0, 0.0);
    s.set.partial = true;
    s.set.symmetry.centric = c.centric;
    double mod = 0.0;
    int phase = 0;
    double s2 = 0.01;
    fragment_fc(*s.vals, s.set, c.h, 0, 0, s2, mod, phase);
    double f = species_form_factor(s.power.species[0], s2, false);
    EXPECT_NEAR(mod, c.factor * f, 1e-4 * f) << c.what;
    EXPECT_EQ(phase, c.phase) << c.what;
  }
}

// A general position in P 21/c, checked against an explicit sum over the cell. Two listed
// operators plus the centric flag must give the same as all four positions.
TEST(RecordComputation, FragmentTermFollowsTheOperatorsAndTheTemperatureFactor) {
  Content s(40, 36);
  const double x = 0.13, y = 0.27, z = 0.41;
  s.atom(x, y, z);
  s.set.partial = true;
  s.set.symmetry.n_ops = 2;
  s.set.symmetry.rot = kP21c;
  s.set.symmetry.trn = kP21cT;
  s.set.symmetry.centric = true;
  s.set.wilson_b = 2.0;
  const int h = 2, k = 1, l = 3;
  double s2 = 0.05;
  double mod = 0.0;
  int phase = 0;
  fragment_fc(*s.vals, s.set, h, k, l, s2, mod, phase);
  // Direct sum over the four positions of P 21/c.
  double f = species_form_factor(s.power.species[0], s2, false);
  // The last two positions are the inverses of the first two, moved by whole cells where needed,
  // which leaves the phases unchanged.
  double pos[4][3] = {{x, y, z}, {-x, y + 0.5, -z + 0.5}, {-x, -y, -z}, {x, -y + 0.5, z + 0.5}};
  double re = 0, im = 0;
  for (auto& p : pos) {
    double a = 2 * M_PI * (h * p[0] + k * p[1] + l * p[2]);
    re += f * std::cos(a);
    im += f * std::sin(a);
  }
  EXPECT_NEAR(im, 0.0, 1e-9);
  // The temperature factor acts on the amplitude: exp(-B * s2) = exp(-0.1), about 0.905.
  EXPECT_NEAR(mod, std::fabs(re) * std::exp(-2.0 * s2), 2e-3 * f);
  EXPECT_EQ(phase, re > 0 ? 360 : 180);
}

TEST(RecordComputation, RFactorSumsAndHistogramLimit) {
  testing::ListingCapture cap;
  Content s(40, 40);
  // On entry this is the largest |F| and sets the bin width, 100.01 / 100; the call then replaces
  // it with the limit it finds.
  s.vals->fmax_word = 100.0;
  auto rec = std::make_unique<NormRecords>();
  const int n = 10;
  for (int i = 1; i <= n; ++i) {
    (*rec)[i].h = i;
    (*rec)[i].f = 10.0 * i - 5.0;  // 5, 15, ..., 95
    (*rec)[i].s2 = 0.01 * i;
  }
  double s2max = -999.9;
  ASSERT_EQ(normalisation_records(*rec, n, s.set, kGeneral, s2max, *s.vals), 0);
  // Limits are i * 1.0001; the third reflection (|F| = 25) falls into bin
  // 25, where the running count first reaches 30 % of 10.
  EXPECT_NEAR(s.vals->fmax_word, 25 * 100.01 / 100.0, 1e-9);
  EXPECT_DOUBLE_EQ(s2max, 0.1);

  // Partial form: a fragment with no atoms of its own in a reflection
  // where it gives nothing still adds |F| to the sums.
  Content p(40, 39);
  p.atom(0.0, 0.0, 0.0, 0.0);  // zero weight: no contribution
  p.set.partial = true;
  auto rp = std::make_unique<NormRecords>();
  (*rp)[1].h = 1;
  (*rp)[1].f = 12.0;
  (*rp)[1].s2 = 0.01;
  ASSERT_EQ(normalisation_records(*rp, 1, p.set, kGeneral, s2max, *p.vals), 0);
  // The calculated part is zero, so both sums equal |F| = 12. They are not weighted by m, which is
  // 2 here.
  EXPECT_DOUBLE_EQ(p.vals->r_sum_obs, 12.0);
  EXPECT_DOUBLE_EQ(p.vals->r_sum_diff, 12.0);
  EXPECT_EQ((*rp)[1].code / 32768, 360);
  EXPECT_DOUBLE_EQ((*rp)[1].in_partial, 0.0);
}

// With a free count of 0 the scattering power is zero at every s2, so there is nothing to divide
// the intensities by; the call must return -1 and say why in the listing.
TEST(RecordComputation, NoScatteringPowerLeftIsAnError) {
  testing::ListingCapture cap;
  Content s(40, 0);  // the whole content lies in the fragment
  auto rec = std::make_unique<NormRecords>();
  (*rec)[1].f = 10.0;
  (*rec)[1].s2 = 0.01;
  double s2max = 0.0;
  EXPECT_EQ(normalisation_records(*rec, 1, s.set, kGeneral, s2max, *s.vals), -1);
  EXPECT_NE(cap.text().find("takes the whole cell content"), std::string::npos);
}

}  // namespace
}  // namespace pulx
