// The %data directives: defaults, the directive loop with its keys, the
// clash and completeness checks after it, the cell, space group and cell
// content they set up, and the listings of the cell and the content.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// Reads the directive lines of the current %data command (as typed, one
// per element).  new_store is 1 when the project store was created empty
// by this run: stored cell, symmetry and content are then not loaded.
// The job kind is runstate.stagedigit: 4 a pattern job, 2 a reflection job.
// Results go to dataopts, datasets, patrange, pksearch and the blocks of
// the later stages; status -1 on the first error (reported).
void check_data_directives(int new_store, const std::vector<std::string>& lines, int& status);

// Lower-cases the 16 one-character words of symblock.sg_symbol and writes a
// cubic "-3" in characters 5-6 as "3".
void lowercase_sg_symbol(char sg_symbol[16]);

// Neutron data: sorts the species of the cell content by increasing
// absolute scattering length and stores list 3 again in that order.
void order_species_by_length();

// Loads list 3, writes species_radius of each species into its record and
// stores list 3 again.
void update_cell_content_list();

// Stages that keep settings a %data section must reset register here;
// check_data_directives calls each hook after setting its own defaults.
void register_data_reset(void (*hook)());

}  // namespace pulx
