// Typed lists: one list per type 1..39 in the binary structure file, each
// a contiguous image of 32-bit words that begins with the five-real list
// head (11111.0, type, store count, 0.0, -1.0).  A writer builds an image
// in the workspace at the free pointer and stores it; a loader reads it
// back.  Lists read piece by piece carry a longer head and a head length
// in their directory entry, so that a fetch reads only the head.
//
// Allocation never reuses file space: a list stored again with a length
// not above its allocated length is overwritten in place, a longer one is
// appended at the end of the file.
//
// Routines with a status return 0 on success and -1 when nothing (or not
// everything) was done; the failure has been reported and the run goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/workspace.h"

namespace pulx {

inline constexpr int kListHeadLength = 5;

int store_put_list(int t, int n);
int store_put_store_list(int t, int n);
int store_alloc_list(int n, int t, int& count, int& start, int& end, int& head_length, int& allocated);
int store_load_list(int t, int& count, int& first, int& last);
int store_fetch_list(int t, int& count, int first, int& length);
int store_register_list(int t, int count, int first, int last);
void store_clear_register();
int store_list_head_word(int t);

// For writers that write an image piece by piece: finds the place of a
// size-word image of list t (kept when it fits, else appended), puts the
// new store count into word 3 of the head at workspace index h, writes the
// head's head_words words and sets the directory entry (end word
// start + size - 1, the given head length, allocated length size).  The
// caller then writes the rest from `start` and flushes.
int store_write_list_head(int t, int size, int h, int head_words, int head_length, int& start);

// Writes the five head words of a list of type t at index i of `a`.
void put_list_head(WordArray& a, int i, int t);
// The entry of the table of loaded images for type t, or nullptr.
const LoadedList* registered_list(int t);

// The name of list type t as the directory listing prints it ("" for a
// type not in use).
std::string_view list_display_name(int t);
// A list that fails its checks: " The list  7 (reflections) of the
// structure file x.bin is damaged: <why>", reported as an error (with
// " requested list   7 has been corrupted" in the listing before).  The
// caller returns -1 and never uses the list.
std::string damaged_list_text(int t, std::string_view why);
void report_damaged_list(int t, std::string_view why);
inline constexpr std::string_view kRunDidNotFinish =
    "the run that wrote it did not finish (it stopped while the list was being written).";

// The name of list type t in the absent-list message ("" for the types
// reported in the "Garbage" form).
std::string_view list_message_name(int t);
// The message text for an absent list t, and its report (message box).
std::string absent_list_text(int t);
void report_absent_list(int t);

}  // namespace pulx
