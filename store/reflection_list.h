// The reflections list (list 7): a 35-word head of run settings, one
// 7-word record per reflection and a closing record, written and read one
// record at a time through a cursor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace pulx {

inline constexpr int kReflHead = 35;
inline constexpr int kReflRecord = 7;
inline constexpr std::int32_t kReflFlagUnit = 2097152;  // 2^21: flags above the packed indices
inline constexpr std::int32_t kReflPackH = 16384;
inline constexpr std::int32_t kReflPackK = 128;

// The run settings the head of list 7 keeps (head word numbers in
// brackets).  Bit copies are kept as 32-bit words; the opener puts every
// one of them back here and calls the owners' restore link.
struct ReflHead {
  std::int32_t hmax = 0, kmax = 0, lmax = 0;  // [11-13] largest |h|, |k|, |l| (`jobopts`), as reals
  std::int32_t fragment_info = 0;             // [16] fragment-information flag (`jobopts`), as a real
  std::int32_t reference_switch = 0;          // [17] reference-structure switch (`jobopts`), as a real
  std::array<std::int32_t, 2> data_words{};   // [18-19] two %data settings, bit for bit
  std::int32_t refl_count_word = 0;           // [20] `reflcnt`: reflections for the phasing stages, as a real
  std::int32_t refl_count_word2 = 0;          // [21] `reflcnt`: the second phase-stage value, as a real
  std::array<std::int32_t, 2> content_ratio{};  // [22-23] S3/S2^1.5 of the content and its copy, bit for bit
  std::int32_t jobopts_flag = 0;              // [24] a `jobopts` flag, as a real
  std::int32_t pt_flag = 0;                   // [25] pseudotranslation flag given by the writer's caller
  std::int32_t value = 0;                     // [26] the writer's caller's value, bit for bit
  std::int32_t jobopts_word = 0;              // [27] a `jobopts` word, bit for bit
  std::int32_t data_word28 = 0;               // [28] a %data setting, bit for bit
  std::int32_t data_word29 = 0;               // [29] a %data setting (default -1), bit for bit
  float wavelength = 0;                       // [30]
  std::array<float, 2> profile{};             // [31-32] `profpar` p1, p2
  std::int32_t datamode = 0;                  // [33] as a real
  std::int32_t data_int34 = 0;                // [34] a %data integer setting, as a real
  std::int32_t data_word35 = 0;               // [35] a %data setting (default 0.1), bit for bit
  std::int32_t nref = 0;                      // [8]
};
extern ReflHead reflhead;
void reset_reflhead();

// The reflection columns of `xdata` that list 7 stores (element 0 is row
// 1): column 1 the packed index word, 2, 3 (F), 4, 8 and 10 bit copies,
// 5 and 6 the two reals packed into record word 4.
struct ReflColumns {
  std::span<const std::int32_t> col1, col2, col3, col4, col8, col10;
  std::span<const float> col5, col6;
};

// The owners of `jobopts`, `reflcnt`, `profpar` and the %data settings
// bind these: gather copies their words into reflhead before the list is
// written, restore copies them back after it has been opened; columns
// gives the `xdata` columns.
struct ReflLinks {
  std::function<void()> gather_head, restore_head;
  std::function<bool(ReflColumns&)> columns;
};
extern ReflLinks refllinks;

// Packs h, k, l (each -64..63) and flag multiples of 2^21 into the index
// word of `xdata` column 1.  false (and a message) for indices out of range.
bool pack_reflection_indices(int h, int k, int l, int flags, std::int32_t& word);
void unpack_reflection_indices(std::int32_t word, int& h, int& k, int& l);
// Record word 4: two values (0.001 units, capped at +-32.767) in one real.
float pack_column_pair(float column6, float column5);
void unpack_column_pair(float packed, float& column6, float& column5);

// Writes list 7 from the first nref rows of the columns.  -1 on failure.
int store_reflection_list(int nref, int pt_flag, std::int32_t value, const ReflColumns& columns);
int store_reflection_list(int nref, int pt_flag, std::int32_t value);  // the bound columns
// Reads the head, restores the settings and prepares the read cursor.
// Returns 0, or -1 when the list is absent (reported; nothing restored).
int open_reflection_list(int& nref, int& w20, int& w21, int& pt_flag, std::int32_t& value);

// One record: h, k, l, record words 2 and 3, the two packed values, words
// 5, 6, 7.
struct ReflRecord {
  int h, k, l;
  std::int32_t w2, w3;
  float s1, s2;  // column 6 and column 5
  std::int32_t w5, w6, w7;
};
// The next record; -1 after the last reflection (reported).
int next_reflection(ReflRecord& out);
// Rewrites head words 26, 20 and 21 in place.
int update_reflection_head(std::int32_t value, int w20, int w21);
// Rewrites head word 27 in place: the group-intensity threshold of the
// Fourier recycling's reflection choice, which the %menu exports read (also
// put into `reflhead`).  -1 when list 7 is absent or cannot be written.
int update_reflection_threshold(float threshold);

// The reflections of list 7 as the map stages hold them: the packed index
// 262144 h + 512 k + l + 131328 and two of the values after h, k, l as 32-bit
// words: value 1 (record word 2), or value 3 (column 6) when the opener's
// pseudotranslation flag is set, and value 5 (record word 5).  At most
// max_reflections are taken; more is an error (reported, -1).
struct MapReflections {
  std::vector<std::int32_t> index, value1, value5;
};
int load_map_reflections(MapReflections& out, int max_reflections = 3000);

}  // namespace pulx
