// End to end: the built program runs the example job with a display,
// driven by a test script, and the same job without a display runs as a
// batch job does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/testkit/job_run.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/gfx_server.h"
#include "gui/testkit/gui_test.h"
#include "pattern/window/tests/plot_oracle.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::RunOptions;

std::string example_job_with_window() {
  std::string job = testkit::read_text(std::string(PULX_SOURCE_DIR) + "/examples/example.pvx");
  const std::string line = "%nowindow\n";
  const std::size_t at = job.find(line);
  if (at != std::string::npos) job.erase(at, line.size());
  return job;
}

// The fonts back-up file of a user who has set the fonts: the
// configuration created at start has them, so no fonts warning appears.
constexpr const char* kFontsBackup = "Monospace 10\nSans 10\n*\n";

RunOptions example_options() {
  RunOptions o;
  o.job_name = "example.pvx";
  o.config_files["Pulvixanfonts.bu"] = kFontsBackup;
  o.files["quartz.dat"] = testkit::read_text(std::string(PULX_SOURCE_DIR) + "/examples/quartz.dat");
  return o;
}

bool display_named() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

unsigned pixel(GdkPixbuf* pb, int x, int y) {
  const guchar* p = gdk_pixbuf_read_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return (static_cast<unsigned>(p[0]) << 16) | (static_cast<unsigned>(p[1]) << 8) | p[2];
}

