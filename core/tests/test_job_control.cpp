/*
 * Follows a job from its text to the stages it runs. The card reader turns the job into numbered
 * commands with their directive lines in jobcards, and the job loop then hands each command to the
 * stage registered for its code. Tests register recording stages, so the order of the runs, the
 * directives each stage sees and the effect of its status can be compared. Results also come back
 * through shared blocks such as runstate, guirun and filenames, and through the listing. A second
 * fixture answers display requests and checks how graphics start, draw and are given up.
 */
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/executor.h"
#include "core/gfx_gateway.h"
#include "core/graphics_start.h"
#include "core/gui_run.h"

#include <algorithm>
#include "core/job_cards.h"
#include "core/text_utils.h"
#include "listing_capture.h"

namespace pulx {
namespace {

class JobControl : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    runstate.gfxwanted = 0;
    // Stands in for opening the store: it keeps the init flag it was asked with and reports
    // new_store as the outcome, so a test decides whether the store counts as new.
    project_store_hooks().open_structure_file = [this](int init, int& created, int& st) {
      opened_with = init;
      created = new_store;
      st = 0;
    };
    project_store_hooks().list_structure_file = [] { listing_line("   (store listing)"); };
  }
  // Reads a job through the card reader.
  int read(const std::string& job) {
    write("job.pvx", job);
    int mode = 0, status = 0;
    std::string card(80, ' ');
    card_reader(mode, card, path("job.pvx"), status);
    // The reader returns through mode whether the store was created, so mode is kept for the tests
    // to look at.
    created = mode;
    return status;
  }
  std::vector<int> commands() {
    std::vector<int> v;
    // The command list counts from 1 to ncmd; slot 0 is not part of it.
    for (int i = 1; i <= jobcards.ncmd; ++i) v.push_back(jobcards.cmd[static_cast<std::size_t>(i)]);
    return v;
  }
  // Registers recording stages for the given codes.
  void record_stages(std::initializer_list<int> codes, int failing = 0) {
    // A code equal to failing makes its stage return -1. The default 0 matches none of the codes
    // registered here, so all stages succeed.
    for (int c : codes)
      register_stage(c, [this, failing](StageArgs& a, int& st) {
        ran.push_back(a.code);
        // The directives are fetched while the stage runs, because they are those of the command
        // being executed.
        directives.push_back(take_stage_directives());
        if (a.code == failing) st = -1;
      });
  }
  int run(const std::string& job) {
    write("job.pvx", job);
    std::string j = path("job.pvx"), o, b;
    int status = 0;
    testing::internal::CaptureStdout();
    job_loop(1, j, o, b, status);
    console = testing::internal::GetCapturedStdout();
    // This is the status of the loop itself. A failing stage shows in runstate.job_failed instead,
    // so the tests expect 0 here even for a job that failed.
    return status;
  }
  int new_store = 1, opened_with = -1, created = -1;
  std::vector<int> ran;
  std::vector<std::vector<std::string>> directives;
  std::string console;
};

TEST_F(JobControl, EchoOfCommandsAndDirectives) {
  ASSERT_EQ(read("%job Test\n%structure quartz\n%nowindow\n%data\nrang 5   60  0.02   ! c\n"
                 "%seminvariants\n%normal\n%end\n"),
            0);
  // Only four lines become commands: %job, %structure and %nowindow act while reading and take no
  // place in the list. %end is a command too, with code 12.
  EXPECT_EQ(commands(), (std::vector<int>{4, 7, 6, 12}));
  // The rang directive sets kind 4 for %data; a job with "ref foll" gets kind 2 instead.
  EXPECT_EQ(jobcards.kind[kCmdData], 4);
  EXPECT_EQ(filenames.work[kSlotBin], "quartz.bin");
  EXPECT_EQ(filenames.work[kSlotXyz], "quartz.xyz");
  EXPECT_EQ(trimmed(iounits.job_title), "Test");
  EXPECT_TRUE(listing_has(" Used  commands & directives:"));
  EXPECT_TRUE(listing_has("           %data           rang 5 60 0.02"));
  EXPECT_TRUE(listing_has("           %seminvariants"));
  EXPECT_TRUE(listing_has("           %normal         default"));
  EXPECT_TRUE(listing_has("           %end            default"));
  EXPECT_TRUE(listing_has("      Direct access structure file has been initialized"));
  EXPECT_TRUE(listing_has("    30    direct access structure file     quartz.bin"));
  EXPECT_TRUE(listing_has("    33    sequential scratch file "));  // %normal is listed
  // The buffer keeps the compressed line for the stage.
  EXPECT_EQ(trimmed(jobcards.buffer[1]), "rang 5 60 0.02");
  EXPECT_EQ(jobcards.ndir[1], 1);
  EXPECT_EQ(created, 1);
  // Both positions are back at 0 after reading, so the execution starts at the first command and
  // its first directive.
  EXPECT_EQ(jobcards.idir, 0);
  EXPECT_EQ(jobcards.ipos, 0);
}

