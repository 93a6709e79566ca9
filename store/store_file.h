// Opening and probing the project store's file: the store side of opening
// a project (job control adds the banners, the list loading and the
// handling of a file that is not a store).
#pragma once

#include <string_view>

namespace pulx {

// What a file named as the project store holds, read without changing it:
// 0 absent or empty, 1 a store (header check word present), -1 something
// that is not a store, -2 a file that cannot be read (permission, I/O
// error: nothing is known of its content).
int structure_file_state(std::string_view path);

// The advisory lock (flock) that keeps one job per store: taken on the
// file of `path` (created empty when absent) before anything reads or
// writes it, held until unlock_project_store or the end of the process.
// Returns 0, -1 when another process holds the lock, -2 when the file
// cannot be opened (`why` then says why: permission, I/O error ...).
int lock_project_store(std::string_view path, std::string& why);
void unlock_project_store();

// Opens `path` on unit 30 as the project store: sets up the buffers, reads
// the header, writes a new empty store when the file holds none or when
// `initialise` is 1 (`created` := 1, else 0), loads header and directory,
// and empties the table of loaded images; `store`'s list index and limit
// go back to 1 and 500000.
// Returns 0, -2 when the file cannot be opened (" Open Error " reported),
// or -1 when the directory is damaged (reported; the store is not used).
int open_project_store(std::string_view path, int initialise, int& created);

// The checks a job makes of an opened store before it reads any list:
// the header's next free word and every directory entry (its type, its
// place between the directory and the next free word).  0, or -1 after
// reporting the damaged list or header.
int check_store_directory(std::string_view path);

}  // namespace pulx
