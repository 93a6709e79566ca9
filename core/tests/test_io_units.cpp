/*
 * Exercises numbered file units through real files: formatted lines, unformatted sequential
 * records and direct-access records of fixed length. Each test opens a unit, moves through it with
 * writes, reads and rewinds, and checks both the returned status and the contents. Several tests
 * close the unit and look at the file with the standard library, which shows what is on disc apart
 * from what the unit layer reports. The position in a sequential unit is shared by reading and
 * writing, so the order of the calls decides what a write replaces or cuts off.
 */
#include "core/io_units.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace io = pulx::io;
namespace fs = std::filesystem;

class IoUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the directory unique, so tests running side by side do
    // not meet in one file.
    dir_ = fs::temp_directory_path() / ("pulx_io_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Units live outside the fixture and their numbers are used again by other tests, so they are
    // closed before their files are removed.
    io::close_all_units();
    fs::remove_all(dir_);
  }
  std::string path(const char* name) { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(IoUnits, FormattedLinesRoundTripAndEndOfFile) {
  std::string p = path("a.txt");
  ASSERT_EQ(io::open_unit(41, p, io::Status::Unknown, io::Form::Formatted, io::Access::Sequential), io::kOk);
  EXPECT_EQ(io::write_line(41, "first"), io::kOk);
  EXPECT_EQ(io::write_line(41, "   second   "), io::kOk);
  ASSERT_EQ(io::rewind_unit(41), io::kOk);
  std::string line;
  EXPECT_EQ(io::read_line(41, line), io::kOk);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(io::read_line(41, line), io::kOk);
  EXPECT_EQ(line, "   second   ");
  EXPECT_EQ(io::read_line(41, line), io::kEndOfFile);
  EXPECT_EQ(io::close_unit(41), io::kOk);
  EXPECT_FALSE(io::is_open(41));
}

TEST_F(IoUnits, OpenStatusRules) {
  EXPECT_EQ(io::open_unit(41, path("missing"), io::Status::Old, io::Form::Formatted, io::Access::Sequential),
            io::kOpenFailed);
  EXPECT_FALSE(io::is_open(41));
  // The temporary stream closes at the end of this statement, so the line is on disc before the
  // unit is opened.
  std::ofstream(path("exists")) << "x\n";
  EXPECT_EQ(io::open_unit(41, path("exists"), io::Status::New, io::Form::Formatted, io::Access::Sequential),
            io::kOpenFailed);
  // Unknown keeps an existing file's contents.
  ASSERT_EQ(io::open_unit(41, path("exists") + "   ", io::Status::Unknown, io::Form::Formatted,
                          io::Access::Sequential), io::kOk);
  std::string line;
  // The path was given with three trailing blanks; reading x shows that they were dropped and the
  // existing file was opened.
  EXPECT_EQ(io::read_line(41, line), io::kOk);
  EXPECT_EQ(line, "x");
  EXPECT_EQ(io::write_line(99, "x"), io::kNotOpen);
  // Direct access needs a record length, so a length of 0 is refused before the unit can be used.
  EXPECT_EQ(io::open_unit(30, path("d"), io::Status::Unknown, io::Form::Unformatted, io::Access::Direct, 0),
            io::kWrongMode);
}

TEST_F(IoUnits, UnformattedRecordsKeepTheirLengths) {
  ASSERT_EQ(io::open_unit(32, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  EXPECT_EQ(io::write_words(32, {7, -3}), io::kOk);
  const char text[] = "eighty characters would go here";
  // The terminating zero is left out, which makes a record of 31 bytes: a length need not be a
  // multiple of the word size.
  EXPECT_EQ(io::write_record(32, text, sizeof text - 1), io::kOk);
  // An empty record is still a record. It must read back as kOk with no words, and the end of file
  // comes only on the read after it.
  EXPECT_EQ(io::write_words(32, {}), io::kOk);
  io::rewind_unit(32);
  std::vector<std::int32_t> w;
  ASSERT_EQ(io::read_words(32, w), io::kOk);
  EXPECT_EQ(w, (std::vector<std::int32_t>{7, -3}));
  std::vector<std::byte> raw;
  ASSERT_EQ(io::read_record(32, raw), io::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()), raw.size()), text);
  ASSERT_EQ(io::read_words(32, w), io::kOk);
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(io::read_words(32, w), io::kEndOfFile);
  // A formatted operation on an unformatted unit is refused.
  EXPECT_EQ(io::write_line(32, "x"), io::kWrongMode);
}

TEST_F(IoUnits, TruncatedRecordIsReportedNotReturned) {
  std::string p = path("trunc.bin");
  ASSERT_EQ(io::open_unit(33, p, io::Status::Replace, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  io::write_words(33, {1, 2, 3});
  io::close_unit(33);
  // Two bytes are cut from the end of the single record, so its start is intact and only its end
  // shows the damage.
  fs::resize_file(p, fs::file_size(p) - 2);
  ASSERT_EQ(io::open_unit(33, p, io::Status::Old, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  std::vector<std::int32_t> w;
  EXPECT_EQ(io::read_words(33, w), io::kBadRecord);
}

TEST_F(IoUnits, DirectAccessRecordsAndReadsPastTheEnd) {
  std::string p = path("store.bin");
  ASSERT_EQ(io::open_unit(30, p, io::Status::Unknown, io::Form::Unformatted, io::Access::Direct, 2048), io::kOk);
  std::int32_t rec[512];
  // The record holds 512 words of 4 bytes, exactly the 2048 of the unit, running from -700 to 511
  // * 3 - 700 = 833.
  for (int k = 0; k < 512; ++k) rec[k] = k * 3 - 700;
  // Writing record 4 of an empty file leaves records 1-3 as zeros.
  ASSERT_EQ(io::write_direct(30, 4, rec, sizeof rec), io::kOk);
  EXPECT_EQ(io::direct_record_count(30), 4);
  EXPECT_EQ(fs::file_size(p), 4u * 2048u);
  std::int32_t back[512];
  ASSERT_EQ(io::read_direct(30, 4, back, sizeof back), io::kOk);
  EXPECT_EQ(std::memcmp(rec, back, sizeof rec), 0);
  ASSERT_EQ(io::read_direct(30, 2, back, sizeof back), io::kOk);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[511], 0);
  // Past the end: zeros and kNoRecord; the file is unchanged.
  back[0] = 55;
  // The 55 put into the buffer beforehand shows that the read itself clears it rather than leaving
  // old data behind.
  EXPECT_EQ(io::read_direct(30, 9, back, sizeof back), io::kNoRecord);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(io::direct_record_count(30), 4);
  // A short write pads the record with zeros.
  std::int32_t one = 17;
  ASSERT_EQ(io::write_direct(30, 1, &one, sizeof one), io::kOk);
  ASSERT_EQ(io::read_direct(30, 1, back, sizeof back), io::kOk);
  EXPECT_EQ(back[0], 17);
  EXPECT_EQ(back[1], 0);
  // Record numbers start at 1, and 4096 bytes do not fit a record of 2048; both writes are refused
  // with the same status.
  EXPECT_EQ(io::write_direct(30, 0, rec, 4), io::kBadRecord);
  EXPECT_EQ(io::write_direct(30, 1, rec, 4096), io::kBadRecord);
  // Closing and reopening keeps the data (words are little endian on disc).
  io::close_unit(30);
  std::ifstream raw(p, std::ios::binary);
  // Record 4 starts after three records, at byte 3 * 2048 = 6144, with no header or length marks
  // between them.
  raw.seekg(3 * 2048);
  unsigned char b[4];
  raw.read(reinterpret_cast<char*>(b), 4);
  // The bytes are joined by hand, lowest first, so the check does not depend on the machine's byte
  // order: -700 is stored as 44 FD FF FF. The top byte is shifted as unsigned to keep the shift
  // out of the sign bit.
  EXPECT_EQ(static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24)), -700);
}

TEST_F(IoUnits, ScratchFilesVanishAndReplaceTruncates) {
  ASSERT_EQ(io::open_unit(31, "ignored", io::Status::Scratch, io::Form::Unformatted, io::Access::Direct, 16),
            io::kOk);
  // A scratch unit does not create a file under the name it was given.
  EXPECT_FALSE(fs::exists("ignored"));
  int v = 5;
  EXPECT_EQ(io::write_direct(31, 2, &v, sizeof v), io::kOk);
  io::close_unit(31);
  std::string p = path("r.txt");
  std::ofstream(p) << "old contents\n";
  ASSERT_EQ(io::open_unit(35, p, io::Status::Replace, io::Form::Formatted, io::Access::Sequential), io::kOk);
  io::write_line(35, "new");
  io::close_unit(35);
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  EXPECT_EQ(s, "new");
  // The failing second read shows that the old, longer text left nothing behind the new line.
  EXPECT_FALSE(std::getline(in, s));
}

TEST_F(IoUnits, ReadAfterWriteOnOneUnit) {
  std::string p = path("mix.txt");
  ASSERT_EQ(io::open_unit(41, p, io::Status::Unknown, io::Form::Formatted, io::Access::Sequential), io::kOk);
  io::write_line(41, "one");
  io::write_line(41, "two");
  io::rewind_unit(41);
  std::string line;
  io::read_line(41, line);
  EXPECT_EQ(line, "one");
  // Writing after a read continues at the current position.
  EXPECT_EQ(io::write_line(41, "TWO"), io::kOk);
  io::rewind_unit(41);
  io::read_line(41, line);
  io::read_line(41, line);
  // The second read overwrites the first line in the string, so this is line two: the write
  // replaced "two" where the reading had stopped.
  EXPECT_EQ(line, "TWO");
}

TEST_F(IoUnits, EndFileDropsTheRecordsAfterTheCurrentOne) {
  ASSERT_EQ(io::open_unit(33, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential),
            io::kOk);
  for (std::int32_t v : {1, 2, 3}) ASSERT_EQ(io::write_words(33, {v, v}), io::kOk);
  // Read the first record, then end the file there.
  ASSERT_EQ(io::rewind_unit(33), io::kOk);
  std::vector<std::int32_t> w;
  ASSERT_EQ(io::read_words(33, w), io::kOk);
  // The position is just behind record 1, so records 2 and 3 are dropped and the next read finds
  // the end of the file.
  ASSERT_EQ(io::end_file(33), io::kOk);
  EXPECT_EQ(io::read_words(33, w), io::kEndOfFile);
  ASSERT_EQ(io::rewind_unit(33), io::kOk);
  EXPECT_EQ(io::read_words(33, w), io::kOk);
  EXPECT_EQ(w, (std::vector<std::int32_t>{1, 1}));
  EXPECT_EQ(io::read_words(33, w), io::kEndOfFile);
  // Writing goes on after the cut.
  ASSERT_EQ(io::write_words(33, {4}), io::kOk);
  ASSERT_EQ(io::rewind_unit(33), io::kOk);
  EXPECT_EQ(io::read_words(33, w), io::kOk);
  // The first of these two reads returns the surviving {1, 1}; the second must find the new record
  // directly behind it.
  EXPECT_EQ(io::read_words(33, w), io::kOk);
  EXPECT_EQ(w, std::vector<std::int32_t>{4});
  EXPECT_EQ(io::end_file(34), io::kNotOpen);
}

// Writing a sequential file anew leaves nothing of its old, longer contents.
TEST_F(IoUnits, RewritingASequentialFileCutsTheOldTail) {
  std::string p = path("cfg.txt");
  std::ofstream(p) << "one\ntwo\nthree\nfour\n";
  ASSERT_EQ(io::open_unit(32, p, io::Status::Old, io::Form::Formatted, io::Access::Sequential), io::kOk);
  std::string line;
  // One line is read first, so the rewrite starts on a unit that was last used for reading. The
  // old 19 bytes must shrink to the 4 of the two new lines.
  ASSERT_EQ(io::read_line(32, line), io::kOk);
  io::rewind_unit(32);
  io::write_line(32, "1");
  io::write_line(32, "2");
  io::close_unit(32);
  std::ifstream in(p);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "1\n2\n");
  // Unformatted records likewise.
  ASSERT_EQ(io::open_unit(33, p, io::Status::Unknown, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  io::write_words(33, {5});
  io::close_unit(33);
  // One word takes 4 bytes, and the length marks before and after it take 4 each: 12 in all.
  EXPECT_EQ(fs::file_size(p), 12u);
}
