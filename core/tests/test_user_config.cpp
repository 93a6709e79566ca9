// The per-user configuration file without a display: its name, the
// reading of all 85 lines, the repair of a damaged file, and the rewrites.
#include "core/user_config.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

// An environment variable set for one test and put back afterwards.
class EnvVar {
 public:
  // The old value is copied into a string because a later setenv may invalidate the pointer from
  // getenv. Only the pointer to the name is kept, so the name must outlive the object; the fixture
  // passes literals.
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  void set(const char* v) {
    if (v)
      setenv(name_, v, 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was not set at all, which the destructor must tell apart from a
  // variable set to an empty text.
  std::optional<std::string> old_;
};

// One call of the message box hook, recorded so that a test can check what the user would have
// been told.
struct Box {
  std::string title, text;
  int kind;
};

// Gives each test its own folder, named through PULXCFGDIR, and resets the global state the
// configuration code works on. Message boxes land in boxes_ instead of on a screen.
class UserConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test name keep test programs running side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("pulx_cfg_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Without DISPLAY the file is plain Pulvixan.cfg, the only name cfg() knows. A test that sets
    // a display must look for its file itself.
    display_.set(nullptr);
    cfgdir_.set(dir_.c_str());
    reset_cfgstate();
    reset_foldernames();
    reset_view_blocks();
    recentprojects = RecentProjects{};
    config_hooks() = ConfigHooks{};
    config_hooks().message_box = [this](std::string_view t, std::string_view x, int k) {
      boxes_.push_back({std::string(t), std::string(x), k});
      return 1;
    };
    // Reading /dev/null meets the end of input at once, so a "Press <Enter>" prompt cannot hold up
    // the tests.
    null_input_ = std::fopen("/dev/null", "r");
    console_input() = null_input_;
  }
  void TearDown() override {
    // The global pointer goes back to stdin before the stream is closed, so it never refers to a
    // closed file. The hooks are dropped too, because the one from SetUp holds this fixture.
    console_input() = stdin;
    if (null_input_) std::fclose(null_input_);
    config_hooks() = ConfigHooks{};
    std::error_code ec;
    // A test may have left the folder read-only, and its files could then not be deleted. The
    // error_code forms keep a failed clean-up from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  std::string cfg() const { return (dir_ / "Pulvixan.cfg").string(); }
  // Element k is line k of the file counted from 0, the numbering write_config_line uses as well.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(cfg());
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
  }
  void write(const std::vector<std::string>& ls) const {
    std::ofstream out(cfg());
    for (const auto& l : ls) out << l << '\n';
  }
  // A complete file as a new start creates it.
  std::vector<std::string> fresh_file() {
    // EXPECT rather than ASSERT, since an ASSERT can only stand in a function that returns void.
    EXPECT_EQ(init_config("/opt/pulvixan/pulvixan"), 0);
    auto ls = lines();
    EXPECT_EQ(ls.size(), 85u);
    return ls;
  }
  // Request 1000 and request 1 on the file as it is, the console captured.
  std::string read_as_request_one() {
    // The reset makes sure that what a test then finds in cfgstate came from the file.
    // reset_view_blocks is not called here, so a test can prepare viewopt beforehand. The capture
    // starts after init_config, so the returned text is that of read_config_file alone.
    reset_cfgstate();
    reset_foldernames();
    EXPECT_EQ(init_config("/opt/pulvixan/pulvixan"), 0);
    testing::internal::CaptureStdout();
    read_config_file();
    return testing::internal::GetCapturedStdout();
  }

  fs::path dir_;
  EnvVar display_{"DISPLAY"};
  EnvVar cfgdir_{"PULXCFGDIR"};
  std::vector<Box> boxes_;
  std::FILE* null_input_ = nullptr;
};

TEST_F(UserConfig, FileNameFromTheDisplay) {
  struct Case {
    const char* display;
    const char* name;
  } cases[] = {
      {nullptr, "Pulvixan.cfg"},        {":99", "Pulvixan.cfg@Local"},     {"unix:0", "Pulvixan.cfg@Local"},
      {"host:0.0", "Pulvixan.cfg@host"}, {"host", "Pulvixan.cfg@host"},
      // A "/" in the display's name would move the file elsewhere.
      {"a/b:0", "Pulvixan.cfg@a_b"},     {"../../x:0", "Pulvixan.cfg@.._.._x"},
  };
  for (const auto& c : cases) {
    display_.set(c.display);
    // Clears the path left by the case before, so each name is worked out afresh from the display.
    reset_foldernames();
    ASSERT_EQ(init_config("/opt/pulvixan/pulvixan"), 0) << (c.display ? c.display : "unset");
    EXPECT_EQ(foldernames.config_file_path, (dir_ / c.name).string()) << (c.display ? c.display : "unset");
    EXPECT_TRUE(fs::exists(dir_ / c.name)) << "created where it is named";
  }
  // The data folder lies beside the program: the last part of its path is replaced by pulxdir.
  EXPECT_EQ(foldernames.data_folder, "/opt/pulvixan/pulxdir");
}

TEST_F(UserConfig, AFreshFileHoldsEveryDefault) {
  auto ls = fresh_file();
  EXPECT_EQ(ls[0], "Pulvixan 2.1");
  EXPECT_EQ(ls[1], dir_.string());
  EXPECT_EQ(ls[2], "netscape");
  EXPECT_EQ(ls[6], "*");
  EXPECT_EQ(ls[7], "*");
  EXPECT_EQ(ls[8], "*");
  EXPECT_EQ(ls[9], "    3  730  637    1    1    1    0");
  EXPECT_EQ(ls[10], "    1  0  3  0");
  EXPECT_EQ(ls[11], "#1");
  EXPECT_EQ(ls[15], "#5");
  EXPECT_EQ(ls[16], "2 2");
  EXPECT_EQ(ls[17], " 4 13 19 9 11 13 14 2 3 3 4 8 7 13 4 9 14 0 4 14 9 6 12 13 14");
  EXPECT_EQ(ls[18], "0 0 0");
  EXPECT_EQ(ls[84], "255 255 255");  // scheme 3, colour 15
  // Request 1000 only creates it: the state keeps its defaults and the
  // fonts back-up file is there.
  EXPECT_TRUE(fs::exists(dir_ / "Pulvixanfonts.bu"));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UserConfig, WritingALineKeepsEightyFiveLines) {
  std::vector<std::string> ten;
  for (int k = 0; k < 10; ++k) ten.push_back("old " + std::to_string(k));
  init_config("/opt/pulvixan/pulvixan");
  write(ten);
  ASSERT_TRUE(write_config_line(20, "t"));
  auto ls = lines();
  ASSERT_EQ(ls.size(), 85u);
  for (int k = 0; k < 85; ++k) {
    const std::string want = k < 10 ? "old " + std::to_string(k) : k == 20 ? "t" : " ";
    EXPECT_EQ(ls[static_cast<std::size_t>(k)], want) << "line " << k;
  }
  EXPECT_FALSE(fs::exists(dir_ / "tmp.out")) << "the temporary file is gone";
}

TEST_F(UserConfig, LineNineIsCheckedWhenRead) {
  auto ls = fresh_file();
  // Style 0 lies outside 1 to 9 and gives way to the viewer's default; the width 800 is good and
  // stays; the height 0 is raised to 1.
  ls[9] = "0 800 0 1 1 1 0";
  write(ls);
  viewopt.default_plot_style = 4;
  read_as_request_one();
  EXPECT_EQ(cfgstate.plot_style, 4) << "the viewer's default plot style";
  EXPECT_EQ(cfgstate.window_width, 800);
  EXPECT_EQ(cfgstate.window_height, 1);
  // A style within 1..9 is kept, and the switches and the labels word read.
  ls[9] = "9 640 480 0 0 0 1";
  write(ls);
  read_as_request_one();
  EXPECT_EQ(cfgstate.plot_style, 9);
  EXPECT_EQ(cfgstate.window_height, 480);
  EXPECT_EQ(cfgstate.beep, 0);
  EXPECT_EQ(cfgstate.background, 0);
  EXPECT_EQ(viewopt.labels, 1);
  EXPECT_EQ(viewopt.beep, 0);
}

TEST_F(UserConfig, AWholeFileIsReadWithoutARepair) {
  auto ls = fresh_file();
  ls[2] = "firefox";
  ls[4] = "/data/quartz";
  ls[5] = "quartz.out";
  ls[6] = "DejaVu Sans 11";
  ls[7] = "DejaVu Sans Mono 9";
  ls[10] = "2 3 4 1";
  ls[16] = "1 3";
  ls[18] = "10 20 30";
  write(ls);
  const std::string console = read_as_request_one();
  EXPECT_EQ(console, "");
  EXPECT_EQ(cfgstate.browser_command, "firefox");
  EXPECT_EQ(cfgstate.project_name, "/data/quartz.pvx");
  EXPECT_EQ(cfgstate.bin_name, "/data/quartz.bin");
  EXPECT_EQ(cfgstate.working_name, "quartz.out");
  EXPECT_EQ(cfgstate.font_proportional_name, "DejaVu Sans 11");
  EXPECT_EQ(cfgstate.font_fixed_name, "DejaVu Sans Mono 9");
  EXPECT_EQ(cfgstate.pattern_display, (std::array<int, 4>{2, 3, 4, 1}));
  EXPECT_EQ(cfgstate.current_scheme, 1);
  EXPECT_EQ(cfgstate.previous_scheme, 3);
  EXPECT_EQ(viewopt.special_scheme, 1);
  EXPECT_EQ(cfgstate.schemes[0].base[0], (std::array<int, 3>{10, 20, 30}));
  EXPECT_EQ(viewopt.object_colours, cfgstate.schemes[1].object_colours);
  EXPECT_EQ(lines(), ls) << "nothing is rewritten";
}

TEST_F(UserConfig, AnEmptyBrowserLineIsRepairedAndTheRecentProjectsKept) {
  auto ls = fresh_file();
  ls[2] = "";
  ls[11] = "/data/one.bin";
  ls[12] = "/data/two.bin";
  ls[13] = "";  // an empty recent line is itself missing
  write(ls);
  const std::string console = read_as_request_one();
  EXPECT_EQ(console, "Configuration file " + cfg() +
                         " is corrupted !!!\nIt will be restored by the program.\nPress <Enter> to continue\n");
  auto after = lines();
  ASSERT_EQ(after.size(), 85u);
  EXPECT_EQ(after[2], "netscape");
  EXPECT_EQ(after[11], "/data/one.bin");
  EXPECT_EQ(after[12], "/data/two.bin");
  EXPECT_EQ(after[13], "#3");
  EXPECT_EQ(after[14], "#4");
  // The repaired file reads without a message.
  EXPECT_EQ(read_as_request_one(), "");
}

TEST_F(UserConfig, OneMissingColourLineResetsEveryScheme) {
  auto ls = fresh_file();
  ls[16] = "0 3";
  ls[18] = "1 2 3";   // scheme 0, colour 0
  ls[40] = "7 7 7";   // scheme 1
  ls[60] = "";        // scheme 2: missing
  write(ls);
  read_as_request_one();
  for (int s = 0; s < 4; ++s) {
    const ColourScheme b = builtin_colour_scheme(s);
    EXPECT_EQ(cfgstate.schemes[static_cast<std::size_t>(s)].base, b.base) << "scheme " << s;
    EXPECT_EQ(cfgstate.schemes[static_cast<std::size_t>(s)].object_colours, b.object_colours);
  }
  EXPECT_EQ(cfgstate.current_scheme, 2);
  EXPECT_EQ(cfgstate.previous_scheme, 2);
  auto after = lines();
  EXPECT_EQ(after[16], "2 2");
  EXPECT_EQ(after[18], "0 0 0");
  EXPECT_EQ(after[60], fresh_file()[60]);
}

TEST_F(UserConfig, AMissingFontLineTakesTheBackUpFile) {
  auto ls = fresh_file();
  ls[6] = "DejaVu Sans 11";
  ls[7] = "";
  ls[8] = "DejaVu Sans 9";
  write(ls);
  // fresh_file has just created the back-up, so it must go for the defaults to be used. All three
  // fonts then become "*", even the two whose lines were good.
  fs::remove(dir_ / "Pulvixanfonts.bu");
  read_as_request_one();
  auto after = lines();
  EXPECT_EQ(after[6], "*");
  EXPECT_EQ(after[7], "*");
  EXPECT_EQ(after[8], "*");
  // With a back-up file, its three names (non-proportional first).
  ls = after;
  ls[7] = "";
  write(ls);
  {
    std::ofstream bu(dir_ / "Pulvixanfonts.bu");
    bu << "Mono 8\nSerif 12\nx\n";
  }
  read_as_request_one();
  after = lines();
  EXPECT_EQ(after[6], "Serif 12");
  EXPECT_EQ(after[7], "Mono 8");
  EXPECT_EQ(after[8], "*") << "a one-character name is not set";
  EXPECT_EQ(cfgstate.font_fixed_name, "Mono 8");
}

TEST_F(UserConfig, RecentProjectsAtStart) {
  auto ls = fresh_file();
  ls[11] = "#";
  ls[12] = "/data/quartz.bin";
  ls[13] = "";
  ls[14] = "#4";
  ls[15] = "ab";
  write(ls);
  recentprojects = RecentProjects{};
  ASSERT_EQ(init_config("/opt/pulvixan/pulvixan"), 0);
  // Of the five lines, "#", the empty one and "#4" are passed over, and the two names move up to
  // the front of the list.
  ASSERT_EQ(recentprojects.count, 2);
  EXPECT_EQ(recentprojects.names[0], "/data/quartz.bin");
  EXPECT_EQ(recentprojects.names[1], "ab");
  ls[15] = "a";
  write(ls);
  // The list is not cleared by the test here, so a count of 1 also shows that init_config starts
  // it anew instead of adding to it.
  init_config("/opt/pulvixan/pulvixan");
  EXPECT_EQ(recentprojects.count, 1) << "a one-character name does not count";
  // Request 1 leaves the list to job control.
  recentprojects = RecentProjects{};
  recentprojects.count = 1;
  // A name that is not in the file: it would be gone if request 1 filled the list.
  recentprojects.names[0] = "/kept.bin";
  testing::internal::CaptureStdout();
  read_config_file();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(recentprojects.names[0], "/kept.bin");
}

TEST_F(UserConfig, LineNineSetters) {
  fresh_file();
  read_as_request_one();
  // The plot style the viewer already uses writes nothing.
  auto ls = lines();
  ls[9] = "marker";
  write(ls);
  viewopt.plot_style = 5;
  config_set_plot_style(5);
  EXPECT_EQ(lines()[9], "marker");
  config_set_plot_style(6);
  EXPECT_EQ(lines()[9], "6 730 637 1 1 1 0");
  EXPECT_EQ(cfgstate.change_code, 1);
  // A height of 0 is written as 1, and the program goes on.
  config_set_window_size(900, 0);
  EXPECT_EQ(lines()[9], "6 900 1 1 1 1 0");
  EXPECT_EQ(cfgstate.change_code, 2);
  cfgstate.background = 0;
  config_write_background();
  EXPECT_EQ(lines()[9], "6 900 1 1 1 0 0");
  EXPECT_EQ(viewopt.background_colour, 0);
  EXPECT_EQ(viewopt.marker_colour, 1);
  // The labels switch is set in viewopt, whereas the background and the beep are set in cfgstate
  // before their write calls.
  viewopt.labels = 1;
  config_write_labels();
  EXPECT_EQ(lines()[9], "6 900 1 1 1 0 1");
  EXPECT_EQ(cfgstate.change_code, 6);
  cfgstate.beep = 0;
  config_write_beep();
  EXPECT_EQ(viewopt.beep, 0);
  config_set_best_visual(0);
  EXPECT_EQ(lines()[9], "6 900 1 0 0 0 1");
  EXPECT_EQ(viewopt.best_visual, 0);
  EXPECT_EQ(lines().size(), 85u);
}

TEST_F(UserConfig, AFailedRewriteLeavesTheFileAndSaysSo) {
  auto before = fresh_file();
  read_as_request_one();
  // The folder refuses the new file: read-only for a user; for root, whom
  // the modes do not stop, a folder lies where the new file goes.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() == 0) {
    fs::permissions(dir_, fs::perms::owner_all);
    // The inner folder keeps tmp.out from being empty, so a plain remove cannot clear it out of
    // the way.
    fs::create_directories(dir_ / "tmp.out" / "in-the-way");
  }
  config_set_window_size(1000, 700);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "Error");
  EXPECT_EQ(boxes_[0].text, "Error in update file: " + cfg());
  EXPECT_EQ(boxes_[0].kind, 8);
  EXPECT_EQ(lines(), before) << "the file keeps its 85 lines";
  // The same for the fonts, which also write the back-up file.
  cfgstate.font_fixed_name = "Mono 9";
  config_write_fonts();
  // One more box only, although this call has two files to write.
  EXPECT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(lines(), before);
  // Without the interface the box is the console's, and its wait ends at
  // the end of the input.
  config_hooks().message_box = nullptr;
  testing::internal::CaptureStdout();
  write_config_line(3, "x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in update file: " + cfg() + "\nPress <Enter>\n");
  EXPECT_EQ(lines(), before);
}

