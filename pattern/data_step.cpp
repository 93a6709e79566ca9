#include "pattern/data_step.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/gui_run.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "pattern/data_directives.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/pattern_reader.h"
#include "pattern/peak_steps.h"
#include "pattern/plot_state.h"
#include "pattern/reflection_generation.h"
#include "pattern/reflection_setup.h"
#include "pattern/store_binding.h"
#include "store/pattern_lists.h"
#include "store/symblock.h"

namespace pulx {

std::function<void()> data_wait_for_continue;

namespace {

// The pause for the user, with the menu state it applies: 1 (Range and
// Options) while the pattern as read is shown, 6 (Peaks and Options) while
// the peak list can be edited.
void wait_step(int menu_state) {
  if (runstate.gfxwanted != 1 || !data_wait_for_continue) return;
  guirun.menu_state = menu_state;
  data_wait_for_continue();
}

void write_banner() {
  listing_routine_banner(" Pulvixan  : data routine              " + std::string(26, ' ') +
                         "Release  02.01");
}

void pattern_information_box() {
  const std::string m(16, ' ');
  const std::string empty = m + "*" + std::string(50, ' ') + "*";
  listing_blank();
  listing_blank();
  listing_line(m + std::string(52, '*'));
  listing_line(m + "*" + std::string(14, ' ') + "Pattern information" + std::string(17, ' ') + "*");
  listing_line(empty);
  listing_line(m + "*          2-Theta min    = " + ff::f(patrange.first_tth(), 8, 4) + std::string(15, ' ') + "*");
  listing_line(m + "*          2-Theta max    = " + ff::f(patrange.last_tth(), 8, 4) + std::string(15, ' ') + "*");
  listing_line(m + "*          Step           = " + ff::f(patrange.step(), 8, 4) + std::string(15, ' ') + "*");
  listing_line(m + "*          Ncounts        =" + ff::i(npoints, 8) + std::string(16, ' ') + "*");
  listing_line(empty);
}

void save_data_options(int new_store) {
  DataSave& s = datasave;
  s.new_store = new_store;
  s.input_name = dataopts.input_name;
  s.input_format = dataopts.input_format;
  s.values_per_record = dataopts.values_per_record;
  s.record_layout = dataopts.record_layout;
  s.skip_first = dataopts.skip_first;
  s.hist_bars = dataopts.hist_bars;
  s.search_request = dataopts.search_request;
  s.first_tth = patrange.first_tth();
  s.last_tth = patrange.last_tth();
}

void restore_data_options(int& new_store) {
  const DataSave& s = datasave;
  new_store = s.new_store;
  dataopts.input_name = s.input_name;
  dataopts.input_format = s.input_format;
  dataopts.values_per_record = s.values_per_record;
  dataopts.record_layout = s.record_layout;
  dataopts.skip_first = s.skip_first;
  dataopts.hist_bars = s.hist_bars;
  dataopts.search_request = s.search_request;
  patrange.first_tth() = s.first_tth;
  patrange.last_tth() = s.last_tth;
}

}  // namespace

void data_routine(int& new_store, int caller_mode, int& status) {
  status = 0;
  bind_pattern_store_links();
  DataOpts& d = dataopts;
  const bool restoring = d.sg_runs > 0 || d.sg_trial == -1 || d.sg_next > 1;
  if (restoring) {
    restore_data_options(new_store);
    plotstate.show_computed = 0;
    alloc_conteggi(2);
  } else {
    reset_datasave();
    runstate.stagedigit = runstate.stagecode % 10;
    write_banner();
    symblock.n_sym = 0;
    if (caller_mode == 1) {
      d.added_state = 0;
      d.cell_given = 1;
      d.search_request = 0;
      d.refine_peaks = 0;
    } else {
      d.norm_data.fill(0);
      d.norm_switch_1 = 0;
      const std::vector<std::string> lines = take_stage_directives();
      check_data_directives(new_store, lines, status);
      if (status < 0) {
        alloc_conteggi(2);
        return;
      }
      if (d.sg_mode > 0) save_data_options(new_store);
    }
  }

  if (caller_mode != 1 || restoring) {
    if (runstate.stagedigit == 2) return;
    // Counting pass: the points of the file inside the range.
    int count = 0;
    int skip = d.skip_first;
    count_pattern_points(d.input_name, d.input_format, d.values_per_record, d.record_layout, skip,
                         count, status);
    if (status < 0) return;
    if (count <= 0) {
      report_error("No counts of the pattern file " + std::string(ff::rtrim(d.input_name)) +
                   " lie in the two-theta range");
      status = -1;
      return;
    }
    npoints = count;
  }

  alloc_conteggi(2);
  alloc_conteggi(1);
  if (runstate.stagedigit != 4) return;

  int skip = d.skip_first;
  read_pattern_counts(d.input_name, d.input_format, d.values_per_record, d.record_layout, skip, status);
  d.skip_first = skip;
  if (status < 0) {
    alloc_conteggi(2);
    return;
  }

  pattern_information_box();
  if (d.cell_given == 1 && d.sg_mode == 0) {
    generate_pattern_reflections(status);
    if (status == 0 && reflcnt.nref < 1) {
      // Nothing to extract, index or refine: the later stages would find
      // a reflections list without reflections.  Refused before the counts
      // and reflections are stored.
      auto angle = [](float v) {
        const std::string t = ff::f(v, 10, 4);
        return t.substr(std::min(t.size(), t.find_first_not_of(' ')));
      };
      report_error("No reflection of the cell lies in the two-theta range of the pattern, " +
                   angle(patrange.first_tth()) + " to " + angle(patrange.last_tth()) + " degrees (" +
                   std::to_string(npoints) + " counts): the pattern is too short for the range, or the range "
                   "holds no reflection");
      status = -1;
    }
    if (status < 0) {
      alloc_conteggi(2);
      return;
    }
  } else {
    listing_line(std::string(16, ' ') + std::string(52, '*'));
  }

  pksearch.view_first = 1;
  pksearch.view_last = npoints;
  create_counts_list(npoints);

  if (runstate.gfxwanted == 1) {
    pksearch.pattern_min_tth = patrange.first_tth();
    pksearch.pattern_max_tth = patrange.last_tth();
    pksearch.view_first = 1;
    pksearch.view_last = 0;
    plotstate.interval_view = 200;
    show_progress(ff::pad(" The input pattern has been visualized ", 200), 0, -1);
    pattern_plot_mode(2, 1);
    show_status_text(ff::pad("Press \" Pattern \" to work on the pattern or \"Next\" to go on", 200));
  }
}

void data_step(int new_store, int caller_mode, int& status) {
  status = 0;
  if (jobflags.stepwaits == 0) continue_toolbar(0, " ");

  data_routine(new_store, caller_mode, status);
  if (status < 0) return;

  if (runstate.stagedigit != 2) {
    wait_step(1);
    if (jobflags.handover > 0) return;
    status = 0;
    apply_displayed_range(status);
    if (status < 0) return;
    if (dataopts.alpha2_request > 0) {
      alpha2_correction_step();
      dataopts.alpha2_request = 0;
      wait_step(1);
      if (jobflags.handover > 0) return;
      apply_displayed_range(status);
      if (status < 0) return;
    }
  }

  status = 0;
  peak_search_step(status);
  if (status < 0) return;

  if (dataopts.search_request > 0) {
    wait_step(6);
    if (jobflags.handover > 0) return;
    if (dataopts.added_state == 0 || dataopts.added_state == 1) {
      peak_list_step(status);
      if (status < 0) return;
    }
  }

  if (dataopts.cell_given == 1 && dataopts.sg_mode == 1) {
    space_group_determination(status);
    if (status < 0) return;
    if (jobflags.handover > 0) return;
    if (guirun.stop_request != 0) return;  // the user stopped the run in the choice
    if (runstate.gfxwanted != 1 && dataopts.sg_mode == 0) return;
    data_routine(new_store, caller_mode, status);
    if (status < 0) return;
    wait_step(1);
    if (jobflags.handover > 0) return;
    apply_displayed_range(status);
    if (status < 0) return;
  }

  reflection_setup(status);
  if (status < 0) return;
  alloc_conteggi(2);
}

void register_data_stage() {
  register_stage(kCmdData, [](StageArgs& args, int& status) { data_step(args.store_created, 0, status); });
}

}  // namespace pulx