TEST(GuiJobs, ExampleJobWithTheMainWindow) {
  if (!display_named()) {
    if (std::getenv("CI")) FAIL() << "no display: the GUI tests run under xvfb-run";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  RunOptions o = example_options();
  o.keep_display = true;
  o.timeout_seconds = 120;
  // The normalisation asks whether to use the pseudo-translation it found:
  // No, so that the job keeps its eight commands (a run without a display
  // takes it, and reruns the extraction).
  // The stages wait at their continue steps: the script goes on at each
  // until the question, and again until the wait after the job.
  o.gui_script =
      "timeout 100\n"
      // The job stopped at the %data stage's wait, for a look.
      "sleep 2500\n"
      "snapshot mainwindow mainwindow datawait.png\n"
      "continue-until \"Pseudotra. effects are present\"\n"
      "answer \"Pseudotra. effects are present\" 2\n"
      "continue-until userwait\n"
      "snapshot mainwindow areagrafica end.png\n"
      "snapshot mainwindow mainwindow window.png\n"
      "record mainwindow title > rec.txt\n"
      "record mainwindow statusbar > status.txt\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const JobRun r = testkit::run_job(example_job_with_window(), o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends ok      ");
  EXPECT_GE(r.find_listing(" Pulvixan  : Menu routine"), 0);
  EXPECT_GE(r.find_listing("Final R value using"), 0);
  // The %data stage waited at least once, and the script went on there.
  EXPECT_NE(r.console.find("clicked continue"), std::string::npos) << r.console;
  // With graphics %menu reads no directive: the export comes from the
  // interface, not from "shel".
  EXPECT_FALSE(r.wrote("quartz.res"));
  for (const auto& l : r.console_lines) {
    EXPECT_EQ(l.find("The Display cannot be accessed !!!"), std::string::npos) << l;
    EXPECT_EQ(l.find(" Pulvixan will go on without graphics."), std::string::npos) << l;
    EXPECT_EQ(l.find("CRITICAL"), std::string::npos) << l;
    EXPECT_EQ(l.find("WARNING"), std::string::npos) << l;
  }
  EXPECT_EQ(r.file_text("rec.txt"), "title=Example: quartz from its powder pattern to its structure, in batch\n");
  if (const char* dir = std::getenv("PULX_SCREENSHOT_DIR")) {
    std::filesystem::copy_file(r.folder / "end.png", std::filesystem::path(dir) / "GuiJobs.example-end.png",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(r.folder / "window.png", std::filesystem::path(dir) / "GuiJobs.example-window.png",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(r.folder / "datawait.png", std::filesystem::path(dir) / "GuiJobs.example-datawait.png",
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The job's end leaves the model %menu showed as it is: the final
  // message goes to the status line, and no row of the job-step panel
  // (its grey band, frame, text or marker) is drawn over the model.
  const std::string status = r.file_text("status.txt");
  EXPECT_NE(status.find("Pulvixan ends ok"), std::string::npos) << status;
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r.folder / "end.png").c_str(), &error);
  ASSERT_NE(shot, nullptr) << (error ? error->message : "");
  const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
  const unsigned grey = 0xc0c0c0, white = 0xffffff;
  int panel_grey = 0, picture = 0, grey_rows = 0;
  for (int y = 0; y < h; ++y) {
    int in_row = 0;
    for (int x = 0; x < w; ++x) {
      const unsigned c = pixel(shot, x, y);
      in_row += c == grey;
      picture += c != white;
    }
    panel_grey += in_row;
    grey_rows += 2 * in_row > w / 2;
  }
  EXPECT_EQ(grey_rows, 0) << "a row of the job-step panel lies over the model";
  EXPECT_LT(panel_grey, w) << "the panel's grey over the model";
  EXPECT_GT(picture, 500) << "the model is not shown";
  // No command marker (indica.xpm) anywhere on the picture.
  GdkPixbuf* marker = gdk_pixbuf_new_from_file((std::string(PULX_SOURCE_DIR) + "/pixmaps/indica.xpm").c_str(), nullptr);
  ASSERT_NE(marker, nullptr);
  const int mw = gdk_pixbuf_get_width(marker), mh = gdk_pixbuf_get_height(marker);
  int found = 0;
  for (int top = 0; top + mh <= h; ++top)
    for (int left = 0; left + mw <= w; ++left) {
      bool same = true;
      int opaque = 0;
      for (int y = 0; y < mh && same; ++y)
        for (int x = 0; x < mw && same; ++x) {
          const guchar* p = gdk_pixbuf_read_pixels(marker) + y * gdk_pixbuf_get_rowstride(marker) +
                            x * gdk_pixbuf_get_n_channels(marker);
          if (gdk_pixbuf_get_has_alpha(marker) && p[3] == 0) continue;
          ++opaque;
          same = pixel(shot, left + x, top + y) == ((static_cast<unsigned>(p[0]) << 16) | (p[1] << 8) | p[2]);
        }
      found += same && opaque > 20;
    }
  EXPECT_EQ(found, 0) << "the command marker is drawn over the model";
  g_object_unref(marker);
  g_object_unref(shot);
}

// The %data stage's wait on the measured PbSO4 X-ray pattern (skipped
// without ../shared/data/real): at the wait the drawing area holds every
// vertex of the observed curve where the plot oracle puts it from the
// data file alone (for the picture's size), within 1 pixel of a pixel of
// the observed curve's colour (palette slot 13, "Plot Observed").
class GuiJobsMeasured : public testkit::GuiTest {};

TEST_F(GuiJobsMeasured, ThePatternAtTheDataWaitIsWhereItsCountsPutIt) {
  const std::filesystem::path data = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "measured data not present: " << data;
  RunOptions o;
  o.job_name = "pbso4.pvx";
  o.config_files["Pulvixanfonts.bu"] = kFontsBackup;
  o.keep_display = true;
  o.timeout_seconds = 280;
  o.gui_script =
      "timeout 150\n"
      "wait mainwindow continue\n"
      "wait mainwindow Range\n"  // the wait's menu state applied
      "sleep 300\n"              // and its picture drawn
      "snapshot mainwindow areagrafica data.png\n"
      "click mainwindow continue\n"
      "continue-until userwait\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const std::string job = "%job pbso4 with the display\n%structure pbso4\n%data\ncell 8.482 5.398 6.959 90 90 90\n"
                          "spac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\npeak\npatt " +
                          std::filesystem::canonical(data).string() + "\n%end\n";
  const JobRun r = testkit::run_job(job, o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends ok      ");
  if (const char* dir = std::getenv("PULX_SCREENSHOT_DIR"); dir && r.wrote("data.png"))
    std::filesystem::copy_file(r.folder / "data.png", std::filesystem::path(dir) / "GuiJobs.pbso4-datawait.png",
                               std::filesystem::copy_options::overwrite_existing);
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((r.folder / "data.png").c_str(), &error);
  ASSERT_NE(shot, nullptr) << (error ? error->message : "");
  const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
  const test::OraclePlot op = test::oracle_plot(data.string(), w, h);
  ASSERT_EQ(op.column.size(), 6001u) << "oracle output";
  const unsigned observed = entry_rgb(viewopt.object_colours[13]);
  auto near = [&](int x, int y) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        const int px = x + dx, py = y + dy;
        if (px >= 0 && py >= 0 && px < w && py < h && pixbuf_pixel(shot, px, py) == observed) return true;
      }
    return false;
  };
  int missing = 0;
  for (std::size_t i = 0; i < op.column.size(); ++i) missing += !near(op.column[i], op.row[i]);
  EXPECT_EQ(missing, 0) << "vertices of the observed curve without its colour within 1 pixel (" << w << " x " << h << ")";
  g_object_unref(shot);
}

// Line breaks and repeated blanks set aside.
std::string one_line(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(GuiJobs, AFailedJobShowsItsErrorsInBoxesAndEndsInError) {
  if (!display_named()) {
    if (std::getenv("CI")) FAIL() << "no display: the GUI tests run under xvfb-run";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  const std::string job =
      "%job failing job\n%structure failing\n%data\ncell 4.9 4.9 5.4 90 90 120\nspac p 32 2 1\n"
      "cont si 3 o 6\nwave 1.5406\npatt missing.dat\n%extraction\n%end\n";
  // Without a display: the listing's boxes.
  RunOptions batch;
  batch.config_files["Pulvixanfonts.bu"] = kFontsBackup;
  const JobRun b = testkit::run_job(job, batch);
  EXPECT_EQ(b.exit_status, 1) << b.console;
  const std::vector<std::string> boxes = b.messages();
  ASSERT_FALSE(boxes.empty()) << b.listing_text();
  std::string script;
  for (const auto& m : boxes) {
    ASSERT_EQ(m.rfind("ERROR ", 0), 0u) << m;
    script += "record \"ERROR\" label > rec.txt\nanswer \"ERROR\" 1\n";
  }
  script += "wait userwait\nclick mainwindow Exit\nanswer \"Pulvixan Exit\" 1\n";

  // With the display: each box shown, read and answered by the script.
  RunOptions o;
  o.config_files["Pulvixanfonts.bu"] = kFontsBackup;
  o.keep_display = true;
  o.timeout_seconds = 120;
  o.gui_script = script;
  const JobRun r = testkit::run_job(job, o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 1) << r.console;
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error");
  EXPECT_TRUE(r.console_has(" Bye")) << r.console;

  // The recorded labels are the listing's boxes less their titles.
  const std::string rec = r.file_text("rec.txt");
  std::vector<std::string> shown;
  for (std::size_t p = 0; (p = rec.find("label=", p)) != std::string::npos;) {
    const std::size_t next = rec.find("\nlabel=", p);
    shown.push_back(one_line(rec.substr(p + 6, next == std::string::npos ? std::string::npos : next - p - 6)));
    p = next == std::string::npos ? rec.size() : next + 1;
  }
  std::vector<std::string> want;
  for (const auto& m : boxes) want.push_back(one_line(m.substr(std::string("ERROR ").size())));
  EXPECT_EQ(shown, want) << rec;
  EXPECT_EQ(r.messages(), boxes);

  // The listing is the batch run's, less the lines that vary between runs.
  // (each run's temporary folder named alike).
  auto steady = [](const JobRun& run) {
    const std::string base = run.folder.parent_path().string();
    std::vector<std::string> out;
    for (std::string l : run.listing) {
      if (testkit::varies_between_runs(l)) continue;
      for (std::size_t p; (p = l.find(base)) != std::string::npos;) l.replace(p, base.size(), "<run>");
      out.push_back(l);
    }
    return out;
  };
  EXPECT_EQ(steady(r), steady(b));
}

TEST(GuiJobs, AfterTheJobTheToolbarsExitEndsTheWait) {
  if (!display_named()) {
    if (std::getenv("CI")) FAIL() << "no display: the GUI tests run under xvfb-run";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  // The job's start leaves the menus and the main toolbar insensitive; in
  // the wait after it they are back, so the script's click on the toolbar's
  // Exit (which waits until the button can be clicked) ends the run.
  const std::string job =
      "%job failing job\n%structure failing\n%data\ncell 4.9 4.9 5.4 90 90 120\nspac p 32 2 1\n"
      "cont si 3 o 6\nwave 1.5406\npatt missing.dat\n%extraction\n%end\n";
  RunOptions batch;
  batch.config_files["Pulvixanfonts.bu"] = kFontsBackup;
  const JobRun b = testkit::run_job(job, batch);
  std::string script;
  for (std::size_t k = 0; k < b.messages().size(); ++k) script += "answer \"ERROR\" 1\n";
  RunOptions o;
  o.config_files["Pulvixanfonts.bu"] = kFontsBackup;
  o.keep_display = true;
  o.timeout_seconds = 60;
  o.gui_script = script + "wait userwait\nsnapshot mainwindow mainwindow wait.png\nclick mainwindow Exit\n"
                                "answer \"Pulvixan Exit\" 1\n";
  const JobRun r = testkit::run_job(job, o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 1) << r.console;
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error");
  if (const char* dir = std::getenv("PULX_SCREENSHOT_DIR"))
    if (r.wrote("wait.png"))
      std::filesystem::copy_file(r.folder / "wait.png", std::filesystem::path(dir) / "GuiJobs.wait-window.png",
                                 std::filesystem::copy_options::overwrite_existing);
}

TEST(GuiJobs, WithoutADisplayTheJobRunsAsToday) {
  RunOptions o = example_options();
  const JobRun r = testkit::run_job(example_job_with_window(), o);
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends ok      ");
  const std::vector<std::string> want = {"",
                                         "*******************************************",
                                         "*    The Display cannot be accessed !!!   *",
                                         "*                                         *",
                                         "*  Program will go on without graphics    *",
                                         "*******************************************",
                                         "",
                                         "    Pulvixan ends ok      ",
                                         " Thanks for using Pulvixan",
                                         " Bye"};
  EXPECT_EQ(r.console_lines, want) << r.console;
  // Without graphics %menu reads its directive and writes the export.
  EXPECT_TRUE(r.wrote("quartz.res"));
}

}  // namespace
}  // namespace pulx
