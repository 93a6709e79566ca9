// Numbered I/O units: the file layer the whole science side stands on.
//
// Every file is reached through a small integer unit, as the stages expect:
// 5 job file, 6 listing, 30 project store, 31 direct-access scratch,
// 32/33 sequential scratch, 34 reflection input, 35 export, 41 auxiliary.
// A unit is opened once with a status, a form and an access mode and then
// read or written through the routines below.  Results are I/O status
// codes: 0 success, kEndOfFile at the end of a sequential file, and a
// positive value for an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pulx::io {

// I/O status codes returned by every routine of this layer.
inline constexpr int kOk = 0;
inline constexpr int kEndOfFile = -1;
inline constexpr int kNotOpen = 1;        // unit not connected
inline constexpr int kOpenFailed = 2;     // file missing (status old) or not creatable
inline constexpr int kIoError = 3;        // read or write failed at the system level
inline constexpr int kWrongMode = 4;      // operation does not fit the unit's form or access
inline constexpr int kNoRecord = 5;       // direct access: record beyond the end of the file
inline constexpr int kBadRecord = 6;      // unformatted record damaged or longer than asked
inline constexpr int kAlreadyOpen = 7;    // unit already connected to another file
inline constexpr int kRecordTooLong = 8;  // formatted record longer than the reader's cap
inline constexpr int kRunFileRefused = 9;  // the name gives a file the run holds (the write guard)
inline constexpr int kLockedElsewhere = 10;  // the file is locked by another process

// ReplaceWhole: written to a temporary file in the same folder, which
// replaces the named file when the unit is closed after writes that all
// succeeded; a failed write, a close with `remove` or a unit never closed
// by its writer leaves the old file whole.  A name that is a symbolic link
// replaces the file the link points to.
enum class Status { Scratch, Old, New, Unknown, Replace, ReplaceWhole };
enum class Form { Formatted, Unformatted };
enum class Access { Sequential, Direct, Append };

// Opens `unit` on `name`.  A scratch unit ignores the name and is deleted
// when closed.  Direct access needs the record length in bytes.  Opening
// a unit that is already open on the same file rewinds it; on another
// file the old one is closed first (as a Fortran re-open does).
int open_unit(int unit, std::string_view name, Status status, Form form,
              Access access, std::size_t record_bytes = 0);
// Closes the unit (deleting it when `remove` is set or it is a scratch).
int close_unit(int unit, bool remove = false);
// Closes every unit; a ReplaceWhole unit left open is discarded (its
// writer did not finish it).
void close_all_units();
bool is_open(int unit);
std::string unit_name(int unit);
int rewind_unit(int unit);
int flush_unit(int unit);
// Takes an exclusive advisory lock on the unit's file for as long as the
// unit stays open (also against other processes).  kOk, or
// kLockedElsewhere when another process holds it; a file system without
// locks counts as locked by this process.
int lock_unit(int unit);

// The write guard: asked before a unit is opened for writing (every status
// but Old and Scratch); when it answers true the open is refused with
// kRunFileRefused and nothing is touched.  The main program installs one
// that keeps the run's own files (store, job, listing, log, configuration)
// from every unit but their own.  None by default.
using WriteGuard = bool (*)(int unit, const std::string& path);
void set_write_guard(WriteGuard guard);
// Ends a sequential file at the current position: records after it are
// discarded (the file is cut there), as an end-of-file record would.
int end_file(int unit);

// Formatted sequential: one text line per record, without the newline.
// A trailing carriage return is kept: callers that care drop it.
int write_line(int unit, std::string_view line);
int read_line(int unit, std::string& line);
// The same with a cap: a record longer than max_chars is not read whole;
// the result is kRecordTooLong (a file without line ends, say).
int read_line(int unit, std::string& line, std::size_t max_chars);

// Unformatted sequential records: each record is framed by its length in
// bytes (32-bit little endian) before and after, so that records of any
// length can be read back one by one.
int write_record(int unit, const void* data, std::size_t bytes);
// Reads the next record into `out` (resized to the record's length).
int read_record(int unit, std::vector<std::byte>& out);

// Typed helpers for records made of 32-bit words.
int write_words(int unit, const std::vector<std::int32_t>& words);
int read_words(int unit, std::vector<std::int32_t>& words);

// Direct access, records numbered from 1.  `bytes` may be smaller than the
// record length: a write pads the record with zero bytes, a read fills
// only `bytes`.  Reading a record past the end of the file fills the
// buffer with zeros and returns kNoRecord: the caller decides whether
// to extend the file (the project store writes the zero record).
int write_direct(int unit, int record, const void* data, std::size_t bytes);
int read_direct(int unit, int record, void* data, std::size_t bytes);
// Number of whole records the file holds.
int direct_record_count(int unit);

// Write failures of the run (disc full, read-only folder, I/O error) on
// any unit, a close or a flush included: how many, and the first as
// "the file <name> could not be written (<reason>)".  The main program
// ends a run that had one in error.
int write_failure_count();
std::string write_failure_text();
void reset_write_failures();

// The console (standard output), where the program's notices go.
void console_line(std::string_view line);

}  // namespace pulx::io
