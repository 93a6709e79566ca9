// Sends the listing to a temporary file for the length of a test and
// gives its text back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/io_units.h"
#include "core/listing.h"

namespace pulx::testing {

class ListingCapture {
 public:
  ListingCapture() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("pulx_spacegroup_listing_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" +
             info->name() + ".out");
    io::open_unit(kListingUnit, path_.string(), io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  }
  ~ListingCapture() {
    io::close_unit(kListingUnit);
    std::filesystem::remove(path_);
  }
  std::string text() {
    io::flush_unit(kListingUnit);
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace pulx::testing
