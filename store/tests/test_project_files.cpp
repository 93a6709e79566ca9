// The project from the interface: the save copy and its restore (a failed
// copy leaves the project file), the switch to a project or a job, the
// indexing listing folded in, and the small file services.
#include <unistd.h>

#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "core/run_hooks.h"
#include "store/atom_model.h"
#include "store/pattern_lists.h"
#include "store/project_copy.h"
#include "store/project_files.h"
#include "store/project_store_open.h"
#include "store/store_links.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

// Returns the bytes of a file, or an empty string when it cannot be opened. Tests that need the
// file to exist must therefore check that separately.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the project routines in the test's own folder, because they work with relative names such
// as struct.bin. The working directory and the file name blocks belong to the whole process, so
// they are set up here and put back in TearDown.
class ProjectFiles : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reset_atom_model();
    reset_pattern_list_blocks();
    reset_storelinks();
    reset_discio2();
    reset_filenames();
    reset_runstate();
    install_project_store();
    // The old directory is noted before the change; TearDown needs it to leave the test's folder.
    old_dir_ = fs::current_path();
    fs::current_path(dir_);
    new_store("struct.bin", "Project test");
    filenames.work[kSlotBin] = "struct.bin";
    filenames.work[kSlotOut] = "struct.out";
  }
  void TearDown() override {
    // The process leaves the test's folder before the base class takes down its own set-up.
    fs::current_path(old_dir_);
    reset_filenames();
    reset_runstate();
    StoreTest::TearDown();
  }
  // Word k holds seed * 1000 + k from word 6 on, so two versions of a list differ in content as
  // well as in length.
  void store_list(int t, int n, int seed) {
    wsptr.free_ptr = 1;
    workspace.reserve_words(static_cast<std::size_t>(n));
    put_list_head(workspace, 1, t);
    for (int k = 6; k <= n; ++k) workspace.i(static_cast<std::size_t>(k)) = seed * 1000 + k;
    ASSERT_EQ(store_put_list(t, n), 0);
    // Tests compare the project file byte for byte, so the list has to reach the disk before the
    // helper returns.
    ASSERT_EQ(flush_buffers(), 0);
  }
  // The listing the project routines write to, whichever file unit 6 is on.
  std::string all_listings() {
    // Text still held for the listing unit would be missing from the files. Both files are read
    // because the project routines may move the unit to struct.out, and a file not yet there adds
    // nothing.
    io::flush_unit(kListingUnit);
    return file_text(dir_ / "listing.out") + file_text(dir_ / "struct.out");
  }
  fs::path old_dir_;
};

// Only a dot in the last part of the path starts an extension: the one in the folder b.c is left
// alone and .sav is appended to quartz. Blanks around the name are dropped.
TEST_F(ProjectFiles, SaveCopyNames) {
  struct Case {
    const char* bin;
    const char* sav;
  } cases[] = {{"struct.bin", "struct.sav"}, {"/a/b.c/quartz.bin", "/a/b.c/quartz.sav"}, {"quartz", "quartz.sav"},
               {"/a/b.c/quartz", "/a/b.c/quartz.sav"}, {"  x.bin  ", "x.sav"}};
  for (const Case& c : cases) EXPECT_EQ(save_copy_name(c.bin), c.sav) << c.bin;
}

