// End to end with the display: the measured PbSO4 pattern through %data
// and %extraction, driven by a test script.  The pattern as read is checked
// against the plot oracle (the data file alone), the strongest peak is
// deleted and added back by presses on the pattern, the peak list %data
// hands on is read from the store, and the fitting's picture is checked
// against the counts as read.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/gui_run.h"
#include "core/testkit/job_run.h"
#include "core/view_blocks.h"
#include "gui/testkit/gui_test.h"
#include "gui/testkit/real_events.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "pattern/window/pattern_picture.h"
#include "pattern/window/tests/plot_oracle.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/store_links.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFontsBackup = "Monospace 10\nSans 10\n*\n";

struct Png {
  GdkPixbuf* pb = nullptr;
  int w = 0, h = 0;
  explicit Png(const fs::path& p) {
    GError* error = nullptr;
    pb = gdk_pixbuf_new_from_file(p.c_str(), &error);
    if (error) g_error_free(error);
    if (pb) w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  }
  ~Png() {
    if (pb) g_object_unref(pb);
  }
  unsigned at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0xffffffffu;
    return testkit::GuiTest::pixbuf_pixel(pb, x, y);
  }
  bool near(int x, int y, unsigned rgb) const {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (at(x + dx, y + dy) == rgb) return true;
    return false;
  }
  // The rows of a colour in a column: top and bottom, -1 when absent.
  std::pair<int, int> span(int x, unsigned rgb, int y0, int y1) const {
    int top = -1, bottom = -1;
    for (int y = y0; y <= y1 && y < h; ++y)
      if (at(x, y) == rgb) {
        if (top < 0) top = y;
        bottom = y;
      }
    return {top, bottom};
  }
};

std::vector<float> data_counts(const fs::path& path, double& first, double& step) {
  std::ifstream in(path);
  std::string head;
  std::getline(in, head);
  std::istringstream h(head);
  h >> first >> step;
  std::vector<float> c;
  double v = 0;
  while (in >> v) c.push_back(static_cast<float>(v));
  return c;
}

class PatternRun : public testkit::GuiTest {};

std::string pbso4_job(const fs::path& data, const std::string& extra) {
  return "%job pbso4 with the display\n%structure pbso4\n%data\ncell 8.482 5.398 6.959 90 90 90\n" + extra +
         "cont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\npeak\npatt " + fs::canonical(data).string() +
         "\n%extraction\n%end\n";
}