TEST_F(UserConfig, AWriteThatStopsHalfWayLeavesTheOldFile) {
  // The disc fills while the new text is written: the file as it was, and
  // the box.
  auto before = fresh_file();
  read_as_request_one();
  const auto size = fs::file_size(cfg());
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Half the size of the present file, so the new text of about the same length cannot be
  // finished. Only the soft limit is lowered; an ordinary user could not raise the hard one again.
  small.rlim_cur = size / 2;
  // Going over the limit raises SIGXFSZ, which would end the test program. With the signal
  // ignored, the write fails with an error instead, and that is the path under test.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  config_set_window_size(1000, 700);
  // Limit and signal are put back before the first check, because a failing ASSERT leaves the test
  // at once and the limit holds for every file the process writes.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Error in update file: " + cfg());
  EXPECT_EQ(lines(), before);
  EXPECT_FALSE(fs::exists(dir_ / "tmp.out"));
}

TEST_F(UserConfig, AMissingFileAtRequestOneIsCreatedSilently) {
  fresh_file();
  fs::remove(cfg());
  EXPECT_EQ(init_config("/opt/pulvixan/pulvixan"), 0);  // created again at request 1000
  // Deleted a second time so that read_config_file itself meets the missing file.
  fs::remove(cfg());
  testing::internal::CaptureStdout();
  read_config_file();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(lines().size(), 85u);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UserConfig, AnUnusableFolderIsNeitherReadNorWritten) {
  cfgdir_.set((dir_ / "absent").c_str());
  EXPECT_EQ(init_config("/opt/pulvixan/pulvixan"), -1);
  testing::internal::CaptureStdout();
  read_config_file();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The missing folder is not created on the way either.
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(UserConfig, ColourSchemes) {
  fresh_file();
  read_as_request_one();
  cfgstate.schemes[3].base[5] = {1, 2, 3};
  select_colour_scheme(3);
  EXPECT_EQ(cfgstate.current_scheme, 3);
  EXPECT_EQ(cfgstate.previous_scheme, 2);
  auto ls = lines();
  EXPECT_EQ(ls[16], "3 2");
  EXPECT_EQ(ls[17 + 3 * 17 + 1 + 5], "1 2 3");
  // Scheme 1 is special: leaving it keeps the previous scheme.
  select_colour_scheme(1);
  EXPECT_EQ(viewopt.special_scheme, 1);
  select_colour_scheme(0);
  // The path was 3, 1, 0: the previous scheme stays 3 and does not become 1.
  EXPECT_EQ(cfgstate.previous_scheme, 3);
  reset_colour_scheme(3, true);
  EXPECT_EQ(cfgstate.schemes[3].base[5], builtin_colour_scheme(3).base[5]);
  EXPECT_EQ(lines()[17 + 3 * 17 + 1 + 5], "168 0 168");
  int reallocations = 0;
  // Installed only now, so the selections above are not counted.
  config_hooks().reallocate_colours = [&] { ++reallocations; };
  select_colour_scheme(2);
  reset_colour_scheme(2, false);
  EXPECT_EQ(reallocations, 1);
}

// A plain font name passes unchanged. From an X font name beginning with "-" the family is taken,
// with "%20" turned into a blank, and the size becomes 10 whether the name says 12 or 13. A family
// of "*" or a text of fewer than two characters gives an empty description.
TEST(FontDescriptions, FromConfigurationLines) {
  struct Case {
    const char* line;
    const char* description;
  } cases[] = {
      {"DejaVu Sans 10", "DejaVu Sans 10"},
      {"DejaVu Sans Mono 10", "DejaVu Sans Mono 10"},
      {"*", ""},
      {"x", ""},
      {"", ""},
      {"-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1", "helvetica 10"},
      {"-misc-fixed%20sans-bold-r-normal--13-*", "fixed sans 10"},
      {"-b&h-lucidatypewriter-medium-r-normal-sans-12-*", "lucidatypewriter 10"},
      {"-*-*-medium-r-normal--12-*", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(font_description_text(c.line), c.description) << c.line;
}

TEST(ConsoleMessageBox, PrintsWaitsAndAnswersZero) {
  std::FILE* in = std::tmpfile();
  std::fputs("\nrest", in);
  // Goes back to the start, which C also requires between writing to a stream and reading from it.
  std::rewind(in);
  console_input() = in;
  testing::internal::CaptureStdout();
  EXPECT_EQ(console_message_box("Do it?", 4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Do it?\nPress <Enter>\n");
  // The line feed answered the prompt, and "rest" is still there for the next reader.
  EXPECT_EQ(std::fgetc(in), 'r') << "one character was read";
  console_input() = stdin;
  std::fclose(in);
}

TEST(ConsoleMessageBoxDeathTest, AFatalBoxEndsInError) {
  // The threadsafe style starts the test program anew for the child instead of continuing from a
  // bare fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        console_input() = std::fopen("/dev/null", "r");
        console_message_box("disc full", 9);
      },
      ::testing::ExitedWithCode(2), "fatal error");
}

// A kind of 10 or more is ten times a message number plus the box kind: 384 is message 38 in box
// 4, and 13 is message 1 in box 3. Below 10 the text is shown as given, and so it is for 391,
// whose number 39 has no message. Message 6 has no place for the text and drops it.
TEST(MessageFormats, KindsOfTenAndMore) {
  struct Case {
    const char* text;
    int kind;
    const char* message;
    int box;
  } cases[] = {
      {"x y", 170, "Incorrect filename x y", 0},
      {"a.pvx", 13, "Error in open file: a.pvx", 3},
      {"ignored", 68, "You must specify a structure name! ", 8},
      {"plain", 4, "plain", 4},
      {"f.pvx", 384, "Pulx input file f.pvx has been completed by the program.\nRe-Load and Go.", 4},
      {"past", 391, "past", 1},
  };
  for (const auto& c : cases) {
    std::string message;
    // No case expects -1, so a box kind left unset would show.
    int box = -1;
    expand_message_kind(c.text, c.kind, message, box);
    EXPECT_EQ(message, c.message) << c.kind;
    EXPECT_EQ(box, c.box) << c.kind;
  }
  EXPECT_EQ(message_format(29).find("\nOK to quit?") != std::string_view::npos, true);
}

}  // namespace
}  // namespace pulx
