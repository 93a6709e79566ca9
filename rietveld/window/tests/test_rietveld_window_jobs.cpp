// End to end: the measured PbSO4 road in batch (job 1), then %rietveld
// with the display in the same folder (job 2), driven by a test script
// through the Rietveld window: the automatic profile strategy, one user
// cycle of a, Cancel and save; then a batch %rietveld starting from the
// saved parameters (job 3).  Skips without ../shared/data/real.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/colour_table.h"
#include "core/testkit/job_run.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;

// Only the first job carries these data lines; the later jobs open `pbso4` by name from the same
// folder. The a edge given here is 8.482, which the refinement then moves.
const char* const kRoad =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";

// A DISPLAY that is set but empty counts as no display.
bool display_named() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// "K=text" lines of a record file.
std::map<std::string, std::string> record(const fs::path& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(testkit::read_text(file));
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' splits the line, so a value may contain '=' itself. Lines without one are
    // dropped, and a repeated key keeps its last value.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Throws when the text does not begin with a number, so an empty field fails the test instead of
// reading as 0.
double number(const std::string& text) { return std::stod(text); }

// The "New" column of the last parameter line of `name` before listing
// line `before` ("              a        8.48045     0.00002     8.48047 ...").
double last_new_value(const JobRun& r, const std::string& name, int before) {
  // Stays -1 when no line matches, a value no cell edge can have.
  double v = -1;
  for (int k = 0; k < before && k < int(r.listing.size()); ++k) {
    std::istringstream in(r.listing[std::size_t(k)]);
    std::string n;
    double old = 0, shift = 0, now = 0;
    // The first word must equal `name` exactly and three numbers must follow, which rules out
    // headings. In the sample line above, 8.48045 and 0.00002 are read past and 8.48047 is kept; a
    // later match overwrites it.
    if (in >> n && n == name && in >> old >> shift >> now) v = now;
  }
  return v;
}
// Counterpart of last_new_value: it returns at the first match and takes the first number, so it
// gives the value before any listed shift, or -1 when the name is not listed.
double first_old_value(const JobRun& r, const std::string& name) {
  for (const std::string& l : r.listing) {
    std::istringstream in(l);
    std::string n;
    double old = 0;
    if (in >> n && n == name && in >> old) return old;
  }
  return -1;
}
// The edges of the last "   Cell : " line.
double final_a(const JobRun& r) {
  double a = -1;
  // rfind at position 0 tests only the start of the line. The prefix is ten characters long, hence
  // substr(10), and stod stops after the first number, so just the a edge is read. The last such
  // line wins.
  for (const std::string& l : r.listing)
    if (l.rfind("   Cell : ", 0) == 0) a = std::stod(l.substr(10));
  return a;
}
// Counts lines, not occurrences: each comparison adds 0 or 1. `from` is included and must not be
// negative, as it becomes an unsigned index.
int count_containing(const JobRun& r, const std::string& part, int from) {
  int n = 0;
  for (int k = from; k < int(r.listing.size()); ++k) n += r.listing[std::size_t(k)].find(part) != std::string::npos;
  return n;
}

// The measured road in batch into `folder`: the store with the %fourier model.
JobRun run_road(const fs::path& folder, const fs::path& pattern) {
  RunOptions o;
  // The caller owns the folder, and its contents must outlive this run because the following jobs
  // read the structure from it.
  o.run_folder = folder;
  o.job_name = "road.pvx";
  return testkit::run_job(testkit::pattern_job_start("pbso4", kRoad, pattern) +
                              "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%menu\nshel\n%end\n",
                          o);
}

RunOptions display_options(const fs::path& folder, const std::string& script) {
  RunOptions o;
  o.run_folder = folder;
  o.job_name = "riet.pvx";
  o.keep_display = true;
  o.timeout_seconds = 280;
  o.config_files["Pulvixanfonts.bu"] = "Monospace 10\nSans 10\n*\n";
  o.gui_script = script;
  return o;
}

// Has no %nowindow, unlike the batch job at the end of the first test, so this %rietveld opens the
// window when a display is there.
const char* const kRietveldJob = "%job Rietveld\n%structure pbso4\n%rietveld\n%end\n";

// Pixels of a PNG in a colour (0xRRGGBB).
int pixels_of(const fs::path& png, const Rgb8& rgb) {
  GError* e = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &e);
  // An unreadable image gives -1, distinct from 0 for a readable one without the colour; both fail
  // the pixel checks below.
  if (!pb) {
    if (e) g_error_free(e);
    return -1;
  }
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), n = gdk_pixbuf_get_n_channels(pb);
  // Rows may be padded at the end, so a row starts at y * stride and not at y * w * n.
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  int count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * n;
      // All three channels must match exactly, so pixels blended at smoothed edges are not
      // counted. An alpha channel is stepped over through n and not compared.
      count += p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
    }
  g_object_unref(pb);
  return count;
}

