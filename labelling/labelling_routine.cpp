/*
 * Runs the labelling stage from stored crystal data to a stored, labelled model. labelling_routine
 * wraps run(), which loads the lists, takes the directives, optionally reads a fragment file,
 * restores the atoms, loads the pattern, and then selects and labels the heavy atoms. The atoms
 * are then sorted by species and passed through Maincl, and the peakspec words are turned into
 * atom codes and saved. The steps share atomlist, natom(), labdist and the option blocks, so their
 * order matters. The wrapper frees the pattern arrays whichever way run() ends.
 */
#include "labelling/labelling_routine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/fixed_format.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "core/text_utils.h"
#include "dspace/fit_data.h"
#include "dspace/model_cleanup.h"
#include "dspace/profile_tables.h"
#include "fourier/reference_comparison.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "labelling/heavy_atom_selection.h"
#include "labelling/labelling_directives.h"
#include "store/atomic_number_lookup.h"
#include "labelling/labelling_results.h"
#include "labelling/labelling_values.h"
#include "labelling/species_labelling.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/words.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

bool fit_loaded = false;  // the pattern arrays are the stage's own

int error_box(const std::string& text) {
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return -1;
}

// The n0 atoms of the model again, relabelled; outside %choice the
// labelling switch and the stage's flag are cleared.
void restore_atom_count(int n0, bool choice) {
  // The selection and labelling may leave natom() lower than the model's count, so both counts are
  // set back before the labels are made again.
  natom() = n0;
  mapgrid.peak_count = n0;
  relabel_atom_range(1, n0);
  if (!choice) {
    labdist.label_switch = 0;
    jobflags.changelabelflag = 0;
  }
}

// The atoms and labels as they came, the switch and the mode word after a
// failed selection or labelling.
void restore_after_failure(int n0, bool choice) {
  restore_atom_count(n0, choice);
  labdist.mode_word = 3;
}

