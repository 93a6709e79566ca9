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
#include <chrono>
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
#include "dspace/search/tests/sdirect_test_kit.h"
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

// A copy of the run's store opened in process, its cell, symmetry and
// species loaded and the committed model read (n atoms), for the checks
// against what the run drew.
void read_back_model(const fs::path& folder, const std::string& name, int& n) {
  const fs::path scratch = folder / "readback";
  const fs::path file = testkit::write_scratch_store(scratch, name, bytes_of(folder / name));
  testkit::reset_store_blocks();
  ASSERT_EQ(testkit::open_scratch_listing(scratch), io::kOk);
  int created = 0;
  ASSERT_EQ(open_project_store(file.string(), 0, created), 0);
  ASSERT_GE(load_cell_list(), 0);
  ASSERT_GE(load_symmetry_list(), 0);
  ASSERT_EQ(load_species_list(), 0);
  int bond_flag = 0;
  ASSERT_EQ(load_coordinates_list(n, 1, bond_flag), 0);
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
  int n = 0;
  ASSERT_NO_FATAL_FAILURE(read_back_model(r.folder, "pbso4.bin", n));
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


// %sdirect with the display: the chi minimisation draws the combined
// model as it places it, and the picture at the end is the placed model.
// The fragment file gives five atoms of a biphenyl molecule as the map
// peaks; the model file the same atoms turned by 40 degrees and shifted.
// The model the viewer holds at the end is exported through the "Shelx
// (*.res)" button; its atoms must be the listing's placed atoms (and the
// map peaks), and the picture's discs must sit where numpy projects them.
TEST(ViewerRoad, SdirectDrawsTheModelItPlaces) {
  if (!display_named()) {
    if (std::getenv("CI")) FAIL() << "no display: the GUI tests run under xvfb-run";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  const fs::path fixtures = fs::path(PULX_SOURCE_DIR) / "dspace/search/tests/fixtures";
  std::vector<sdtest::Site> part;
  {
    std::ifstream in(fixtures / "zmatrix_biphenyl.txt");
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string key;
      sdtest::Site a;
      if (!(w >> key) || key != "atom") continue;
      w >> a.label >> a.x[0] >> a.x[1] >> a.x[2];
      for (const char* l : {"Cl1", "C1", "C2", "C3", "C6"})
        if (a.label == l) part.push_back(a);
    }
  }
  ASSERT_EQ(part.size(), 5u);
  const sdtest::Cell cell(9.2, 7.6, 25.6, 90, 97, 90);
  const std::array<double, 3> shift = {0.2, 0.1, 0.3};
  std::vector<sdtest::Site> model = sdtest::turned_and_placed(part, cell, 5, 40.0, &shift);
  for (sdtest::Site& a : model) a.label = sdtest::element_of(a.label);
  const std::string start = "%job bp\n%structure bp\n%data\ncell 9.2 7.6 25.6 90 97 90\nspac p 21/c\ncont c 48 cl 4\n"
                            "wave 1.5406\nrang 5 70 0.02\njump\npatt " +
                            fs::canonical(fixtures / "zmatrix_biphenyl.dat").string() +
                            "\n%extraction\n%sdirect\nfrag bp.frg\nmodlf bp.mod\nauto -2\n%end\n";
  auto options = [&] {
    RunOptions o;
    o.files["bp.frg"] = sdtest::atom_lines(part, true);
    o.files["bp.mod"] = sdtest::atom_lines(model, false);
    o.timeout_seconds = 200;
    return o;
  };
  // Without a display: the listing to compare with.
  const auto b0 = std::chrono::steady_clock::now();
  const JobRun batch = testkit::run_job(start, options());
  const double batch_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();
  ASSERT_EQ(batch.exit_status, 0) << batch.listing_text();

  RunOptions o = options();
  o.keep_display = true;
  o.config_files["Pulvixanfonts.bu"] = "Monospace 10\nSans 10\n*\n";
  o.gui_script =
      "timeout 150\n"
      "continue-until userwait\n"
      "snapshot mainwindow areagrafica end.png\n"
      "click mainwindow \"Shelx (*.res)\"\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const auto t0 = std::chrono::steady_clock::now();
  const JobRun r = testkit::run_job(start, o);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console << r.listing_text();
  for (const auto& l : r.console_lines) EXPECT_EQ(l.find("The Display cannot be accessed !!!"), std::string::npos) << l;
  ASSERT_TRUE(fs::exists(r.folder / "end.png")) << r.console;
  if (const char* dir = std::getenv("PULX_SCREENSHOT_DIR"))
    fs::copy_file(r.folder / "end.png", fs::path(dir) / "ViewerRoad.sdirect-end.png", fs::copy_options::overwrite_existing);
  std::cout << "sdirect with the display: " << seconds << " s, in batch " << batch_seconds << " s\n";

  // The listing is the batch run's, less the lines that vary between runs.
  // (each run's temporary folder written alike).
  auto steady = [](const JobRun& run) {
    const std::string base = run.folder.parent_path().string();
    std::vector<std::string> out;
    for (std::string l : run.listing) {
      if (testkit::varies_between_runs(l)) continue;
      for (std::size_t at = l.find(base); at != std::string::npos; at = l.find(base)) l.replace(at, base.size(), "<run>");
      out.push_back(l);
    }
    return out;
  };
  const std::vector<std::string> shown = steady(r), listed = steady(batch);
  EXPECT_EQ(shown.size(), listed.size());
  for (std::size_t i = 0; i < std::min(shown.size(), listed.size()); ++i)
    EXPECT_EQ(shown[i], listed[i]) << "listing line " << i + 1;

  // The exported model is the placed one: the listing's final positions.
  ASSERT_TRUE(fs::exists(r.folder / "bp.res")) << r.console;
  const auto placed = sdtest::listed_positions(batch, " X MINIME ASSOLUTE");
  ASSERT_EQ(placed.size(), part.size()) << batch.listing_text();
  std::vector<std::array<double, 3>> exported;
  {
    std::ifstream in(r.folder / "bp.res");
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string label, sfac;
      std::array<double, 3> x{};
      if (!(w >> label >> sfac >> x[0] >> x[1] >> x[2])) continue;
      // Atom lines: a label with its number, the species' SFAC number.
      if (label.find_first_of("0123456789") != std::string::npos &&
          sfac.find_first_not_of("0123456789") == std::string::npos)
        exported.push_back(x);
    }
  }
  ASSERT_EQ(exported.size(), placed.size()) << r.file_text("bp.res");
  for (std::size_t i = 0; i < placed.size(); ++i)
    EXPECT_LT(cell.lattice_distance(exported[i], placed[i].x), 0.01) << "atom " << i + 1;

  // The view the export committed with the model, and the radii.
  int n = 0;
  ASSERT_NO_FATAL_FAILURE(read_back_model(r.folder, "bp.bin", n));
  const auto& v = modelhead.view;
  ASSERT_LT(std::fabs(v[0]), 100.0f) << "the stored model carries no view";
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r.folder / "end.png").c_str(), &error);
  ASSERT_NE(shot, nullptr) << (error ? error->message : "");
  {
    std::ofstream p(r.folder / "view.txt");
    p.precision(9);
    p << "view";
    for (float x : v) p << " " << x;
    p << "\nwindow " << gdk_pixbuf_get_width(shot) << " " << gdk_pixbuf_get_height(shot) << "\ncell 1\n";
    for (int s = 0; s < species.n_species; ++s) p << "radius " << species.symbol(s) << " " << species.species_radius[s] << "\n";
  }
  const std::string out = run_command("/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) +
                                      "/tools/oracles/viewer_pbso4_projection.py " + (r.folder / "bp.res").string() +
                                      " " + (r.folder / "view.txt").string());
  std::vector<OraclePoint> oracle;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    std::istringstream w(l);
    OraclePoint q;
    if (w >> q.label >> q.element >> q.x >> q.y >> q.z) oracle.push_back(q);
  }
  ASSERT_EQ(oracle.size(), placed.size()) << out;
  const std::vector<Blob> blobs = eroded_blobs(shot, panel_rows(shot));
  g_object_unref(shot);
  double worst = 0.0;
  for (const OraclePoint& a : oracle) {
    double best = 1e9;
    for (const Blob& b : blobs) best = std::min(best, std::hypot(b.x - a.x, b.y - a.y));
    worst = std::max(worst, best);
    // The map peak drawn beside each placed atom merges with its disc
    // and pulls the blob's centre a few pixels off the atom's.
    EXPECT_LE(best, 4.0) << a.label << " at " << a.x << " " << a.y << ": nearest blob " << best << " pixels away";
  }
  // Nothing else is drawn: every blob is an atom's disc or its peak.
  double farthest = 0.0;
  for (const Blob& b : blobs) {
    double best = 1e9;
    for (const OraclePoint& a : oracle) best = std::min(best, std::hypot(b.x - a.x, b.y - a.y));
    farthest = std::max(farthest, best);
    EXPECT_LE(best, 8.0) << "a blob at " << b.x << " " << b.y << " (" << b.pixels << " pixels) is no atom";
  }
  std::cout << "sdirect picture: " << oracle.size() << " atoms, " << blobs.size() << " blobs; every atom within "
            << worst << " pixels of a blob, every blob within " << farthest << " pixels of an atom\n";
}

}  // namespace
}  // namespace pulx
