// The stage driver of the indexing: the run's set-up and banner, the
// passes with their card passes and trial loop, the verdict analysis, the
// listing of the run's cells and the scheduling of the next run.
#include "indexing/nkaldo_driver.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/job_reruns.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "indexing/kaldo_input.h"
#include "indexing/kaldo_state.h"
#include "indexing/solution_table.h"
#include "indexing/stored_trial_refinement.h"
#include "indexing/trial_engine.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/trial_store.h"

namespace pulx {

// Runs one trial of the indexing series per call of nkaldo_routine, then puts the indexing command
// back into the job so that the next trial runs as a later command. A trial writes its input file,
// goes through run_pass once or twice, lists the cells found and lets the engine choose among
// them, after which schedule_next_run goes on with the series or ends it. The numeric work is
// reached through the function slots of nkaldo_engine, filled on first use if empty. State passes
// between the steps through kaldocom (flags of the run) and idxpeaks (trial number, stored cells,
// miss count), so the order of the resets matters.
NkaldoEngine nkaldo_engine;

namespace {

// Null until set_indexing_solutions_display installs a function; show_indexing_solutions tests for
// that, so a run without a display is valid.
void (*solutions_display)() = nullptr;

constexpr int kRefinementFailed = -111;  // the status refine_trial_cell gives without equations

const char* const kLongOutputName = "nkaldo.out";
const char* const kCondensedName = "condens.out";

void to_unit(int unit, const std::string& s) { io::write_line(unit, s); }

// The clamp keeps the trial number usable as an index into the 1-based trial store, even when the
// stored number is out of range.
int trial_index() { return std::clamp(idxpeaks.trials.trial, 1, kTrialStoreTrials); }

int solutions_of_trial() { return idxpeaks.trials.solutions[static_cast<std::size_t>(trial_index())]; }

// Sums trials 1 up to the current one, so a non-zero result means that the series has something to
// show even if the latest trial found nothing.
int solutions_so_far() {
  int n = 0;
  for (int t = 1; t <= trial_index(); ++t) n += idxpeaks.trials.solutions[static_cast<std::size_t>(t)];
  return n;
}

void summary(int unit) {
  const KaldoCom& kc = kaldocom;
  to_unit(unit, " Number of cells with " + ff::i(kc.iq, 3) + " or more indexable lines ");
  to_unit(unit, " In monoclinic (020)-tests " + ff::i(kc.solution_counters[0], 5) + " solutions ");
  to_unit(unit, " In monoclinic dominant zone tests " + ff::i(kc.solution_counters[2], 5) + " solutions ");
  to_unit(unit, " In monoclinic general tests " + ff::i(kc.solution_counters[1], 5) + " solutions ");
  to_unit(unit, " In triclinic tests " + ff::i(kc.solution_counters[3], 5) + " solutions ");
}

// The writer is a parameter because the same box goes to the condensed file from run_pass and to
// the listing from nkaldo_routine.
void no_cell_box(const std::function<void(const std::string&)>& out) {
  out("");
  out(" " + std::string(62, '*'));
  out("            No  plausible  cell has been found             ");
  out("   Look into the nkaldo.out file for finding a plausible cell");
  out(" " + std::string(62, '*'));
}

// The lower limit of 1 protects the integer division in solution_block, which gets M(20) from the
// stored figure. With a divisor of 3, a figure of 50 gives 16.
int system_divisor(int system) { return std::max(1, mprime_factor(system)); }

// Codes 0 and 6 both read as triclinic, and codes outside 0 to 6 are clamped to them. The longest
// label has 30 characters and the remark 40, so the text fits the final width of 80.
std::string system_line(int j) {
  static const char* label[] = {" Crystal system: Triclinic ", " Crystal system: Cubic ", " Crystal system: Tetragonal ",
                                " Crystal system: Orthorhombic ", " Crystal system: Hexagonal ",
                                " Crystal system: Monoclinic ", " Crystal system: Triclinic "};
  const auto uj = static_cast<std::size_t>(j);
  std::string s = label[std::clamp(kaldocom.system_per_solution[uj], 0, 6)];
  if (kaldocom.remark_flag[uj] > 0) s += ff::pad(kaldocom.remark[uj], 40);
  return ff::pad(s, 80);
}

// The cell array alternates edge and angle: A, alpha, B, beta, C, gamma. The even indices 0, 2, 4
// are therefore the edges and the odd ones 1, 3, 5 the angles.
void cell_block(const IndexingCell& c, float volume, int m20, int mprime, int observed, int calculated,
                int unindexed, bool five_lines_only) {
  listing_line(" " + std::string("    A ") + " =" + ff::f(c[0], 10, 5) + ff::x(3) + "    B " + " =" +
               ff::f(c[2], 10, 5) + ff::x(3) + "    C " + " =" + ff::f(c[4], 10, 5));
  listing_line(" " + std::string(" Alpha") + " =" + ff::f(c[1], 10, 5) + ff::x(3) + " Beta " + " =" +
               ff::f(c[3], 10, 5) + ff::x(3) + " Gamma" + " =" + ff::f(c[5], 10, 5));
  listing_blank();
  listing_line("  Unit cell volume = " + ff::f(volume, 8, 3) + " A**3");
  listing_blank();
  listing_line(" " + std::string(" M(20) =") + ff::i(m20, 7) + ff::x(6) + "M'(20) =" + ff::i(mprime, 7));
  if (five_lines_only) return;
  listing_blank();
  listing_line("  Number of observed   lines =" + ff::i(observed, 7));
  listing_blank();
  listing_line("  Number of calculated lines =" + ff::i(calculated, 7));
  listing_blank();
  listing_line("  Number of unindexed  lines =" + ff::i(unindexed, 7));
  listing_blank();
  listing_blank();
}

// Prints solution j of the current trial. Cell and figure are stored per trial and solution, but
// volume and line counts per solution only. A reduced_flag below 1 prints one block; 1 prints the
// cell before and after reduction; a higher value prints the earlier cell and then just the
// assumed system with its figures.
void solution_block(int j) {
  const auto& ts = idxpeaks.trials;
  const KaldoCom& kc = kaldocom;
  const auto uT = static_cast<std::size_t>(trial_index());
  const auto uj = static_cast<std::size_t>(j);
  IndexingCell cell{};
  // The component index of the store is 1-based while IndexingCell is 0-based, hence v + 1.
  for (int v = 0; v < 6; ++v) cell[static_cast<std::size_t>(v)] = ts.cell[uT][static_cast<std::size_t>(v + 1)][uj];
  const int mprime = ts.figure[uT][uj];
  const int m20 = mprime / system_divisor(kc.system_per_solution[uj]);
  listing_blank();
  listing_line(" " + std::string(20, '-') + ff::x(6) + "Cell " + "# " + ff::i(j, 2) + " :" + " " +
               std::string(20, '-'));
  listing_blank();
  const int flag = kc.reduced_flag[uj];
  if (flag < 1) {
    listing_line(system_line(j));
    listing_blank();
    cell_block(cell, ts.volume[uj], m20, mprime, ts.observed[uj], ts.calculated[uj], ts.unindexed[uj], false);
    return;
  }
  listing_line(" WARNING: the cell");
  listing_blank();
  cell_block(kc.unreduced_cell[uj], kc.unreduced_volume[uj], kc.unreduced_m20[uj], kc.unreduced_mprime20[uj],
             kc.unreduced_observed[uj], kc.unreduced_calculated[uj], kc.unreduced_unindexed[uj], false);
  if (flag == 1) {
    listing_line(ff::x(8) + " has been reduced into the following one");
    listing_blank();
    listing_line(" " + system_line(j));
    listing_blank();
    // The three zero counts are placeholders: the last argument ends the block before the line
    // counts are printed.
    cell_block(cell, ts.volume[uj], m20, mprime, 0, 0, 0, true);
  } else {
    listing_line(ff::x(8) + " has been assumed belonging to the" + system_line(j));
    listing_blank();
    listing_line(" " + std::string(" M(20) =") + ff::i(m20, 7) + ff::x(6) + "M'(20) =" + ff::i(mprime, 7));
  }
}

// The directive lines of command position c (1-based).
std::vector<std::string> command_lines(int c) {
  // The directives of all commands lie one after the other in the buffer, so the start is the sum
  // of the earlier counts. With counts 2 and 3, command 2 skips 2 lines and takes buffer entries 3
  // to 5.
  int first = 0;
  for (int i = 1; i < c; ++i) first += jobcards.ndir[static_cast<std::size_t>(i)];
  std::vector<std::string> out;
  const int n = jobcards.ndir[static_cast<std::size_t>(c)];
  for (int k = 1; k <= n && first + k <= kDirectiveBuffer; ++k)
    out.push_back(std::string(trimmed(jobcards.buffer[static_cast<std::size_t>(first + k)])));
  return out;
}

// Opens an indexing output file for the series: a new file on the first
// run, the file of the series (appended) when a later run finds it closed.
bool open_output(int unit, const char* name, const char* error_text) {
  // A unit still open from an earlier run is used as it stands, with no second header; only an
  // opening made in trial 1 replaces the file and writes the header.
  if (io::is_open(unit)) return true;
  const io::Status st = idxpeaks.trials.trial == 1 ? io::Status::Replace : io::Status::Unknown;
  const io::Access ac = idxpeaks.trials.trial == 1 ? io::Access::Sequential : io::Access::Append;
  if (io::open_unit(unit, name, st, io::Form::Formatted, ac) != io::kOk) {
    listing_line(error_text);
    // The error is repeated in the condensed file only if that file is open and is not the one
    // that has just failed.
    if (unit != kCondensedUnit && io::is_open(kCondensedUnit)) to_unit(kCondensedUnit, error_text);
    return false;
  }
  if (idxpeaks.trials.trial == 1) write_shift_header(unit, idxpeaks.trials.shift[1]);
  return true;
}

// Return leaves the routine at once with the status already set; Listing goes on to the cell
// listing; SecondPass repeats the pass; UserEnd skips both the listing and the scheduling.
enum class PassEnd { Return, Listing, SecondPass, UserEnd };

// True at most once per run, because the caller passes 1 after the first repeat. For a triclinic
// run with nix_relaxed 0, a merit of 14 asks for the second pass and 15 does not.
bool second_pass_wanted(int second_pass) {
  const KaldoCom& kc = kaldocom;
  return second_pass == 0 && kc.system == kTriclinic && (kc.merit_found < 15 || kc.nix_relaxed != 0);
}

// One pass of the run (steps 3 to 8); returns where the run goes on.
PassEnd run_pass(int second_pass, int& stop_indexing, int& status) {
  // The pass is a state machine: each case does its work and sets the number of the next step. The
  // two intensity sets are filled at step 3 and must live across steps, since refine uses them at
  // step 43.
  KaldoCom& kc = kaldocom;
  KaldoIntensities ints{}, copy{};
  int step = 3, go = 1;
  // The guard bounds the number of steps, so flags that never settle end in the listing instead of
  // an endless loop.
  for (int guard = 0; guard < 1000000; ++guard) {
    switch (step) {
      case 3:
        kc.card_pass += 1;
        // At most five card readings are made per pass. The sixth attempt sets retry_state to 5,
        // which step 6 takes as above its limit of 3: it reports cycling and ends through step 73.
        if (kc.card_pass > 5) {
          kc.retry_state = 5;
          step = 6;
          break;
        }
        read_control_cards(ints, copy);
        if (kaldocard.stop_switch != 0) {
          // An invalid card, a meaningless value or too few lines: the
          // run cannot index, and the job ends in error.
          status = -1;
          return PassEnd::Return;
        }
        step = 41;
        break;
      case 41:
      case 45:
        // Both switches are reset before the call, so what is tested afterwards comes from this
        // trial loop. A go of 0 leads to step 9, which goes straight to the listing without the
        // impurity warning or the second-pass test.
        stop_indexing = 0;
        go = 1;
        nkaldo_engine.trials(go, stop_indexing);
        step = go == 0 ? 9 : 42;
        break;
      // Accepted cells count as the end of the search only in triclinic phase 5 or 6; otherwise
      // step 43 decides, unless skip_triclinic is 1.
      case 42: {
        const bool done = kc.cells_accepted > 0 && (kc.triclinic_phase == 5 || kc.triclinic_phase == 6);
        step = (!done && kc.skip_triclinic != 1) ? 43 : 8;
        break;
      }
      // The engine's result picks the way on: 2 runs the trial loop again, 3 goes to the verdict
      // at step 5, and other values refine the stored trial first. A merit_loop of 2 overrides the
      // result.
      case 43: {
        int result = 0;
        nkaldo_engine.next_step(result);
        if (kc.merit_loop == 2) {
          summary(kc.long_unit);
          step = 7;
          break;
        }
        if (result == 2) step = 45;
        else if (result == 3) step = 5;
        else {
          // Cleared before the call so that only this refinement can ask, by setting it to 1, for
          // another round of step 43.
          kc.refine_again = 0;
          nkaldo_engine.refine(ints, copy);
          step = kc.refine_again == 1 ? 43 : 5;
        }
        break;
      }
      // The order of the tests matters: a reached verdict comes before a pending monoclinic pass,
      // and that before the move from triclinic phase 1 to 2. Moving to phase 2 also keeps this
      // branch from repeating by itself.
      case 5:
        if (kc.verdict_reached == 1) step = 52;
        else if (kc.mono_pass_marker == 2) step = 53;
        else if (kc.adaptive != 0 && kc.triclinic_phase == 1) {
          kc.triclinic_phase = 2;
          step = 45;
        } else step = 52;
        break;
      case 52:
        if (kc.mono != 0) step = 54;
        else if (kc.triclinic_phase == 0) step = 55;
        else if (kc.mono_pass_marker != 2) step = 54;
        else step = 53;
        break;
      // Prepares an additional monoclinic pass from second_pass_volume. Setting the marker to 3
      // consumes the request, as steps 5 and 52 come here only for 2.
      case 53:
        kc.vol = kc.second_pass_volume;
        kc.short_switch = 1;
        kc.mono_phase = 0;
        kc.pass_flag = 2;
        kc.mono_pass_marker = 3;
        kc.system = kMonoclinic;
        kc.select = 0;
        // The bound falls with the square of the volume, so doubling the volume quarters it. A
        // volume of zero or less gives 0 and avoids the division.
        kc.volume_bound = kc.vol > 0.0f ? kc.lambda6_64 / (kc.vol * kc.vol) : 0.0f;
        step = 45;
        break;
      case 54:
        summary(kc.long_unit);
        step = 55;
        break;
      // Remaining cards are read before any verdict. The retry analysis of step 6 is reached only
      // when both nkaldo_mode and adaptive are non-zero.
      case 55:
        if (kc.continue_cards > 0) step = 3;
        else if (kc.nkaldo_mode == 0 || kc.adaptive == 0) step = 73;
        else step = 6;
        break;
      // Decides between another card reading (step 3), success (step 8) and failure (step 7). The
      // tests are ordered, so a pending retry wins over a merit already found.
      case 6:
        if (kc.retry_state > 3) {
          to_unit(kc.long_unit, " Probably on the limit...?...cycling.. ");
          to_unit(kCondensedUnit, " Probably on the limit...?...cycling.. ");
          step = 73;
        } else if (kc.merit_retry != 0 || kc.nix_retry != 0 || kc.retry_state == -10) {
          step = 3;
        } else if (kc.nix != kc.nix_control || kc.merit_found > 0) {
          // A first visit with retry_state 0 and no merit sets -10 and reads the cards once more.
          // While the state stays at -10 the test above keeps returning to step 3, and the limit
          // on card readings ends that loop.
          step = 8;
        } else if (kc.retry_state == 0) {
          kc.retry_state = -10;
          step = 3;
        } else if (kc.retry_state >= -9 && kc.retry_state <= -1) {
          step = 8;
        } else {
          step = 7;
        }
        break;
      // The failure text is written only if the trial has no stored solutions; otherwise the run
      // goes on to step 8 as a success.
      case 7:
        if (kc.nkaldo_mode == 0) {
          step = 73;
          break;
        }
        summary(kCondensedUnit);
        if (solutions_of_trial() != 0) {
          step = 8;
          break;
        }
        to_unit(kCondensedUnit, "     Look into the long output file for high M-test");
        to_unit(kCondensedUnit, "     values and a small number of unindexed lines and");
        to_unit(kCondensedUnit, "     ........Check your observed data.......!");
        no_cell_box([](const std::string& s) { to_unit(kCondensedUnit, s); });
        if (stop_indexing == 1) print_solution_table(status);
        step = 73;
        break;
      // Common end of the passes without a clear success: it gives the impurity warning in both
      // files, then still allows the second triclinic pass.
      case 73:
        if (kc.impurity == 1) {
          for (int u : {kc.long_unit, kCondensedUnit}) {
            to_unit(u, " WARNING:");
            to_unit(u, " The line at D=" + ff::f(kc.impurity_d, 10, 5) + " A  may be an impurity line.");
            to_unit(u, " It may be a dominant zone pattern.");
            to_unit(u, " Ignore this warning if an acceptable solution is found.");
          }
        }
        return second_pass_wanted(second_pass) ? PassEnd::SecondPass : PassEnd::Listing;
      // The second pass is tested before the user's stop, so a wanted repeat takes precedence over
      // UserEnd.
      case 8:
        if (second_pass_wanted(second_pass)) return PassEnd::SecondPass;
        to_unit(kCondensedUnit, " Number of plausible solutions =" + ff::i(kc.cells_accepted, 12));
        return stop_indexing != 0 ? PassEnd::UserEnd : PassEnd::Listing;
      default:
        return PassEnd::Listing;
      case 9:
        return PassEnd::Listing;
    }
  }
  return PassEnd::Listing;
}

// Called before each pass, the second included, so that pass again has its five card readings. The
// second_pass flag is left alone, since nkaldo_routine sets it between passes.
void clear_loop_flags() {
  KaldoCom& kc = kaldocom;
  kc.merit_retry = 0;
  kc.nkaldo_mode = 0;
  kc.merit_found = 0;
  kc.hkl_limit_mode = 0;
  kc.tolerance_widenings = 0;
  kc.retry_state = 0;
  kc.cells_accepted = 0;
  kc.card_pass = 0;
  kc.merit_loop = 0;
  kc.nix_retry = 0;
  kc.cells_before_triclinic = 0;
  kc.skip_triclinic = 0;
  kc.impurity = 0;
}

// Shows the solutions only for a stop value of exactly 1, and only if graphics are wanted and the
// series has stored a solution.
void user_end(int stop_indexing) {
  if (runstate.gfxwanted > 0 && solutions_so_far() > 0 && stop_indexing == 1) show_indexing_solutions();
}

}  // namespace

// Installs the standard functions. nkaldo_routine calls this only when trials is empty, so an
// engine that sets trials must fill the other three slots as well.
void reset_nkaldo_engine() {
  nkaldo_engine.trials = [](int& go, int& skip_all) { indexing_trials(go, skip_all); };
  nkaldo_engine.next_step = [](int& result) { next_indexing_step(result); };
  nkaldo_engine.refine = [](const KaldoIntensities& a, const KaldoIntensities& b) { refine_stored_trial(a, b); };
  nkaldo_engine.choose = [](int& stop, int& status) { choose_trial_cell(stop, status); };
}

void set_indexing_solutions_display(void (*show)()) { solutions_display = show; }

// Repeats the graphics test because nkaldo_routine is not the only possible caller.
void show_indexing_solutions() {
  if (runstate.gfxwanted > 0 && solutions_display != nullptr) solutions_display();
}

// Stores a fresh %nkaldo command with the directives of the existing one ahead of restoring the
// rest of the job. On return, done is 1 only if every line was accepted and the remainder was
// restored without error.
void requeue_indexing_command(int& done) {
  done = 0;
  const std::string name = lower_case(trimmed(jobcards.command_table[static_cast<std::size_t>(kCmdNkaldo)]));
  // Commands are compared by their first five characters in lower case, and the first match in the
  // job supplies the directives. Without a match the command is stored alone.
  const std::string key = name.substr(0, std::min<std::size_t>(name.size(), 5));  // "%nkal"
  int found = 0;
  for (int c = 1; c <= jobcards.ipos && found == 0; ++c) {
    const int code = jobcards.cmd[static_cast<std::size_t>(c)];
    if (code < 1 || code > kCommandSlots) continue;
    const std::string other = lower_case(trimmed(jobcards.command_table[static_cast<std::size_t>(code)]));
    if (!key.empty() && other.compare(0, key.size(), key) == 0) found = c;
  }
  const std::vector<std::string> lines = found > 0 ? command_lines(found) : std::vector<std::string>{};
  // Taken before the remainder is saved, so the restore receives the directive position as it was
  // on entry.
  const int pointer = jobcards.idir;
  int count = 0, status = 0;
  save_job_remainder(count, status);
  if (status < 0) return;
  store_generated_directive(count, ff::pad("%nkaldo", 14), 7, status);
  if (status >= 0) {
    idxpeaks.trials.run_counter += 1;
    for (const std::string& l : lines) {
      store_generated_directive(count, l, static_cast<int>(trimmed(l).size()), status);
      if (status < 0) break;
    }
  }
  // A refused line drops the whole generation: the job goes on as it was.
  restore_job_remainder(count, pointer);
  if (status < 0) return;
  done = 1;
}

// Works on the stored trial number and miss count by reference, so its jumps are seen by the
// caller. Trials 1 to 10 form the first part of the series and 11 to 19 the second; 20 means that
// the series is complete.
void schedule_next_run(int& status) {
  auto& ts = idxpeaks.trials;
  int& miss = idxpeaks.miss_count;
  int& T = ts.trial;
  auto requeue = [&] {
    int done = 0;
    requeue_indexing_command(done);
    // If the command cannot be stored no later run will follow, so the solution table is printed
    // now.
    if (done == 0) {
      listing_line(" The indexing series has been cut: too many generated lines");
      print_solution_table(status);
    }
  };
  // The second part starts from a miss count of 2, whatever the first part left; it goes on while
  // the count is at most 3.
  if (T == 11) miss = 2;
  // Two misses in the first part skip the rest of it: trial 5 with a count of 2 becomes trial 11
  // with a count of 2, and the command is requeued by the second branch below.
  if (miss >= 2 && T > 1 && T <= 10) {
    T = 11;
    miss = 2;
  }
  // Trial 1 cannot trigger the jump, and its count is cut to 1 so that the run is requeued.
  if (T == 1 && miss > 1) miss = 1;
  if (T >= 1 && T <= 10) {
    if (miss <= 1) requeue();
  } else if (T >= 11 && T <= 19) {
    if (miss <= 3) requeue();
    else print_solution_table(status);
  } else if (T == 20) {
    print_solution_table(status);
  }
}

void nkaldo_routine(int& status) {
  if (!nkaldo_engine.trials) reset_nkaldo_engine();
  KaldoCom& kc = kaldocom;
  auto& ts = idxpeaks.trials;

  // A run after a finished series starts a new one: the trial store holds
  // 22 trials and a series uses 19.
  if (ts.trial > 19 || ts.trial < 1) {
    reset_indexing_trials();
    datahdr.best_index_merit = -99999;
    kc.previous_shift = 0.0f;
    // open_output leaves open units as they are, so both must be closed here for trial 1 of the
    // new series to replace the files.
    for (int u : {kLongOutputUnit, kCondensedUnit}) io::close_unit(u);
    listing_line(" The indexing series has ended: a new series starts with trial 1");
  }
  if (runstate.gfxwanted > 0) alloc_grafica_pattern(1);
  // A copy, not a reference: the stored number may move on before the routine ends, while uT must
  // keep pointing to this run's entries.
  const int T = ts.trial;
  if (T == 2) {
    listing_blank();
    listing_line(" WARNING :     Systematic theta-zero shifts will be applied to the     ");
    listing_line(ff::x(10) + "  2-theta peak positions in order to find more accurate cells");
  }
  listing_routine_banner(" Pulvixan  : N-KALDO routine           " + ff::x(26) + "Release  02.01");
  if (kaldocard.trial_or_cell_chosen == 0) {
    print_and_show_message("ERROR", "The PEAK directive must be supplied in DATA command", msgarea.msg_error);
    status = -1;
    return;
  }
  const auto uT = static_cast<std::size_t>(T);
  kc.lattice_letter[std::min<std::size_t>(uT, kKaldoTrials)] = 'P';
  kc.second_letter[std::min<std::size_t>(uT, kKaldoTrials)] = 'P';
  // These entries are kept per solution, not per trial. Without the reset, a flag from the
  // previous trial would make solution_block print a reduction that this trial never made.
  for (int j = 1; j <= kKaldoSolutions; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    kc.reduced_flag[uj] = 0;
    kc.remark_flag[uj] = 0;
    kc.remark[uj] = std::string(40, ' ');
    kc.unreduced_cell[uj].fill(-9999.0f);
    kc.unreduced_observed[uj] = kc.unreduced_calculated[uj] = kc.unreduced_unindexed[uj] = 0;
  }
  if (T == 1) {
    if (runstate.gfxwanted > 0) alloc_conteggi(1);
    kaldocard.vol_given = 0;
    kaldocard.cem_given = 0;
    listing_blank();
    listing_blank();
    listing_line(std::string(" ") + "The first" + " " + "(" + "up to 25" + ")" + " d-values" +
                 " will  be  used by  N-KALDO" + "  in order  to");
    listing_line(std::string(" ") + "find  a possible cell.");
    listing_blank();
  }
  // The input file is written anew for each run and then opened as an existing file, so a unit
  // left open by the previous run is closed first.
  if (io::is_open(kKaldoInputUnit)) io::close_unit(kKaldoInputUnit);
  int stop_indexing = 0;
  write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
  if (status < 0) {
    kaldocard.stop_switch = 1;
    user_end(stop_indexing);
    return;
  }
  int second_pass = 0;
  kc.second_pass = 0;
  bool first = true;
  PassEnd end = PassEnd::Listing;
  // Runs at most twice, because second_pass is 1 on the repeat. The files are opened on the first
  // round only and stay open for the second.
  for (;;) {
    clear_loop_flags();
    kc.second_unit = kCondensedUnit;
    kc.input_unit = kKaldoInputUnit;
    if (first) {
      first = false;
      if (io::open_unit(kKaldoInputUnit, kaldo_input_name(filenames.work[kSlotBin]), io::Status::Old,
                        io::Form::Formatted, io::Access::Sequential) != io::kOk) {
        listing_line(" OPEN ERROR ON KALDO INPUT DATA FILE ");
        if (io::is_open(kCondensedUnit)) to_unit(kCondensedUnit, " OPEN ERROR ON KALDO INPUT DATA FILE ");
        status = -1;
        return;
      }
      if (!open_output(kLongOutputUnit, kLongOutputName, " OPEN ERROR ON PRINTER OUTPUT FILE ") ||
          !open_output(kCondensedUnit, kCondensedName, " OPEN ERROR ON CONDENSED OUTPUT FILE ")) {
        status = -1;
        return;
      }
    }
    end = run_pass(second_pass, stop_indexing, status);
    if (end == PassEnd::SecondPass) {
      second_pass = 1;
      kc.second_pass = 1;
      continue;
    }
    break;
  }
  if (end == PassEnd::Return) return;
  if (end == PassEnd::UserEnd) {
    user_end(stop_indexing);
    return;
  }

  // The listing of the run.
  kc.previous_shift = ts.shift[uT];
  const int nc = solutions_of_trial();
  if (nc > 0) {
    // Cleared so that a stop seen after this branch comes from the choice of the cell, not from
    // the trial loop.
    stop_indexing = 0;
    listing_blank();
    listing_line(" Number of plausible solutions (with M(20) > 10) =" + ff::i(nc, 7));
    for (int j = 1; j <= nc; ++j) solution_block(j);
    // The lattice letter of the trial goes to the cell refinement.
    std::string& field = dataopts.lattice_field;
    // Padding to four characters guarantees that position 0 exists before it is written; a blank
    // or null letter becomes P.
    field = ff::pad(field, 4);
    const char letter = kc.lattice_letter[std::min<std::size_t>(uT, kKaldoTrials)];
    field[0] = letter == ' ' || letter == '\0' ? 'P' : letter;
    nkaldo_engine.choose(stop_indexing, status);
    if (status == kRefinementFailed) {
      // The least squares of this trial's cell ran out of equations (a
      // monoclinic cell with beta 90, say): the trial keeps no refined
      // cell and the series goes on.
      listing_line(" The refinement of the cell of this trial has failed: the indexing series goes on");
      status = 0;
    }
  } else {
    no_cell_box([](const std::string& s) { listing_line(s); });
    if (stop_indexing == 1) print_solution_table(status);
    // With no cell there is no call to choose, so the driver advances the trial number itself
    // before the scheduling looks at it.
    ts.trial += 1;
  }
  if (stop_indexing == 1) {
    user_end(stop_indexing);
    return;
  }
  schedule_next_run(status);
  // Tested after the scheduling, which may have changed both numbers: trial 20 or a miss count
  // above 3 means that the series is over and its solutions can be shown.
  if ((ts.trial == 20 || idxpeaks.miss_count > 3) && runstate.gfxwanted > 0 && solutions_so_far() > 0)
    show_indexing_solutions();
}

}  // namespace pulx
