/*
 * Runs the Patterson stage from its reflections check to an optional rerun of the extraction.
 * Control passes through the scratch units, the directives and the change to the Laue group, then
 * loops over the cycles. A cycle computes a map and its peaks through the installed services; with
 * the inverse option on, an inverse transform follows and its amplitudes go into pattrefl for the
 * end-of-cycle step. The steps communicate through global blocks such as symblock, pattopts and
 * pattrefl, so their order matters, and a scope object gives back what later stages need
 * unchanged.
 */
#include "normal/patterson_routine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/job_reruns.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "core/text_utils.h"
#include "normal/normal_store_io.h"
#include "normal/patterson_blocks.h"
#include "normal/patterson_maps.h"
#include "numeric/map_blocks.h"
#include "numeric/inverse_map_section_transform.h"
#include "numeric/map_section_transform.h"
#include "pattern/pattern_blocks.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/symblock.h"

namespace pulx {

// Empty until the map side assigns its functions. Resetting empties them again, after which the
// stage stops with the error of not_available at its first cycle.
PattersonMapServices patterson_map_services;
void reset_patterson_map_services() { patterson_map_services = PattersonMapServices{}; }

namespace {

std::string sp(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

// What the stage changes in shared state and must give back on every
// exit: the job's space group (the maps work in its Laue group), the
// overlap tolerance, the scratch units and the Patterson-run flag.
class StageScope {
 public:
  // Copying is deleted because a second copy would run the destructor too and write the kept
  // values back twice.
  StageScope() = default;
  StageScope(const StageScope&) = delete;
  StageScope& operator=(const StageScope&) = delete;
  // The group and the tolerance are restored only if they were kept. Without the two flags an
  // early return would overwrite the live symmetry block with the zeroed kept_group. The map unit
  // is closed on every exit, whatever units_open says.
  ~StageScope() {
    if (units_open) {
      io::close_unit(iounits.seq_scratch_unit, true);
      io::close_unit(iounits.third_scratch_unit, true);
    }
    io::close_unit(kPattMapUnit, true);
    if (group_kept) std::memcpy(&symblock, &kept_group, sizeof kept_group);
    if (tolerance_kept) datasets.overlap_fraction = kept_tolerance;
    pattopts.patt_kind = 0;
  }
  // Must run after the symmetry list is loaded and before to_laue_group, since it takes a byte
  // copy of whatever symblock holds at that moment.
  void keep_group() {
    std::memcpy(&kept_group, &symblock, sizeof kept_group);
    group_kept = true;
  }
  void keep_tolerance() {
    kept_tolerance = datasets.overlap_fraction;
    tolerance_kept = true;
  }
  // True only while both scratch units are open. The stage clears it after closing them itself, so
  // that the destructor does not close them again.
  bool units_open = false;

 private:
  SymBlock kept_group{};
  bool group_kept = false;
  float kept_tolerance = 0.0f;
  bool tolerance_kept = false;
};

void banner() {
  listing_blank();
  listing_blank();
  listing_blank();
  listing_line(std::to_string(runstate.bannerdigit % 10) + std::string(78, '+'));
  listing_blank();
  listing_line(" Pulvixan : Patterson routine         ," + sp(26) + "Release  97.10");
  listing_blank();
  listing_line(sp(20) + fixed_text(iounits.job_title, kTitleLength));
  listing_line(" " + std::string(78, '+'));
  listing_blank();
  listing_line(sp(20) + "***   patterson synthesis section    ***");
  listing_blank();
}

// Returns false after listing the error code and the channel; the caller sets the status and
// closes what is already open.
bool open_scratch(int unit, const char* name) {
  const int rc = io::open_unit(unit, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential);
  if (rc == io::kOk) return true;
  listing_line(std::string(" *** error ***  open error on scratch file ") + name + ", code =" + ff::i(rc, 5) +
               ",  channel =" + ff::i(unit, 5));
  return false;
}

// The Patterson symmetry: the Laue group of the space group, i.e. every
// translation zero and the inversion added.
void to_laue_group() {
  SymBlock& s = symblock;
  const int n = std::min(s.n_sym, kMaxStoredOps);
  // Both translation tables are cleared over their full length, not just the first n operators, so
  // no old shift survives in an unused slot.
  for (int op = 0; op < kMaxSymOps; ++op)
    for (int i = 0; i < 3; ++i) s.sym_trn[op][i] = 0.0f;
  for (int op = 0; op < kMaxStoredOps; ++op)
    for (int i = 0; i < 3; ++i) s.sym_trn_copy[op][i] = 0.0f;
  // An acentric group gets the negative of each rotation stored behind the originals: with n = 4
  // the slots 4 to 7 receive the negatives of 0 to 3. A centric group needs none. n_sym keeps its
  // value; the centric flag is what records the added inversion.
  if (s.centric == 0)
    for (int op = 0; op < n && n + op < kMaxSymOps; ++op)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s.sym_rot[n + op][i][j] = -s.sym_rot[op][i][j];
  s.centric = 1;
}

void peak_header() {
  listing_line("  " + std::string(" peak") + sp(2) + "height" + sp(5) + "x" + sp(6) + "y" + sp(6) + "z" + sp(3) +
               "  occ. ");
}

void peak_rows(const std::vector<PattersonPeak>& peaks) {
  int i = 0;
  for (const PattersonPeak& p : peaks) listing_line(patterson_peak_row(++i, p.x, p.y, p.z, p.height, p.occupancy));
}

void dashed(int n, const std::string& text) {
  listing_line(" " + std::string(static_cast<std::size_t>(n), '-'));
  listing_line(text);
  listing_line(" " + std::string(static_cast<std::size_t>(n), '-'));
}

// Only reports and sets the status. The caller has to return afterwards, because the service
// functions it would call next may be empty.
void not_available(int& status) {
  report_error("The Patterson map and its peak search are not available in this build: "
               "%patterson cannot compute its maps.");
  status = -1;
}

// The directive lines of command position c (1-based) of the job.
std::vector<std::string> command_lines(int c) {
  int first = 0;
  for (int i = 1; i < c; ++i) first += jobcards.ndir[static_cast<std::size_t>(i)];
  std::vector<std::string> out;
  const int n = jobcards.ndir[static_cast<std::size_t>(c)];
  for (int k = 1; k <= n && first + k <= kDirectiveBuffer; ++k)
    out.push_back(std::string(trimmed(jobcards.buffer[static_cast<std::size_t>(first + k)])));
  return out;
}

}  // namespace

// Only the first extraction and the first normalisation of the job are repeated. The three opening
// lines are produced even when the job had no extraction command, while "%normal" appears only if
// the job had one.
std::vector<std::string> patterson_rerun_lines() {
  int extraction = 0, normal = 0;
  for (int c = 1; c <= jobcards.ipos && c <= kMaxCommands; ++c) {
    const int code = jobcards.cmd[static_cast<std::size_t>(c)];
    if (code == kCmdExtraction && extraction == 0) extraction = c;
    if (code == kCmdNormal && normal == 0) normal = c;
  }
  std::vector<std::string> lines{"%extract", "fvel", "fast"};
  if (extraction > 0)
    for (const std::string& l : command_lines(extraction)) lines.push_back(l);
  if (normal > 0) {
    lines.push_back("%normal");
    for (const std::string& l : command_lines(normal)) lines.push_back(l);
  }
  return lines;
}

// Leaving with answer 0 and an untouched status means the information is simply not used, which is
// no error.
void patterson_prior_rerun(int& answer, int& status) {
  answer = 0;
  if (!store_entry(12).present()) return;
  // Collected before the job is touched, because the lines are read from the same jobcards that
  // the generated directives are about to change.
  const std::vector<std::string> lines = patterson_rerun_lines();
  // Without graphics nobody is asked and this default stands. With graphics only reply 1 counts as
  // yes.
  int yes = 1;
  if (runstate.gfxwanted > 0) {
    int reply = 0;
    print_and_show_message(" Inverse Patterson Procedure ", "Do you want to use it in Zolta?",
                           msgarea.msg_yesno_yes, reply);
    yes = reply == 1 ? 1 : 0;
  }
  if (yes != 1) return;
  const int pointer = jobcards.idir;
  int count = 0;
  save_job_remainder(count, status);
  if (status < 0) return;
  for (const std::string& l : lines) {
    store_generated_directive(count, l, trimmed_length(l), status);
    if (status < 0) break;
  }
  // Runs even when storing a directive failed, so that the saved remainder of the job is put back.
  // The status is tested only afterwards.
  restore_job_remainder(count, pointer);
  if (status < 0) return;
  answer = 1;
}

// The count is raised before the list is created, so the order of these two steps matters for what
// the list carries.
void store_patterson_information(int& status) {
  set_rerun_count(RerunCount::patterson, jobopts.patterson_info + 1);
  const std::vector<float>& info = pattwork.info;
  std::vector<float> values(static_cast<std::size_t>(std::max(reflcnt.nref, 0)), 0.0f);
  // info is counted from 1 and values from 0, hence the shift. If info is shorter than the
  // reflection count the tail stays zero: with 5 reflections and an info of size 4, values 0 to 2
  // are filled and the last two are 0.
  for (std::size_t i = 0; i < values.size() && i + 1 < info.size(); ++i) values[i] = info[i + 1];
  if (create_extraction_info_list(std::span<const float>(values)) != 0) status = -1;
}

void patterson_routine(int& status) {
  // Declared first, so it is destroyed last and its clean-up covers every return below.
  StageScope scope;
  pattopts.patt_cycle = 1;
  banner();

  ReflectionsHead head;
  read_reflections_head(head);
  if (!head.present || head.n < 1) {
    listing_line(" *** error ***  no reflections in direct acces file ");
    status = -1;
    return;
  }
  if (!open_scratch(iounits.seq_scratch_unit, "ifour") || !open_scratch(iounits.third_scratch_unit, "jrel")) {
    // units_open is still false here, so the destructor would not close the first unit when only
    // the second open failed.
    io::close_unit(iounits.seq_scratch_unit, true);
    status = -1;
    return;
  }
  scope.units_open = true;

  PattersonSettings settings;
  // The helpers report into st, and status is written only when one of them fails.
  int st = 0;
  patterson_directives(take_stage_directives(), head.neutron != 0, settings, st);
  if (st < 0) {
    status = -1;
    return;
  }
  // Kinds 1 and 3 use E values and need a normalised list, which a negative scale rules out. Kind
  // 2 works with F squared alone and may go on.
  if (pattopts.patt_kind != 2 && head.scale < 0.0) {
    listing_line(" *** error ***  reflections must be normalized ");
    status = -1;
    return;
  }

  // The Patterson symmetry; the job's group comes back on every exit.
  if (load_symmetry_list() < 0) {
    report_error("The symmetry list of the project cannot be read: %patterson needs the space group.");
    status = -1;
    return;
  }
  scope.keep_group();
  const std::string symbol = fixed_text(symblock.symbol(), 16);
  const int system = symblock.crystal_system;
  to_laue_group();

  // The map side; the cell for the origin damping.
  const PattersonMapServices& maps = patterson_map_services;
  if (maps.map_setup) {
    // Called after to_laue_group because the map side sets itself up from the group now in
    // symblock.
    maps.map_setup(settings, st);
    if (st < 0) {
      status = st;
      return;
    }
  }
  // The last three entries are cosines, not angles; the cell angles are in degrees.
  pattwork.cell = {cellmet.a, cellmet.b, cellmet.c, std::cos(cellmet.alpha * kDegToRad),
                   std::cos(cellmet.beta * kDegToRad), std::cos(cellmet.gamma * kDegToRad)};
  pattwork.neutron = head.neutron != 0;

  std::string laue = "     ";
  // The builder of rhombohedral axes marks its groups with code 7: they
  // are trigonal.
  laue_class_of_group(symbol, system == 7 ? 5 : system, laue);
  static const char* const kKinds[] = {" /E/**2 coefficients ", " /F/**2 coefficients ", " /F/*/E/ coefficients "};
  listing_blank();
  listing_line(sp(30) + kKinds[std::clamp(pattopts.patt_kind, 1, 3) - 1]);
  listing_line(sp(30) + " Laue class: " + laue);
  listing_blank();
  listing_blank();

  const int cycles = settings.cycles;
  const bool inverse = pattopts.patt_inverse == 1;
  pattrefl.n = head.n;
  if (inverse) {
    inverse_patterson_setup(st);
    if (st < 0) {
      status = -1;
      return;
    }
    install_patterson_map_readers();
    show_progress("Performing" + ff::i(cycles, 3) + " cycles of Patterson + Inverse Patterson", 0, 0);
    show_progress("", 1, cycles);
  }
  // Taken before the cycles start, so the value given back on exit is the one in force here.
  scope.keep_tolerance();

  bool inverse_ran = false;
  // The clock is global and its times are added up over the cycles; without this reset a second
  // run would include the times of the first.
  patt_clock = PattClock{};
  for (int n = 1; n <= cycles; ++n) {
    patt_clock.cycles = n;
    pattopts.patt_cycle = n;
    // The fraction falls with the cycle number and stops at 0.1. For neutron data it runs 0.5,
    // 0.4, 0.3, 0.2, 0.1; otherwise 0.7, 0.55, 0.4, 0.25, 0.1. Both reach the floor in cycle 5.
    const double f = pattwork.neutron ? 0.5 - 0.1 * (n - 1) : 0.7 - 0.15 * (n - 1);
    pattopts.patt_fraction = static_cast<float>(std::max(f, 0.1));
    // modified_map_peaks is required only with the inverse option; plain maps run without it.
    if (!maps.map_setup || !maps.map_and_peaks || (inverse && !maps.modified_map_peaks)) {
      not_available(status);
      return;
    }
    std::vector<PattersonPeak> peaks;
    maps.map_and_peaks(peaks, st);
    if (st < 0) {
      status = st;
      return;
    }
    const bool verbose = n == 1 || jobopts.print_level > 0;
    if (inverse && verbose) dashed(41, "  Patterson map before any modification");
    if (verbose) peak_header();
    if (n < 2 || jobopts.print_level != 0) peak_rows(peaks);
    if (inverse && n > 1) show_progress("", n, cycles);
    if (!inverse) continue;

    inverse_patterson_cycle_start(n);
    inverse_amplitudes.assign(static_cast<std::size_t>(pattrefl.n), 0.0f);
    int a1 = 0, a2 = 0, a3 = 0;
    // The counters for modification and peak search also advance inside inverse_fft_map, so their
    // growth is subtracted. If the call takes 10 s, of which 3 s and 2 s go to those two, 5 s are
    // booked as inverse.
    const double m0 = patt_clock.modification, p0 = patt_clock.peak_search, t0 = patt_clock_now();
    inverse_fft_map(INT_MAX, st, a1, a2, a3);
    patt_clock.inverse +=
        patt_clock_now() - t0 - (patt_clock.modification - m0) - (patt_clock.peak_search - p0);
    if (st < 0) {
      status = st;
      return;
    }
    // The amplitudes are counted from 0 and pinv from 1. The copy has to be done before
    // inverse_patterson_cycle_end closes the cycle.
    for (int j = 1; j <= pattrefl.n; ++j) pattrefl.pinv[static_cast<std::size_t>(j)] = inverse_amplitudes[static_cast<std::size_t>(j - 1)];
    const bool last = n == cycles;
    if (last || jobopts.print_level > 0) {
      dashed(50, "    Modified Patterson Map after " + ff::i(last ? cycles : n, 3) + "  cycles     ");
      peak_header();
      maps.modified_map_peaks(peaks);
      peak_rows(peaks);
    }
    const double e0 = patt_clock_now();
    inverse_patterson_cycle_end(n, st);
    patt_clock.resharing += patt_clock_now() - e0;
    if (st < 0) {
      status = st;
      return;
    }
    inverse_ran = true;
  }
  io::close_unit(iounits.seq_scratch_unit, true);
  io::close_unit(iounits.third_scratch_unit, true);
  scope.units_open = false;

  // The rerun is offered only when an inverse cycle was completed and none of the four kinds of
  // prior information is in use yet. The test on patterson_info keeps the rerun from asking for
  // another one.
  if (jobopts.pseudo_symmetry == 0 && jobopts.probabilistic_estimation == 0 && jobopts.fragment_info == 0 &&
      inverse_ran && jobopts.patterson_info == 0) {
    int answer = 0;
    patterson_prior_rerun(answer, st);
    if (st < 0) {
      status = st;
      return;
    }
    if (answer == 1) {
      listing_blank();
      listing_line(sp(15) + "***  Patterson information will be used as  ***");
      listing_line(sp(15) + "***           prior information in Zolta    ***");
      store_patterson_information(st);
      if (st < 0) {
        status = st;
        return;
      }
    }
  }
  // The variable only has to exist, its value is not looked at. The times go to stderr and leave
  // the listing unchanged.
  if (std::getenv("PULX_PATTERSON_TIMING") != nullptr) {
    const PattClock& c = patt_clock;
    std::fprintf(stderr,
                 "patterson timing: cycles %d synthesis %.6f peak_search %.6f modification %.6f inverse %.6f "
                 "resharing %.6f\n",
                 c.cycles, c.synthesis, c.peak_search, c.modification, c.inverse, c.resharing);
  }
}

void register_patterson_stage() {
  register_stage(kCmdPatterson, [](StageArgs&, int& status) { patterson_routine(status); });
}

}  // namespace pulx