// Saves the store, changes it, restores it, then checks the file bytes, the messages, the
// directory and the work file names. The restore reopens the store, so the directory seen at the
// end must be the saved one.
TEST_F(ProjectFiles, SaveThenRestoreBringsTheStoreBack) {
  store_list(1, 55, 1);
  store_list(7, 300, 2);
  ASSERT_EQ(save_project_file(), 0);
  ASSERT_TRUE(fs::is_regular_file(dir_ / "struct.sav"));
  EXPECT_NE(all_listings().find("The project binary file has been saved in struct.sav."), std::string::npos);
  // Work goes on: the list 7 grows, a list 2 appears.
  store_list(7, 900, 3);
  store_list(2, 120, 4);
  const std::string saved = file_text(dir_ / "struct.sav");
  // If the store had not changed since the save, the comparison after the restore would prove
  // nothing.
  ASSERT_NE(file_text(dir_ / "struct.bin"), saved);
  ASSERT_EQ(restore_project_file(), 0);
  io::flush_unit(kStructureUnit);
  EXPECT_EQ(file_text(dir_ / "struct.bin"), saved) << "the project file is the save copy byte for byte";
  // The restore builds the new project file under this name beside the old one; after a success no
  // such file may remain.
  EXPECT_FALSE(fs::exists(dir_ / "struct.bin.restoring"));
  const std::string l = all_listings();
  EXPECT_NE(l.find("The project binary file has been restored from struct.sav."), std::string::npos) << l;
  EXPECT_NE(l.find("Direct access structure file actually contains:"), std::string::npos) << l;
  // The reopened store holds the lists as saved.
  EXPECT_EQ(store_entry(7).allocated, 300);
  // List 2 was stored after the save, so the restored directory must not know it.
  EXPECT_EQ(store_entry(2).count, 0);
  // The set-up names just the bin and out slots, so this name must come from the restore, which
  // derives work file names from the project's.
  EXPECT_EQ(filenames.work[kSlotHkl], "struct.hkl");
  EXPECT_EQ(filenames.work[kSlotOut], "struct.out");
}

// A failed restore must return -1, report it, leave the project file as it was byte for byte and
// keep it open. Each case spoils one thing after a good save.
TEST_F(ProjectFiles, ARestoreThatCannotTakeTheCopyLeavesEverything) {
  store_list(1, 55, 1);
  ASSERT_EQ(save_project_file(), 0);
  store_list(2, 120, 4);
  io::flush_unit(kStructureUnit);
  // The step in prepare runs after the save copy is made. The foreign copy of 9000 bytes reaches
  // past the store header at word 1600, byte 6400, so it is its content and not a short length
  // that gives it away.
  struct Case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"no save copy", [&] { fs::remove(dir_ / "struct.sav"); }},
      {"a foreign save copy", [&] { std::ofstream(dir_ / "struct.sav") << std::string(9000, 'x'); }},
      // The new file beside the project file cannot be written (a folder of
      // that name is in the way): the copy fails part way.
      {"the copy fails", [&] {
         // A file inside keeps the folder from being removed as an empty one would be, so the
         // obstacle stays in place.
         fs::create_directories(dir_ / "struct.bin.restoring");
         std::ofstream(dir_ / "struct.bin.restoring" / "keep") << "x";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases delete or overwrite struct.sav, so a good copy is made again for each round.
    ASSERT_EQ(save_project_file(), 0);
    c.prepare();
    io::flush_unit(kStructureUnit);
    const std::string before = file_text(dir_ / "struct.bin");
    // Messages of earlier rounds stay in the listings, so the searches below begin at this mark.
    const std::size_t mark = all_listings().size();
    EXPECT_EQ(restore_project_file(), -1);
    io::flush_unit(kStructureUnit);
    EXPECT_EQ(file_text(dir_ / "struct.bin"), before);
    EXPECT_NE(all_listings().substr(mark).find("Impossible to restore struct.sav !!!"), std::string::npos)
        << all_listings().substr(mark);
    EXPECT_EQ(all_listings().substr(mark).find("has been restored"), std::string::npos);
    // The project is open on its own file.
    EXPECT_EQ(store_entry(2).allocated, 120);
    fs::remove_all(dir_ / "struct.bin.restoring");
  }
}

