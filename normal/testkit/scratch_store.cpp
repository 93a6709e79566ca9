/*
 * Gives a test or benchmark a store file on disk and clean global store state to open it with; the
 * listing goes in the same folder, so it has to be opened after the folder is made.
 */
#include "normal/testkit/scratch_store.h"

#include <fstream>

#include "core/io_units.h"
#include "core/listing.h"
#include "store/disc_routines.h"
#include "store/store_file.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx::testkit {

namespace fs = std::filesystem;

fs::path write_scratch_store(const fs::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // Everything under dir is deleted here, a listing from an earlier run included.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / name;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file;
}

void reset_store_blocks() {
  reset_listdir();
  reset_bufpool();
  reset_discio();
  reset_workspace();
  reset_store_array();
}

int open_scratch_listing(const fs::path& dir) {
  return io::open_unit(kListingUnit, (dir / "listing.out").string(), io::Status::Replace, io::Form::Formatted,
                       io::Access::Sequential);
}

}  // namespace pulx::testkit