int run(bool choice, const std::vector<std::string>* lines) {
  // 2. Crystal data, the Wilson B and the counts.
  if (store_entry(1).present() && load_cell_list() < 0) return -1;
  if (store_entry(2).present() && load_symmetry_list() < 0) return -1;
  setup_cell_metric();
  if (store_entry(3).present() && load_species_list() < 0) return -1;
  float t = 0.0f;
  // A negative stored value becomes 0. Without this entry t stays 0 and default_b keeps its value.
  if (store_entry(7).present()) {
    int nref = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    if (open_reflection_list(nref, w20, w21, pt, value) != 0) return -1;
    t = std::max(0.0f, word_to_real(reflhead.data_words[0]));
    fouropts.default_b = t;
  }
  if (!store_entry(12).present()) return error_box("No counts in direct acces file");

  // 3. Directives (a %choice run takes the values the %fourier lines set).
  int frag = 0;
  std::string label_line(80, ' ');
  // In a %choice run frag stays 0 and label_line blank, so the fragment step below is skipped.
  if (!choice && read_labelling_directives(frag, label_line, lines) != 0) return -1;

  // 4.
  const int level = jobopts.print_level;
  // The steps below run silently; the level kept above is given to the last Maincl call and then
  // put back.
  jobopts.print_level = 0;
  for (int i = 1; i <= fouropts.peaks_kept && i <= kMaxAtoms; ++i) {
    atomlist.coord[uz(i)] = {0, 0, 0, 0, 0};
    atomlist.code[uz(i)] = 0;
  }
  fouropts.fragment_unit = 0;
  fouropts.recycle_count = 0;
  fouropts.model_cycle = 0;
  setup_map_cell();

  // 5. The atoms of a fragment file.
  if (frag != 0 && runstate.gfxwanted == 0) {
    fragunit = frag;
    if (read_labelling_fragment(frag) < 0) return -1;
    cluster_atom_count = natom();
    if (Maincl(4, jobopts.print_level) != 0) return -1;
    // The level was set to 0 above, so it becomes 2 here: labelling_listing prints only above 1.
    jobopts.print_level = jobopts.print_level == 0 ? 2 : jobopts.print_level;
    labelling_listing(filenames.work[kSlotXyz], 1);
    const int n = natom();
    const int nspec = species.n_species;
    // The highest species number in use sets the scale for the B values below.
    int s_max = -9999;
    for (int i = 1; i <= n; ++i)
      if (atomlist.code[uz(i)] != 0) s_max = std::max(s_max, std::abs(atomlist.code[uz(i)]) / 100);
    for (int i = 1; i <= n; ++i) {
      const int code = atomlist.code[uz(i)];
      if (code == 0) {
        peakspec[uz(i)] = -99999;
        continue;
      }
      const int s = std::abs(code) / 100;
      const int r = code % 100;
      // The inverse of the decoding in labelling_listing: with 5 species, code 403 gives 3 + 2 *
      // 100 = 203.
      peakspec[uz(i)] = r + (nspec - s + 1) * 100;
      // With t = 2 and s_max = 4, species 2 gets 2 * 4 / 2 = 4 and species 4 gets 1.8. The result,
      // at least 0.5, replaces the B read from the file.
      float b = s < s_max ? t * static_cast<float>(s_max) / static_cast<float>(std::max(s, 1)) : 0.9f * t;
      set_biso(i, std::max(b, 0.5f));
    }
    fouropts.model_r = 0.0f;
    // Saved so that the restore in the next step finds the fragment's atoms.
    save_atom_model(n, 1);
    jobopts.print_level = 0;
  }

  // 7, 8. The model.
  int n = natom(), bonds = 0;
  // A nonzero result means no usable saved model; the coordinates list is then tried, and the run
  // ends if that fails too.
  const int restored = restore_atom_model(n, 1, bonds);
  if (restored != 0) {
    if (!store_entry(15).present() || load_coordinates_list(n, 1, bonds) != 0)
      return error_box("No coordinates in direct access file");
  }
  natom() = n;
  mapgrid.peak_count = n;
  if (runstate.gfxwanted == 0 && labdist.n_label > n) {
    listing_blank();
    listing_line(" error in directive : " + fixed_text(label_line, 80));
    return -1;
  }

  // 9, 10.
  int moved = 0;
  pull_isolated_atoms_to_centroid(moved);
  labdist.mode_word = 2;
  relabel_atom_range(1, n);
  save_atom_model(n, 1);
  // Reduced after the save, so only the labels in memory lose their numbers here.
  for (int i = 1; i <= n; ++i) set_atom_label(i, reduced_label(atom_label(i)));

  // 11. The pattern and its profile tables.
  fouropts.model_r = 0.0f;
  // Later steps need the full atom count after the selection has changed natom().
  const int n0 = n;
  float fraction = 1.0f;
  int status = 0;
  // Set before the load, so that a load that fails halfway is released as well.
  fit_loaded = true;
  load_fit_data(fraction, status, edm_mode == 0);
  if (status != 0) return -1;
  alloc_calcfig(2);
  alloc_calcfig(1);
  alloc_calcprofile(1);
  if (prepare_profile_tables(0, fragunit != 0) != 0) return -1;

  // 12-15.
  const int m_hh = labelling_input_list();
  // The atoms of a fragment file were compared when they were listed.
  if (frag == 0) compare_with_reference(1);
  // From here on sym1 names the species of higher atomic number and n1 is its count; equal numbers
  // keep the given order.
  if (labdist.two_species == 1) {
    std::string s1 = labdist.sym1, s2 = labdist.sym2;
    const int z1 = lookup_atomic_number(s1), z2 = lookup_atomic_number(s2);
    if (z2 > z1) {
      std::swap(labdist.sym1, labdist.sym2);
      std::swap(labdist.n1, labdist.n2);
    }
  }
  for (auto& e : labdist.symbol_table) e = std::string(8, ' ');

  // 16, 17.
  float phi = 0.0f;
  // The labelling runs only when the selection returned 0; a failure of either puts the atom count
  // and labels back.
  if (select_heavy_atoms(m_hh, phi) != 0 || label_heavy_atoms(choice) != 0) {
    restore_after_failure(n0, choice);
    jobopts.print_level = level;
    return -1;
  }

  // 18-20.
  for (int i = natom() + 1; i <= n0; ++i) {
    int& code = atomlist.code[uz(i)];
    if (code <= 0) code = std::abs(code);
    code -= code % 100;
  }
  restore_atom_count(n0, choice);
  sort_atoms_by_label_species();
  cluster_atom_count = n0;
  const int rc = Maincl(4, level);
  jobopts.print_level = level;
  if (rc != 0) return -1;
  const int nspec = species.n_species;
  for (int i = 1; i <= n0; ++i) {
    const int w = peakspec[uz(i)];
    // These two words mark an atom without a species.
    if (w == -99999 || w == -99990) {
      atomlist.code[uz(i)] = 0;
      continue;
    }
    const int s = std::abs(w) / 100, f = std::abs(w) % 100;
    // A species part outside the content gives no species.
    if (s < 1 || s > nspec) {
      atomlist.code[uz(i)] = 0;
      continue;
    }
    // With 5 species the word 203 gives code 403 and -203 gives -403. Unlike labelling_listing,
    // this keeps the fragment number of a negative word.
    const int code = (nspec - s + 1) * 100 + f;
    atomlist.code[uz(i)] = w < 0 ? -code : code;
  }
  // 21.
  save_atom_model(n0, 1);
  return 0;
}

}  // namespace

