// The checks after the user edited the interval limits, and the refit of
// an edited interval background, on a synthetic X-ray pattern whose 2-theta
// values are exact binary fractions (step 1/32 degree).
#include "extraction/edited_intervals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "core/gui_run.h"
#include "core/tests/listing_capture.h"
#include "extraction/extraction_blocks.h"
#include "extraction/interval_background.h"
#include "extraction/tests/pattern_fixture.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "profile/profile_blocks.h"

namespace pulx {
namespace {

// The step of 1/32 degree has an exact float value, so limits such as 48.0 and 48.0625 reach the
// width check without rounding.
constexpr float kFirst = 10.0f, kStep = 1.0f / 32.0f;
constexpr int kPoints = 1601;  // 10 .. 60 degrees

int point_of(double t) { return static_cast<int>(std::lround((t - kFirst) / kStep)) + 1; }

// Leaves the global blocks as they stand after an accepted subdivision. A test then changes point
// limits with set_entry, runs check() and looks at the status, the message and the limits in the
// same globals.
class EditedIntervals : public test::ListingTest {
 protected:
  // Checks also calls this by hand for each table row, so it has to rebuild the whole state and
  // not rely on a fresh process.
  void SetUp() override {
    ListingTest::SetUp();
    reset_extraction_blocks();
    reset_edited_intervals();
    reset_profile_blocks();
    reset_datasets();
    reset_guirun();
    reset_plotstate();
    p_ = std::make_unique<testing::PatternFixture>(kFirst, kStep, kPoints);
    // One reflection every 1.5 degrees from 11.0; a standard peak at 11.0.
    std::vector<testing::Hkl> list;
    // Gives 32 reflections, the last at 57.5 degrees. The indices are dummies, since the positions
    // are overwritten below; both loops need the same bounds to stay in step.
    for (double t = 11.0; t < 59.0; t += 1.5) list.push_back({1, 0, 0});
    p_->set_reflections(list);
    int r = 0;
    for (double t = 11.0; t < 59.0; t += 1.5) p_->refl_tth[static_cast<std::size_t>(r++)] = static_cast<float>(t);
    for (int i = 1; i <= kPoints; ++i) {
      const double t = p_->x(i);
      // Only the reflection at 11.0 has a peak, 1000 counts on a flat 100. The edge test of the
      // standard peak depends on that single maximum; the other reflections matter by position
      // alone.
      p_->y(i) = static_cast<float>(100.0 + 1000.0 * std::exp(-std::pow((t - 11.0) / 0.08, 2)));
    }
    // Entry 1 the standard peak 10.5 .. 11.5; intervals 10-25, 25-40, 40-60; entry 5 the whole.
    set_entry(1, 10.5, 11.5);
    // Neighbouring intervals share their limit point: 25.0 is point 481 in entries 2 and 3, 40.0
    // is point 961 in entries 3 and 4. Messages number the intervals without the standard peak, so
    // entry 4 is "interval 3".
    set_entry(2, 10.0, 25.0);
    set_entry(3, 25.0, 40.0);
    set_entry(4, 40.0, 60.0);
    // The count includes entry 5, the whole range, whose limits are not set here but come from
    // assign_interval_reflections.
    intervals.count = 5;
    int e = 0, n = 0;
    assign_interval_reflections(e, n);
    ASSERT_EQ(e, 0);
    // Must follow the assignment and precede any edit: these are the limits a refused edit is
    // expected to fall back to.
    keep_interval_limits();
  }
  // Changes the point limits alone; the reflection ranges and widened limits keep their earlier
  // values, as after an edit by the user.
  void set_entry(int k, double lo, double hi) {
    intervals.first_point[static_cast<std::size_t>(k)] = point_of(lo);
    intervals.last_point[static_cast<std::size_t>(k)] = point_of(hi);
  }
  // The text of the last message box.
  static std::string last_message() {
    // The message area is padded with blanks; trimming them lets an area without a message compare
    // equal to "".
    std::string t = msgarea.msg_text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  int check() {
    // No row expects 99, so a check that never set its status would fail the test.
    int status = 99;
    check_user_intervals(status);
    return status;
  }
  std::unique_ptr<testing::PatternFixture> p_;
};

TEST_F(EditedIntervals, Checks) {
  struct Row {
    const char* name;
    // The edits capture the fixture object and not p_ itself, so they reach the pattern made by
    // the latest SetUp.
    std::function<void()> edit;
    int status;
    std::string message;  // in the listing ("" none expected)
    std::function<void()> after;
  };
  auto entry_back = [](int k, int first, int last) {
    EXPECT_EQ(intervals.first_point[static_cast<std::size_t>(k)], first);
    EXPECT_EQ(intervals.last_point[static_cast<std::size_t>(k)], last);
  };
  const int e4_first = point_of(40.0), e4_last = point_of(60.0);
  const std::vector<Row> rows = {
      {"interval 3 narrowed to 8.0 degrees", [this] { set_entry(4, 40.0, 48.0); }, -1,
       "You have selected the interval   3 whose range is less than    8.00 degrees : modify again",
       [&] {
         // A width of exactly 8.0 degrees is already refused, while the next row, two steps wider,
         // passes. The edit_low and edit_high arrays count from 0, so entry 4 is found at index 3.
         entry_back(4, e4_first, e4_last);
         EXPECT_FLOAT_EQ(guirun.edit_low[3], 40.0f);
         EXPECT_FLOAT_EQ(guirun.edit_high[3], 60.0f);
       }},
      {"interval 3 narrowed to 8.0625 degrees", [this] { set_entry(4, 40.0, 48.0625); }, 0, "", [] {}},
      {"the standard peak widened to 3.5 degrees (X-rays)", [this] { set_entry(1, 10.0, 13.5); }, -1,
       "You selected a single peak whose range is greater than 3.000 degrees :try again to modify it",
       [&] {
         entry_back(1, point_of(10.5), point_of(11.5));
         EXPECT_FLOAT_EQ(guirun.edit_low[0], 10.5f);
       }},
      {"the same with nosi: not checked",
       [this] {
         extrset.nosi = 1;
         set_entry(1, 10.0, 13.5);
       },
       0, "", [] {}},
      {"the same for neutrons: limit 4", [this] {
         datasets.neutron_data = 1;
         set_entry(1, 10.0, 13.5);
         // For neutrons the minimum interval width is 19 degrees, so the three intervals are made
         // 20 degrees wide with overlaps of 5; otherwise they would be refused before the 3.5
         // degree peak could show its own limit.
         set_entry(4, 40.0, 60.0);
         set_entry(3, 25.0, 45.0);
         set_entry(2, 10.0, 30.0);
       },
       0, "", [] {}},
      {"an interval above every reflection",
       [this] {
         // Reflection 26 lies at 11.0 + 25 * 1.5 = 48.5 degrees, so the interval 50-60 is left
         // empty while 25-50 still has reflections.
         p_->nref = 26;  // the last reflection at 48.5 degrees
         p_->bind();
         set_entry(3, 25.0, 50.0);
         set_entry(4, 50.0, 60.0);
       },
       -1, "You have selected the interval   3 without reflections:try again to modify it",
       [&] {
         entry_back(4, e4_first, e4_last);
         EXPECT_EQ(intervals.last_point[3], point_of(50.0));  // only that interval put back
       }},
      {"a gap of one point between intervals 2 and 3",
       [this] {
         // Entry 3 ends at point 961 and entry 4 now starts at 963, so point 962 belongs to
         // neither. Here both entries are expected back, unlike the row before.
         intervals.first_point[4] = intervals.last_point[3] + 2;
       },
       -1, "The selected intervals  2  3 are not in overlapping :try again to modify them",
       [&] {
         entry_back(3, point_of(25.0), point_of(40.0));
         entry_back(4, e4_first, e4_last);
       }},
      {"touching intervals (interval 1 widened to touch interval 2 at 40)", [this] { set_entry(2, 10.0, 25.5); }, 0, "",
       [] { EXPECT_EQ(intervals.first_point[4], intervals.last_point[3]); }},
      {"the standard peak's maximum on its first point", [this] { set_entry(1, 11.0, 12.0); }, -1,
       "You selected a single peak whose maximum lies on the edge of its range: try again to modify it",
       [&] { entry_back(1, point_of(10.5), point_of(11.5)); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh state for each row keeps flags such as nosi or neutron_data, and a shortened
    // reflection list, from reaching the next row.
    SetUp();
    r.edit();
    EXPECT_EQ(check(), r.status);
    if (!r.message.empty()) EXPECT_EQ(last_message(), r.message);
    if (r.message.empty()) EXPECT_EQ(last_message(), "");
    if (r.status == 0) {
      // An accepted edit also has to carry entry 1 over to the standard peak's own limits.
      EXPECT_EQ(extrstate.std_first, intervals.first_point[1]);
      EXPECT_FLOAT_EQ(extrstate.interval_minimum, datasets.neutron_data == 1 ? 19.0f : 8.0f);
    }
    // Has to run before TearDown, while the blocks still hold the result of the check.
    r.after();
    TearDown();
  }
}

TEST_F(EditedIntervals, TwoIntervalsWithoutReflectionsNameTheLater) {
  // Reflections only below 25 degrees.
  p_->nref = 10;
  // With 10 reflections the last is at 24.5 degrees, so entries 3 and 4 are both empty.
  p_->bind();
  set_entry(3, 25.0, 40.0);
  set_entry(4, 40.0, 60.0);
  // The two calls above only repeat the kept limits, so this makes the real difference. Entry 3
  // now starts at 482, right after entry 2's last point 481, so no gap arises.
  intervals.first_point[3] += 1;  // a change
  EXPECT_EQ(check(), -1);
  EXPECT_EQ(last_message(), "You have selected the interval   3 without reflections:try again to modify it");
}

TEST_F(EditedIntervals, AnyWidthOnAPatternNoWiderThanTheMinimum) {
  // 224 steps of 1/32 degree make 7 degrees, less than the 8 degree minimum, so no interval could
  // ever meet it.
  p_ = std::make_unique<testing::PatternFixture>(kFirst, kStep, 225);  // 7 degrees
  std::vector<testing::Hkl> list(4, testing::Hkl{1, 0, 0});
  p_->set_reflections(list);
  for (int r = 0; r < 4; ++r) p_->refl_tth[static_cast<std::size_t>(r)] = 11.0f + 1.5f * r;
  for (int i = 1; i <= 225; ++i) p_->y(i) = static_cast<float>(100 + 900 * std::exp(-std::pow((p_->x(i) - 11.0) / 0.08, 2)));
  set_entry(1, 10.5, 11.5);
  set_entry(2, 10.0, 12.0);
  set_entry(3, 12.0, 17.0);
  intervals.count = 4;
  int e = 0, n = 0;
  assign_interval_reflections(e, n);
  // Replaces the limits kept by SetUp, which belong to the 1601-point pattern.
  keep_interval_limits();
  // The edited widths are 1.5 and 5.5 degrees, and each interval still holds a reflection, at 11.0
  // and from 12.5 on.
  set_entry(2, 10.0, 11.5);
  set_entry(3, 11.5, 17.0);
  EXPECT_EQ(check(), 0);
}

TEST_F(EditedIntervals, WideningOfTheBackgroundRanges) {
  const int k = static_cast<int>(3.0 / kStep);  // 96 points
  const Intervals& t = intervals;
  // The last interval is widened by two points less than a middle one: 961 - 96 + 1 = 866 here,
  // against 481 - 96 - 1 = 384 for entry 3.
  EXPECT_EQ(t.wide_first_point[4], t.first_point[4] - k + 1);  // the last interval
  EXPECT_EQ(t.wide_first_point[3], t.first_point[3] - k - 1);  // a middle one
  EXPECT_EQ(t.wide_last_point[3], t.last_point[3] + k + 1);
  EXPECT_EQ(t.wide_first_point[2], t.first_point[2]);           // the first: its end only
  EXPECT_EQ(t.wide_last_point[2], t.last_point[2] + k + 1);
  EXPECT_EQ(t.first_point[5], t.first_point[2]);
  EXPECT_EQ(t.last_point[5], t.last_point[4]);
  // One interval (count 3): no widening.
  set_entry(2, 10.0, 60.0);
  set_entry(3, 10.0, 60.0);
  // Entry 1 is the standard peak, entry 2 the one interval and entry 3 the whole range, so there
  // is no neighbour to widen into.
  intervals.count = 3;
  int e = 0, n = 0;
  assign_interval_reflections(e, n);
  EXPECT_EQ(t.wide_first_point[2], t.first_point[2]);
  EXPECT_EQ(t.wide_last_point[2], t.last_point[2]);
}

// The numpy oracle's polynomial fit of the background points, run with an
// argument list.
std::vector<double> numpy_fit(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w,
                              int ncoef) {
  // Rows and counts are multiplied by sqrt(w), so plain least squares minimises the weighted sum
  // of squares. Increasing powers put the constant term first, in the order of the stored
  // coefficients.
  std::ostringstream prog;
  prog << "import numpy as np\nx=np.array([";
  for (double v : x) prog << v << ",";
  prog << "])\ny=np.array([";
  for (double v : y) prog << v << ",";
  prog << "])\nw=np.array([";
  for (double v : w) prog << v << ",";
  prog << "])\nA=np.vander(x," << ncoef << ",increasing=True)\n"
       << "c=np.linalg.lstsq(A*np.sqrt(w)[:,None],y*np.sqrt(w),rcond=None)[0]\nprint(' '.join(repr(v) for v in c))\n";
  int fd[2];
  if (::pipe(fd) != 0) return {};
  // Built before the fork so that the child has nothing left to do but redirect its output and
  // start the interpreter.
  const std::string code = prog.str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd[1], 1);
    ::close(fd[0]);
    ::close(fd[1]);
    ::execl("/usr/bin/python3", "python3", "-c", code.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fd[1]);
  std::string out;
  char buf[4096];
  // Reading ends when no write end is open, which is why the parent closed its own above. The
  // output is drained before waitpid, as a child blocked on a full pipe would never exit.
  ssize_t n = 0;
  while ((n = ::read(fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  std::istringstream in(out);
  // If the interpreter did not start or printed no numbers this stays empty, and the caller's
  // check of the size reports it.
  std::vector<double> c;
  double v = 0;
  while (in >> v) c.push_back(v);
  return c;
}

TEST_F(EditedIntervals, RefitOfAnEditedBackground) {
  // Interval 2 (entry 3, 25-40 degrees): background points on a curved
  // background, with a duplicate 5e-6 degree apart and zero weights.
  const int m = 3;
  plotstate.interval_view = m;
  extrbgpoly.origin[m] = 25.0f;
  extrbgpoly.ncoef[m] = 4, extrbgpoly.autocount[m] = 4;
  profcode.fixed_order = 1;
  jobopts.print_level = 1;
  auto curve = [](double t) { return 300.0 - 4.0 * (t - 25.0) + 0.15 * (t - 25.0) * (t - 25.0); };
  struct Pt {
    float t, w;
  };
  // Near 34 neighbouring floats are about 3.8e-6 apart, so 34.000005f is stored one float above
  // 34.0: a distinct value, but close enough to count as a duplicate.
  const std::vector<Pt> pts = {{26.0f, 0.0f}, {28.0f, 0.7f}, {30.0f, 0.5f}, {31.0f, 0.0f}, {32.0f, 0.8f},
                               {34.0f, 1.0f}, {34.000005f, 1.0f}, {36.0f, 1.0f}, {38.5f, 1.0f}, {39.5f, 0.6f}};
  extrbgpts.number = 0;
  for (const Pt& p : pts) {
    const auto j = static_cast<std::size_t>(++extrbgpts.number);
    // The offsets run 0, +1, -1 with j, so the four-coefficient polynomial cannot pass through all
    // points and the weights influence the result.
    extrbgpts.tth[j] = p.t, extrbgpts.count[j] = static_cast<float>(curve(p.t) + (j % 3) - 1.0);
    extrbgpts.entry[j] = m, extrbgpts.weight[j] = p.w;
  }
  // A point of another entry is left out.
  const auto j = static_cast<std::size_t>(++extrbgpts.number);
  // At 33.0 degrees it lies inside the interval, so its entry number alone keeps it out; 5000
  // counts would bend the fit visibly.
  extrbgpts.tth[j] = 33.0f, extrbgpts.count[j] = 5000.0f, extrbgpts.entry[j] = 2, extrbgpts.weight[j] = 1.0f;
  const std::vector<float> column_before(p_->bkg.begin(), p_->bkg.end());

  recompute_background(1);
  // The work lists: the duplicate dropped, zero weights replaced.
  ASSERT_TRUE(listing_has("       Theta      Countmin      Weight      Backcalc"));
  EXPECT_FLOAT_EQ(bgwork.w[1], 0.7f);  // a zero weight first: the next positive one
  EXPECT_FLOAT_EQ(bgwork.w[4], 0.5f);  // between 0.5 and 0.8: limited to 0.5
  EXPECT_FLOAT_EQ(bgwork.x[6], 34.0f);
  EXPECT_FLOAT_EQ(bgwork.x[7], 36.0f);  // 34.000005 dropped
  // The oracle: numpy's weighted fit in x = 2-theta / 25 - 1.
  std::vector<double> x, y, w;
  // Ten points were stored for this entry and one was dropped. The oracle gets the prepared work
  // lists, so this part compares the solution and not the preparation.
  for (int p = 1; p <= 9; ++p) {
    x.push_back(bgwork.x[static_cast<std::size_t>(p)] / 25.0 - 1.0);
    y.push_back(bgwork.y[static_cast<std::size_t>(p)]);
    w.push_back(bgwork.w[static_cast<std::size_t>(p)]);
  }
  const std::vector<double> c = numpy_fit(x, y, w, 4);
  ASSERT_EQ(c.size(), 4u) << "numpy oracle";
  // The fitted curve agrees with numpy's at the points (the fit solves its
  // normal equations in single precision: coefficients differ more).
  for (std::size_t p = 0; p < x.size(); ++p) {
    double ours = 0, theirs = 0;
    // Horner's scheme from the highest power down; the stored coefficients count from 1, numpy's
    // from 0.
    for (int q = 4; q >= 1; --q) {
      ours = ours * x[p] + extrbgpoly.coef[m][static_cast<std::size_t>(q)];
      theirs = theirs * x[p] + c[static_cast<std::size_t>(q - 1)];
    }
    EXPECT_NEAR(ours, theirs, 0.05) << p;
  }
  // Every point of the interval after entry 2's last point carries the
  // polynomial of the stored coefficients; the others are untouched.
  for (int i = 1; i <= kPoints; ++i) {
    // The shared point 481 at 25.0 degrees stays with entry 2, so the rewritten points are 482 to
    // 961.
    const bool inside = i > intervals.last_point[2] && i <= intervals.last_point[3] && i >= intervals.first_point[3];
    if (!inside) {
      ASSERT_EQ(p_->bkg[static_cast<std::size_t>(i - 1)], column_before[static_cast<std::size_t>(i - 1)]) << i;
      continue;
    }
    const double u = p_->x(i) / 25.0 - 1.0;
    double v = 0;
    for (int q = 4; q >= 1; --q) v = v * u + extrbgpoly.coef[m][static_cast<std::size_t>(q)];
    ASSERT_NEAR(p_->bkg[static_cast<std::size_t>(i - 1)], v, 1e-5 * std::abs(v)) << i;
  }
}

TEST_F(EditedIntervals, AFailedRefitChangesNothing) {
  const int m = 3;
  plotstate.interval_view = m;
  extrbgpoly.origin[m] = 25.0f;
  extrbgpoly.ncoef[m] = 4, extrbgpoly.autocount[m] = 4;
  profcode.fixed_order = 1;
  // This value and the 7.0 below are markers: a refit that wrote anything, even zeros, would
  // change them.
  extrbgpoly.coef[m][1] = 123.0f;
  // Points of zero weight, as stored (code 0): a singular system.
  extrbgpts.number = 3;
  // Points at 29, 30 and 31 degrees. With no positive weight among them there is none to replace
  // the zeros, unlike in the test above.
  for (std::size_t b : {1u, 2u, 3u})
    extrbgpts.tth[b] = 28.0f + b, extrbgpts.count[b] = 200.0f, extrbgpts.entry[b] = m, extrbgpts.weight[b] = 0.0f;
  for (float& b : p_->bkg) b = 7.0f;
  recompute_background(0);
  EXPECT_EQ(extrbgpoly.coef[m][1], 123.0f);
  for (float b : p_->bkg) ASSERT_EQ(b, 7.0f);
}

}  // namespace
}  // namespace pulx
