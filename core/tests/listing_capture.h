// Test helper: the listing unit on a temporary file, read back as lines,
// and a fresh run state for each test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/executor.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/run_hooks.h"
#include "core/stage_table.h"
#include "core/view_blocks.h"

namespace pulx::test {

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pulx_core_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    io::close_all_units();
    reset_msgarea();
    reset_runstate();
    reset_iounits();
    reset_jobflags();
    reset_jobopts();
    reset_filenames();
    reset_jobcards();
    reset_view_blocks();
    reset_project_store_hooks();
    clear_stage_table();
    install_headless_interface();
    listing_path_ = (dir_ / "listing.out").string();
    ASSERT_EQ(io::open_unit(kListingUnit, listing_path_, io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
  }
  void TearDown() override {
    io::close_all_units();
    std::filesystem::remove_all(dir_);
  }
  std::vector<std::string> listing() {
    io::flush_unit(kListingUnit);
    std::vector<std::string> lines;
    std::ifstream in(listing_path_);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
  }
  bool listing_has(const std::string& line) {
    for (const auto& l : listing())
      if (l == line) return true;
    return false;
  }
  // The message boxes of the listing, each as one text (title first), its
  // lines trimmed and joined by single blanks.
  std::vector<std::string> box_texts() {
    const std::string edge = "  *" + std::string(70, '*') + "*";
    std::vector<std::string> out;
    bool inside = false;
    std::string text;
    for (const auto& l : listing()) {
      if (l == edge) {
        if (inside) out.push_back(text);
        inside = !inside;
        text.clear();
      } else if (inside && l.size() >= 74) {  // longer: one word past the edge
        std::string f = l.substr(3, l.size() - 4);
        std::size_t a = f.find_first_not_of(' ');
        if (a == std::string::npos) continue;
        if (!text.empty()) text += ' ';
        text += f.substr(a, f.find_last_not_of(' ') - a + 1);
      }
    }
    return out;
  }
  bool has_message(const std::string& part) {
    for (const auto& m : box_texts())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  // The project store "opened" as a new one without a file: for job-loop
  // tests whose stages do not read the store.
  static void stub_new_store() {
    project_store_hooks().open_structure_file = [](int, int& created, int& st) {
      created = 1;
      st = 0;
    };
  }
  // Writes `job` as job.pvx and runs it through the job loop in-process
  // with the stages the test registered; returns the loop's status.
  int run_job_loop(const std::string& job) {
    write("job.pvx", job);
    std::string j = path("job.pvx"), o, b;
    int status = 0;
    job_loop(1, j, o, b, status);
    return status;
  }
  std::filesystem::path dir_;
  std::string listing_path_;
};

}  // namespace pulx::test
