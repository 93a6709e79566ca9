// The polyhedra stage's routines run in process on a store a job made: the
// store's bytes in a scratch folder with its listing, the blocks the stage
// reads back at their start, the pattern and extraction links bound and
// the store opened; then everything put back for the next test.
//
//   ASSERT_TRUE(testkit::open_stage_store(dir_, store_));
//   ...
//   testkit::close_stage_store(dir_);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/fit_data.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "normal/testkit/scratch_store.h"
#include "pattern/module_arrays.h"
#include "pattern/store_binding.h"
#include "polyhedra/polyhedra_blocks.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"
#include "store/project_store_open.h"
#include "store/store_file.h"

namespace pulx::testkit {

// `bytes` as dir/s.bin (the folder made afresh), the run's store slot
// naming it, the listing on dir/listing.out, no graphics, and the store
// opened with the pattern and extraction links bound.
inline ::testing::AssertionResult open_stage_store(const std::filesystem::path& dir,
                                                   const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return ::testing::AssertionFailure() << "no store bytes";
  write_scratch_store(dir, "s.bin", bytes);
  reset_store_blocks();
  reset_atom_model();
  reset_module_arrays();
  reset_profile_tables();
  reset_polyhedra_blocks();
  ensure_sine_table();
  filenames.work[kSlotBin] = (dir / "s.bin").string();
  runstate.gfxwanted = 0;
  if (const int rc = open_scratch_listing(dir); rc != io::kOk)
    return ::testing::AssertionFailure() << "listing open: " << rc;
  bind_pattern_store_links();
  bind_extraction_store_links();
  int created = 0;
  if (const int rc = open_project_store((dir / "s.bin").string(), 0, created); rc != 0)
    return ::testing::AssertionFailure() << "store open: " << rc;
  return ::testing::AssertionSuccess();
}

// The fit data released, the listing and the store closed, the store's
// blocks, the module arrays, the polyhedra blocks and the atom model back
// at their start, and the folder removed.
inline void close_stage_store(const std::filesystem::path& dir) {
  release_fit_data();
  io::close_unit(kListingUnit);
  close_structure_file();
  reset_listdir();
  reset_bufpool();
  reset_discio();
  reset_module_arrays();
  reset_polyhedra_blocks();
  reset_atom_model();
  std::filesystem::remove_all(dir);
}

}  // namespace pulx::testkit
