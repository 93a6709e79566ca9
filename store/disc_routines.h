// The binary structure file (".bin"): the project store's file layer.
//
// The file is a sequence of 32-bit words in records of 512 words (2048
// bytes), reached by 0-based word address through a small pool of record
// buffers with write-back.  Words 1600-1649 hold the file header, words
// 1650-1889 the list directory (40 entries of 6 words), and the list
// images follow from word 1890 in the order they were first allocated.
//
// Nothing but these routines reads or writes the file's records.  Stages
// use put_words / get_words / flush_buffers, store_get_entry and the
// directory image in `listdir`.
//
// Routines that can fail return 0 on success and -1 on failure; every
// failure has already been reported through the message box (title
// "ERROR") when the routine returns, and the run goes on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/words.h"

namespace pulx {

inline constexpr int kStructureUnit = 30;        // unit of the binary structure file
inline constexpr int kStoreRecordWords = 512;    // words per record
inline constexpr int kStoreRecordBytes = 2048;   // bytes per record
inline constexpr std::int32_t kNoContent = -10000;  // header word with no content / end of chain
inline constexpr std::int32_t kStoreCheckValue = 10000;
inline constexpr int kHeaderAddress = 1600;
inline constexpr int kHeaderLength = 50;
inline constexpr int kDirectoryAddress = 1650;
inline constexpr int kDirectoryLength = 240;
inline constexpr int kDirectoryEntryLength = 6;
inline constexpr int kFirstImageAddress = 1890;  // next free word of a new file
inline constexpr int kIdentificationWord = 11;   // header word of the job title
inline constexpr int kMaxListType = 39;

// The in-memory directory and its constants.  `image` holds the header
// while a header is written or read and the directory from then on:
// entry t (0..39) at words 6t+1..6t+6 (1-based, see word()/entry()).
struct ListDir {
  std::int32_t check_value = kStoreCheckValue;
  std::int32_t spare_constant = 11000;
  std::int32_t head_marker = 11111;  // first word of every list image
  std::int32_t dir_length = kDirectoryLength;
  std::int32_t entry_length = kDirectoryEntryLength;
  std::int32_t header_loaded = -1;   // -1: read header and directory at the next access
  std::array<std::int32_t, 6> spare{};
  std::int32_t header_address = kHeaderAddress;
  std::int32_t header_length = kHeaderLength;
  std::array<std::int32_t, kDirectoryLength> image{};
  // 1 while the directory in `image` is sound; 0 after the directory read
  // from the file failed its checks: it is then reported and not used.
  std::int32_t directory_sound = 1;