TEST_F(JobControl, ExistingStoreIsListed) {
  // With the store reported as not created, the reader lists its contents instead of the message
  // about an initialized file.
  new_store = 0;
  ASSERT_EQ(read("%initialize\n%data\n%end\n"), 0);
  EXPECT_EQ(opened_with, 1);  // %initialize forces a new store
  EXPECT_TRUE(listing_has("      Direct access structure file actually contains:"));
  EXPECT_TRUE(listing_has("   (store listing)"));
}

TEST_F(JobControl, CommandWords) {
  // Each row pairs a job with its status and command codes. Words may be shortened, but not
  // without limit: %extr gives 5 like %EXTRACTION, while %ex is refused. Commands can also be
  // added: %polyedra after %fourier brings in 11, the code of %pulx, ahead of its own 16.
  struct Case {
    const char* job;
    int status;
    std::vector<int> cmds;
  } cases[] = {
      {"%EXTRACTION\n%extr\n%end\n", 0, {5, 5, 12}},
      {"%pulx\n%end\n", 0, {11, 12}},
      {"%nkaldo\n%data\nrang 1 2 3\n", 0, {23, 12}},  // reading stops as if at %end
      {"%fourier\n%polyedra\n%end\n", 0, {10, 11, 16, 12}},
      {"%ex\n%end\n", -1, {}},
      {"%patterson\n%end\n", -1, {}},
      {"%normal\n%patterson\n%end\n", 0, {6, 22, 12}},
      {"rang 1\n%data\n%end\n", -1, {}},
      {"%data\nrang 1 2 3\n", -1, {4}},  // no %end
      {"%structure\n%end\n", -1, {}},
  };
  for (const auto& c : cases) {
    // The card block is shared, so it is cleared to make sure that the codes compared below come
    // from this row's job.
    reset_jobcards();
    int st = read(c.job);
    EXPECT_EQ(st, c.status) << c.job;
    // For a job that is refused only the status is compared, since the list may have been filled
    // in part.
    if (st == 0) {
      EXPECT_EQ(commands(), c.cmds) << c.job;
    }
  }
  // The messages of all rows are searched together once the loop is done, as they collect in one
  // listing.
  auto lines = listing();
  auto has = [&](const std::string& part) {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("Wrong command: %ex"));
  EXPECT_TRUE(has("%patterson command should be at most after %normal command"));
  EXPECT_TRUE(has(" no command specified for directive rang 1"));
  EXPECT_TRUE(has(" no   %end or %continue   command specified"));
  EXPECT_TRUE(has(" No structure name supplied"));
}

TEST_F(JobControl, DirectiveAndCommandLimits) {
  std::string job = "%data\n";
  for (int k = 0; k < 100; ++k) job += "line " + std::to_string(k) + "\n";
  EXPECT_EQ(read(job + "%end\n"), 0);
  EXPECT_EQ(jobcards.idir, 0);
  EXPECT_EQ(jobcards.ndir[1], 100);
  // The job already holds 100 directives, the most a command may have, so this line is the 101st
  // and the reading fails.
  EXPECT_EQ(read(job + "line 101\n%end\n"), -1);
  EXPECT_GE(test::ListingTest::listing().size(), 1u);
  bool told = false;
  for (const auto& l : listing()) told |= l.find("more than 100 directives used") != std::string::npos;
  EXPECT_TRUE(told);

  std::string many;
  for (int k = 0; k < 200; ++k) many += "%phase\n";
  EXPECT_EQ(read(many + "%end\n"), -1);  // %end would be the 201st command
  // One "%phase" with its line end is 7 characters. Cutting them off leaves 199 commands, and %end
  // makes exactly the 200 that fit.
  EXPECT_EQ(read(many.substr(0, many.size() - 7) + "%end\n"), 0);
  EXPECT_EQ(jobcards.ncmd, 200);
}

