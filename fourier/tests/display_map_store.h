// A project store written from a structure fixture (exact structure
// factors as the extracted intensities) and opened in this process as the
// program opens it, with a structure model made of the fixture's atoms:
// the display-map tests and the Fourier dialogs' tests share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "normal/testkit/structure_fixture.h"

namespace pulx::fouriertest {

// Reads the fixture (path relative to the source tree), writes its store
// as dir/<name>.bin (dir made afresh), opens it with the listing on
// dir/listing.out and loads lists 1-3.  The content is the fixture's own
// (the store writer counts an atom on a mirror with every operator).
// Returns "" or the error.
std::string open_fixture_store(const std::string& rel, const std::string& name, const std::filesystem::path& dir,
                               testkit::StructureFixture& fx);

// The same for a store's bytes (a batch run's store): written as
// dir/<name>.bin and opened, lists 1-3 loaded.
std::string open_store_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name,
                             const std::filesystem::path& dir);

// The species number of a symbol in the loaded content (0: none).
int species_number(const std::string& symbol);

// The model: the fixture's atoms but those whose index is in `leave_out`,
// labels by species, B 1.5, on their sites; stored as the snapshot.
void set_fixture_model(const testkit::StructureFixture& fx, const std::vector<int>& leave_out);

// Closes the store and every unit.
void close_fixture_store();

}  // namespace pulx::fouriertest