TEST_F(PatternRun, MeasuredPbso4PeakDeletedAndAddedByPresses) {
  const fs::path data = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(data)) GTEST_SKIP() << "measured data not present: " << data;
  // T: the 2-theta of the largest count, found by the oracle in the file.
  const test::OraclePlot probe = test::oracle_plot(data.string(), 1000, 700);
  ASSERT_GT(probe.max_count, 0.0) << "oracle output";
  EXPECT_NEAR(probe.max_tth, 29.650, 1e-3);
  EXPECT_NEAR(probe.max_count, 15702.0, 0.5);
  const std::string t = fmt::format("{:.3f}", probe.max_tth);

  testkit::RunOptions o;
  o.job_name = "pbso4.pvx";
  o.config_files["Pulvixanfonts.bu"] = kFontsBackup;
  o.keep_display = true;
  o.timeout_seconds = 280;
  o.gui_script =
      "timeout 120\n"
      // Range is usable only at the wait of the pattern as read (menu state
      // 1): the continue button alone may be ready before the picture is.
      "wait mainwindow continue\n"
      "wait mainwindow Range\n"
      "sleep 300\n"  // and the wait's picture drawn
      "snapshot mainwindow areagrafica data.png\n"
      "click mainwindow continue\n"
      "wait mainwindow continue\n"
      "click mainwindow Peaks\n"
      "click mainwindow \"Delete Peaks\"\n"
      "press-tth mainwindow areagrafica " + t + "\n"
      "click mainwindow toolbar_g1/OK\n"
      "click mainwindow toolbar_g1/Cancel\n"
      "click mainwindow \"Add Peaks\"\n"
      "press-tth mainwindow areagrafica " + t + "\n"
      "click mainwindow toolbar_g1/OK\n"
      "click mainwindow toolbar_g1/Cancel\n"
      "snapshot mainwindow areagrafica peaks.png\n"
      "click mainwindow toolbar_Peaks/OK\n"
      "click mainwindow continue\n"
      "wait mainwindow continue\n"
      "click mainwindow continue\n"
      "wait mainwindow continue\n"
      "click mainwindow continue\n"
      "wait mainwindow Cycle\n"
      "snapshot mainwindow areagrafica fit.png\n"
      "click mainwindow continue\n"
      "continue-until userwait\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const testkit::JobRun r = testkit::run_job(pbso4_job(data, "spac p n m a\n"), o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends ok      ") << r.console;
  for (const char* shot : {"data.png", "peaks.png", "fit.png"})
    if (const char* dir = std::getenv("PULX_SCREENSHOT_DIR"); dir && r.wrote(shot))
      fs::copy_file(r.folder / shot, fs::path(dir) / (std::string("PatternRun.") + shot),
                    fs::copy_options::overwrite_existing);

  // The listing's report lines, deleted before added.
  const int deleted = r.find_listing("                * Number of deleted peaks         =         1      *");
  const int added = r.find_listing("                * Number of added peaks           =         1      *");
  EXPECT_GE(deleted, 0) << r.listing_text();
  EXPECT_GT(added, deleted);

  // data.png: every vertex of the observed curve within 1 pixel of its colour.
  const unsigned observed = entry_rgb(plot_colour(kPlotObserved));
  double snap_count = -1;  // where the oracle snaps a click at T on a plot of that size
  {
    const Png png(r.folder / "data.png");
    ASSERT_NE(png.pb, nullptr);
    const test::OraclePlot op = test::oracle_plot(data.string(), png.w, png.h);
    ASSERT_EQ(op.column.size(), 6001u);
    snap_count = op.snap_count;
    int missing = 0;
    for (std::size_t i = 0; i < op.column.size(); ++i) missing += !png.near(op.column[i], op.row[i], observed);
    EXPECT_EQ(missing, 0) << "vertices of the observed curve without its colour within 1 pixel";
  }

  // List 39 from the store: a peak within one step of T with the height
  // the oracle's snapping gives.
  if (r.exit_status == 0) {
    reset_storelinks();
    bind_pattern_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store((r.folder / "pbso4.bin").string(), 0, created), 0);
    reset_peaklist();
    ASSERT_GE(load_peak_list_5(), 0);
    bool found = false;
    for (int k = 1; k <= peaklist.npeak; ++k) {
      const auto j = static_cast<std::size_t>(k);
      found = found || (std::abs(peaklist.peak_tth[j] - probe.max_tth) <= 0.025 + 1e-4 &&
                        std::abs(peaklist.peak_height[j] - snap_count) < 0.5);
    }
    std::string near;
    for (int k = 1; k <= peaklist.npeak; ++k)
      if (std::abs(peaklist.peak_tth[static_cast<std::size_t>(k)] - probe.max_tth) < 0.2)
        near += fmt::format(" {} {}", peaklist.peak_tth[static_cast<std::size_t>(k)], peaklist.peak_height[static_cast<std::size_t>(k)]);
    EXPECT_TRUE(found) << "no peak near " << probe.max_tth << " of " << snap_count << " among " << peaklist.npeak
                       << ":" << near;
    close_structure_file();
    reset_storelinks();
  }

  // fit.png.
  const Png fit(r.folder / "fit.png");
  ASSERT_NE(fit.pb, nullptr);
  const unsigned computed = entry_rgb(plot_colour(kPlotComputed));
  const unsigned background = entry_rgb(plot_colour(kPlotBackground));
  const unsigned difference = entry_rgb(plot_colour(kPlotDifference));
  const int F = 15, H = fit.h, W = fit.w;
  const int zero_row = H - F - 130, diff_base = H - F - 80;
  std::map<unsigned, int> colour_count;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ++colour_count[fit.at(x, y)];
  for (unsigned c : {observed, computed, background, difference}) EXPECT_GT(colour_count[c], 0) << std::hex << c;
  double first = 0, step = 0;
  std::vector<float> counts = data_counts(data, first, step);
  // The extraction starts the pattern where its listing says it moved the
  // minimum 2-theta; the counts are the file's from there.
  std::size_t skip_points = 0;
  const int moved = r.find_listing("   The minimum two-theta has been moved to");
  if (moved >= 0) {
    double moved_to = 0;
    ASSERT_TRUE(std::istringstream(r.listing[static_cast<std::size_t>(moved)].substr(42)) >> moved_to);
    skip_points = static_cast<std::size_t>(std::lround((moved_to - first) / step));
    ASSERT_LT(skip_points, counts.size());
    counts.erase(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(skip_points));
  }
  const int n = static_cast<int>(counts.size());
  // The plot's mapping of the points shown (the oracle's rule): [t1 - 5 %,
  // tn + 5 %] onto the columns 1 .. 1 + W.
  const double t1 = first + step * static_cast<double>(skip_points), tn = t1 + step * (n - 1);
  const double x0 = t1 - (tn - t1) / 20.0, x1 = tn + (tn - t1) / 20.0;
  auto column_of = [&](int i) { return (t1 + step * i - x0) * W / (x1 - x0) + 1.0; };
  const int first_col = static_cast<int>(std::lround(column_of(0))), last_col = static_cast<int>(std::lround(column_of(n - 1)));
  // The curves are drawn observed, calculated, background, then the
  // difference with the pattern's scale: where the observed counts exceed
  // the calculated ones by more than the 50 rows between the baselines it
  // reaches over the curves, and the background covers the calculated
  // curve where the two meet.
  auto overdrawn = [&](int x) { return fit.span(x, difference, 0, zero_row - 1).first >= 0; };
  int with_computed = 0, hidden = 0;
  for (int x = first_col; x <= last_col; ++x) {
    if (fit.span(x, computed, 0, zero_row + 1).first >= 0)
      ++with_computed;
    else
      hidden += overdrawn(x);
  }
  const int columns = last_col - first_col + 1;
  EXPECT_GE(with_computed, 0.85 * columns) << hidden << " of the columns without it under the difference";
  // The points of each column by the curve's first and last columns (the
  // points shown: the fitted range, first to last point of the data).
  // The top of a 1-pixel polyline in a column: its highest vertex there,
  // or half way up a segment to a neighbour in the next column.
  std::map<int, double> top_count;
  for (int i = 0; i < n; ++i) {
    const int x = static_cast<int>(std::lround(column_of(i)));
    double m = counts[static_cast<std::size_t>(i)];
    if (i > 0 && std::lround(column_of(i - 1)) != x) m = std::max(m, 0.5 * (counts[i] + counts[i - 1]));
    if (i + 1 < n && std::lround(column_of(i + 1)) != x) m = std::max(m, 0.5 * (counts[i] + counts[i + 1]));
    auto [it, fresh] = top_count.emplace(x, m);
    if (!fresh) it->second = std::max(it->second, m);
  }
  // Least squares of row = a - b * count over the columns with the colour.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int m = 0;
  std::vector<std::pair<double, int>> tops;
  // The columns where the observed curve's top shows: neither the
  // calculated curve (drawn after it) above it nor the difference over it.
  for (const auto& [x, c] : top_count) {
    const int top = fit.span(x, observed, 0, zero_row + 1).first;
    const int calc_top = fit.span(x, computed, 0, zero_row + 1).first;
    const int bkg_top = fit.span(x, background, 0, zero_row + 1).first;
    if (top < 0 || (calc_top >= 0 && calc_top <= top) || (bkg_top >= 0 && bkg_top <= top) || overdrawn(x)) continue;
    tops.emplace_back(c, top);
    sx += c, sy += top, sxx += c * c, sxy += c * top, ++m;
  }
  ASSERT_GT(m, columns / 4);
  double b = -(m * sxy - sx * sy) / (m * sxx - sx * sx), a = (sy + b * sx) / m;
  // Refitted without the columns more than 2 pixels off the first line.
  for (int pass = 0; pass < 2; ++pass) {
    sx = sy = sxx = sxy = 0;
    int k = 0;
    for (const auto& [c, top] : tops) {
      if (std::abs(top - (a - b * c)) > 2.0) continue;
      sx += c, sy += top, sxx += c * c, sxy += c * top, ++k;
    }
    ASSERT_GT(k, m / 2);
    b = -(k * sxy - sx * sy) / (k * sxx - sx * sx), a = (sy + b * sx) / k;
  }
  int off = 0;
  for (const auto& [c, top] : tops) off += std::abs(top - (a - b * c)) > 1.0;
  // A regression pin of the share within 1 pixel (the fit's picture, the
  // counts as read; see the note).
  EXPECT_LE(off, m / 3) << m << " columns checked; columns whose top of the observed curve is off the line by more "
                           "than 1 pixel";
  EXPECT_NEAR(a, zero_row, 1.0) << "the zero of the counts: the difference is shown";
  // The difference on its own baseline with the pattern's scale.
  int checked = 0, wrong = 0;
  for (int x = first_col; x <= last_col; ++x) {
    const auto so = fit.span(x, observed, 0, zero_row + 1), sc = fit.span(x, computed, 0, zero_row + 1);
    if (so.first < 0 || sc.first < 0 || so.second - so.first > 1 || sc.second - sc.first > 1 || overdrawn(x)) continue;
    const double want = diff_base + (so.first - sc.first);
    const auto sd = fit.span(x, difference, zero_row + 2, H - F);
    if (sd.first < 0) continue;
    ++checked;
    wrong += want < sd.first - 1 || want > sd.second + 1;
  }
  EXPECT_GT(checked, 20);
  EXPECT_LE(wrong, checked / 50) << "columns of " << checked << " whose difference is off its baseline by more than 1 pixel";
}

