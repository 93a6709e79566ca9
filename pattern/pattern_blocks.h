// Shared blocks of the powder-pattern stages: the %data options, the
// pattern range, the peak-search conditions and peak list, the reflection
// table `xrefl` of the pattern stages and the reflection columns `xdata`
// of the later stages, and the small blocks the %data stage fills for the
// stages after it.  One instance each; reset_* restores the start values.
//
// Integers and reals are 32-bit, as the project store keeps them.  Arrays
// that the stages index from 1 carry a spare element 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pattern/trial_store.h"
#include "spacegroup/sgdet.h"
#include "store/workspace.h"

namespace pulx {

inline constexpr int kUser = 3000;      // rows of the reflection columns (`kuser`)
inline constexpr int kPeakEntries = 200;  // entries of the peak and hand-over lists
inline constexpr int kXreflColumns = 24;

// ---------------------------------------------------------------------------
// `dataopts`: the results of the %data directives, in their order.
struct DataOpts {
  std::int32_t peak_marks = 0;      // 1: the plot draws the peak marks
  std::int32_t sg_mode = -1;        // -1 no space group, 0 a symbol given, 1 find it
  std::int32_t alpha2_request = 0;  // 1: strip alpha2 in the %data step
  std::int32_t alpha2_stripped = 0; // 1: the counts of this run were stripped of alpha2
  float zero_shift = -1.0e-9f;      // zero shift handed to the peak-list step
  std::int32_t norm_switch_1 = 0;   // read and set by the normalisation stage
  std::array<std::int32_t, 12> norm_data{};  // cleared by the data routine
  std::int32_t norm_switch_2 = 0;
  std::int32_t supplied_kind = 1;   // supplied peaks: 1 d-spacings, 2 two-theta
  std::int32_t refine_peaks = 0;    // 1: the peaks found are refined
  std::int32_t peak_fit_flag = 1;   // switch of the peak profile fitting
  std::array<std::int8_t, 3> indexing_bytes{};
  std::int32_t idx_switch = 1;
  std::int32_t cell_given = 0;      // 1: a cell directive was read
  std::int32_t added_state = 0;     // 0 none, 1 "more", 2/3 set by the peak-list step
  std::int32_t search_request = 0;  // 1: a peak search was asked for
  std::int32_t index_handover = 0;  // 1: a batch run's automatic search hands its peaks to the indexing
  std::int32_t hist_bars = 3;       // bars of the alpha2 histogram
  std::string input_name = std::string(80, ' ');    // pattern or reflection file
  std::string input_format = std::string(80, ' ');  // FORMAT of its records
  std::int32_t values_per_record = 10;
  std::int32_t record_layout = 2;   // 2 plain, 1 double records, -1 monitor file
  std::int32_t skip_first = 0;      // 1: skip one record before the data
  std::int32_t sg_trial = 0;        // space-group trial words of the
  std::int32_t sg_next = 1;         // space-group determination
  std::int32_t sg_runs = 0;
  std::int32_t sg_count = 0;
  // Lattice letter (P, I, F, A, B, C, R) and blanks or an axis to halve
  // ("A/2", "B/2", "C/2"): set by the lattice checks of the indexing, left
  // "P   " by its cell refinement.
  std::string lattice_field = "P   ";
};
extern DataOpts dataopts;
void reset_dataopts();

// `datasave`: the snapshot of the directive results kept while the
// space-group determination re-enters the data routine.
struct DataSave {
  std::int32_t new_store = 0;
  std::string input_name = std::string(80, ' ');
  std::string input_format = std::string(80, ' ');
  std::int32_t values_per_record = 0;
  std::int32_t record_layout = 0;
  std::int32_t skip_first = 0;
  std::int32_t hist_bars = 0;
  std::int32_t search_request = 0;
  float first_tth = 0.0f;
  float last_tth = 0.0f;
};
extern DataSave datasave;
void reset_datasave();

// Settings of the %data directives that the later stages read (radiation,
// files, reflection input, origin shift).
struct DataSettings {
  float wavelength = -1.0f;        // Angstrom; -1 when "wave" was not given
  float alpha2_wavelength = 0.0f;  // second wavelength of "wave" (0: not given)
  float alpha2_ratio = 0.0f;       // its intensity ratio to the first
  std::int32_t neutron_data = 0;   // 1 after "neut"
  std::int32_t datamode = 0;       // 1 synchrotron ("sync", "broo")
  float overlap_fraction = 0.1f;   // "fwhm": overlap of reflections in a group
  float rho_max_input = 2.0f;      // "rhom": largest rho of the reflection input
  std::int32_t equipartition = 0;  // "equi"
  std::string reference_file;      // F(calc) file of "know" (work name + ".fc")
  std::int32_t reflection_source = -1;  // -1 none, 1 a file ("ref2"), 0 lists with overlap codes
  std::int32_t input_unit = 34;    // unit of the pattern or reflection input (negative: job file)
  std::array<std::int32_t, 3> origin_shift{};  // "shif", in 24ths
  std::int32_t shift_given = 0;
  std::string supplied_file = std::string(80, ' ');  // "exte"
  float indexing_value = 0.0f;     // "thco", handed to the indexing stage
  std::int32_t new_content = 0;    // a "cont" line was read in this section
  std::int32_t content_given = 0;  // a content was read or loaded
  float s3_ratio = 0.0f;           // S3 / S2^1.5 of the cell content
  // The ratio as the reflection set-up leaves it for the later stages
  // (|ratio| times the square root of the lattice points) and its copy:
  // head words 22 and 23 of the reflections list.
  float s3_ratio_setup = 0.0f;
  float s3_ratio_copy = 0.0f;
  std::int32_t peak_profile = 1;   // profile of the peak search: 1 Pearson VII, 2 Gaussian
};
extern DataSettings datasets;
void reset_datasets();

// `datahdr`: header values of the pattern stages.
struct DataHdr {
  std::array<std::int32_t, 12> pseudo_conditions{};  // a1..a3, b1..b3, c1..c3, m1..m3
  float mfsp_fraction = -9999.0f;   // m.f.s.p. fraction of the best pseudo-translation class
  std::int32_t best_index_merit = -99999;  // best indexing merit so far
  float index_zero_tth = 0.0f;      // two-theta zero of the indexing solution
  float index_wavelength = 0.0f;    // wavelength used by the indexing stage
  std::int32_t counts_word = 0;     // counts-list header word
};
extern DataHdr datahdr;
void reset_datahdr();

// `patrange`: first and last two-theta of the pattern, the step, and a
// fourth word the background routines set.
struct PatRange {
  std::array<float, 4> w{-0.01f, -0.01f, 0.0f, 0.0f};
  float& first_tth() { return w[0]; }
  float& last_tth() { return w[1]; }
  float& step() { return w[2]; }
  float& fourth() { return w[3]; }
  float* data() { return w.data(); }
};
extern PatRange patrange;
void reset_patrange();

// `pksearch`: the peak-search conditions and the displayed range.
struct PkSearch {
  std::int32_t fit_first = 0, fit_last = 0;
  float search_min_tth = 0.0f;
  float search_max_tth = 0.0f;
  float min_rel_int = 2.0f;        // per cent of the strongest
  float bkg_factor = 2.0f;
  std::int32_t search_given = 0;
  std::int32_t gui_rerun = 0;
  std::int32_t index_word = 0;     // a word of the indexing stage
  std::int32_t data_word = 0;      // a word of the directives, the indexing stage and the plot
  std::int32_t supplied_peaks = 0; // 1: peak positions from the supplied file
  float pattern_min_tth = 0.0f;
  float pattern_max_tth = 0.0f;
  std::int32_t view_first = 1;     // displayed range (last 0: to the last point)
  std::int32_t view_last = 0;
  std::int32_t view_flag = 0;
  std::int32_t search_mode = 0;    // peak search mode
  std::int32_t plot_word = 0;      // copy of the plot's interval view
  std::int32_t index_display = 0;  // positive while the indexing input is shown
  std::int32_t peaks_marked = 0;   // the peak checks marked the peaks in the plot
};
extern PkSearch pksearch;
void reset_pksearch();

// `idxpeaks`: the hand-over of peaks to the indexing stage.
struct IdxPeaks {
  std::int32_t source = 0;          // 1 from the peak search, >1 lists handed to indexing
  std::int32_t stored_switch_1 = 0, stored_switch_2 = 1;  // the two display switches ("novi")
  std::int32_t list_display = 0;
  std::array<float, kPeakEntries + 1> idx_tth{};
  std::array<float, kPeakEntries + 1> idx_rel_int{};
  float fit_r = 0.0f;               // last profile-fit agreement value
  // Miss counter of the indexing series: raised when a run's best cell does
  // not improve the best figure so far (read when the next run is scheduled).
  std::int32_t miss_count = 0;
  // 1 by default; 0 while the profile refinement of the peaks runs; 2
  // after an added-peak search (the cleaning then keeps every peak).
  std::int32_t added_done = 1;
  // The two display switches under the names the peak steps use:
  // `peaks_marked` (1: the peaks of a refined requested search are marked
  // in the plot and by the reflection set-up) and `show_pattern`.
  std::int32_t& peaks_marked() { return stored_switch_1; }
  std::int32_t& show_pattern() { return stored_switch_2; }
  IndexingTrialStore trials;        // the indexing trial store (pattern/trial_store.h)
};
extern IdxPeaks idxpeaks;
void reset_idxpeaks();

// `reflcnt`: the reflection count of the pattern's list and the header
// values that the reflections list carries.
struct ReflCnt {
  std::int32_t nref = 0;
  float rho_min = 0.0f;             // (sin theta / lambda)^2 of the range
  float rho_max = 0.0f;
  std::int32_t count_word = 0;      // reflection-count word of the phasing stages (<= 499)
  float norm_value_1 = 1.0f;
  std::int32_t norm_count = 166;
  float norm_value_2 = 0.3f;
  float norm_value_3 = 2.0f;
};
extern ReflCnt reflcnt;
void reset_reflcnt();

// `sgdet` is the space-group determination's record (spacegroup/sgdet.h):
// its saved cell goes with the counts list, four words with list 6.

// `xrefl`: the reflection table of the pattern stages, columns of 3000
// words, row i for reflection i.  Integer columns: 1-6; the others real.
struct XRefl {
  std::array<std::array<std::int32_t, kUser + 1>, kXreflColumns + 1> col{};
  std::int32_t& i(int row, int c) { return col[c][row]; }
  RealRef r(int row, int c) { return RealRef(&col[c][row]); }
  float rv(int row, int c) const { return word_to_real(col[c][row]); }
  int iv(int row, int c) const { return col[c][row]; }
};
extern XRefl xrefl;
void reset_xrefl();

// `xdata`: the reflection columns of the later stages.  They lie over the
// memory of the work array `store`: column c, row i is word
// (c - 1) * 3000 + i of `store`.
struct XData {
  static std::size_t word(int row, int c) {
    return static_cast<std::size_t>(c - 1) * kUser + static_cast<std::size_t>(row);
  }
  std::int32_t& i(int row, int c) { return store.i(word(row, c)); }
  RealRef r(int row, int c) { return store.r(word(row, c)); }
  float rv(int row, int c) const { return static_cast<const WordArray&>(store).r(word(row, c)); }
};
extern XData xdata;

// Resets every block of this header (tests, and a new job).
void reset_pattern_blocks();

}  // namespace pulx
