// Captures the listing (unit 6) of a test into a file and reads it back.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/io_units.h"
#include "core/listing.h"

namespace pulx::testing {

class ListingCapture {
 public:
  ListingCapture() {
    path_ = std::filesystem::temp_directory_path() /
            ("pulx_listing_" + std::to_string(::getpid()) + "_" + std::to_string(++counter_) + ".txt");
    io::open_unit(kListingUnit, path_.string(), io::Status::Replace, io::Form::Formatted,
                  io::Access::Sequential);
  }
  ~ListingCapture() {
    io::close_unit(kListingUnit);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // The lines written so far.
  std::vector<std::string> lines() {
    io::flush_unit(kListingUnit);
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

}  // namespace pulx::testing