TEST_F(JobControl, ReflectionsFollowingInTheJob) {
  // Here the reflections stand in the job itself, so their input is unit 5 and the file name is
  // replaced by "card reader".
  ASSERT_EQ(read("%data\nref foll\n> 1 0 0 10.0\n%end\n"), 0);
  EXPECT_EQ(jobcards.kind[kCmdData], 2);
  EXPECT_EQ(iounits.reflection_unit, 5);
  EXPECT_EQ(filenames.work[kSlotHkl], "card reader");
  EXPECT_TRUE(listing_has("     5    reflection input file            card reader"));
  // The second job names files instead: the directive's argument goes to the work slot of its
  // kind, and "scha" fills the slot for .sha.
  ASSERT_EQ(read("%data\nreflections  my.hkl\nscha out.sha\n%end\n"), 0);
  EXPECT_EQ(filenames.work[kSlotHkl], "my.hkl");
  EXPECT_EQ(filenames.work[kSlotSha], "out.sha");
}

TEST_F(JobControl, ScatteringFactorFileIsChecked) {
  write("Pulvixan.xen", "05.98 scattering factors\n");
  filenames.data_path[kDataXen] = path("Pulvixan.xen");
  // The cont directive makes the job need the scattering factors. The heading of the file is then
  // checked: one starting with 05.98 is accepted, one with 04.97 stops the reading.
  ASSERT_EQ(read("%data\ncont si 8\n%end\n"), 0);
  EXPECT_TRUE(listing_has("    41    scattering factors file          " + path("Pulvixan.xen")));
  write("Pulvixan.xen", "04.97 old\n");
  EXPECT_EQ(read("%data\ncont si 8\n%end\n"), -1);
  EXPECT_TRUE(listing_has("          *** error ***  update this file !!"));
}

TEST_F(JobControl, ContinueCompletesTheJob) {
  // %continue adds the steps that follow the last command, up to %end. After %data with rang that
  // includes 5, the extraction; with reflections given by "ref foll", or with %normal already in
  // the job, 5 is left out. Command 7 is not added in any row, and after %rietveld only 11 and 12
  // remain.
  struct Case {
    const char* job;
    std::vector<int> cmds;
  } cases[] = {
      {"%data\nrang 5 60 0.02\n%continue\n", {4, 5, 6, 8, 9, 10, 11, 12}},
      {"%data\nref foll\n%continue\n", {4, 6, 8, 9, 10, 11, 12}},
      {"%data\nrang 5 60 0.02\n%normal\n%continue\n", {4, 6, 8, 9, 10, 11, 12}},
      {"%phase\n%continue\n", {9, 10, 11, 12}},
      {"%rietveld\n%continue\n", {24, 11, 12}},
  };
  for (const auto& c : cases) {
    reset_jobcards();
    ASSERT_EQ(read(c.job), 0) << c.job;
    EXPECT_EQ(commands(), c.cmds) << c.job;
  }
  // Commands added by %continue are echoed like those written in the job.
  EXPECT_TRUE(listing_has("           %extraction     default"));
}

TEST_F(JobControl, ChoiceAddsTenFourierRuns) {
  ASSERT_EQ(read("%data\nrang 5 60 0.02\n%choice\nlabel c 4  ! comment\nmore\n%end\n"), 0);
  // The section brings in the steps from extraction to code 9, then ten Fourier runs, then %end: 5
  // + 10 + 1 = 16 commands.
  std::vector<int> want = {4, 5, 6, 8, 9};
  for (int k = 0; k < 10; ++k) want.push_back(10);
  want.push_back(12);
  EXPECT_EQ(commands(), want);
  EXPECT_EQ(jobflags.choiceflag, 1);
  // Fourier k reads "set k", "recycle 0", "figure" and the section's lines.
  int line = 1;  // buffer line of the first Fourier's directives (after rang)
  // The buffer holds the directives of all commands one after another, so the counts of the five
  // commands before the first Fourier run lead to its first line.
  for (int i = 1; i <= 5; ++i) line += jobcards.ndir[static_cast<std::size_t>(i)];
  EXPECT_EQ(jobcards.ndir[6], 5);
  EXPECT_EQ(trimmed(jobcards.buffer[static_cast<std::size_t>(line)]), "set 1");  // echo compresses blanks
  EXPECT_EQ(trimmed(jobcards.buffer[static_cast<std::size_t>(line + 1)]), "recycle 0");
  EXPECT_EQ(trimmed(jobcards.buffer[static_cast<std::size_t>(line + 2)]), "figure");
  EXPECT_EQ(trimmed(jobcards.buffer[static_cast<std::size_t>(line + 3)]), "label c 4");
  EXPECT_EQ(trimmed(jobcards.buffer[static_cast<std::size_t>(line + 4)]), "more");
  // Each run owns five lines, so the tenth begins 5 * 9 = 45 lines after the first.
  EXPECT_EQ(trimmed(jobcards.buffer[static_cast<std::size_t>(line + 5 * 9)]), "set 10");
}

