// A project store opened in-process from a copy of its bytes: the scratch
// folder with the store file, the store's blocks back at their start and
// the listing, for tests and benchmarks that run a stage's routines on a
// store a job (or a fixture) made.
//
//   const fs::path file = testkit::write_scratch_store(dir, "f0.bin", bytes);
//   testkit::reset_store_blocks();
//   ASSERT_EQ(testkit::open_scratch_listing(dir), io::kOk);
//   int created = 0;
//   ASSERT_EQ(open_project_store(file.string(), 0, created), 0);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pulx::testkit {

// The folder `dir` made afresh (an old one of that name removed) with
// `bytes` written to the file `name` in it; returns the file's path.
std::filesystem::path write_scratch_store(const std::filesystem::path& dir, const std::string& name,
                                          const std::vector<std::uint8_t>& bytes);

// The list directory, buffer pool, disc i/o, workspace and store array
// back at their start, so that the next open reads the new file.
void reset_store_blocks();

// The listing unit opened (replaced) on dir/listing.out; io::kOk or the
// error of the open.
int open_scratch_listing(const std::filesystem::path& dir);

}  // namespace pulx::testkit
