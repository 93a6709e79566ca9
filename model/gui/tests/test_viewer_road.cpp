// End to end: the built program shows the PbSO4 model of a batch run in
// the viewer, and the atom discs of the picture sit where numpy projects
// the exported model (tools/oracles/viewer_pbso4_projection.py) with the
// view matrix the store keeps.
//
// Job 1 runs the measured PbSO4 road in batch and leaves pbso4.bin; job 2
// runs %menu on that store with the display: the groups/parameters line
// shows the model in Simple, the script photographs the drawing area and
// exports the model through the "Shelx (*.res)" button.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/testkit/job_run.h"
#include "normal/testkit/scratch_store.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/store_file.h"
#include "store/cell_lists.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;

const char* const kRoadDirectives =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";

bool display_named() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string run_command(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

struct OraclePoint {
  std::string label, element;
  double x = 0, y = 0, z = 0;
};

struct Blob {
  double x = 0, y = 0;
  int pixels = 0;
};

// The rows of the picture that the job-step panel's grey (colour entry 2)
// fills for the most part: the row of the job's final message.
std::vector<int> panel_rows(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int nc = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  std::vector<int> rows;
  for (int y = 0; y < h; ++y) {
    int grey = 0;
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * rs + x * nc;
      grey += p[0] == 0xc0 && p[1] == 0xc0 && p[2] == 0xc0;
    }
    if (2 * grey > w) rows.push_back(y);
  }
  return rows;
}

// The pixels of the picture that are not the background (its most common
// colour), outside the masked rows, opened by a 3 x 3 erosion, as
// 8-connected blobs.
std::vector<Blob> eroded_blobs(GdkPixbuf* pb, const std::vector<int>& masked) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int nc = gdk_pixbuf_get_n_channels(pb), rs = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  auto colour = [&](int x, int y) {
    const guchar* p = px + y * rs + x * nc;
    return (static_cast<unsigned>(p[0]) << 16) | (static_cast<unsigned>(p[1]) << 8) | p[2];
  };
  std::map<unsigned, int> census;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ++census[colour(x, y)];
  unsigned background = 0;
  int most = -1;
  for (const auto& [c, n] : census)
    if (n > most) most = n, background = c;
  std::vector<char> on(static_cast<std::size_t>(w * h), 0), kept(on.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) on[static_cast<std::size_t>(y * w + x)] = colour(x, y) != background;
  for (int y : masked)
    for (int x = 0; x < w; ++x) on[static_cast<std::size_t>(y * w + x)] = 0;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      bool all = true;
      for (int dy = -1; dy <= 1 && all; ++dy)
        for (int dx = -1; dx <= 1 && all; ++dx) all = on[static_cast<std::size_t>((y + dy) * w + x + dx)] != 0;
      kept[static_cast<std::size_t>(y * w + x)] = all;
    }
  std::vector<Blob> blobs;
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (!kept[static_cast<std::size_t>(start)]) continue;
    Blob b;
    stack.push_back(start);
    kept[static_cast<std::size_t>(start)] = 0;
    while (!stack.empty()) {
      const int k = stack.back();
      stack.pop_back();
      const int x = k % w, y = k / w;
      b.x += x, b.y += y, ++b.pixels;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const std::size_t q = static_cast<std::size_t>(yy * w + xx);
          if (!kept[q]) continue;
          kept[q] = 0;
          stack.push_back(yy * w + xx);
        }
    }
    b.x /= b.pixels, b.y /= b.pixels;
    blobs.push_back(b);
  }
  return blobs;
}