TEST_F(JobControl, ExecutorRunsTheListAndStopsAtAFailure) {
  // No stage is registered for 7, the code of %seminvariants, so the job fails there although
  // every recording stage would succeed.
  record_stages({4, 6, 8}, /*failing=*/0);
  ASSERT_EQ(run("%data\nrang 5 60 0.02\n%seminvariants\n%normal\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{4}));
  EXPECT_EQ(directives[0], (std::vector<std::string>{"rang 5 60 0.02"}));
  EXPECT_EQ(runstate.job_failed, 1);
  EXPECT_NE(console.find(" ERROR !!! Check output and edit .pvx file"), std::string::npos);
  EXPECT_EQ(jobcards.ipos, jobcards.ncmd);  // the rest of the list is dropped
  // The history counts commands that were started, so 7 is in it even though no stage ran for it.
  EXPECT_EQ(runstate.cmdhist_count, 2);
  EXPECT_EQ(runstate.cmdhist[1], 4);
  EXPECT_EQ(runstate.cmdhist[2], 7);
}

TEST_F(JobControl, MissingStageIsAClearError) {
  record_stages({4});
  ASSERT_EQ(run("%data\nrang 1 2 3\n%normal\nprin 1\n%invariants\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{4}));
  bool said = false;
  // The message names the command word, which tells the user which line of the job could not be
  // run.
  for (const auto& l : listing()) said |= l.find("The %normal stage is not available in this build") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_EQ(runstate.job_failed, 1);
}

TEST_F(JobControl, EveryStageReadsItsOwnDirectives) {
  record_stages({4, 5, 6});
  ASSERT_EQ(run("%data\nrang 1 2 3\ncell 1 1 1 90 90 90\n%extraction\n%normal\nprin 1\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(directives[0].size(), 2u);
  // %extraction has no lines of its own and must see an empty list, neither those left from %data
  // nor those of %normal that follow.
  EXPECT_TRUE(directives[1].empty());
  EXPECT_EQ(directives[2], (std::vector<std::string>{"prin 1"}));
  EXPECT_EQ(runstate.job_failed, 0);
  // The console stays empty when all goes well; the error line is printed for a failed job.
  EXPECT_TRUE(console.empty()) << console;
}

// A positive status other than "run again" is a warning that is said; the
// job goes on (it used to drop the rest of the job in silence).
TEST_F(JobControl, PositiveStatusIsAWarningAndTheJobGoesOn) {
  register_stage(6, [&](StageArgs& a, int& st) {
    ran.push_back(a.code);
    st = 3;
  });
  record_stages({8});
  ASSERT_EQ(run("%normal\n%invariants\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{6, 8}));
  EXPECT_EQ(runstate.job_failed, 0);
  bool said = false;
  for (const auto& l : listing()) said |= l.find("The %normal step ended with the warning status 3") != std::string::npos;
  EXPECT_TRUE(said);
}

// A stop request left by a stage ends the job: the loop no longer goes
// round for ever when the executor returns at once.
TEST_F(JobControl, StopRequestEndsTheJob) {
  register_stage(4, [&](StageArgs& a, int&) {
    ran.push_back(a.code);
    // The stage leaves its status alone and asks for the stop through guirun, so the job ends
    // without counting as failed.
    guirun.stop_request = 1;
  });
  record_stages({6});
  ASSERT_EQ(run("%data\nrang 1 2 3\n%normal\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{4}));
  bool said = false;
  for (const auto& l : listing()) said |= l.find("The run was stopped: the remaining commands") != std::string::npos;
  EXPECT_TRUE(said);
}

// The job loop's state lives in the run blocks: a second job in one
// process starts from the reading of its job whatever the first left.
TEST_F(JobControl, SecondJobInOneProcessStartsClean) {
  record_stages({4, 6});
  // Values as an earlier job could leave them. The resets must bring loop_state back to 99, the
  // state in which a job is read.
  runstate.loop_state = 100;
  runstate.store_created = 1;
  reset_runstate();
  reset_rerunstate();
  // gfxwanted is part of the block that was just reset, so batch mode is chosen again before the
  // run.
  runstate.gfxwanted = 0;
  EXPECT_EQ(runstate.loop_state, 99);
  ASSERT_EQ(run("%data\nrang 1 2 3\n%normal\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{4, 6}));
}

TEST_F(JobControl, StatusNinetyNineGoesOnWithTheNextCommand) {
  int calls = 0;
  register_stage(6, [&](StageArgs& a, int& st) {
    ran.push_back(a.code);
    // Only the first call returns 99. A loop that ran the stage again would add a second 6 to the
    // record, so {6, 8} shows that 99 moves on to the next command.
    st = ++calls == 1 ? 99 : 0;
  });
  record_stages({8});
  ASSERT_EQ(run("%normal\n%invariants\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{6, 8}));
  EXPECT_EQ(runstate.job_failed, 0);
}

TEST_F(JobControl, ChangelabelRunsOnlyInBatchWhenListed) {
  record_stages({18});
  ASSERT_EQ(run("%changelabel\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{18}));
  ran.clear();
  // With graphics wanted but no main window active, the command is accepted and passed over: the
  // job succeeds and the stage is not called.
  runstate.gfxwanted = 1;
  runstate.guiactive = 0;
  ASSERT_EQ(run("%changelabel\n%end\n"), 0);
  EXPECT_TRUE(ran.empty());
}

TEST_F(JobControl, PrescanReadsGraphicsAndTitle) {
  write("p.pvx", "%job  My title\n%window 900 100\n%data\n%end\n");
  int w = 0, h = 0, st = 0;
  std::string title;
  runstate.gfxwanted = 0;
  prescan_job_file(path("p.pvx"), w, h, title, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(runstate.gfxwanted, 1);
  EXPECT_EQ(w, 900);  // larger than the window width: returned
  EXPECT_EQ(h, 0);    // smaller: not returned
  // The title comes back in a field of 80 columns: 35 blanks, the 8 characters of "My title" and
  // 37 blanks.
  EXPECT_EQ(title, std::string(35, ' ') + "My title" + std::string(37, ' '));
  write("q.pvx", "%window\n%nowindow\n%data\n");
  st = 0;
  prescan_job_file(path("q.pvx"), w, h, title, st);
  // The later of the two window lines decides, and its effect stays even though the missing %end
  // makes the scan return -1.
  EXPECT_EQ(runstate.gfxwanted, 0);
  EXPECT_EQ(st, -1);
  EXPECT_TRUE(listing_has(" No   %end or %continue   command specified!"));
}

TEST_F(JobControl, FindJobDirective) {
  write("f.pvx", "%job x\n%normal\ncell 9\n%data\nrang 5 60 0.02\ncell 1 2 3\n%normal\ncell 7\n%end\n");
  filenames.work[kSlotPvx] = path("f.pvx");
  // Three sections hold a cell line, but the one under %data is returned, without its keyword. A
  // directive that is not there gives an empty string.
  EXPECT_EQ(find_job_directive("cell"), "1 2 3");
  EXPECT_EQ(find_job_directive("wave"), "");
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

class Graphics : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    // Code 1 asks for the display. A refusal sets n and the result to -1. Otherwise the answer
    // goes into gfxpts: point 1 holds the window size and point 2 a height of 15, from which the
    // step height is derived, while points 9 and 10 hold the 1, 0, 3, 0 expected in the display
    // flags.
    interface_services().gfx_dispatch = [this](int& n, int code, int, int, const char* text) {
      codes.push_back(code);
      texts.push_back(text);
      if (code == 1) {
        if (!display) {
          n = -1;
          return -1;
        }
        gfxpts.x[1] = 1024;
        gfxpts.y[1] = 700;
        gfxpts.x[2] = 8;
        gfxpts.y[2] = 15;
        gfxpts.x[8] = 3;
        gfxpts.y[8] = 1;
        gfxpts.x[9] = 1;
        gfxpts.y[9] = 0;
        gfxpts.x[10] = 3;
        gfxpts.y[10] = 0;
      }
      return 0;
    };
    interface_services().progress_control = [this](int op, int part, int whole, const char* text) {
      progress.push_back({op, part, whole});
      // The texts are kept apart from the numbers but in the same order, so equal indexes belong
      // to one call.
      status_texts.push_back(text);
      return 0;
    };
  }
  bool display = true;
  std::vector<int> codes;
  std::vector<std::string> texts;
  std::vector<std::array<int, 3>> progress;
  std::vector<std::string> status_texts;
};

TEST_F(Graphics, StartWithADisplay) {
  filenames.work[kSlotBin] = "quartz.bin";
  iounits.job_title = fixed_text("Test", 80);
  start_graphics();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes[0], 1);
  EXPECT_EQ(texts[0], "  Pulvixan: Test");
  EXPECT_EQ(runstate.guiactive, 1);
  EXPECT_EQ(runstate.winwidth, 1024);
  EXPECT_EQ(runstate.winheight, 700);
  EXPECT_EQ(runstate.stepheight, 21);  // round(1.4 * 15)
  EXPECT_EQ(viewopt.background_colour, 1);
  EXPECT_EQ(dispflags.flags, (std::array<int, 4>{1, 0, 3, 0}));
  // The name shown is that of the store file without its .bin ending.
  EXPECT_NE(runstate.titleline.find(" Pulvixan starts on:  quartz"), std::string::npos) << runstate.titleline;
  EXPECT_EQ(runstate.titleline.compare(0, 3, "At "), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 83), 1);  // colours allocated again

  // The job-step panel: the frame, the title, one row per command, the marker.
  reset_jobcards();
  // The list is filled by hand with %data as the current command, since the panel draws from
  // jobcards and needs no job to be read.
  jobcards.ncmd = 2;
  jobcards.cmd[1] = 4;
  jobcards.cmd[2] = 12;
  jobcards.ipos = 1;
  // The requests of the start are dropped, so what is found below was sent by the panel.
  codes.clear();
  texts.clear();
  set_job_step();
  EXPECT_EQ(codes.front(), 17);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "%data"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "indica.xpm"), texts.end());

  show_progress(" ERROR !!! Check output and edit .pvx file", 0, -1);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0][0], 3);  // the bar is hidden
  EXPECT_EQ(progress[1][0], 4);  // the text shown
  EXPECT_EQ(status_texts[1], " ERROR !!! Check output and edit .pvx file");
}

TEST_F(Graphics, NoDisplayTurnsGraphicsOffOnce) {
  display = false;
  testing::internal::CaptureStdout();
  start_graphics();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*    The Display cannot be accessed !!!   *"), std::string::npos);
  EXPECT_EQ(out.find("* only if a input file has been supplied  *"), std::string::npos);
  // The refusal switches graphics off for the whole run; the three calls below must then send
  // nothing, neither to the display nor to the progress bar.
  EXPECT_EQ(runstate.gfxwanted, 0);
  codes.clear();
  set_job_step();
  show_progress("x", 1, 2);
  gfx_clear();
  EXPECT_TRUE(codes.empty());
  EXPECT_TRUE(progress.empty());
}

TEST_F(Graphics, NowindowInAJobClosesTheMainWindow) {
  // Marks the main window as open, so that %nowindow has something to close.
  runstate.guiactive = 1;
  // This fixture sets up no store of its own, and reading a job opens one.
  stub_new_store();
  write("job.pvx", "%nowindow\n%window\n%data\n%end\n");
  int mode = 0, status = 0;
  std::string card(80, ' ');
  testing::internal::CaptureStdout();
  card_reader(mode, card, path("job.pvx"), status);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find(" Pulvixan will go on without graphics.  "), std::string::npos);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes[0], 0);  // the display is closed
  EXPECT_EQ(runstate.guiactive, 0);
  // With the display closed, %window cannot bring graphics back.
  EXPECT_EQ(runstate.gfxwanted, 0);
}

// A stage that leaves a stop request (the space-group determination in
// batch) ends the job: the loop returns instead of entering the executor
// again, and the next job starts without the request.
TEST_F(JobControl, AStopRequestEndsTheJobAndTheNextJobStartsWithoutIt) {
  register_stage(4, [this](StageArgs& a, int&) {
    ran.push_back(a.code);
    guirun.stop_request = 1;
  });
  record_stages({5, 6});
  ASSERT_EQ(run("%data\nrang 5 60 0.02\n%extraction\n%normal\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{4}));
  EXPECT_EQ(runstate.job_failed, 0);
  // The request is still set after the first job, so the second one shows that it is cleared when
  // a job starts.
  EXPECT_EQ(guirun.stop_request, 1);
  ran.clear();
  // Registering code 4 again replaces the stage that asked for the stop; 5 and 6 stay as they
  // were.
  record_stages({4});
  ASSERT_EQ(run("%data\nrang 5 60 0.02\n%extraction\n%normal\n%end\n"), 0);
  EXPECT_EQ(ran, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(guirun.stop_request, 0);
}

}  // namespace
}  // namespace pulx
