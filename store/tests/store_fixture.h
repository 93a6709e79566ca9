// A temporary folder with a listing file, and every block of the store
// back at its start, for each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "store/disc_routines.h"
#include "store/store_file.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx::testing {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pulx_store_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset_listdir();
    reset_bufpool();
    reset_discio();
    reset_workspace();
    reset_store_array();
    title_ = std::string(80, ' ');
    bind_job_title(&title_);
    ASSERT_EQ(io::open_unit(kListingUnit, path("listing.out"), io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
  }
  void TearDown() override {
    io::close_all_units();
    // The store closed under the directory: forget it and the pool too, or
    // the next test in this process would read this test's lists.
    reset_listdir();
    reset_bufpool();
    reset_discio();
    bind_job_title(nullptr);
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A new, empty store on unit 30 with the given job title.
  void new_store(const std::string& name = "test.bin", const std::string& title = "Test store") {
    title_ = title;
    title_.resize(80, ' ');
    int created = 0;
    ASSERT_EQ(open_project_store(path(name), 0, created), 0);
    ASSERT_EQ(created, 1);
  }
  int reopen(const std::string& name = "test.bin") {
    close_structure_file();
    int created = -1;
    int status = open_project_store(path(name), 0, created);
    EXPECT_EQ(created, 0);
    return status;
  }

  // Everything written to the listing so far.
  std::string listing() {
    io::flush_unit(kListingUnit);
    std::ifstream in(path("listing.out"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // What the listing received after it held `mark` characters.
  std::string listing_since(std::size_t mark) { return listing().substr(mark); }

  // Words of a file as they lie on disc (little-endian 32-bit).
  std::vector<std::int32_t> file_words(const std::string& name, long address, long n) {
    io::flush_unit(kStructureUnit);
    std::ifstream in(path(name), std::ios::binary);
    in.seekg(address * 4);
    std::vector<std::int32_t> w(static_cast<std::size_t>(n), 0);
    in.read(reinterpret_cast<char*>(w.data()), n * 4);
    if (!in) w.assign(static_cast<std::size_t>(n), INT32_MIN);  // not on disc
    return w;
  }
  void poke_file_word(const std::string& name, long address, std::int32_t value) {
    std::fstream f(path(name), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(address * 4);
    f.write(reinterpret_cast<const char*>(&value), 4);
  }
  int next_free(const std::string& name = "test.bin") { return file_words(name, 1600, 1)[0]; }
  long file_bytes(const std::string& name) { return static_cast<long>(fs::file_size(path(name))); }

  fs::path dir_;
  std::string title_;
};

inline std::int32_t rw(float r) { return real_to_word(r); }

}  // namespace pulx::testing