  std::int32_t& word(int k) { return image[static_cast<std::size_t>(k - 1)]; }
  std::int32_t& entry(int t, int w) { return image[static_cast<std::size_t>(6 * t + w - 1)]; }
};
extern ListDir listdir;
void reset_listdir();

// The record-buffer pool, 1-based.  A chain head of 4 words at pool word
// p, then buffers of 516 words: back link, forward link, record index held
// (-10000 empty), modified flag (0 clean, -1 modified), 512 data words.
struct BufPool {
  WordArray words{800};
};
extern BufPool bufpool;
void reset_bufpool();

// State of one set of disc routines.
struct DiscIO {
  std::int32_t buffers_allocated = -1;  // 1 once a pool is set up
  std::int32_t max_buffers = 15;
  std::int32_t chain_head = 1;          // pool index of the chain head
  std::int32_t address = 0;             // current word address
  std::int32_t remaining = 0;           // words still to transfer
  std::int32_t caller_pos = 0;          // words of the caller's array done
  std::int32_t record_words = kStoreRecordWords;
  std::int32_t record_words2 = kStoreRecordWords;
  std::int32_t current_buffer = 0;
  std::int32_t chunk_first = 0;         // pool index of the chunk's first word
  std::int32_t chunk_last = 0;          // pool index of the chunk's last word
  std::int32_t buffer_last = 0;         // pool index of the buffer's last data word
  std::int32_t next_word = 0;
  std::int32_t offset = 0;              // offset of the current word in its record
  std::array<std::int32_t, 2> spare{};
  // The unit this set works on and the name its read errors carry.
  std::int32_t unit = kStructureUnit;
  const char* read_name = " xftch: ";
  // The "being written" mark (the structure file's set only): from the
  // first record written after a consistent state until the write-back
  // that completes the change, header word 9 on the file holds
  // kBeingWritten + the list type being written (0 when not known).
  // An interrupted run leaves the mark, and the next opening reports the
  // store as damaged instead of reading a half-written list.
  std::int32_t marks = 0;          // 1: this set keeps the mark
  std::int32_t mark_depth = 0;     // open ListWriteMark brackets
  std::int32_t mark_type = 0;      // list being written (0 not known)
  std::int32_t mark_on_disc = 0;   // 1 while the file carries the mark
  // Test hook: record writes left before the process stops (-1: none).
  long long stop_after_writes = -1;
};
extern DiscIO discio;
void reset_discio();

// ---- Generic routines over any set of disc routines (the project-file
// copy runs a second, independent set). ----
int disc_setup_pool(DiscIO& io, BufPool& pool, int p, int pool_length, int& next_free);
int disc_put(DiscIO& io, BufPool& pool, int address, const void* words, int n);
int disc_get(DiscIO& io, BufPool& pool, int address, void* words, int n);
int disc_flush(DiscIO& io, BufPool& pool);
// Record transfers of n words (rounded up to whole records) as record
// record_index + 1.  A record beyond the end of the file reads as zeros
// and is written so, extending the file; any other read failure is
// reported and nothing is written.
int disc_read_record(DiscIO& io, int record_index, std::int32_t* buffer, int n);
int disc_write_record(DiscIO& io, int record_index, const std::int32_t* buffer, int n);

// ---- The structure file's own set (discio, bufpool, unit 30). ----
void init_disc_buffers();
int setup_buffer_pool(int p, int pool_length, int& next_free);
int put_words(int address, const std::int32_t* array, int n);
int put_words(int address, const float* array, int n);
int put_workspace_words(int address, int i, int n);
int get_words(int address, std::int32_t* array, int n);
int get_words(int address, float* array, int n);
int flush_buffers();
int xftch(int record_index, std::int32_t* buffer, int n);
int xstor(int record_index, const std::int32_t* buffer, int n);

// The job title that the header's identification block carries (80
// characters).  Job control binds its own title text here once; a store
// created takes the title from it, a store read gives it back.
void bind_job_title(std::string* title);
std::string& store_job_title();

int create_structure_file();
int read_file_header();  // 0 valid directory, -1 otherwise
int load_file_header();  // reads once per loaded state; -1 when the directory is unusable
void store_get_entry(int t, int& count, int& start, int& end, int& head_length, int& allocated);
int store_set_entry(int t, int count, int start, int end, int head_length, int allocated);

// The "being written" mark: header word 9 holds kBeingWritten + t while
// list t is being written (-10000 otherwise).
inline constexpr int kMarkWord = 9;
inline constexpr std::int32_t kBeingWritten = 20000;
// Brackets the writing of list t: the mark is kept on the file until the
// outermost bracket ends and everything has been written back.  Writes
// outside any bracket are covered too: the mark stays from their first
// record until the next complete write-back.
void begin_list_write(int t);
int end_list_write();  // writes back; 0, or -1 when a record could not be written
// Names the list the next unbracketed writes belong to (for the message
// when they are interrupted).
void note_list_write(int t);
struct ListWriteMark {
  explicit ListWriteMark(int t) { begin_list_write(t); }
  ~ListWriteMark() { if (!ended) end_list_write(); }
  int end() { ended = true; return end_list_write(); }
  ListWriteMark(const ListWriteMark&) = delete;
  ListWriteMark& operator=(const ListWriteMark&) = delete;
  bool ended = false;
};
// The list type a store's header word 9 says was being written when the
// run that wrote it stopped: -1 when there is no mark, 0 when the list is
// not known.
int interrupted_list_type(std::int32_t header_word_9);
// Words the structure file holds (on disc or in a buffer): what a list
// image must lie within.
long long store_words_available();

// Convenience: the entry of list t as a struct (start -1 when absent).
struct DirEntry {
  int count = 0, start = -1, end = 0, head_length = 0, allocated = 0;
  bool present() const { return start > 0; }
};
DirEntry store_entry(int t);

// Opens unit 30 on `path` as a direct-access file of 2048-byte records
// (created when absent).  Returns the I/O status (0 ok).
int open_structure_unit(std::string_view path);
// Writes back every buffer, closes unit 30 and forgets the pool and the
// loaded directory.  Returns -1 when a buffer could not be written.
int close_structure_file();

}  // namespace pulx
