#include "core/executor.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/graphics_start.h"
#include "core/gui_run.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/run_hooks.h"
#include "core/stage_table.h"
#include "core/stop_run.h"
#include "core/test_hooks.h"
#include "core/text_utils.h"
#include "core/view_blocks.h"

namespace pulx {

namespace {

int kind_of(int c) { return (c >= 0 && c <= kCommandSlots) ? jobcards.kind[static_cast<std::size_t>(c)] : 0; }

void report(std::string_view text) {
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
}

bool append_command(int code, int& status) {
  JobCards& jc = jobcards;
  if (jc.ncmd + 1 > jc.maxcmd) {
    report(fmt::format("More than {:5d} commands used. Check input file or submit two jobs ", jc.maxcmd));
    status = -1;
    return false;
  }
  ++jc.ncmd;
  jc.cmd[static_cast<std::size_t>(jc.ncmd)] = code;
  jc.ndir[static_cast<std::size_t>(jc.ncmd)] = 0;
  jc.cmd[static_cast<std::size_t>(jc.ncmd + 1)] = 0;
  return true;
}

// The first stage after `c` when a job is completed.
int next_standard_stage(int c, bool choice) {
  runstate.stagedigit = runstate.stagecode % 10;
  int next = c == kCmdNormal ? kCmdInvariants : c + 1;
  if (next == 25) next = kCmdMenu;
  if (choice ? next == 24 : next == 19) next = kCmdMenu;
  if (next == kCmdNkaldo && runstate.stagedigit != 1) {
    JobCards& jc = jobcards;
    if (jc.ncmd < 2) {
      next = kCmdNormal;
    } else {
      int before = jc.cmd[static_cast<std::size_t>(jc.ncmd - 1)];
      if (before == kCmdExtraction) next = kCmdNormal;
      if (before == kCmdNormal) next = kCmdInvariants;
    }
  }
  if (next == kCmdExtraction) next = jobcards.kind[kCmdData] == 4 ? kCmdExtraction : kCmdNormal;
  return next;
}

void append_range(int from, int to, int& status) {
  for (int code = from; code <= to && status >= 0; ++code) {
    if (code == kCmdSeminvariants) continue;
    if (trimmed_length(command_name(code)) == 0) continue;
    if (!append_command(code, status)) return;
  }
}

// kind(4) from the first listed stage that tells whether the job works on
// a pattern.
void settle_data_kind() {
  JobCards& jc = jobcards;
  for (int i = 1; i <= jc.ncmd; ++i) {
    int c = jc.cmd[static_cast<std::size_t>(i)];
    if (c == kCmdExtraction || c == kCmdRecycle || c == kCmdPatterson || c == kCmdRietveld ||
        (c >= kCmdNormal && c <= kCmdEnd)) {
      jc.kind[kCmdData] = (c == kCmdExtraction || c == kCmdRecycle) ? 4 : 2;
      return;
    }
  }
  jc.kind[kCmdData] = 2;
}

// Runs the executor's table entry for command c.
void run_entry(int c, int store_created, int& status) {
  StageArgs args;
  args.store_created = store_created;
  switch (c) {
    case kCmdData:
    case kCmdExtraction:
    case kCmdNormal:
    case kCmdNkaldo:
      run_stage(c, args, status);
      release_pattern_plot();
      break;
    case kCmdInvariants:
    case kCmdPhase:
    case kCmdSdirect:
    case kCmdPolyedra:
    case kCmdRecycle:
    case kCmdZmatrix:
    case kCmdPatterson:
    case kCmdRietveld:
      run_stage(c, args, status);
      break;
    case kCmdFourier:
      args.name = filenames.work[kSlotXyz];
      if (jobflags.stepwaits) continue_toolbar(-1);
      jobflags.guirunstate = 0;
      run_stage(c, args, status);
      if (jobflags.choiceflag) jobflags.changelabelflag = 0;
      release_fourier_work();
      break;
    case kCmdMenu:
      // The coordinate-file name is work-file slot 3 whether or not a
      // %fourier ran before.
      args.name = filenames.work[kSlotXyz];
      run_stage(c, args, status);
      break;
    case kCmdChangelabel:
      if (runstate.gfxwanted == 0 && jobflags.changelabelflag == 1) run_stage(c, args, status);
      break;
    case kCmdEnd:
      break;
    default:
      report("The %" + std::string(trimmed(command_name(c))) +
             " command cannot be executed (command code " + std::to_string(c) + ")");
      status = -1;
      break;
  }
}

}  // namespace

void execute_commands(int& store_created, int& end_flag, int& status) {
  JobCards& jc = jobcards;
  end_flag = 0;
  status = 0;
  if (jobflags.handover) return;
  while (status == 0 && end_flag == 0 && jobflags.handover == 0 && guirun.stop_request == 0) {
    int q = runstate.stagecode / 10;
    runstate.stagedigit = runstate.stagecode % 10;
    if (job_hooks().before_command) job_hooks().before_command();
    ++jc.ipos;
    int c = (jc.ipos >= 1 && jc.ipos <= kMaxCommands) ? jc.cmd[static_cast<std::size_t>(jc.ipos)] : 0;
    if (c == 0) {
      end_flag = 1;
      return;
    }
    ++runstate.cmdhist_count;
    if (runstate.cmdhist_count <= 79)
      runstate.cmdhist[static_cast<std::size_t>(runstate.cmdhist_count)] = c;
    int digit = runstate.stagedigit;
    if (digit == 2 && kind_of(c) == 4)
      runstate.stagecode = 10 * q + 4;
    else if ((digit == 4 || digit == 5) && kind_of(c) != 4)
      runstate.stagecode = 10 * q + 2;
    else if (digit == 2 && kind_of(c) == 5)
      runstate.stagecode = 10 * q + 5;
    if (c != kCmdEnd && runstate.stagecode % 10 == 2) set_job_step();
    if (c <= kCmdFourier) jobflags.guirunstate = 0;
    // Test hook: an internal stop at the given command (the outcome test).
    if (const char* stop = test_hook("PULX_TEST_STOP_AT_COMMAND"); stop && std::atoi(stop) == c)
      stop_run(" STOP 9999: the test stops the run here");
    const int errors_before = error_messages_shown();
    run_entry(c, store_created, status);
    // One run outcome: a step that reported an error in a batch run has
    // failed, whatever status it returned.  (With the display, an error box
    // may answer a user's action inside a step that then goes on.)
    if (status >= 0 && runstate.guiactive == 0 && error_messages_shown() > errors_before) {
      listing_blank();
      listing_line(" The %" + std::string(trimmed(command_name(c))) +
                   " step reported an error: the job ends here");
      status = -1;
    }
    if (status > 0 && status != kRunAgain) {
      // A positive status other than "run the executor again" is a
      // warning of the stage: it is said, and the job goes on.
      msgarea.msg_text = fixed_text("The %" + std::string(trimmed(command_name(c))) +
                                        " step ended with the warning status " + std::to_string(status) +
                                        "; the job goes on with the next command",
                                    256);
      print_and_show_message("Warning", msgarea.msg_text, msgarea.msg_warning);
      status = 0;
    }
    if (c == kCmdEnd) {
      end_flag = 1;
      if (jobflags.guirunstate != 1) {
        clear_status_text();
        show_final_message(fixed_text(" Pulvixan ends ok      ", 80));
      }
    }
  }
  if (jobflags.handover) end_flag = 1;
  // A stage that left a stop request (the user stopped the run during one
  // of its pauses, or the space-group determination ended the batch job)
  // ends the job's commands: the job is over, not paused, and the executor
  // is not entered again.  The request is cleared when the next job is read.
  if (guirun.stop_request != 0 && status >= 0) {
    listing_line(" The run was stopped: the remaining commands of the job are not run");
    end_flag = 1;
    jc.ipos = jc.ncmd;
  }
  if (status < 0) {
    show_progress(kJobErrorNotice, 0, -1);
    // Without a status line the notice goes to the console.
    if (runstate.guiactive == 0) io::console_line(kJobErrorNotice);
    jc.ipos = jc.ncmd;
  }
}

void job_loop(int mode, std::string& job, std::string& output, std::string& base, int& status) {
  int& state = runstate.loop_state;
  int& store_created = runstate.store_created;
  runstate.stagecode = 12;
  if (runstate.guiactive && viewopt.first_time == 1) {
    viewopt.first_time = 0;
    project_store_hooks().clear_loaded_flags();
    gfx_box(plotwin.rect[0], plotwin.rect[1], plotwin.rect[2], plotwin.rect[3],
            viewopt.background_colour, viewopt.background_colour);
    viewxform.window = plotwin.rect;
    viewxform.width = plotwin.rect[2] - plotwin.rect[0];
    viewxform.height = plotwin.rect[3] - plotwin.rect[1];
  }
  if (job_hooks().job_loop_start) job_hooks().job_loop_start();
  viewxform.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  viewxform.saved = viewxform.matrix;
  if (mode <= 2) state = 99;
  int end = 0;
  std::string card(kDirectiveLineLength, ' ');
  for (;;) {
    bool reading = state == 99;
    if (reading) {
      store_created = 0;
      guirun.stop_request = 0;  // a stop ends its own job only
      card_reader(store_created, card, job, status);
      jobcards.idir = 0;
      state = 100;
    } else if (status == 0) {
      set_job_step();
      execute_commands(store_created, end, status);
    }
    if (status < 0) {
      // The error has been reported; the job ends, the run goes on.
      end = 1;
      status = 0;
      runstate.job_failed = 1;
      if (reading && runstate.guiactive == 0) io::console_line(kJobErrorNotice);
      if (jobflags.stepwaits) {
        continue_toolbar(-1);
        jobflags.guirunstate = 0;
      }
    }
    if (!end) {
      if (status == kRunAgain) status = 0;
      continue;
    }
    if (jobflags.stepwaits) {
      continue_toolbar(-1);
      jobflags.guirunstate = 0;
    }
    job.clear();
    break;
  }
  (void)output;
  (void)base;
}

void check_continue_limit(int last, int& status) {
  int next = next_standard_stage(last, false);
  append_range(next, kCmdEnd, status);
  settle_data_kind();
}

void choice_handler(int last, std::string_view job_name, int& status) {
  JobCards& jc = jobcards;
  int next = next_standard_stage(last, true);
  append_range(next, kCmdPhase, status);
  if (status < 0) return;
  int limit = jobflags.changelabelflag ? kDirectiveLimitChoice : kDirectiveLimit;
  auto add_line = [&](const std::string& text) {
    if (jc.idir + 1 > limit) {
      report(fmt::format(" more than {} directives used \n check for missing  %end or %continue", limit));
      status = -1;
      return false;
    }
    ++jc.idir;
    jc.buffer[static_cast<std::size_t>(jc.idir)] = fixed_text(text, kDirectiveLineLength);
    ++jc.ndir[static_cast<std::size_t>(jc.ncmd)];
    return true;
  };
  for (int k = 1; k <= 10 && status >= 0; ++k) {
    int iostat = 0;
    if (open_sequential(iounits.job_unit, job_name, iounits.record_length, kOpenOld, kFormatted,
                        iostat) != 0) {
      listing_line(fmt::format(" *** error ***  open error, code ={:5d} file is {}", iostat,
                               trimmed(job_name)));
      status = -1;
      return;
    }
    if (!append_command(kCmdFourier, status)) break;
    if (!add_line("set" + ff::i(k, 3)) || !add_line("recycle" + ff::i(0, 3)) || !add_line("figure")) break;
    std::string raw, line;
    bool in_section = false;
    while (status >= 0 && io::read_line(iounits.job_unit, raw) == io::kOk) {
      if (!in_section) {
        // The section starts after the %choice line that ended the reading.
        if (treat_job_line(raw, line) && line[0] == '%' &&
            lookup_command(line.substr(1, 4)) == kCmdChoice) {
          in_section = true;
          if (job_hooks().choice_section_start) job_hooks().choice_section_start();
        }
        continue;
      }
      if (!treat_job_line(raw, line)) continue;
      if (lower_case(line.substr(0, 4)) == "%end") break;
      if (!add_line(line)) break;
    }
    io::close_unit(iounits.job_unit);
  }
  if (status < 0) return;
  append_command(kCmdEnd, status);
  settle_data_kind();
}

void job_error_notice() {
  show_progress(kJobErrorNotice, 0, -1);
  jobcards.ipos = jobcards.ncmd;
}

}  // namespace pulx
