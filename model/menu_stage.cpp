#include "model/menu_stage.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/run_files.h"
#include "core/stage_table.h"
#include "core/text_utils.h"
#include "fourier/rerun_generators.h"
#include "model/atom_labels.h"
#include "model/display_model.h"
#include "model/structure_files.h"
#include "model/structure_model.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_setup.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_links.h"
#include "store/words.h"

namespace pulx {

namespace {

struct OutputKind {
  const char* label;  // 17 characters
  int slot;
};
constexpr std::array<OutputKind, 5> kKinds{{{"   SHELX-type    ", kSlotRes},
                                            {"   MOLDRAW       ", kSlotMol},
                                            {"   SCHAKAL       ", kSlotSha},
                                            {"   MOLPLO        ", kSlotRes},
                                            {"   Cartesian     ", kSlotXyz}}};

void banner() {
  // The run digit stands before the rule only when %menu opens the job's stages.
  bool first = true;
  for (int p = 1; p < jobcards.ipos && p <= kMaxCommands; ++p) {
    const int c = jobcards.cmd[static_cast<std::size_t>(p)];
    if (c >= kCmdData && c <= kCmdRietveld && c != kCmdEnd && c != kCmdContinue) first = false;
  }
  listing_blank();
  listing_blank();
  listing_blank();
  listing_line((first ? std::to_string(runstate.bannerdigit % 10) : std::string(" ")) + std::string(78, '+'));
  listing_blank();
  listing_line(" Pulvixan  : Menu routine            " + std::string(26, ' ') + "Release  02.01");
  listing_blank();
  listing_line(std::string(20, ' ') + ff::pad(iounits.job_title, kTitleLength));
  listing_line(" " + std::string(78, '+'));
  listing_blank();
}

void open_error_line(int code, const std::string& name) {
  listing_line(" *** error ***  open error, code =" + ff::i(code, 5) + " file is " + name);
}

// Opens an output file of the stage, written whole: a name that gives one
// of the run's own files (the store, the job file, the listing, the log,
// the configuration file) is refused with the error box.
bool open_menu_output(int unit, const std::string& name) {
  std::string clash;
  const int rc = open_output_file(unit, name, clash);
  if (rc == io::kRunFileRefused) {
    report_error(" The output file " + name + " is " + clash +
                 ": it is not written. Give the %menu directive another file name.");
    return false;
  }
  if (rc != io::kOk) {
    open_error_line(rc, name);
    report_error(" The output file " + name + " cannot be opened for writing (code" + ff::i(rc, 3) + ")");
    return false;
  }
  return true;
}

// Closes an output file of the stage: in place when its writer succeeded,
// else discarded (an older file of that name stays whole).
int close_menu_output(int unit, int rc, const std::string& name) {
  if (rc != 0) {
    io::close_unit(unit, true);
  } else if (io::close_unit(unit) != io::kOk) {
    rc = -1;
  }
  if (rc != 0) report_error(" The file " + name + " could not be written; an older file of that name is kept");
  return rc;
}

// The crystal data the writers read: cell, symmetry and species lists,
// and the head of list 7 (wavelength, overall B, scale, |Fo| limit).
// -1 when one of them is damaged (the loader has said which): no file is
// written from a model whose crystal data could not be read.
int load_crystal_data() {
  int status = 0;
  if (store_entry(1).present() && load_cell_list() != 0) status = -1;
  if (store_entry(2).present()) {
    if (load_symmetry_list() == 0) {
      specmet.setup_flag = -1;
      setup_cell_metric();
    } else {
      status = -1;
    }
  }
  if (store_entry(3).present() && load_species_list() != 0) status = -1;
  if (store_entry(7).present()) {
    int nref = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    if (open_reflection_list(nref, w20, w21, pt, value) != 0) status = -1;
  }
  return status;
}

void final_r_line() {
  const FourOpts& f = fouropts;
  float r = 0.0f;
  int cycles = 0;
  if (f.edm_switch != 1) {
    r = f.model_r * 100.0f;
    cycles = f.emap_cycle > 0 ? f.emap_cycle : f.model_cycle;
  } else {
    r = f.edm_r * 100.0f;
    cycles = f.emap_cycle;
  }
  if (r <= 0.0f) return;
  listing_blank();
  listing_blank();
  listing_line("   Final R value using" + ff::i(natom(), 4) + " atoms is " + ff::f(r, 7, 2) + "%" + "  after " +
               ff::i(cycles, 2) + "  cycles.");
  listing_blank();
}

int write_kind(int kind) {
  const OutputKind& k = kKinds[static_cast<std::size_t>(kind)];
  const std::string name(ff::rtrim(filenames.work[static_cast<std::size_t>(k.slot)]));
  listing_line(std::string(k.label) + ff::pad(name, 80));
  if (kind == 3) return write_coordinate_file();
  if (!open_menu_output(iounits.export_unit, name)) return -1;
  int rc = 0;
  switch (kind) {
    case 0: rc = write_shelx(); break;
    case 1: rc = write_moldraw(); break;
    case 2: rc = write_schakal(); break;
    default: rc = write_cartesian(); break;
  }
  return close_menu_output(iounits.export_unit, rc, name);
}

// The output kind of a directive line (its first word), -1 for none;
// `name` gets the rest of the line.
int output_kind_of(const std::string& raw, std::string& name) {
  std::string line = raw;
  left_adjust_text(line);
  std::string word;
  int rest = 0, wl = 0;
  cut_first_word(line, rest, word, wl);
  const std::string w4 = lower_case(word.substr(0, static_cast<std::size_t>(std::max(0, std::min(wl, 4)))));
  name = rest > 0 ? std::string(trimmed(line.substr(0, 80))) : std::string();
  if (w4 == "shel") return 0;
  if (w4 == "mold") return 1;
  if (w4 == "scha") return 2;
  if (w4 == "molp") return 3;
  if (w4.substr(0, 3) == "xyz") return 4;
  return -1;
}

}  // namespace

int check_menu_output(const std::vector<std::string>& lines) {
  if (runstate.gfxwanted == 1) return 0;  // the directives are not read: no file
  // The names as read_menu_directives will leave them in the slots.
  std::array<std::string, kWorkFiles + 1> slot_names;
  for (const OutputKind& k : kKinds) slot_names[static_cast<std::size_t>(k.slot)] = filenames.work[static_cast<std::size_t>(k.slot)];
  int kind = -1;
  for (const std::string& raw : lines) {
    std::string name;
    const int k = output_kind_of(raw, name);
    if (k < 0) continue;
    // A name cut at the job line's column 80 would write another file.
    if (!name.empty() && directive_was_cut(raw)) {
      listing_line(" error in directive : " + ff::pad(raw, 80));
      report_error(" The file name of the %menu directive \"" + std::string(ff::rtrim(raw)) +
                   "\" goes past column 80 of its job line, the limit of a directive line: the name would be"
                   " cut. Give a shorter name (a relative path, or a shorter folder).");
      return -1;
    }
    kind = k;
    if (!name.empty()) slot_names[static_cast<std::size_t>(kKinds[static_cast<std::size_t>(k)].slot)] = name;
  }
  if (kind < 0) return 0;
  const std::string chosen(ff::rtrim(slot_names[static_cast<std::size_t>(kKinds[static_cast<std::size_t>(kind)].slot)]));
  const std::string clash = run_file_named_by(chosen);
  if (clash.empty()) return 0;
  report_error(" The output file " + chosen + " is " + clash +
               ": it is not written. Give the %menu directive another file name.");
  return -1;
}

int close_random_trial(int trial, int trials, int nref) {
  ExtrInfoHead& h = extrinfohead;
  if (trial > 1) {
    // The executor position and directive-line count saved at trial 1.
    // The command after it must be the generated %normal that precedes
    // this one: anything else would run the job from an unrelated place,
    // or this %menu again without end.
    const int p = h.trial_words[2], d = h.trial_words[3];
    if (p < 1 || p >= jobcards.ipos || jobcards.cmd[static_cast<std::size_t>(p + 1)] != kCmdNormal || d < 0 ||
        d > jobcards.idir) {
      report_error("Random trial" + ff::i(trial, 5) + ": the job position saved at the first trial (command" +
                   ff::i(p, 4) + ") does not lead to the rerun of the normalisation; the trials stop here");
      return -1;
    }
    jobcards.ipos = p;
    jobcards.idir = d;
  }
  int done = 0, rerun_status = 0;
  rerun_normal_random(done, rerun_status);
  if (rerun_status < 0) {
    report_error("Random trial" + ff::i(trial, 5) + ": the rerun of the normalisation could not be queued");
    return -1;
  }
  nref = std::clamp(nref, 0, kUser);
  std::vector<float> values(static_cast<std::size_t>(nref), 0.0f);
  std::array<std::int32_t, kExtrInfoRecord> rec{};
  int failed = 0;
  for (int r = 1; r <= nref; ++r) {
    if (next_extraction_info(rec) != 0) {
      ++failed;
      break;
    }
    auto& x = xrefl;
    x.i(r, 1) = rec[0];
    x.i(r, 2) = rec[1];
    x.i(r, 3) = rec[2];
    x.i(r, 4) = rec[3];
    x.i(r, 5) = rec[11];
    x.i(r, 6) = rec[10];
    x.i(r, 7) = rec[4];
    x.i(r, 8) = rec[5];
    x.r(r, 9) = 0.0f;
    x.i(r, 10) = rec[7];
    const float stl = word_to_real(rec[6]);
    x.r(r, 11) = stl * stl;
    x.i(r, 12) = rec[9];
    x.i(r, 13) = rec[8];
    x.i(r, 14) = rec[12];
    x.i(r, 15) = rec[11] / 32;
    values[static_cast<std::size_t>(r - 1)] = word_to_real(rec[13]);
  }
  if (failed == 0) {
    // The list-7 head's index limits bound every reflection it holds (its
    // loader refuses a record beyond them).
    for (int r = 1; r <= nref; ++r) {
      jobopts.hmax = std::max(jobopts.hmax, std::abs(xrefl.i(r, 1)));
      jobopts.kmax = std::max(jobopts.kmax, std::abs(xrefl.i(r, 2)));
      jobopts.lmax = std::max(jobopts.lmax, std::abs(xrefl.i(r, 3)));
    }
    reflcnt.nref = nref;
    reflhead.jobopts_word = real_to_word(-999.9f);
    datasets.overlap_fraction = 0.1f;
    datasets.reflection_source = 0;
    reflhead.data_word28 = 0;
    group_overlapping_reflections();
    copy_to_normal_reflections();
    if (store_reflection_list(nref, 0, 67543) != 0) ++failed;
  }
  if (failed == 0 && trial == 1) {
    // The position goes through the owner of the trial words (the store
    // link gathers them from it whenever list 6 is written).
    call_link(storelinks.gather_extrinfo_head);
    h.trial_words[2] = jobcards.ipos;
    h.trial_words[3] = jobcards.idir;
    call_link(storelinks.restore_extrinfo_head);
    if (create_extraction_info_list(values) != 0) ++failed;
  }
  if (failed == 0 && flush_buffers() != 0) ++failed;
  if (failed > 0) {
    report_error("Random trial" + ff::i(trial, 5) + ": the reflection lists could not be stored again");
    return -1;
  }
  listing_blank();
  listing_line(" Random trial" + ff::i(trial, 5) + " of" + ff::i(trials, 5) +
               " closed: list 7 stored again, the normalisation runs next with a new random start");
  return 0;
}

void fill_peakspec(std::span<std::int32_t> peakspec, int n) {
  // The species numbering reversed, as the map interpretation counts them.
  const int ns = species.n_species;
  for (int i = 1; i <= std::min(n, kMaxAtoms) && static_cast<std::size_t>(i) < peakspec.size(); ++i) {
    const int code = atomlist.code[static_cast<std::size_t>(i)];
    peakspec[static_cast<std::size_t>(i)] = code == 0 ? -99999 : code % 100 + (ns - std::abs(code) / 100 + 1) * 100;
  }
}

int read_menu_directives(const std::vector<std::string>& lines, int& diff_flag) {
  jobopts.print_level = 0;
  diff_flag = 0;
  fouropts.menu_kind = -1;
  for (const std::string& raw : lines) {
    if (runstate.gfxwanted == 1) continue;
    const std::string as_read = raw;
    std::string line = raw;
    left_adjust_text(line);
    std::string word;
    int rest = 0, wl = 0;
    cut_first_word(line, rest, word, wl);
    std::string w4 = lower_case(word.substr(0, static_cast<std::size_t>(std::max(0, std::min(wl, 4)))));
    int kind = -1;
    if (w4 == "shel") kind = 0;
    else if (w4 == "mold") kind = 1;
    else if (w4 == "scha") kind = 2;
    else if (w4 == "molp") kind = 3;
    else if (w4.substr(0, 3) == "xyz") kind = 4;
    if (kind >= 0) {
      fouropts.menu_kind = kind;
      if (rest > 0)
        filenames.work[static_cast<std::size_t>(kKinds[static_cast<std::size_t>(kind)].slot)] =
            std::string(trimmed(line.substr(0, 80)));
      continue;
    }
    if (w4 == "diff") {
      // A directive without a value refuses the words after it.
      if (rest > 0) {
        listing_line(" error in directive : " + ff::pad(as_read, 80));
        report_error("Error in directive: " + std::string(trimmed(as_read)) + "\n the directive takes no value");
        return -1;
      }
      diff_flag = 1;
      continue;
    }
    std::array<float, kMaxListNumbers> reals{};
    std::array<int, kMaxListNumbers> ints{};
    int count = 0, want = 0;
    parse_number_list(rest > 0 ? std::string_view(line) : std::string_view(), reals, ints, count, want);
    if (want == -1 || (w4 == "prin" && count < 1)) {
      listing_line(" error in directive : " + ff::pad(as_read, 80));
      return -1;
    }
    if (w4 == "prin") {
      jobopts.print_level = ints[0];
      continue;
    }
    listing_line(" wrong directive on following line:");
    listing_line(" " + as_read);
    return -1;
  }
  return 0;
}

int write_coordinate_file() {
  if (store_entry(3).present()) load_species_list();
  const std::string name(ff::rtrim(filenames.work[kSlotRes]));
  if (!open_menu_output(iounits.spare_unit, name)) return -1;
  int rc = 0;
  for (const std::string& r : coordinate_file_records())
    if (io::write_line(iounits.spare_unit, r) != 0) rc = -1;
  return close_menu_output(iounits.spare_unit, rc, name);
}

void menu_routine(int& status, std::span<std::int32_t> peakspec) {
  status = 0;
  structure_summary_strings();
  banner();
  if (!store_entry(15).present() && modelsnap.first_length <= 0) {
    status = -1;
    report_error("No coordinates in direct access file");
    return;
  }
  // The stage's own lines are taken first: a rerun parks the job from
  // the line after them.  An output name that would replace one of the
  // run's own files, or that was cut, ends the stage before anything is
  // stored.
  const std::vector<std::string> lines = take_stage_directives();
  if (check_menu_output(lines) != 0) {
    status = -1;
    return;
  }
  if (load_crystal_data() != 0) {
    status = -1;
    report_error("The crystal data of the project store could not be read: %menu writes no file");
    return;
  }
  int n = 0, bond_flag = 0;
  const int rc = modelsnap.first_length > 0 ? restore_atom_model(n, 1, bond_flag) : load_coordinates_list(n, 1, bond_flag);
  if (rc != 0) {
    status = -1;
    report_error("The structure model could not be read from the project store");
    return;
  }
  natom() = n;
  if (store_coordinates_list(n, bond_flag == 1 ? 1 : 0) != 0) {
    status = -1;
    report_error("The coordinates list could not be stored");
    return;
  }
  float r = 0.0f;
  groups_parameters_line(r);
  relabel_atom_range(1, n);
  for (int i = 1; i <= std::min(n, kMaxDisplay); ++i) dispmodel.label[static_cast<std::size_t>(i)] = atomlabels[static_cast<std::size_t>(i)];

  // The random-partition trials of the normalisation.
  int nref = 0;
  if (store_entry(6).present()) open_extraction_info_list(nref);
  const int trial = store_entry(6).present() ? extrinfohead.trial_words[0] : 0;
  const int trials = store_entry(6).present() ? extrinfohead.trial_words[1] : 0;
  if (trial > 0 && trial < trials) {
    status = close_random_trial(trial, trials, nref);
    return;
  }

  fill_peakspec(peakspec, n);

  int diff_flag = 0;
  if (read_menu_directives(lines, diff_flag) != 0) {
    status = -1;
    return;
  }
  final_r_line();
  if (fouropts.menu_kind >= 0 && write_kind(fouropts.menu_kind) != 0) {
    status = -1;
    return;
  }
  if (diff_flag == 1) {
    listing_blank();
    listing_line(" The difference step (diff) needs the graphical interface: no difference information is prepared");
  }
}

void register_menu_stage(std::span<std::int32_t> peakspec) {
  bind_model_store_links();
  register_stage(kCmdMenu, [peakspec](StageArgs&, int& status) { menu_routine(status, peakspec); });
}

}  // namespace pulx