// The mouse at the %data wait through the X server (XTest), as a user's
// hand moves it: the lower range marker dragged from the pattern's start
// to 20 degrees, a band cancelled by Escape, a band from 20 to 40 degrees
// that zooms, then the menus used again.  Each picture is checked against
// the oracle's plot of the data file.
class RealPointerPatternRun : public PatternRun {
 protected:
  void SetUp() override {
    PatternRun::SetUp();
    if (IsSkipped()) return;
    if (!testkit::real_events_available()) GTEST_SKIP() << "the display has no XTest extension";
  }
};

// The oracle's mapping of the whole pattern (10 to 160 degrees shown
// from 2.5 to 167.5 over the columns 1 .. 1 + W) and back.
constexpr double kPlotLow = 2.5, kPlotHigh = 167.5;
double oracle_column_of(int width, double tth) {
  return (tth - kPlotLow) * width / (kPlotHigh - kPlotLow) + 1.0;
}
double oracle_tth_at(int width, double column) {
  return (column - 1.0) * (kPlotHigh - kPlotLow) / width + kPlotLow;
}

TEST_F(RealPointerPatternRun, MarkerDragEscapeAndABandZoomAtTheDataWait) {
  const fs::path data = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(data)) GTEST_SKIP() << "measured data not present: " << data;
  testkit::RunOptions o;
  o.job_name = "pbso4.pvx";
  o.config_files["Pulvixanfonts.bu"] = kFontsBackup;
  o.keep_display = true;
  o.timeout_seconds = 200;
  o.gui_script =
      "timeout 60\n"
      "wait mainwindow continue\n"
      "wait mainwindow Range\n"
      "sleep 300\n"
      "snapshot mainwindow areagrafica data.png\n"
      // Pattern > Range: the lower marker's head dragged to 20 degrees.
      "click mainwindow Range\n"
      "sleep 200\n"
      "xdrag-tth mainwindow areagrafica 10 2 20 2\n"
      "sleep 400\n"
      "record mainwindow hbox_range/spin_low hbox_range/spin_high > range.txt\n"
      "snapshot mainwindow areagrafica range.png\n"
      "click mainwindow toolbar_Range/Cancel\n"
      "sleep 300\n"
      // A band begun, then Escape while the button is still down.
      "click mainwindow toolbar_continue/toolbar_continue\n"
      "xdown mainwindow areagrafica 300 100\n"
      "xmove mainwindow areagrafica 500 300\n"
      "sleep 100\n"
      "xkey mainwindow Escape\n"
      "xup mainwindow areagrafica 520 320\n"
      "sleep 400\n"
      "snapshot mainwindow areagrafica escaped.png\n"
      // A band over the whole height from 20 to 40 degrees.
      "click mainwindow toolbar_continue/toolbar_continue\n"
      "xdrag-tth mainwindow areagrafica 20 0 40 -1\n"
      "sleep 400\n"
      "snapshot mainwindow areagrafica zoom.png\n"
      // The menus are usable after the zoom.
      "click mainwindow Range\n"
      "sleep 200\n"
      "click mainwindow toolbar_Range/Cancel\n"
      "click mainwindow continue\n"
      "continue-until userwait\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const std::string job = "%job pbso4 with the display\n%structure pbso4\n%data\ncell 8.482 5.398 6.959 90 90 90\n"
                          "spac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\npeak\npatt " +
                          fs::canonical(data).string() + "\n%end\n";
  const testkit::JobRun r = testkit::run_job(job, o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends ok      ") << r.console;
  for (const char* shot : {"data.png", "range.png", "escaped.png", "zoom.png"})
    if (const char* dir = std::getenv("PULX_SCREENSHOT_DIR"); dir && r.wrote(shot))
      fs::copy_file(r.folder / shot, fs::path(dir) / (std::string("RealPointerPatternRun.") + shot),
                    fs::copy_options::overwrite_existing);

  const unsigned observed = entry_rgb(plot_colour(kPlotObserved));
  const Png before(r.folder / "data.png");
  ASSERT_NE(before.pb, nullptr);
  // The toolbars' widths may widen the window: each picture against the
  // oracle's plot of its own size.
  std::map<std::pair<int, int>, test::OraclePlot> oracles;
  auto oracle = [&](const Png& png) -> const test::OraclePlot& {
    auto it = oracles.find({png.w, png.h});
    if (it == oracles.end()) it = oracles.emplace(std::make_pair(png.w, png.h), test::oracle_plot(data.string(), png.w, png.h)).first;
    return it->second;
  };
  ASSERT_EQ(oracle(before).column.size(), 6001u) << "oracle output";
  // Vertices of the observed curve without its colour within 1 pixel,
  // leaving out the columns `skip` says something else is drawn over.
  auto missing = [&](const Png& png, const std::function<bool(int, int)>& skip) {
    const test::OraclePlot& op = oracle(png);
    int n = 0;
    for (std::size_t i = 0; i < op.column.size(); ++i)
      if (!skip(op.column[i], op.row[i])) n += !png.near(op.column[i], op.row[i], observed);
    return n;
  };
  EXPECT_EQ(missing(before, [](int, int) { return false; }), 0) << "the pattern as read";

  // The marker drag: the spin at 20 degrees within half a column, the
  // marker's line in that column, none left at the start, and the pattern
  // still there around them.
  auto half_column = [](const Png& png) { return 0.5 * (oracle_tth_at(png.w, 1.0) - oracle_tth_at(png.w, 0.0)) + 0.01; };
  const std::string range = testkit::read_file((r.folder / "range.txt").string());
  double low = 0, high = 0;
  ASSERT_EQ(std::sscanf(range.c_str(), "hbox_range/spin_low=%lf\nhbox_range/spin_high=%lf", &low, &high), 2) << range;
  const Png after(r.folder / "range.png");
  ASSERT_NE(after.pb, nullptr);
  EXPECT_NEAR(low, 20.0, half_column(after));
  EXPECT_NEAR(high, 160.0, 0.03);
  const int marker = static_cast<int>(std::lround(oracle_column_of(after.w, low)));
  const int start = oracle(after).column.front();
  auto column_colour = [&](const Png& png, int x, unsigned& colour) {
    std::map<unsigned, int> n;
    for (int y = 12; y < png.h; ++y) ++n[png.at(x, y)];
    int best = 0;
    for (const auto& [c, k] : n)
      if (k > best) best = k, colour = c;
    return best / static_cast<double>(png.h - 12);
  };
  int marker_column = -1;
  unsigned line = 0;
  for (int x = marker - 1; x <= marker + 1; ++x) {
    unsigned c = 0;
    if (column_colour(after, x, c) > 0.97 && c != after.at(0, after.h / 2)) marker_column = x, line = c;
  }
  ASSERT_GE(marker_column, 0) << "no marker line near column " << marker << " (20 degrees)";
  // Where the marker was: no more lines of its colour than before the
  // Range mode.
  auto lines_near = [&](const Png& png, int x0) {
    int n = 0;
    for (int x = x0 - 2; x <= x0 + 2; ++x) {
      unsigned c = 0;
      n += column_colour(png, x, c) > 0.97 && c == line;
    }
    return n;
  };
  EXPECT_EQ(lines_near(after, start), lines_near(before, oracle(before).column.front()))
      << "a marker line left at the start";
  const int high_column = static_cast<int>(std::lround(oracle_column_of(after.w, high)));
  EXPECT_EQ(missing(after,
                    [&](int x, int y) {
                      for (int m : {marker_column, high_column})
                        if (std::abs(x - m) <= 1 || (std::abs(x - m) <= 6 && y <= 11)) return true;
                      return false;
                    }),
            0)
      << "the pattern under the dragged markers";

  // Escape cancelled the band: the release zoomed nothing.
  const Png escaped(r.folder / "escaped.png");
  ASSERT_NE(escaped.pb, nullptr);
  EXPECT_EQ(missing(escaped, [](int, int) { return false; }), 0) << "the whole pattern after Escape";

  // The band from the columns pressed at 20 and 40 degrees: the zoom shows
  // those 2-theta across the width; the strongest peak (29.65 degrees)
  // where that mapping puts it, the curve from edge to edge.
  const Png zoom(r.folder / "zoom.png");
  ASSERT_NE(zoom.pb, nullptr);
  const double z0 = oracle_tth_at(escaped.w, std::lround(oracle_column_of(escaped.w, 20.0)));
  const double z1 = oracle_tth_at(escaped.w, std::lround(oracle_column_of(escaped.w, 40.0)));
  EXPECT_NEAR(z0, 20.0, half_column(escaped));
  EXPECT_NEAR(z1, 40.0, half_column(escaped));
  ASSERT_EQ(zoom.w, escaped.w) << "the area's size changed between the band and the zoom";
  int top_row = zoom.h, top_column = -1, first = -1, last = -1;
  for (int x = 0; x < zoom.w; ++x) {
    const int t = zoom.span(x, observed, 0, zoom.h - 1).first;
    if (t < 0) continue;
    if (first < 0) first = x;
    last = x;
    // The legend's entries sit in the top right corner.
    if (t < top_row && x < zoom.w - 250) top_row = t, top_column = x;
  }
  const double want = (29.65 - z0) * zoom.w / (z1 - z0);
  EXPECT_NEAR(top_column, want, 2.0) << "the strongest peak in the zoom of " << z0 << " to " << z1;
  EXPECT_LE(first, 3);
  EXPECT_GE(last, zoom.w - 4);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The space group chosen in "Find space group" (the user's symbol) is the
// one the rest of the run works in; Cancel with Yes stops the run.
TEST_F(PatternRun, SpaceGroupChosenByTheUserOrTheRunStopped) {
  const fs::path data = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(data)) GTEST_SKIP() << "measured data not present: " << data;
  const std::string job = "%job pbso4 space group\n%structure pbso4\n%data\ncell 8.482 5.398 6.959 90 90 90\n"
                          "finds\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\npatt " +
                          fs::canonical(data).string() + "\n%extraction\n%end\n";
  testkit::RunOptions o;
  o.job_name = "pbso4.pvx";
  o.config_files["Pulvixanfonts.bu"] = kFontsBackup;
  o.keep_display = true;
  o.timeout_seconds = 280;
  const std::string start = "timeout 120\ncontinue-until \"Find space group\"\n";
  o.gui_script = start +
                 "set \"Find space group\" spacebutton 1\n"
                 "set \"Find space group\" entry_spacegroup \"p n m a\"\n"
                 "click \"Find space group\" ok\n"
                 "continue-until userwait\n"
                 "click mainwindow Exit\n"
                 "answer \"Pulvixan Exit\" 1\n";
  const testkit::JobRun r = testkit::run_job(job, o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends ok      ");
  const int chosen = r.find_listing(" The following spacegroup has been selected: p n m a");
  ASSERT_GE(chosen, 0) << r.listing_text();
  // Its symmetry listing, then the extraction's, in P n m a.
  int listed = -1, extraction = -1;
  for (std::size_t k = static_cast<std::size_t>(chosen); k < r.listing.size(); ++k) {
    if (listed < 0 && r.listing[k].find("Space group (centrosymmetric)") != std::string::npos &&
        r.listing[k].find("P n m a") != std::string::npos)
      listed = static_cast<int>(k);
    if (extraction < 0 && r.listing[k].find("Intensities eXtraction routine") != std::string::npos)
      extraction = static_cast<int>(k);
  }
  EXPECT_GT(listed, chosen);
  EXPECT_GT(extraction, listed);

  o.gui_script = start + "click \"Find space group\" cancel\nanswer \"WARNING\" 1\ncontinue-until userwait\n"
                         "click mainwindow Exit\nanswer \"Pulvixan Exit\" 1\n";
  const testkit::JobRun s = testkit::run_job(job, o);
  ASSERT_FALSE(s.timed_out) << s.console;
  const int stopped = s.find_listing(" The run was stopped: the remaining commands of the job are not run");
  EXPECT_GE(stopped, 0) << s.listing_text();
  for (const std::string& l : s.listing) EXPECT_EQ(l.find("Intensities eXtraction routine"), std::string::npos) << l;
  EXPECT_LT(s.find_listing(" The following spacegroup has been selected:"), 0);
}

}  // namespace
}  // namespace pulx
