// Small services kept with job control: a descending sort with its
// permutation, a CPU-time wait, the merge of flagged index pairs, the
// fragment-file import, a name suffix and a scratch-text copy.
#pragma once

#include <cstdint>
#include <span>
#include <functional>
#include <string_view>
#include <vector>

namespace pulx {

// index := 1..n and both arrays sorted so that values are descending.
// n < 1 lists the "no seminvariants exist" warning box; n <= 1 sets
// jobopts.no_seminvariants and index[0] := 1 (the arrays need one entry).
void sort_descending(std::span<int> index, std::span<float> values, int n);

// Returns after n more seconds of process CPU time; n <= 0 waits until the
// previous target is passed.
void wait_cpu_seconds(int n);

// Both lists: a count followed by triples (first index, second index,
// flag), the target's triples in ascending order of the pair.  Every
// source triple flagged -1 is flagged in the target, or inserted at its
// place with the count grown by one.
void insert_index_triple(std::vector<std::int32_t>& target, const std::vector<std::int32_t>& source);

// Reads a fragment file into the structure model and shows it, through
// the fragment-import service the program installs (it needs the Fourier
// and cluster-recognition libraries above core).  Without the service the
// import answers with a clear error and status -1.
void read_fragment_file(int& status, std::string_view file_name);
std::function<void(int& status, std::string_view file_name)>& fragment_import_service();

// Appends "(" int(x) ")" to the name packed in `words` (its first word);
// word_count returns the number of packed words.
void append_index_suffix(std::vector<std::int32_t>& words, float x, int& word_count);

// Copies the text lines of the sequential scratch unit to the
// direct-access scratch unit (records 1, 2, ... of 80 characters).
void copy_scratch_text(int& status);

// Hooks of the tables browser that do nothing.
void empty_hook_1(int);
void empty_hook_2();
void empty_hook_3(int);

}  // namespace pulx
