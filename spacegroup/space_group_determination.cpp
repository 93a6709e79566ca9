/*
 * Tries the Laue groups of the cell in turn: a primitive working group is installed, its
 * reflections are generated and extracted from the pattern, and the installed normalisation pass
 * ranks the extinction groups in sgdet. The ranked groups of successive Laue groups collect in
 * sgcand; after the last one the user chooses in the dialog, or the batch job stops. Progress is
 * kept in the sg_ fields of dataopts, so a later call can go on with the next Laue group. The pass
 * and the dialog are installed from outside and must be present before ranking and choosing.
 */
#include "spacegroup/space_group_determination.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/gui_run.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_driver.h"
#include "pattern/crystal_link.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/peak_search.h"
#include "pattern/peak_steps.h"
#include "pattern/plot_state.h"
#include "pattern/reflection_generation.h"
#include "pattern/reflection_setup.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sgdet.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/space_group_listing.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

SgCand sgcand;
void reset_sgcand() { sgcand = SgCand{}; }

namespace {

void (*normalisation_pass)(int& status) = nullptr;

constexpr int kTriclinicSerial = 217;

void list_section_header(int index, const std::string& text) {
  listing_blank();
  listing_line("  ***** Space Group Determination Section *****");
  listing_blank();
  listing_line("  ++++   analysis by using the point group ++++");
  listing_blank();
  listing_line(" Laue group no." + ff::i(index, 5) + "   " + text);
}

// Lp and F := m I Lp of the extracted reflections.
void prepare_selection_columns() {
  const int n = std::min(reflcnt.nref, kUser);
  const bool laboratory = laboratory_xrays(datasets.neutron_data, datasets.datamode);
  for (int i = 1; i <= n; ++i) {
    const double lp = lorentz_polarisation(xrefl.rv(i, 12), laboratory, 0.00001);
    xrefl.r(i, 16) = static_cast<float>(lp);
    xdata.r(i, 3) = static_cast<float>(xrefl.i(i, 6) * xrefl.rv(i, 10) * lp);
  }
}

// The batch end: no group is chosen; the job stops after %data.
void end_in_batch() {
  sgdet.selection_state = 1;
  guirun.stop_request = 1;
  dataopts.sg_mode = 0;
  // Nothing resumes this determination: the next %data starts afresh.
  dataopts.sg_trial = 0;
  dataopts.sg_next = 1;
  dataopts.sg_runs = 0;
  for (const char* line : {" No space group has been chosen in batch: the ranked extinction groups are above and in "
                           "stat.spg.",
                           " The commands after %data are not run."}) {
    listing_line(line);
    io::console_line(line);
  }
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The user's choice among the candidates: the dialog again after a
// symbol that is not one; the chosen group interpreted and listed, or
// the user's stop (`stop_request` 2) left to the executor.
void choose_space_group_in_gui(int& status) {
  sgdet.selection_state = 1;
  if (!space_group_candidates_display) {
    report_error("The \"Find space group\" dialog is not available in this build");
    status = -1;
    return;
  }
  clear_status_text();
  // Each rejected symbol leads back to the dialog through continue, so the loop ends only with a
  // valid choice, a stop or a failed lookup.
  while (guirun.stop_request != 2) {
    int chosen = 0;
    std::string symbol;
    const int length = space_group_candidates_display(sgdet.ptcorr_flag, chosen, symbol);
    if (guirun.stop_request == 2) return;
    const std::string text = lower_case(trimmed(symbol.substr(0, static_cast<std::size_t>(std::clamp(length, 0, 80)))));
    std::string normal = text;
    if (text.empty() || normalize_sg_symbol(normal, true) < 0) {
      report_error("Error in DATA directive : " + text);
      continue;
    }
    normal = trimmed(normal);
    listing_blank();
    listing_line(" The following spacegroup has been selected: " + normal);
    listing_blank();
    if (set_space_group(normal.substr(0, std::min<std::size_t>(normal.size(), 16))) < 0) {
      report_error("Error in DATA directive : " + normal);
      continue;
    }
    if (data_store_symmetry() < 0 || data_lookup_space_group() < 0) {
      status = -1;
      return;
    }
    setup_cell_metric();
    print_space_group(kListingUnit);
    listing_line("   ");
    dataopts.sg_mode = 0;
    return;
  }
}

}  // namespace

std::function<int(int pseudo, int& chosen, std::string& symbol)> space_group_candidates_display;

std::string working_group_symbol(int laue_code, int& rhombohedral_flag) {
  static const char* const sym[9] = {"p -1",      "p 2/m 1 1", "p 1 2/m 1", "p 1 1 2/m", "p m m m",
                                     "p 4/m m m", "p 6/m m m", "p m 3 m",   "r -3 m"};
  // A code outside 0..8 takes the nearest end of the table. Code 5, for example, gives "p 4/m m m"
  // with flag 0, and code 8 gives "r -3 m" with flag 1.
  rhombohedral_flag = laue_code == 8 ? 1 : 0;
  return sym[std::clamp(laue_code, 0, 8)];
}

void install_space_group_normalisation(void (*pass)(int& status)) { normalisation_pass = pass; }

void install_space_group_determination(void (*pass)(int& status)) {
  install_space_group_normalisation(pass);
  install_space_group_section(&space_group_determination_section);
}

void space_group_determination_section(int& status) {
  status = 0;
  DataOpts& d = dataopts;
  int groups = 1;
  std::string laue_text;
  // Both fields at 1 mean a new determination: the cell is loaded, the Laue groups are found and
  // the list is emptied. Any other call keeps the candidates already collected and rebuilds the
  // heading from the stored Laue code.
  if (d.sg_trial == 1 && d.sg_next == 1) {
    sgdet.print_all = 0;
    data_load_cell();
    init_reflection_conditions(groups, laue_text);
    sgcand.count = 0;
  } else {
    groups = std::max(d.sg_count, 1);
    laue_text = ff::pad(laue_symbol(sgdet.laue_code), 80);
  }
  d.sg_count = groups;

  for (int index = std::max(d.sg_next, 1); index <= groups; ++index) {
    // With one group sg_next stays at 1. With two it already names the following group while this
    // one runs, so a call that returns early during group 1 resumes at group 2.
    d.sg_next = groups == 1 ? index : index + 1;
    d.sg_trial = index;
    list_section_header(index, ff::pad("  " + laue_text.substr(0, 78), 80));

    // The working group: the primitive centrosymmetric group of the class.
    int rhombohedral = 0;
    const std::string symbol = working_group_symbol(sgdet.laue_code, rhombohedral);
    if (set_space_group(symbol, rhombohedral) < 0) {
      report_error("The working space group " + symbol + " of the Laue class cannot be interpreted");
      status = -1;
      return;
    }
    if (data_store_symmetry() < 0 || data_lookup_space_group() < 0) {
      status = -1;
      return;
    }
    setup_cell_metric();
    print_space_group(kListingUnit);

    // The reflections of the pattern range, at most kUser of them.
    generation_cut.mode = 1;
    generate_pattern_reflections(status);
    // The mode is put back before the status test, so a failed generation does not leave the limit
    // on for later callers.
    generation_cut.mode = 0;
    // A negative status passes on to the next Laue group; after the last one it is what the caller
    // gets, and no choice is made.
    if (status < 0) continue;
    listing_blank();
    listing_line("  ");
    if (generation_cut.cut == 1) {
      const float last = xrefl.rv(reflcnt.nref, 12);
      // Steps from the first point to the last generated reflection: 10 to 50 degrees at step 0.02
      // gives 2000. The clamp keeps the shortened range inside the measured points.
      const int n = static_cast<int>(std::lround((last - patrange.first_tth()) / patrange.step()));
      pksearch.view_first = 1;
      pksearch.view_last = std::clamp(n, 1, npoints);
      apply_displayed_range(status);
      report_warning("Too many reflections : the pattern has been reduced up to " +
                     ff::f(patrange.last_tth(), 10, 4));
      if (status < 0) continue;
    }

    // Cell copies, the counts list, list 6 with weights 1, list 7.
    reflection_setup(status);
    if (status < 0) continue;

    // The peak search of the standard peak (its window from the first
    // two-theta), then the quiet extraction.
    peak_search_step(status);
    if (status < 0) continue;
    extrswitch.pass_count = 0;
    // On the last of several groups sg_trial goes back to 1 for the extraction; sg_next is already
    // beyond 1, so the fresh-start test above stays false.
    if (index == groups && index > 1) {
      d.sg_trial = 1;
      d.sg_mode = 1;
      plotstate.interval_view = 0;
    }
    ++d.sg_runs;
    extraction_routine(1, 1, status);
    if (status < 0) return;
    if (guirun.stop_request >= 1) return;
    d.sg_mode = 1;
    plotstate.interval_view = 0;
    // The -1 has to be set before select_space_group, because the batch end resets the field to 0.
    // With one group sg_next is still 1, and an sg_trial of 1 would make a repeated call start
    // afresh and empty the list.
    if (d.sg_runs == 2 || groups == 1) d.sg_trial = -1;
    select_space_group(index, status);
    if (status < 0) return;
  }
}

void select_space_group(int laue_index, int& status) {
  status = 0;
  prepare_selection_columns();
  reflection_setup(status);
  if (status < 0) return;
  rank_space_group_candidates(laue_index, status);
}

void rank_space_group_candidates(int laue_index, int& status) {
  status = 0;
  if (!normalisation_pass) {
    report_error("The normalisation pass of the space-group determination is not available in this build");
    status = -1;
    return;
  }
  normalisation_pass(status);
  if (status < 0) return;
  SgDet& s = sgdet;
  // Done after the pass so as to replace its ranking: a triclinic cell has one entry, with figure
  // 1.0, in both pass columns.
  if (s.laue_code == 0) {
    s.nlisted = 1;
    s.group_text[1][1] = s.group_text[1][2] = ff::pad("p 1", 20);
    s.group_fom[1][1] = s.group_fom[1][2] = 1.0f;
    s.group_number[1][1] = s.group_number[1][2] = kTriclinicSerial;
  }
  append_space_group_candidates(laue_index);
  // Earlier Laue groups only add their candidates; with sg_count 2, index 1 returns here and index
  // 2 goes on to the choice.
  if (laue_index < std::max(dataopts.sg_count, 1)) return;
  if (runstate.guiactive == 1) {
    choose_space_group_in_gui(status);
    return;
  }
  end_in_batch();
}

// A group whose plain figure is not above 0 is left out together with its corrected entry; the
// corrected figure is not tested. With the correction on and plain figures 0.8, 0.0 and 0.3,
// groups 1 and 3 give four entries, each plain one followed by its corrected one.
void append_space_group_candidates(int laue_index) {
  const SgDet& s = sgdet;
  SgCand& c = sgcand;
  const int listed = std::clamp(static_cast<int>(s.nlisted), 0, kListedGroups);
  for (int k = 1; k <= listed; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    if (s.group_fom[uk][1] <= 0.0f) continue;
    // The triclinic pseudo-group has no corrected ranking of its own.
    const bool corrected = s.ptcorr_flag == 1 && s.group_number[uk][1] != kTriclinicSerial;
    for (int pass = 1; pass <= (corrected ? 2 : 1); ++pass) {
      // One Laue group adds at most 2 x 200 = 400 entries, so the limit can stop the copy only
      // when earlier groups already filled part of the list.
      if (c.count >= kMaxSgCandidates) return;
      SgCandEntry& e = c.entry[static_cast<std::size_t>(++c.count)];
      e.name = s.group_text[uk][static_cast<std::size_t>(pass)];
      e.fom = s.group_fom[uk][static_cast<std::size_t>(pass)];
      e.laue_index = laue_index;
      e.serial = s.group_number[uk][static_cast<std::size_t>(pass)];
    }
  }
}

// Looks for a header line with the serial in columns 1-3 and the number of symbols in columns 4-5,
// then copies the symbol lines after it. A header "  5 3" fills entries 1 to 3, puts the
// terminator in entry 4 and returns 3.
int read_extinction_group_serial(int serial, const std::string& file) {
  // Terminated entries from entry 1 of `guitext`.
  int next = 1;
  constexpr int unit = 41;
  if (io::open_unit(unit, file, io::Status::Old, io::Form::Formatted, io::Access::Sequential) != io::kOk) {
    report_warning("The extinction-group file " + file + " cannot be opened: no space groups to show");
    guitext.entry[1] = guitext_entry(std::string(1, '\0'));
    return 0;
  }
  // The value -1 stands for a serial not found, which differs from a header that announces no
  // symbols.
  int count = -1;
  for (std::string line; io::read_line(unit, line) == io::kOk;) {
    line.resize(std::max<std::size_t>(line.size(), 5), ' ');
    // (I3, I2): a blank field reads as 0, so symbol lines never match.
    const std::string f1 = trimmed(line.substr(0, 3)), f2 = trimmed(line.substr(3, 2));
    int a = 0, b = 0;
    try {
      a = f1.empty() ? 0 : std::stoi(f1);
      b = f2.empty() ? 0 : std::stoi(f2);
    } catch (...) {
      continue;
    }
    if (a != serial || serial <= 0) continue;
    count = std::clamp(b, 0, 20);
    for (int k = 0; k < count; ++k) {
      std::string sym;
      // When the file ends early the count drops to the symbols read, so the terminator still
      // follows the last of them.
      if (io::read_line(unit, sym) != io::kOk) {
        count = k;
        break;
      }
      sym = trimmed(sym.substr(0, std::min<std::size_t>(sym.size(), 20)));
      guitext.entry[static_cast<std::size_t>(next++)] = guitext_entry(sym + '\0');
    }
    break;
  }
  io::close_unit(unit);
  if (count < 0) {
    report_warning("The extinction group " + std::to_string(serial) + " is not in the extinction-group file " + file);
    count = 0;
  }
  guitext.entry[static_cast<std::size_t>(next)] = guitext_entry(std::string(1, '\0'));
  return count;
}

int read_extinction_group_file(int candidate) {
  // A row outside the list still writes the terminator to entry 1, so the symbols of an earlier
  // group are not taken for this one.
  if (candidate < 1 || candidate > sgcand.count) {
    report_warning("There is no space-group candidate " + std::to_string(candidate));
    guitext.entry[1] = guitext_entry(std::string(1, '\0'));
    return 0;
  }
  return read_extinction_group_serial(sgcand.entry[static_cast<std::size_t>(candidate)].serial,
                                      filenames.data_path[kDataEgr]);
}

}  // namespace pulx
