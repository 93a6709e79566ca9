// Lists of the powder work: the counts list (12: the pattern and the
// pattern-stage settings), the extraction information list (6), the peak
// list (39), the restraint conditions list (31) and the Rietveld
// parameters list (13).
//
// The heads of lists 12 and 6 carry settings that live in blocks of the
// pattern, extraction and space-group stages, which sit above the store.
// The store keeps them in `countshead` and `extrinfohead`; the owning
// stages bind `storelinks` so that a writer first gathers their words into
// these blocks and an opener puts them back (see store/store_links.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pulx {

inline constexpr int kCountsHead = 320;
inline constexpr int kCountsRecord = 11;
inline constexpr int kExtrInfoHead = 25;
inline constexpr int kExtrInfoRecord = 15;
inline constexpr int kMaxPeaks = 200;
inline constexpr int kIntervalSlots = 10;

// One interval entry as the counts list keeps it (the per-entry values of
// the extraction's interval table, in the table's order).
struct IntervalSlot {
  float start = 0, end = 0;
  std::int32_t first_point = 0, last_point = 0;
  std::int32_t first_refl = 0, last_refl = 0;
  float max_count = 0;
  float wide_start = 0, wide_end = 0;
  std::int32_t wide_first_point = 0, wide_last_point = 0;
  std::int32_t wide_first_refl = 0, wide_last_refl = 0;
  // The abscissa origin T0 of the entry's background polynomial (the
  // further per-interval word after the fourteen arrays).  A rerun with
  // prior information refines the background terms about it without
  // running the background phase that sets it.
  float background_origin = 0;
};

// The pattern-stage settings kept in the head of list 12 (word numbers of
// the head in brackets).
// The smallest two-theta step a counts list holds (degrees).
inline constexpr float kSmallestPatternStep = 1.0e-5f;
// The largest count a counts list holds, in size (observed, calculated
// and background counts of a point): no detector counts that many in a
// step, and squares and sums of them stay finite reals.
inline constexpr float kLargestStoredCount = 1.0e12f;

struct CountsHead {
  float tth_first = 0, tth_last = 0, tth_step = 0;  // [11-13] `patrange`
  float asymmetry = 0;                              // [16] extraction settings
  std::int32_t profile_code = 0;                    // [17] `profcode`
  std::array<float, 6> profile{};                   // [18-23] `profpar` p1..p6
  float astar = 0, bstar = 0;                       // [24-25] `cellpar`
  float peak_range = 0;                             // [26] profile-range factor
  float scale = 0;                                  // [27] the setting after the asymmetry: the scale
  std::int32_t view_first = 0, view_last = 0;       // [28-29] displayed range (`pksearch`)
  float mfsp_fraction = 0;                          // [30] `datahdr`: m.f.s.p. fraction of the best class
  float cstar = 0, cos_alpha_star = 0, cos_beta_star = 0, cos_gamma_star = 0;  // [31-34] `cellpar`
  std::int32_t pass_count = 0;                      // [35] extraction pass count
  std::int32_t interval_count = 0;                  // [36] `intervals` count
  std::array<float, 12> saved_cell{};               // [37-42, 44-49] cell saved by the space-group determination
  std::int32_t nprof = 0;                           // [43] profile points per reflection
  std::array<IntervalSlot, kIntervalSlots> slots{}; // [51-320] one slot of 27 words per entry (word 15: the origin)
  float last_fit_agreement = 0;                     // [309] `idxpeaks`: last profile-fit agreement
};
extern CountsHead countshead;

// The pattern columns that list 12 stores, for rows 1..npoints (element 0
// of each span is row 1).
struct CountsColumns {
  std::span<const float> tth, obs, calc, tth_corr, obs_saved, bkg_extr, tth_saved;
};

// The settings kept in the head of list 6.
struct ExtrInfoHead {
  std::int32_t nref = 0;                 // [8] number of records
  // [11-14] the extraction-information counts of the job options: reruns
  // with pseudo-translation, probabilistic |E| estimation, Patterson and
  // fragment information.
  std::array<std::int32_t, 4> info_counts{};
  std::int32_t po_count = 0;             // [16] further job-option word: preferred-orientation count
  std::array<std::int32_t, 5> norm_words{};   // [17-21] normalisation settings (PO flag, h, k, l, parameter)
  std::array<std::int32_t, 4> trial_words{};  // [22-25] space-group block: random-partition trial words
  float wavelength = 0;                  // not stored: used for sin(theta)/lambda of the records
};
extern ExtrInfoHead extrinfohead;