// Switching to an existing project sets the names of slots 2 to 14 from the base name and the
// extension of each slot, opens the store and writes its contents to the new listing.
TEST_F(ProjectFiles, OpeningAProjectNamesItsWorkFilesAndReportsItsStore) {
  store_list(1, 55, 1);
  // The set-up left the project open, so it is closed before switching to the same file.
  close_project(2);
  int status = 0;
  switch_project_files("struct.bin", "struct.out", "struct", "bin", status);
  EXPECT_EQ(status, 0);
  for (int k = 2; k <= 14; ++k)
    EXPECT_EQ(filenames.work[k], "struct" + std::string(trimmed(filenames.extension[k]))) << k;
  EXPECT_EQ(filenames.work[kSlotBin], "struct.bin");
  EXPECT_EQ(filenames.work[kSlotOut], "struct.out");
  // The listing is read from disk below, so the unit is flushed first.
  io::flush_unit(kListingUnit);
  const std::string out = file_text(dir_ / "struct.out");
  EXPECT_NE(out.find("Direct access structure file actually contains:"), std::string::npos) << out;
  EXPECT_EQ(store_entry(1).allocated, 55);
}

// The scratch files of the indexing job are consumed on the switch: their listing is copied to the
// top of the project listing, then the files are deleted.
TEST_F(ProjectFiles, AfterTheIndexingJobItsListingHeadsTheProjectListing) {
  close_project(2);
  // The third line is the marker where copying stops. It is not copied itself, and neither is what
  // follows it.
  std::ofstream("nkaldotmp.out") << "Indexing line 1\n   Indexing line 2   \n"
                                 << "          Output file still not defined\nnot copied\n";
  std::ofstream("nkaldotmp.pvx") << "%job tmp\n%end\n";
  std::ofstream("nkaldotmp.bin") << "x";
  std::ofstream("quartz.pvx") << "%job Quartz from the wizard\n%structure quartz\n%end\n";
  int status = 0;
  switch_project_files("quartz.pvx", "quartz.out", "quartz", "n3o", status);
  io::flush_unit(kListingUnit);
  const std::string out = file_text(dir_ / "quartz.out");
  // A search limited to position 0 tests for a prefix. The second line loses its trailing blanks
  // but keeps its leading ones, and the end line is added after it.
  EXPECT_EQ(out.rfind("Indexing line 1\n   Indexing line 2\n\nEnd of N-KALDO Procedure\n\n\n", 0), 0u) << out;
  EXPECT_EQ(out.find("not copied"), std::string::npos);
  for (const char* f : {"nkaldotmp.out", "nkaldotmp.pvx", "nkaldotmp.bin"}) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(filenames.work[kSlotPvx], "quartz.pvx");
  EXPECT_EQ(filenames.work[kSlotOut], "quartz.out");
  EXPECT_EQ(filenames.work[kSlotBin], "quartz.bin");
}

// Without a dot the given name is not used at all: abc yields struct.bin and struct.out, and the
// listing names struct too.
TEST_F(ProjectFiles, ImportOfANameWithoutADotUsesStruct) {
  close_project(2);
  int status = 0;
  import_project_data("abc", status);
  EXPECT_EQ(filenames.work[kSlotBin], "struct.bin");
  EXPECT_EQ(filenames.work[kSlotOut], "struct.out");
  io::flush_unit(kListingUnit);
  EXPECT_NE(file_text(dir_ / "struct.out").find("Imported data for: struct"), std::string::npos);
}

// The text waits in tmp.tmp in the working directory. A successful copy deletes it, so a second
// call has no source and must return -1.
TEST_F(ProjectFiles, SaveAsCopiesTheScratchTextAndDeletesIt) {
  std::ofstream("tmp.tmp") << "line one\nline two\n";
  fs::create_directories(dir_ / "out");
  EXPECT_EQ(copy_file_through_tmp("listing.txt", (dir_ / "out").string() + "/"), 0);
  EXPECT_EQ(file_text(dir_ / "out" / "listing.txt"), "line one\nline two\n");
  EXPECT_FALSE(fs::exists("tmp.tmp"));
  EXPECT_EQ(copy_file_through_tmp("again.txt", (dir_ / "out").string() + "/"), -1) << "no scratch file left";
}

}  // namespace
}  // namespace pulx::testing
