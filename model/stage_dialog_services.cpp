#include "model/stage_dialog_services.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/fixed_format.h"
#include "core/gui_text.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "model/display_model.h"
#include "model/geometry_tables.h"
#include "model/info_services.h"
#include "model/restraints.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "core/gfx_gateway.h"
#include "store/atom_model.h"
#include "store/crystal_rules.h"
#include "store/disc_routines.h"
#include "store/phasing_lists.h"
#include "store/scattering_factors.h"
#include "store/words.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
constexpr int kBrowserUnit = 31;
constexpr const char* kBrowserFile = "tmp.tmp";

}  // namespace

void fourier_dialog_defaults(int& atoms, int& peaks) {
  const int n0 = std::clamp(natom(), 0, std::min(kMaxAtoms, kMaxDisplay));
  for (int i = 1; i <= n0; ++i)
    if (atomlist.code[ux(i)] == 0) dispmodel.radius[ux(i)] = -100.0f;
  int status = 0;
  save_structure_model(status);
  const int n = std::clamp(natom(), 0, kMaxAtoms);
  atoms = n;
  const float m = equivalent_positions_per_cell();
  double found = 0.0;
  const int ns = std::clamp(species.n_species, 0, kMaxSpecies);
  for (int i = 1; i <= n; ++i) {
    const int s = std::abs(atomlist.code[ux(i)]) / 100;
    if (s >= 1 && s <= ns) found += m * atomlist.coord[ux(i)][4];
  }
  const bool skip_h = ns > 0 && species.atomic_number[0] == 1 && !neutron_species();
  double expected = 0.0;
  for (int s = skip_h ? 1 : 0; s < ns; ++s) expected += species.n_in_cell[s];
  peaks = std::max(5, static_cast<int>(std::lround((expected - found) / m)));
}

std::string restart_trial_line(int set, int trial, const float figures[5], int count, bool done) {
  std::string l = ff::i(set, 6) + "  (" + ff::i(trial, 5) + ")";
  for (int w = 0; w < 5; ++w) l += ff::f(figures[w], 7, 3);
  l += ff::i(count, 5) + (done ? " yes" : " no ");
  l.resize(59, ' ');
  return l + "@";
}

int restart_trials_list() {
  std::vector<std::int32_t> a(1000), b(1000);
  int nsets = 0;
  // No project open: nothing is stored (the directory is not read).
  if (!io::is_open(iounits.store_unit) || !store_entry(16).present() || read_phase_sets(a, b, nsets) != 0 || nsets <= 0) {
    timed_notice("Warning", "Cannot restart. No trials stored", msgarea.msg_warning, 6000);
    return 0;
  }
  const std::size_t room = ux(std::max(invcount.nr, 100000));
  std::vector<float> weights(room);
  std::vector<std::int32_t> codes(room);
  const int n = std::min(nsets, 100);
  int lines = 0;
  for (int k = 1; k <= n; ++k) {
    std::array<std::int32_t, 11> d{};
    if (get_phase_set(k, d, weights, codes) != 0) break;
    float fom[5];
    for (int w = 0; w < 5; ++w) fom[w] = word_to_real(d[ux(w)]);
    const std::string& old = guitext.entry[ux(k)];
    const bool done = k == fouropts.phase_set || (old.size() >= 59 && old.substr(55, 4) == " yes");
    guitext.entry[ux(k)] = restart_trial_line(k, nint(word_to_real(d[9])), fom, nint(word_to_real(d[5])), done);
    ++lines;
  }
  if (lines == 0) {
    timed_notice("Warning", "Cannot restart. No trials stored", msgarea.msg_warning, 6000);
    return 0;
  }
  std::string text;
  for (int k = 1; k <= lines; ++k) text += guitext.entry[ux(k)];
  const int cycles = runstate.stagecode % 10 == 1 ? 100 : 20;
  auto& service = interface_services().restart_trials_dialog;
  if (service) service(text, cycles, lines);
  return lines;
}

std::string browser_title(int code) {
  switch (code) {
    case 1: return "General informations";
    case 3: return "List of Atoms";
    case 4: return "Refinement conditions and atoms info";
    case 5: return "Viewing printer output file : " + std::string(trimmed(io::unit_name(kListingUnit)));
    case 6: return "Tables";
    default: return "";
  }
}

int BrowserV2(int code) {
  if (code == 2) {
    print_and_show_message("Error", "BrowserV2(7) ???", msgarea.msg_error);
    return -1;
  }
  if (code < 1 || code > 6) return -1;
  if (code == 6 && tablesview.lines.empty()) {
    print_and_show_message("ERROR", "No tables are possible !!!", msgarea.msg_error);
    return -1;
  }
  if (io::open_unit(kBrowserUnit, kBrowserFile, io::Status::Replace, io::Form::Formatted, io::Access::Sequential) !=
      0) {
    print_and_show_message("ERROR", std::string(" Open error on file:") + kBrowserFile, msgarea.msg_error);
    return -1;
  }
  const int aux = iounits.aux_unit;
  iounits.aux_unit = kBrowserUnit;
  int status = 0;
  switch (code) {
    case 1: write_geninfo(); break;
    case 3: write_atom_table(); break;
    case 5: show_output_listing(status); break;
    case 6:
      for (const std::string& l : tablesview.lines) io::write_line(kBrowserUnit, l);
      break;
    default: break;  // code 4: nothing is written
  }
  iounits.aux_unit = aux;
  io::close_unit(kBrowserUnit);
  if (status != 0) return -1;
  show_text_file(browser_title(code), kBrowserFile, code == 5 ? 4 : 1);
  return 0;
}

}  // namespace pulx