// Owns one temporary directory for the length of a test, also when an ASSERT returns early.
// Setting PULX_KEEP_TEST_DIRS, even to an empty value, leaves it on disk for inspection. A copy of
// the object would remove the same directory, so keep one per test.
struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp replaces the six X's in place, so the template must be a writable string ending in
    // them.
    std::string t = (fs::temp_directory_path() / "pulx-rietwin-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Folder() {
    if (!std::getenv("PULX_KEEP_TEST_DIRS")) {
      // With the error_code overload a failed removal is ignored; an exception leaving a
      // destructor would end the whole test program.
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  }
};

// The three jobs form a chain through one folder: each starts from what the one before stored
// there, so their order cannot change.
TEST(RietveldWindowJobs, TheWindowShowsTheRefinedValuesAndGoRunsACycle) {
  if (!display_named()) {
    // Under CI a missing display is a failure, since a skip would let the run pass without any
    // window test.
    if (std::getenv("CI")) FAIL() << "no display: the GUI tests run under xvfb-run";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  Folder folder;
  const JobRun road = run_road(folder.path, pattern);
  ASSERT_EQ(road.exit_status, 0) << road.listing_text();

  // Job 2: the window.
  const JobRun riet = testkit::run_job(
      kRietveldJob,
      display_options(folder.path,
                      "timeout 200\n"
                      "wait rietveld_window\n"
                      "record rietveld_window a: b: c: entryprof7 Zero label_info string_space > start.txt\n"
                      // Every cycle listed: the print switch through "Print Options".
                      "click rietveld_window print_options.xpm\n"
                      "set \"Print Options\" \"Print all parameters\" 1\n"
                      "click \"Print Options\" button1\n"
                      "set rietveld_window \"Refinement of profile\" 1\n"
                      "click rietveld_window rietveld_go\n"
                      "answer \"Rietveld Refinement\" 1\n"
                      "wait rietveld_window\n"
                      "record rietveld_window a: b: c: entryprof7 Zero > auto.txt\n"
                      "set rietveld_window \"Refinement of profile\" 0\n"
                      "set rietveld_window ncycles 1\n"
                      "set rietveld_window checkcell0 1\n"
                      "click rietveld_window rietveld_go\n"
                      "answer \"Rietveld Refinement\" 2\n"
                      "wait rietveld_window\n"
                      "record rietveld_window a: b: c: entryprof7 Zero > user.txt\n"
                      "snapshot mainwindow areagrafica riet.png\n"
                      "click rietveld_window rietveld_cancel\n"
                      "answer \"WARNING\" 1\n"
                      "click mainwindow Exit\n"
                      "answer \"Pulvixan Exit\" 1\n"));
  // These are the first checks on the window job because a run cut off by the limit leaves
  // incomplete records. The two EXPECTs after it let the later comparisons still report.
  ASSERT_FALSE(riet.timed_out) << riet.console;
  EXPECT_EQ(riet.exit_status, 0) << riet.console << riet.listing_text();
  EXPECT_EQ(riet.last_listing_line().rfind("  Pulvixan ends ok", 0), 0u) << riet.last_listing_line();
  const auto start = record(folder.path / "start.txt");
  const auto autos = record(folder.path / "auto.txt");
  const auto user = record(folder.path / "user.txt");
  // The three counts come before the at("a:") calls, which would throw on a missing key.
  ASSERT_EQ(start.count("a:"), 1u) << riet.console;
  ASSERT_EQ(autos.count("a:"), 1u) << riet.console;
  ASSERT_EQ(user.count("a:"), 1u) << riet.console;
  EXPECT_EQ(start.at("string_space"), "Space Group: p n m a");
  // The model's atoms: those of the final report.
  const int atoms_at = riet.find_listing("   Atoms :");
  ASSERT_GE(atoms_at, 0);
  int atoms = 0;
  // Atom lines begin two lines below the heading and end at the first line without ") ".
  for (int k = atoms_at + 2; k < int(riet.listing.size()) && riet.listing[std::size_t(k)].find(") ") != std::string::npos; ++k)
    ++atoms;
  EXPECT_EQ(start.at("label_info"), " " + std::to_string(atoms) + " atoms in current model ");
  // The listing.
  EXPECT_TRUE(riet.listing_has("      STARTING VALUES "));
  // Splits the listing in two: lines before `done` belong to the strategy, lines from it on to the
  // user cycle.
  const int done = riet.find_listing("Automatic Refinement completed.");
  ASSERT_GE(done, 0);
  // Exactly one, because the script sets ncycles to 1 before the second Go.
  EXPECT_EQ(count_containing(riet, "  Cycle #", done), 1) << "one user cycle after the strategy";
  EXPECT_GE(count_containing(riet, "(Conventional)", done), 1);
  EXPECT_TRUE(riet.listing_has(std::string(20, ' ') + "FINAL RIETVELD PARAMETERS"));
  // The window shows the refined values.
  const double a0 = number(start.at("a:")), a1 = number(autos.at("a:")), a2 = number(user.at("a:"));
  EXPECT_NE(a1, a0);
  // Bounded by `done`, as the user cycle lists a new a as well and would otherwise be the last
  // match.
  const double listed = last_new_value(riet, "a", done);
  // The listing has five decimals, so the tolerance is half a unit of the last one: a window value
  // of 8.480466 is listed as 8.48047, a difference of 0.000004, and passes.
  EXPECT_NEAR(a1, listed, 0.000005) << "the a of the strategy's last cycle";
  EXPECT_NEAR(a2, final_a(riet), 0.000005) << "the final cell's a";
  std::printf("[ figures  ] a: start %.6f, after the strategy %.6f (listed %.5f), after the user cycle %.6f, final %.5f\n",
              a0, a1, listed, a2, final_a(riet));
  // The pattern in Rietveld mode: observed and calculated in their colours.
  const ColourTable& table = default_colour_table();
  const auto& objects = builtin_object_colours();
  // Two lookups: the object's entry gives a colour number, and the table turns that into RGB.
  // Changing the default colours therefore needs no change here.
  const int observed = pixels_of(folder.path / "riet.png", table[std::size_t(objects[13])]);
  const int computed = pixels_of(folder.path / "riet.png", table[std::size_t(objects[15])]);
  // A floor and not an exact count, so small changes of layout do not break the test.
  EXPECT_GT(observed, 500) << "Plot Observed";
  EXPECT_GT(computed, 500) << "Plot Computed";
  std::printf("[ figures  ] riet.png: %d observed, %d computed pixels\n", observed, computed);
  // Copied out here because the folder is removed at the end of the test; an older picture of the
  // same name is replaced.
  if (const char* dir = std::getenv("PULX_SCREENSHOT_DIR"))
    fs::copy_file(folder.path / "riet.png", fs::path(dir) / "RietveldWindowJobs-riet.png",
                  fs::copy_options::overwrite_existing);

  // Job 3: batch, from the saved parameters.
  RunOptions o3;
  o3.run_folder = folder.path;
  o3.job_name = "again.pvx";
  const JobRun again = testkit::run_job("%job Again\n%structure pbso4\n%nowindow\n%rietveld\n%end\n", o3);
  ASSERT_EQ(again.exit_status, 0) << again.listing_text();
  // Closes the chain: the first "Old" value of this run must equal the last cell edge listed by
  // the window job, which shows that the refined value was saved and read back.
  EXPECT_NEAR(first_old_value(again, "a"), final_a(riet), 0.000005) << "its starting a is job 2's final a";
}

// Stop during the automatic strategy ends it early; the window comes back
// with Stop insensitive.
TEST(RietveldWindowJobs, StopEndsTheStrategyEarly) {
  if (!display_named()) {
    if (std::getenv("CI")) FAIL() << "no display: the GUI tests run under xvfb-run";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  Folder folder;
  ASSERT_EQ(run_road(folder.path, pattern).exit_status, 0);
  // Both runs share `head` and `tail`, so the Stop click between them is their only difference in
  // script. `head` ends with Go and `tail` begins by answering the dialog that closes the
  // refinement, which puts Stop inside the strategy.
  const std::string head =
      "timeout 200\n"
      "wait rietveld_window\n"
      "click rietveld_window print_options.xpm\n"
      "set \"Print Options\" \"Print all parameters\" 1\n"
      "click \"Print Options\" button1\n"
      "set rietveld_window \"Refinement of profile\" 1\n"
      "click rietveld_window rietveld_go\n";
  const std::string tail =
      "answer \"Rietveld Refinement\" 1\n"
      "wait rietveld_window\n"
      "click rietveld_window rietveld_cancel\n"
      "answer \"WARNING\" 2\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const JobRun whole = testkit::run_job(kRietveldJob, display_options(folder.path, head + tail));
  ASSERT_EQ(whole.exit_status, 0) << whole.console;
  const JobRun stopped =
      testkit::run_job(kRietveldJob, display_options(folder.path, head + "click mainwindow toolbar_Rietveld/Stop\n" + tail));
  ASSERT_EQ(stopped.exit_status, 0) << stopped.console;
  const int full = count_containing(whole, "  Cycle #", 0), early = count_containing(stopped, "  Cycle #", 0);
  // Fewer cycles than the full run shows that Stop took effect, and more than none that the
  // strategy had already begun. Comparing two runs avoids fixing a cycle number.
  EXPECT_LT(early, full);
  EXPECT_GT(early, 0);
  std::printf("[ figures  ] cycles: %d without Stop, %d with\n", full, early);
}

}  // namespace
}  // namespace pulx
