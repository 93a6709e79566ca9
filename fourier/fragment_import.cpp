#include "fourier/fragment_import.h"

#include <cstdlib>
#include <string>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "fourier/fragment_atoms.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

constexpr int kFragmentUnit = 41;  // the auxiliary unit

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

}  // namespace

void import_fragment_model(int& status, std::string_view file_name) {
  status = 0;
  // The peak-search settings of a fresh Fourier stage, without recycling.
  fouropts.peaks_kept = 300;
  fouropts.work_limit = 25100;
  fouropts.recycle_count = 0;
  fouropts.recycling_word = 0;
  const std::string name(file_name);
  int iostat = 0;
  if (open_sequential(kFragmentUnit, name, 80, kOpenOld, kFormatted, iostat) != 0) {
    const std::string text = "open error - code =" + ff::i(iostat, 5) + " Fragment file " + name;
    msgarea.msg_text = ff::pad(text, 256);
    print_and_show_message("ERROR", text, msgarea.msg_error);
    status = -1;
    return;
  }
  setup_map_cell();
  // A negative unit: "label x y z [B [occupancy]]" lines.
  int unit = -kFragmentUnit;
  if (read_fragment_atoms(unit) < 0) {
    io::close_unit(kFragmentUnit);
    status = -1;
    return;
  }
  io::close_unit(kFragmentUnit);
  const int n = mapgrid.peak_count;
  natom() = n;
  cluster_atom_count = n;
  if (Maincl(4, jobopts.print_level) != 0) {
    status = -1;
    return;
  }
  const int kept_level = jobopts.print_level;
  if (jobopts.print_level == 0) jobopts.print_level = 2;
  const int rc = structure_listing(1);
  if (rc != 0) {
    jobopts.print_level = kept_level;
    status = rc;
    return;
  }
  // The second code array: species counted from the lightest, serial kept.
  const int ns = species.n_species;
  for (int i = 1; i <= n; ++i) {
    const int code = atomlist.code[uz(i)];
    peakspec[uz(i)] = code == 0 ? kNeglected : (ns - std::abs(code) / 100 + 1) * 100 + (code - 100 * (code / 100));
  }
  relabel_atom_range(1, n);
  save_atom_model(n, 1);
  jobopts.print_level = kept_level;
  if (runstate.gfxwanted != 0) {
    gfx_clear();
    show_structure(3);
  }
}

}  // namespace pulx