// The reflection table the list-6 writer reads: nref rows of `xrefl`;
// column c (1-based) of row i is col[c][i - 1], as 32-bit words.
struct ReflTable {
  int nref = 0;
  std::array<std::span<const std::int32_t>, 17> col{};  // col[0] unused
};

// `peaklist`, the shared peak list (arrays indexed 1..200).
struct PeakList {
  template <class T>
  using Peaks = std::array<T, kMaxPeaks + 1>;
  std::int32_t peak_show = 0;
  Peaks<std::int32_t> peak_flag{};
  Peaks<float> peak_tth{}, peak_height{}, peak_fwhm{};
  std::int32_t npeak = 0;
  Peaks<float> peak_asym{};
  std::int32_t npeak_keep = 0;
  Peaks<float> win_lo_tth{}, win_hi_tth{};
  Peaks<std::int32_t> win_start{}, win_end{};
  Peaks<std::int32_t> group_first{}, group_last{};
};
extern PeakList peaklist;
void reset_peaklist();

// `restrlist`: the restraint records (reals, packed one after the other),
// their number, and the copy kept while the restraints dialog is open.
inline constexpr int kRestraintWords = 6000;
struct RestrList {
  std::array<float, kRestraintWords + 1> words{};  // 1-based
  std::int32_t count = 0;
  std::int32_t saved_count = 0;
  std::array<float, kRestraintWords + 1> saved_words{};
};
extern RestrList restrlist;
void reset_restrlist();
// Length of the restraint record that starts at word w, by its kind
// (0 for a kind the store does not know).
int restraint_record_length(const RestrList& r, int w);
// Total length of the first `count` records; -1 when a record is of an
// unknown kind or runs past the table.
int restraint_words_used(const RestrList& r);

// The equal-B constraint groups stored with the restraints (atom numbers
// of each group).
struct ConstraintGroups {
  std::vector<std::vector<std::int32_t>> groups;
};
extern ConstraintGroups constraintgroups;

// The Rietveld parameters list: a common part and one section per phase.
struct RietveldCommon {
  std::int32_t setting7 = 0;              // [7] a Rietveld setting word
  std::vector<std::int32_t> items;        // [8] count, then the item words from word 13
  std::int32_t word9 = 0, word11 = 0;     // [9], [11] Rietveld words
  float real10 = 0;                       // [10] stored as its rounded integer
  std::int32_t params_saved = 0;          // [12] `rietctl` parameters-saved switch
  std::array<std::int32_t, 3> further{};  // three further words after the items
  std::vector<float> back_tth, back_int;  // background points (2-theta, intensity)
  std::int32_t rietctl_first = 0;         // the first word of `rietctl`
};
extern RietveldCommon rietcommon;
// Phase sections, [k] for phase k (element 0 unused): the phase's words in
// the Rietveld stage's order and its 80-character title.
struct RietveldPhase {
  std::vector<std::int32_t> words;
  std::string title = std::string(80, ' ');
};
extern std::vector<RietveldPhase> rietphases;

void reset_pattern_list_blocks();

// ---- list 12 ----
int create_counts_list(int npoints, const CountsColumns& columns);
int create_counts_list(int npoints);  // columns from the bound pattern arrays
int open_counts_list(int& npoints);
// The next record: its seven values, then two zeros.  -1 past the last
// point, and -2 (reported damaged) for a record whose angles are not
// angles (within 1000 degrees) or whose counts are not finite counts
// within kLargestStoredCount.
int next_counts_record(std::span<float, 9> values);

// ---- list 6 ----
int create_extraction_info_list(std::span<const float> values, const ReflTable& table);
int create_extraction_info_list(std::span<const float> values);  // the bound reflection table
int open_extraction_info_list(int& nref);
int next_extraction_info(std::span<std::int32_t, kExtrInfoRecord> record);

// ---- list 39 ----
int store_peak_list_3();
int store_peak_list_5();
int load_peak_list_3();
int load_peak_list_5();

// ---- list 31 ----
int store_restraint_list();
int load_restraint_list();

// ---- list 13 ----
int store_rietveld_list(int k);
int load_rietveld_list(int k);

}  // namespace pulx
