/*
 * Turns the text of a job file into the command list and directive buffer of the global jobcards,
 * from which the stages later take their own lines. Raw lines pass through treat_job_line first;
 * card_reader then sorts them into commands and directives, opens the project store and echoes the
 * job to the listing. Two smaller scans read a job through the auxiliary unit and leave the list
 * alone. The field idir has two uses: card_reader counts stored lines with it and puts it back to
 * 0, after which take_stage_directives uses it as the read position.
 */
#include "core/job_cards.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/executor.h"
#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/project_store.h"
#include "core/gfx_gateway.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_hooks.h"
#include "core/text_utils.h"

namespace pulx {

namespace {

JobCards make_jobcards() {
  JobCards jc;
  // A name's position is its CommandCode value ("data" at 4, "%" at 35), so the empty entries must
  // stay to hold the later names in their slots.
  static const char* const names[kCommandSlots + 1] = {
      "",         "",         "",        "",        "data",      "extraction", "normal",
      "seminvariants", "invariants", "phase", "fourier", "menu",   "end",        "continue",
      "choice",   "sdirect",  "polyedra", "recycle", "changelabel", "",        "zmatrix",
      "",         "patterson", "nkaldo", "rietveld", "",         "",           "",
      "structure", "window",  "nowindow", "initialize", "job",   "",           "save",
      "%"};
  for (int k = 0; k <= kCommandSlots; ++k) jc.command_table[k] = fixed_text(names[k], 14);
  jc.kind.fill(0);
  for (int c : {5, 17, 23}) jc.kind[c] = 4;
  for (int c : {6, 7, 8, 9, 10, 11, 22, 24}) jc.kind[c] = 2;
  for (auto& l : jc.buffer) l.assign(kDirectiveLineLength, ' ');
  return jc;
}

}  // namespace

JobCards jobcards = make_jobcards();
// Also puts back kind and maxcmd, which card_reader does not reset at the start of a job.
void reset_jobcards() { jobcards = make_jobcards(); }

std::string command_name(int code) {
  if (code < 1 || code > kCommandSlots) return std::string(14, ' ');
  return jobcards.command_table[static_cast<std::size_t>(code)];
}

int lookup_command(std::string_view word4) {
  // Both sides are blank-padded to four characters: "four" and "fourier" both give 10, while "job"
  // matches but "jobs" does not.
  std::string w = fixed_text(lower_case(word4), 4);
  int code = 0;
  for (int k = 1; k <= kCommandSlots; ++k)
    if (jobcards.command_table[static_cast<std::size_t>(k)].compare(0, 4, w) == 0) code = k;
  return code;
}

bool treat_job_line(std::string_view raw, std::string& line, bool* too_long) {
  std::string s(raw);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  std::size_t bang = s.find('!');
  if (bang != std::string::npos) s.resize(bang);
  // Measured after the "!" cut and before the left adjustment, so a long comment does not count
  // but leading blanks do: 5 blanks and 78 characters make 83 and are reported.
  if (too_long) *too_long = trimmed_length(s) > kDirectiveLineLength;
  line = fixed_text(s, kDirectiveLineLength);
  drop_carriage_return(line);
  if (clean_left_adjust(line) < 0) return false;
  return line[0] != '>';
}

void compress_blanks(std::string& line) {
  std::size_t n = line.size();
  std::string out;
  bool blank = false;
  for (char c : line) {
    if (c == ' ') {
      if (!blank) out.push_back(' ');
      blank = true;
    } else {
      out.push_back(c);
      blank = false;
    }
  }
  // Padding back to the old size keeps a buffer line at its fixed 80 characters.
  out.resize(n, ' ');
  line = out;
}

bool directive_was_cut(std::string_view line) {
  std::string l(line);
  // Brings the line to the form card_reader stored in cut_lines, compressed and trimmed, so that
  // plain equality is enough.
  compress_blanks(l);
  const std::string key(trimmed(l));
  for (const std::string& c : jobcards.cut_lines)
    if (c == key) return true;
  return false;
}

std::vector<std::string> take_stage_directives() {
  std::vector<std::string> lines;
  int ipos = jobcards.ipos;
  if (ipos < 1 || ipos > kMaxCommands) return lines;
  int n = jobcards.ndir[static_cast<std::size_t>(ipos)];
  for (int k = 1; k <= n; ++k) {
    int line = jobcards.idir + k;
    if (line < 1 || line > kDirectiveBuffer) break;
    lines.emplace_back(trimmed(jobcards.buffer[static_cast<std::size_t>(line)]));
  }
  jobcards.idir = std::min(jobcards.idir + n, kDirectiveBuffer);
  return lines;
}

namespace {

// The word after the first one, and the rest of the line after it.
std::string first_word_lower(const std::string& line) {
  std::size_t k = line.find(' ');
  return lower_case(line.substr(0, k == std::string::npos ? line.size() : k));
}

std::string rest_after_first_word(const std::string& line) {
  std::string l = line, word;
  int rest = 0, wl = 0;
  cut_first_word(l, rest, word, wl);
  return rest < 0 ? std::string() : std::string(trimmed(l));
}

void report(std::string_view text, std::string_view title = "ERROR") {
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message(title, text, msgarea.msg_error);
}

void open_error_line(int code, std::string_view name) {
  listing_line(fmt::format(" *** error ***  open error, code ={:5d} file is {}", code, trimmed(name)));
}

// Work-file slots except 11 and 15 := structure name + slot extension.
void name_work_files(std::string_view structure) {
  for (int k = 1; k <= kWorkFiles; ++k) {
    if (k == kSlotPvx || k == kSlotOut) continue;
    filenames.work[k] = std::string(structure) + std::string(trimmed(filenames.extension[k]));
  }
}

}  // namespace

void card_reader(int& store_mode, std::string& card, std::string_view job_name, int& status) {
  JobCards& jc = jobcards;
  kaldocard.trial_or_cell_chosen = 0;
  jobflags.choiceflag = 0;
  // Blank lines of full length rather than empty strings, so no text of an earlier job remains.
  for (auto& l : jc.buffer) l.assign(kDirectiveLineLength, ' ');
  jc.cut_lines.clear();
  jc.command_table[kCmdPercent] = fixed_text("%", 14);

  int iostat = 0;
  if (open_sequential(iounits.job_unit, job_name, iounits.record_length, kOpenOld, kFormatted,
                      iostat) != 0) {
    status = -1;
    open_error_line(iostat, job_name);
    return;
  }
  jc.ncmd = 0;
  jc.idir = 0;
  status = 0;
  // Zeroing the whole list also supplies the 0 that must follow the last listed command.
  jc.cmd.fill(0);
  jc.ndir.fill(0);
  int current = kCmdData;
  int last_command_line = 0;  // code of the command line that ended the reading
  jc.normseen = jc.reflgiven = jc.contgiven = jc.initrequest = jc.normlisted = 0;

  auto fail = [&](std::string_view text, std::string_view title = "ERROR") {
    report(text, title);
    status = -1;
  };
  // Appends a command and makes it the current one. When the list is full it sets status to -1
  // instead, so a caller that lists two commands in a row has to test status in between.
  auto list_command = [&](int code) {
    if (jc.ncmd + 1 > jc.maxcmd) {
      fail(fmt::format(" more than {:5d} commands used \n check input file or submit two jobs ",
                       jc.maxcmd));
      return;
    }
    ++jc.ncmd;
    jc.cmd[static_cast<std::size_t>(jc.ncmd)] = code;
    current = code;
  };

  std::string raw;
  while (status == 0) {
    int rc = io::read_line(iounits.job_unit, raw);
    if (rc != io::kOk) {
      fail(" no   %end or %continue   command specified");
      break;
    }
    if (raw.compare(0, 5, "%norm") == 0) jc.normseen = 1;
    bool too_long = false;
    // Skipped lines use no directive slot and end nothing; only a % line can close a job.
    if (!treat_job_line(raw, card, &too_long)) continue;
    if (too_long)
      listing_line(" *** WARNING ***  only the first 80 characters of this job line are read: " +
                   std::string(trimmed(card)));

    if (card[0] == '%') {
      std::string word = lower_case(card.substr(1, 4));
      if (word == "pulx") word = "menu";
      int code = lookup_command(word);
      // After %nkaldo the next line beginning with % counts as %end, whatever its word, even one
      // that is not in the table.
      if (current == kCmdNkaldo) code = kCmdEnd;
      switch (code) {
        case kCmdFourier:
          jobopts.fourier_present = 1;
          list_command(code);
          break;
        case kCmdPolyedra:
        case kCmdZmatrix:
        case kCmdSdirect:
          // These commands need a %menu between them and %fourier, so one is put in: %fourier
          // followed by %zmatrix is listed as 10, 11, 20. The menu_before marks record that the
          // job did not contain it.
          if (current == kCmdFourier) {
            list_command(kCmdMenu);
            if (code == kCmdPolyedra) jobopts.menu_before_polyedra = 1;
            if (code == kCmdZmatrix) jobopts.menu_before_zmatrix = 1;
            if (code == kCmdSdirect) jobopts.menu_before_sdirect = 1;
          }
          if (status == 0) list_command(code);
          break;
        case kCmdChangelabel:
          list_command(code);
          jobflags.changelabelflag = 1;
          break;
        case kCmdPatterson:
          // The mark is set while reading, so a %normal further down the job does not help.
          if (jc.normseen)
            list_command(code);
          else
            fail("%patterson command should be at most after %normal command", "Error");
          break;
        case kCmdContinue:
        case kCmdChoice:
          // Neither word gets an entry in the list; the handlers called after the loop receive the
          // last listed command instead.
          current = jc.ncmd > 0 ? jc.cmd[static_cast<std::size_t>(jc.ncmd)] : current;
          if (code == kCmdChoice) jobflags.choiceflag = 1;
          break;
        case kCmdStructure: {
          std::string rest = rest_after_first_word(card);
          if (rest.empty()) {
            fail(" No structure name supplied");
          } else {
            // The name ends at the first blank; anything after it on the line is ignored. Like the
            // other settings below, this acts at once and takes no place in the command list, so
            // directive lines that follow still belong to the last listed command.
            std::size_t k = rest.find(' ');
            name_work_files(rest.substr(0, k));
          }
          break;
        }
        case kCmdWindow:
          // Graphics can only come back while the display is open: a run
          // that found no display goes on in batch.
          if (runstate.guiactive) runstate.gfxwanted = 1;
          break;
        case kCmdNowindow:
          if (runstate.guiactive) {
            io::console_line(" Pulvixan will go on without graphics.  ");
            io::console_line(" Results will be written in the file   ");
            io::console_line("         " + filenames.work[kSlotOut]);
            farewell(0);
            runstate.gfxwanted = 0;
          }
          break;
        case kCmdInitialize:
          jc.initrequest = 1;
          break;
        case kCmdJob:
          // Stored without the centring that prescan_job_file applies; the listing indents it by
          // 20 blanks instead.
          iounits.job_title = fixed_text(rest_after_first_word(card), kTitleLength);
          break;
        case kCmdSave:
          break;
        case 0:
          fail("Wrong command: " + std::string(trimmed(card)));
          break;
        default:
          // %end arrives here too and is therefore an entry of the list, which requeue_job_command
          // relies on.
          list_command(code);
          break;
      }
      // Reading stops at the closing command, so later lines of the file are never looked at here.
      if (status == 0 && (code == kCmdEnd || code == kCmdContinue || code == kCmdChoice)) {
        last_command_line = code;
        break;
      }
      continue;
    }

    // A directive line.
    std::string low = lower_case(card.substr(0, 5));
    if (low.compare(0, 5, "extef") == 0 || low.compare(0, 3, "pea") == 0)
      kaldocard.trial_or_cell_chosen = 1;
    // Settings such as %job or %structure do not count as a command here, because they leave ncmd
    // at 0.
    if (jc.ncmd == 0) {
      fail(" no command specified for directive " + std::string(trimmed(card)));
      break;
    }
    int limit = jobflags.choiceflag ? kDirectiveLimitChoice : kDirectiveLimit;
    if (jc.idir + 1 > limit) {
      fail(" more than 100 directives used \n check for missing  %end or %continue");
      break;
    }
    ++jc.idir;
    jc.buffer[static_cast<std::size_t>(jc.idir)] = card;
    // Kept in the form the stages will see, since the echo below compresses the buffer lines;
    // directive_was_cut could not find the raw form.
    if (too_long) {
      std::string read_as = card;
      compress_blanks(read_as);
      jc.cut_lines.emplace_back(trimmed(read_as));
    }
    ++jc.ndir[static_cast<std::size_t>(jc.ncmd)];
    std::string w = first_word_lower(card);
    std::string rest = rest_after_first_word(card);
    // A few directives also take effect during reading, matched on their first letters. The line
    // stays in the buffer, so the stage that owns it still gets it.
    if (w.compare(0, 4, "scha") == 0) {
      if (!rest.empty()) filenames.work[kSlotSha] = rest;
    } else if (w.compare(0, 4, "mold") == 0) {
      if (!rest.empty()) filenames.work[kSlotMol] = rest;
    } else if (w.compare(0, 4, "rang") == 0) {
      // The later line decides: "rang" makes %data a pattern stage, "ref" a reflection stage.
      jc.kind[kCmdData] = 4;
    } else if (w.compare(0, 3, "ref") == 0) {
      jc.kind[kCmdData] = 2;
      jc.reflgiven = 1;
      if (lower_case(rest).compare(0, 4, "foll") == 0) {
        // For reflections that follow in the job itself the unit number becomes that of the job
        // file, and "card reader" is the name the listing shows.
        iounits.reflection_unit = iounits.job_unit;
        filenames.work[kSlotHkl] = "card reader";
      } else {
        filenames.work[kSlotHkl] = rest;
      }
    } else if (w.compare(0, 4, "cont") == 0) {
      jc.contgiven = 1;
    }
  }
  // Reached after success and after every failure inside the loop, so the job unit does not stay
  // open on an error return.
  io::close_unit(iounits.job_unit);
  if (status < 0) return;

  int last = jc.ncmd > 0 ? jc.cmd[static_cast<std::size_t>(jc.ncmd)] : 0;
  if (last_command_line == kCmdChoice) choice_handler(last, job_name, status);
  if (last_command_line == kCmdContinue) check_continue_limit(last, status);
  if (status < 0) return;

  runstate.cmdhist_count = 0;
  runstate.cmdhist.fill(0);

  int created = 0;
  project_store_hooks().open_structure_file((store_mode == 1 || jc.initrequest) ? 1 : 0, created,
                                            status);
  // Set before the status test, so the caller's request is overwritten even when opening the store
  // failed.
  store_mode = created;
  if (status < 0) return;

  listing_line(" " + std::string(78, '*'));
  listing_line(std::string(20, ' ') + std::string(trimmed(iounits.job_title)));
  listing_blank();
  listing_blank();
  print_run_banner();
  listing_line(" Used  commands & directives:");
  listing_blank();

  // Counts the buffer lines of the commands already echoed. Line k of the current command is
  // line_no + k, the same sum the stages form with idir.
  int line_no = 0;
  for (int i = 1; i <= jc.ncmd; ++i) {
    int code = jc.cmd[static_cast<std::size_t>(i)];
    if (code == kCmdNormal) jc.normlisted = 1;
    std::string head = std::string(11, ' ') + "%" + command_name(code);
    int n = jc.ndir[static_cast<std::size_t>(i)];
    listing_blank();
    if (n == 0) {
      listing_line(code == kCmdSeminvariants ? head.substr(0, static_cast<std::size_t>(trimmed_length(head)))
                                             : head + " default");
      continue;
    }
    for (int k = 1; k <= n; ++k) {
      int b = line_no + k;
      if (b < 1 || b > kDirectiveBuffer) break;
      std::string& l = jc.buffer[static_cast<std::size_t>(b)];
      // Works on the buffer itself, not on a copy: the stages read their directives with single
      // blanks from here on.
      compress_blanks(l);
      std::string text(trimmed(l));
      // The head is 11 blanks, "%" and a 14-character name, 26 in all; with the separating blank
      // the text starts after 27, which is the indent of the following lines.
      listing_line((k == 1 ? head + " " : std::string(27, ' ')) + text);
    }
    line_no += n;
  }

  listing_blank();
  listing_blank();
  listing_line(" Files used in  pulx :");
  listing_blank();
  listing_line("  Channel                                  name");
  listing_line(ff::i(iounits.job_unit, 6) + "    card reader");
  listing_line(ff::i(iounits.listing_unit, 6) + "    line printer");
  listing_line(ff::i(iounits.store_unit, 6) + "    direct access structure file     " +
               filenames.work[kSlotBin]);
  listing_line(ff::i(iounits.da_scratch_unit, 6) + "    direct access scratch file");
  listing_line(ff::i(iounits.seq_scratch_unit, 6) + "    sequential scratch file ");
  if (jc.reflgiven)
    listing_line(ff::i(iounits.reflection_unit, 6) + "    reflection input file            " +
                 filenames.work[kSlotHkl]);

  // A failure in this block only sets status. The rest of the listing is still written, and the
  // caller learns of the error on return.
  if (jc.contgiven) {
    const std::string& xen = filenames.data_path[kDataXen];
    if (open_sequential(iounits.aux_unit, xen, iounits.record_length, kOpenOld, kFormatted,
                        iostat) != 0) {
      open_error_line(iostat, xen);
      status = -1;
      runstate.gfxwanted = 0;
    } else {
      std::string first;
      int rc = io::read_line(iounits.aux_unit, first);
      if (rc != io::kOk) {
        listing_line(fmt::format(" error {:5d} reading record no. {:3d} in file {}", rc, 1, xen));
        status = -1;
      } else {
        listing_line(ff::i(iounits.aux_unit, 6) + "    scattering factors file          " + xen);
        // The first line of the scattering factors file must begin with this mark; a file with any
        // other start is refused.
        if (first.substr(0, 5) != "05.98") {
          listing_blank();
          listing_line("      " + std::string("    *** error ***  update this file !!"));
          status = -1;
          runstate.gfxwanted = 0;
        }
      }
      io::close_unit(iounits.aux_unit);
    }
  }
  if (jc.normlisted) {
    listing_line(ff::i(iounits.third_scratch_unit, 6) + "    sequential scratch file ");
    listing_blank();
    listing_blank();
  }
  listing_blank();
  listing_blank();
  if (store_mode == 1) {
    listing_line("      Direct access structure file has been initialized");
    listing_blank();
    listing_blank();
  } else {
    listing_line("      Direct access structure file actually contains:");
    listing_blank();
    project_store_hooks().list_structure_file();
  }
  jc.idir = 0;
  jc.ipos = 0;
}

// Leaves status untouched on success, so the caller must set it beforehand; -2 means the file did
// not open, -1 that no closing command was found. Width, height and title also keep their values
// when the job gives none.
void prescan_job_file(std::string_view job_name, int& width, int& height, std::string& title,
                      int& status) {
  int iostat = 0;
  if (open_sequential(iounits.aux_unit, job_name, iounits.record_length, kOpenOld, kFormatted,
                      iostat) != 0) {
    open_error_line(iostat, job_name);
    status = -2;
    return;
  }
  std::string raw, line;
  bool ended = false;
  while (io::read_line(iounits.aux_unit, raw) == io::kOk) {
    if (!treat_job_line(raw, line) || line[0] != '%') continue;
    std::string three = lower_case(line.substr(1, 3));
    if (three == "men" || three == "end" || three == "con") {
      ended = true;
      break;
    }
    if (three == "win") {
      runstate.gfxwanted = 1;
      std::array<float, kMaxListNumbers> reals{};
      std::array<int, kMaxListNumbers> ints{};
      int count = 0, want = 2;
      parse_number_list(rest_after_first_word(line), reals, ints, count, want);
      if (count >= 2 && want != -1) {
        // A size is taken only if it exceeds the prescan value, each side by itself: with
        // prescan_width 800 and prescan_height 700, "1000 600" changes the width alone.
        if (ints[0] > runstate.prescan_width) width = ints[0];
        if (ints[1] > runstate.prescan_height) height = ints[1];
      }
    } else if (three == "now") {
      runstate.gfxwanted = 0;
    } else if (three == "job") {
      std::string text = rest_after_first_word(line);
      int L = static_cast<int>(text.size());
      // Centres the title in 80 columns: 20 characters give column 30, so 29 blanks go in front.
      // The lower bound of 1 keeps the blank count from going negative for long titles.
      int col = std::max(1, (80 - L) / 2);
      title = fixed_text(std::string(static_cast<std::size_t>(col - 1), ' ') + text, kTitleLength);
      iounits.job_title = title;
    }
  }
  io::close_unit(iounits.aux_unit);
  if (!ended) {
    listing_line(" ****************** ERROR ******************");
    listing_line(" No   %end or %continue   command specified!");
    status = -1;
  }
}

std::string find_job_directive(std::string_view word) {
  int iostat = 0;
  std::string result;
  // An empty result can mean a file that did not open, a missing directive or one without text;
  // the caller cannot tell them apart.
  if (open_sequential(iounits.aux_unit, filenames.work[kSlotPvx], iounits.record_length, kOpenOld,
                      kFormatted, iostat) != 0)
    return result;
  std::string raw, line;
  bool in_data = false;
  std::string key = fixed_text(lower_case(word), 4);
  while (io::read_line(iounits.aux_unit, raw) == io::kOk) {
    if (!treat_job_line(raw, line)) continue;
    if (line[0] == '%') {
      // The next command ends the %data section, so a directive of the same name under another
      // command is not found.
      if (in_data) break;
      if (lower_case(line.substr(1, 3)) == "dat") in_data = true;
      continue;
    }
    if (in_data && lower_case(line.substr(0, 4)) == key) {
      result = rest_after_first_word(line);
      break;
    }
  }
  io::close_unit(iounits.aux_unit);
  return result;
}

}  // namespace pulx
