// The job file and the card reader.
//
// A job is a text file (".pvx") of commands, each a line beginning with
// "%", followed by the directive lines of that command.  The card reader
// reads it once into the command list and the directive buffer of
// `jobcards`; every stage then reads its own directive lines from the
// buffer: `ndir[ipos]` lines from buffer line `idir` + 1 on, advancing
// `idir` past them (take_stage_directives does exactly that).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_blocks.h"

namespace pulx {

inline constexpr int kDirectiveLineLength = 80;
inline constexpr int kDirectiveBuffer = 250;
inline constexpr int kDirectiveLimit = 100;       // directive lines of a job
inline constexpr int kDirectiveLimitChoice = 250;  // after %choice
inline constexpr int kCommandSlots = 35;

// Command codes.
enum CommandCode {
  kCmdData = 4, kCmdExtraction = 5, kCmdNormal = 6, kCmdSeminvariants = 7, kCmdInvariants = 8,
  kCmdPhase = 9, kCmdFourier = 10, kCmdMenu = 11, kCmdEnd = 12, kCmdContinue = 13,
  kCmdChoice = 14, kCmdSdirect = 15, kCmdPolyedra = 16, kCmdRecycle = 17, kCmdChangelabel = 18,
  kCmdZmatrix = 20, kCmdPatterson = 22, kCmdNkaldo = 23, kCmdRietveld = 24, kCmdStructure = 28,
  kCmdWindow = 29, kCmdNowindow = 30, kCmdInitialize = 31, kCmdJob = 32, kCmdSave = 34,
  kCmdPercent = 35
};

struct JobCards {
  // Command codes in execution order, 1-based; the entry after the last
  // listed command is 0.
  std::array<int, kMaxCommands + 2> cmd{};
  std::array<int, kMaxCommands + 2> ndir{};
  int maxcmd = kMaxCommands;
  int ncmd = 0;
  int idir = 0;  // directive lines consumed by the commands before the current one
  int ipos = 0;  // index in cmd of the command running now
  // Stage kind per command code: 4 pattern stage, 2 reflection stage, 0 other.
  std::array<int, 36> kind{};
  std::string digit_table = " 0123456789.-";
  // Directive lines, 1-based, 80 characters each.
  std::array<std::string, kDirectiveBuffer + 1> buffer;
  // Command names, 14 characters, slot = code (1-35).
  std::array<std::string, kCommandSlots + 1> command_table;
  // Marks of the card reader.
  int normseen = 0, reflgiven = 0, contgiven = 0, initrequest = 0, normlisted = 0;
  // Directive lines whose job line went past column 80, as a stage reads
  // them (blanks compressed, trimmed): the text after column 80 is lost.
  std::vector<std::string> cut_lines;
};
extern JobCards jobcards;
void reset_jobcards();

// The 14-character name of a command code ("data          "), blank for
// codes without a name.
std::string command_name(int code);
// The code of a command word (its first four characters, lower case; the
// last matching slot wins); 0 when none.
int lookup_command(std::string_view word4);

// The common treatment of a job-file line: a trailing carriage return is
// dropped, everything from the first "!" is blanked, characters outside
// 32..126 become blanks and the line is left-adjusted.  Returns false for
// a line to skip (empty, or beginning with ">").  `line` is 80 characters.
// `too_long` reports a line whose content went past column 80.
bool treat_job_line(std::string_view raw, std::string& line, bool* too_long = nullptr);

// Reads the job file into `jobcards`, completes %continue and %choice,
// opens the project store and echoes the job to the listing.
// store_mode 1 forces a new store; on return it is 1 when a new store was
// created.  `card` is a work line.  Status -1 on every error.
void card_reader(int& store_mode, std::string& card, std::string_view job_name, int& status);

// Scans the job file for %window, %nowindow and %job before the run.
void prescan_job_file(std::string_view job_name, int& width, int& height, std::string& title,
                      int& status);

// The rest of the first directive line of the job's %data section whose
// first four letters equal `word`; blank when there is none.
std::string find_job_directive(std::string_view word);

// The directive lines of the running command: ndir[ipos] lines from
// buffer line idir + 1, trimmed of trailing blanks.  Advances idir.
std::vector<std::string> take_stage_directives();

// Collapses every run of blanks to one blank (in place, blank-padded).
void compress_blanks(std::string& line);

// True when a directive line as a stage reads it came from a job line cut
// at column 80 (a name on it is not the one the job gave).
bool directive_was_cut(std::string_view line);

}  // namespace pulx
