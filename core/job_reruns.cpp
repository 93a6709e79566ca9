/*
 * Puts further commands into the job list while a job is under way. A batch has a fixed order:
 * save_job_remainder parks the commands still to come on the sequential scratch unit,
 * store_generated_directive writes new ones in their place, and restore_job_remainder adds the
 * parked ones behind them. The shared rerunstate keeps the starting positions and any refusal, so
 * a batch that does not fit is dropped whole. requeue_job_command works without this and inserts a
 * single command directly.
 */
#include "core/job_reruns.h"

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/file_open.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/stop_run.h"
#include "core/text_utils.h"

namespace pulx {

namespace {

RerunState& parked = rerunstate;

constexpr int kJrelRecordWords = 512;

int jrel_unit() { return iounits.seq_scratch_unit; }

void write_command_record(int code, int ndir) {
  io::write_words(jrel_unit(), {code, ndir});
}

void refuse(std::string_view first, std::string_view second, int& status) {
  listing_line(first);
  listing_line(second);
  status = -1;
  // This mark makes restore_job_remainder drop the batch; status alone would leave the generated
  // commands in the list.
  parked.failed = true;
}

}  // namespace

void save_job_remainder(int& count, int& status) {
  count = 0;
  JobCards& jc = jobcards;
  int iostat = 0;
  if (open_sequential(jrel_unit(), "", kJrelRecordWords, kOpenScratch, kUnformatted, iostat) != 0) {
    listing_line(fmt::format(" *** error ***  open error on scratch file jrel, code ={:5d},  channel ={:5d}",
                             iostat, jrel_unit()));
    status = -1;
    parked = RerunState{};
    return;
  }
  parked = RerunState{};
  parked.active = true;
  parked.start_ipos = jc.ipos;
  parked.start_ncmd = jc.ncmd;
  parked.start_idir = jc.idir;
  // The running command must have taken its own lines already, since the next command's lines are
  // expected from idir + 1.
  int d = jc.idir;
  for (int j = jc.ipos + 1; j <= kMaxCommands + 1; ++j) {
    int code = jc.cmd[static_cast<std::size_t>(j)];
    int n = code == 0 ? 0 : jc.ndir[static_cast<std::size_t>(j)];
    write_command_record(code, n);
    // The closing command is written without directive lines. The loop in restore_job_remainder
    // must stop at the same two codes, or it would look for lines that were not written.
    if (code == 0 || code == kCmdSeminvariants) break;
    for (int k = 1; k <= n && d + k <= kDirectiveBuffer; ++k) {
      const std::string& l = jc.buffer[static_cast<std::size_t>(d + k)];
      io::write_record(jrel_unit(), l.data(), l.size());
    }
    d += n;
    parked.lines += n;
  }
}

void store_generated_directive(int& count, std::string_view text, int n, int& status) {
  JobCards& jc = jobcards;
  std::string line(text);
  if (clean_left_adjust(line) < 0) return;
  line = fixed_text(std::string_view(line).substr(0, static_cast<std::size_t>(std::max(n, 0))),
                    kDirectiveLineLength);
  if (line[0] == '%') {
    std::string three = lower_case(line.substr(1, 3));
    int code = 0;
    for (int k = 1; k <= kCommandSlots; ++k)
      if (jc.command_table[static_cast<std::size_t>(k)].compare(0, 3, three) == 0) code = k;
    if (code == 0) stop_run(" STOP 7777: unknown generated command " + std::string(trimmed(line)));
    // ncmd still includes the parked commands, so generated and parked ones are counted together.
    if (jc.ncmd + 1 > jc.maxcmd || jc.ipos + 1 > jc.maxcmd) {
      refuse(fmt::format(" more than {} commands generated ", jc.maxcmd),
             " reduce the number of reflections to modify", status);
      return;
    }
    ++count;
    ++jc.ipos;
    jc.cmd[static_cast<std::size_t>(jc.ipos)] = code;
    ++jc.ncmd;
    jc.ndir[static_cast<std::size_t>(jc.ipos)] = 0;
    return;
  }
  int limit = jobflags.choiceflag ? kDirectiveLimitChoice : kDirectiveLimit;
  // Reserves room for the parked lines: after %choice, with 45 parked, the last line that can be
  // generated is 205, as 205 + 45 fills the buffer's 250.
  int after = jc.idir + 1 + (parked.active ? parked.lines : 0);
  if (jc.idir + 1 > limit || after > kDirectiveBuffer) {
    int shown = (jc.idir + 1 > limit) ? limit : kDirectiveBuffer;
    refuse(fmt::format(" more than {} directives generated ", shown),
           " reduce the number of reflections to modify", status);
    return;
  }
  ++jc.idir;
  jc.buffer[static_cast<std::size_t>(jc.idir)] = line;
  if (jc.ipos >= 1 && jc.ipos <= kMaxCommands) ++jc.ndir[static_cast<std::size_t>(jc.ipos)];
}

void restore_job_remainder(int count, int saved_pointer) {
  JobCards& jc = jobcards;
  if (parked.failed) {
    // The rerun is abandoned: the generated commands and lines go, the
    // parked rest of the job comes back where it was.
    jc.ipos = parked.start_ipos;
    jc.ncmd = parked.start_ncmd;
    jc.idir = parked.start_idir;
    count = 0;
    listing_line(" The generated commands have been dropped: the step that asked for them ends in error");
  }
  io::rewind_unit(jrel_unit());
  int a = jc.ipos;
  std::vector<std::int32_t> words;
  std::vector<std::byte> rec;
  for (;;) {
    ++jc.ipos;
    if (jc.ipos > kMaxCommands + 1 || io::read_words(jrel_unit(), words) != io::kOk || words.size() < 2) {
      // Cannot happen within the limits kept above; end the list cleanly.
      if (jc.ipos <= kMaxCommands + 1) jc.cmd[static_cast<std::size_t>(jc.ipos)] = 0;
      break;
    }
    jc.cmd[static_cast<std::size_t>(jc.ipos)] = words[0];
    jc.ndir[static_cast<std::size_t>(jc.ipos)] = words[1];
    if (words[0] == 0 || words[0] == kCmdSeminvariants) break;
    for (int k = 0; k < words[1]; ++k) {
      if (io::read_record(jrel_unit(), rec) != io::kOk || jc.idir + 1 > kDirectiveBuffer) break;
      ++jc.idir;
      std::string line(reinterpret_cast<const char*>(rec.data()), rec.size());
      jc.buffer[static_cast<std::size_t>(jc.idir)] = fixed_text(line, kDirectiveLineLength);
    }
  }
  // Steps back to the command that asked for the batch: running at 3 with two generated, a is 5
  // and ipos returns to 3, so an advance by one reaches the first generated command.
  jc.ipos = a - count;
  jc.idir = parked.failed ? parked.start_idir : saved_pointer;
  io::close_unit(jrel_unit());
  parked = RerunState{};
}

int requeue_job_command(std::string_view word, int n) {
  JobCards& jc = jobcards;
  std::string key = fixed_text(lower_case(word), static_cast<std::size_t>(std::max(n, 0)));
  int code = 0;
  // Only codes up to 25 can be queued; settings such as %window and %job lie above.
  for (int k = 1; k <= 25; ++k)
    if (fixed_text(jc.command_table[static_cast<std::size_t>(k)], key.size()) == key) code = k;
  if (code == 0) stop_run(" Programming error #1");
  int last_end = 0;
  for (int i = 1; i <= jc.ncmd; ++i)
    if (jc.cmd[static_cast<std::size_t>(i)] == kCmdEnd) last_end = i;
  if (last_end == 0) stop_run(" Programming error #2");
  if (jc.ncmd + 1 > jc.maxcmd || jc.ipos < 1) {
    listing_line(fmt::format(" more than {} commands: %{} cannot be run again", jc.maxcmd,
                             trimmed(command_name(code))));
    return -1;
  }
  // Everything from the running position on moves one place later (the
  // list's closing 0 included).
  for (int i = jc.ncmd + 1; i >= jc.ipos; --i) {
    // Counting down moves each entry before its slot is overwritten. The highest slot written is
    // ncmd + 2, at most maxcmd + 1 after the check above.
    jc.cmd[static_cast<std::size_t>(i + 1)] = jc.cmd[static_cast<std::size_t>(i)];
    jc.ndir[static_cast<std::size_t>(i + 1)] = jc.ndir[static_cast<std::size_t>(i)];
  }
  jc.cmd[static_cast<std::size_t>(jc.ipos)] = code;
  jc.ndir[static_cast<std::size_t>(jc.ipos)] = 0;
  // With commands 4, 10, 12 and ipos 2, queuing 9 gives 4, 9, 10, 12 and ipos 1: an advance by one
  // runs 9, and 10 comes again after it.
  --jc.ipos;
  ++jc.ncmd;
  return 0;
}

}  // namespace pulx