// "Si12" becomes "si" and "O1" becomes "o", padded to 8 characters. In ASCII the digits lie below
// '<' and the letters above it, so that comparison tells a second letter from a number.
std::string reduced_label(const std::string& label) {
  std::string text = label, word;
  clean_left_adjust(text);
  int rest = 0, length = 0;
  cut_first_word(text, rest, word, length);
  word = lower_case(word.substr(0, static_cast<std::size_t>(std::max(0, length))));
  std::string out = word.size() >= 2 && word[1] > '<' ? word.substr(0, 2) : word.substr(0, std::min<std::size_t>(1, word.size()));
  return fixed_text(out, 8);
}

int labelling_input_list() {
  int z_max = 0;
  for (int s = 0; s < species.n_species; ++s) z_max = std::max(z_max, species.atomic_number[s]);
  // 4 when silicon (Z 14) is the heaviest species, otherwise 3; run() passes it to
  // select_heavy_atoms.
  const int m_hh = z_max == 14 ? 4 : 3;
  listing_blank();
  listing_line(" Serial   Atom  Height     x       y       z       Occ.   B[iso] ");
  listing_blank();
  for (int i = 1; i <= natom(); ++i) {
    const auto& c = atomlist.coord[uz(i)];
    listing_line(" " + ff::i(i, 4) + ")     " + ff::a(atom_label(i), 6) + ff::i(std::lround(c[3]), 6) + "  " +
                 ff::f(c[0], 8, 3) + ff::f(c[1], 8, 3) + ff::f(c[2], 8, 3) + ff::f(c[4], 8, 3) + ff::f(biso(i), 8, 2));
  }
  return m_hh;
}

// Orders the atoms by falling species number and makes their codes positive. Whatever must stay
// with its atom has to be carried in Saved and written back below.
void sort_atoms_by_label_species() {
  const int n = natom();
  struct Saved {
    long long key;
    int code;
    std::int32_t disp;
    AtomLabel label;
    std::array<float, 5> coord;
  };
  std::vector<Saved> saved;
  for (int i = 1; i <= n; ++i) {
    int code = atomlist.code[uz(i)];
    if (code <= 0) code = std::abs(code);
    // Atom 2 of 10 with code 403 gets the key 400000 + 9. Species lie 100000 apart, so below that
    // many atoms the position term only keeps the old order within a species.
    saved.push_back({1000LL * (code - code % 100) + (n - i + 1), code, atomlist.disp[uz(i)], atomlabels[uz(i)],
                     atomlist.coord[uz(i)]});
  }
  std::stable_sort(saved.begin(), saved.end(), [](const Saved& a, const Saved& b) { return a.key > b.key; });
  for (int i = 1; i <= n; ++i) {
    const Saved& s = saved[uz(i - 1)];
    atomlist.code[uz(i)] = s.code;
    atomlist.disp[uz(i)] = s.disp;
    atomlabels[uz(i)] = s.label;
    atomlist.coord[uz(i)] = s.coord;
  }
}

// Without lines the directives come from the running command.
void labelling_routine(int& status) { labelling_routine(status, nullptr); }

void labelling_routine(int& status, const std::vector<std::string>* lines) {
  status = 0;
  listing_routine_banner(" Pulvixan  : Labelling routine       " + std::string(26, ' ') + "Release  02.01");
  const bool choice = jobflags.choiceflag != 0;
  fit_loaded = false;
  status = run(choice, lines);
  // Every return after the pattern was loaded frees its arrays and puts
  // the point count back.
  if (fit_loaded) release_fit_data();
  fit_loaded = false;
  // A later %choice run does not go through read_labelling_directives, which would clear this, and
  // would otherwise build its profile tables as if a fragment had been read.
  fragunit = 0;
}

void register_labelling_stage() {
  register_stage(kCmdChangelabel, [](StageArgs&, int& status) { labelling_routine(status); });
}

}  // namespace pulx