TEST(ViewerRoad, PbSO4ModelOfABatchRunDrawnWhereNumpyProjectsIt) {
  if (!display_named()) {
    if (std::getenv("CI")) FAIL() << "no display: the GUI tests run under xvfb-run";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured PbSO4 pattern is not here (../shared/data/real)";

  // Job 1, without a display.
  const JobRun road = testkit::run_job(testkit::pattern_job_start("pbso4", kRoadDirectives, pattern) +
                                       "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%menu\nshel\n%end\n");
  ASSERT_EQ(road.exit_status, 0) << road.listing_text();
  const std::vector<std::uint8_t> store = bytes_of(road.folder / "pbso4.bin");
  ASSERT_FALSE(store.empty());

  // Job 2, with the display.
  RunOptions o;
  o.job_name = "view.pvx";
  o.keep_display = true;
  o.timeout_seconds = 120;
  o.config_files["Pulvixanfonts.bu"] = "Monospace 10\nSans 10\n*\n";
  o.binary_files["pbso4.bin"] = store;
  o.gui_script =
      "timeout 100\n"
      "wait userwait\n"
      "snapshot mainwindow areagrafica view.png\n"
      "click mainwindow \"Shelx (*.res)\"\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const JobRun r = testkit::run_job("%job view\n%structure pbso4\n%menu\n%end\n", o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console << r.listing_text();
  for (const auto& l : r.console_lines) EXPECT_EQ(l.find("The Display cannot be accessed !!!"), std::string::npos) << l;
  ASSERT_TRUE(fs::exists(r.folder / "view.png")) << r.console;
  ASSERT_TRUE(fs::exists(r.folder / "pbso4.res")) << r.console;
  if (const char* dir = std::getenv("PULX_SCREENSHOT_DIR"))
    fs::copy_file(r.folder / "view.png", fs::path(dir) / "ViewerRoad.pbso4-simple.png",
                  fs::copy_options::overwrite_existing);

  // The view matrix of the model snapshot the export committed, and the
  // covalent radii of the species, through the store.
  const fs::path scratch = r.folder / "readback";
  const fs::path file = testkit::write_scratch_store(scratch, "pbso4.bin", bytes_of(r.folder / "pbso4.bin"));
  testkit::reset_store_blocks();
  ASSERT_EQ(testkit::open_scratch_listing(scratch), io::kOk);
  int created = 0;
  ASSERT_EQ(open_project_store(file.string(), 0, created), 0);
  ASSERT_GE(load_cell_list(), 0);
  ASSERT_GE(load_symmetry_list(), 0);
  ASSERT_EQ(load_species_list(), 0);
  int n = 0, bond_flag = 0;
  ASSERT_EQ(load_coordinates_list(n, 1, bond_flag), 0);
  ASSERT_GT(n, 0);
  const auto& v = modelhead.view;
  ASSERT_LT(std::fabs(v[0]), 100.0f) << "the stored model carries no view";
  double det = v[0] * (v[4] * v[8] - v[5] * v[7]) - v[1] * (v[3] * v[8] - v[5] * v[6]) + v[2] * (v[3] * v[7] - v[4] * v[6]);
  EXPECT_NEAR(det, 1.0, 1e-3) << "the view is a rotation";

  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r.folder / "view.png").c_str(), &error);
  ASSERT_NE(shot, nullptr) << (error ? error->message : "");
  const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
  {
    std::ofstream p(r.folder / "view.txt");
    p.precision(9);
    p << "view";
    for (float x : v) p << " " << x;
    p << "\nwindow " << width << " " << height << "\ncell 1\n";
    for (int s = 0; s < species.n_species; ++s) p << "radius " << species.symbol(s) << " " << species.species_radius[s] << "\n";
    // The peaks are drawn with the radius of the first species.
    p << "radius Q " << species.species_radius[0] << "\n";
  }
  const std::string out = run_command("/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) +
                                      "/tools/oracles/viewer_pbso4_projection.py " + (r.folder / "pbso4.res").string() +
                                      " " + (r.folder / "view.txt").string());
  std::vector<OraclePoint> oracle;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    std::istringstream w(l);
    OraclePoint q;
    if (w >> q.label >> q.element >> q.x >> q.y >> q.z) oracle.push_back(q);
  }
  ASSERT_FALSE(oracle.empty()) << out;

  // The job's end leaves the model as %menu drew it: the final message
  // goes to the status line, no row of the job-step panel (no text bar)
  // lies over the model, and every uncovered atom is checked.
  const std::vector<int> masked = panel_rows(shot);
  EXPECT_EQ(masked.size(), 0u) << "rows of the job-step panel over the model, the first at "
                               << (masked.empty() ? -1 : masked.front());
  auto under_panel_row = [&](double y) {
    return std::any_of(masked.begin(), masked.end(), [&](int m) { return std::fabs(m - y) <= 4.0; });
  };
  const std::vector<Blob> blobs = eroded_blobs(shot, masked);
  g_object_unref(shot);
  int atoms = 0, checked = 0;
  double worst = 0.0;
  for (const OraclePoint& a : oracle) {
    if (a.element == "Q") continue;
    ++atoms;
    bool covered = false;
    for (const OraclePoint& b : oracle)
      if (&b != &a && b.z > a.z && std::hypot(b.x - a.x, b.y - a.y) < 8.0) covered = true;
    if (covered || under_panel_row(a.y)) continue;
    ++checked;
    double best = 1e9;
    for (const Blob& b : blobs) best = std::min(best, std::hypot(b.x - a.x, b.y - a.y));
    worst = std::max(worst, best);
    EXPECT_LE(best, 1.0) << a.label << " at " << a.x << " " << a.y << ": nearest blob " << best << " pixels away";
  }
  EXPECT_GE(checked, 3) << "the picture shows too few uncovered atoms to say anything";
  for (const Blob& b : blobs) {
    double best = 1e9;
    for (const OraclePoint& a : oracle)
      if (a.element != "Q") best = std::min(best, std::hypot(b.x - a.x, b.y - a.y));
    EXPECT_LE(best, 1.0) << "a blob at " << b.x << " " << b.y << " (" << b.pixels << " pixels) is no atom";
  }
  std::cout << "PbSO4 in the viewer: " << atoms << " atoms, " << checked << " uncovered, " << blobs.size()
            << " blobs; every uncovered atom within " << worst << " pixels of a blob\n";
}

}  // namespace
}  // namespace pulx
