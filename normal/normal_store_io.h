// What the normalisation reads from and writes to the project store and
// the shared reflection blocks: the head and records of the reflections
// list (list 7), the extraction records (list 6), the reflection columns
// of `xdata`, and the resolution and symmetry of a reflection.
#pragma once

#include <cstdint>
#include <span>

#include "normal/e_values.h"
#include "normal/normal_records.h"
#include "normal/normal_state.h"

namespace pulx {

// The head values of list 7 the stage uses.
struct ReflectionsHead {
  bool present = false;
  int n = 0, nref = 0, nzro = 0;
  int pseudo_word = 0;      // pseudo-translation information (conditions found)
  int seed = 67543;
  int data_kind = 0;        // -1 after %data alone, 0 after the extraction, 1 reflection file
  double b = 0.0, scale = 0.0;
  int fragment_word = 0;    // fragment information (partial mode of the last run)
  int translated = 0;
  int reference = 0;
  int neutron = 0;
  double nonlocal_ratio = 0.0, primitive_ratio = 0.0;
  double fmax_word = 0.0;
};

// Opens list 7 and reads its head (present false when the list is absent;
// nothing is reported then).
void read_reflections_head(ReflectionsHead& head);
// The next record after read_reflections_head.
struct ReflectionRecord {
  int h = 0, k = 0, l = 0;
  float e = 0, f = 0;
  std::int32_t code = 0, group_word = 0;
  float ref_e = 0;
};
int read_reflection_record(ReflectionRecord& r);
// Writes the n rows of the columns to `xdata` and stores list 7 with the
// stage values in its head.
int write_reflections_list(const NormColumns& col, int n, const NormValues& vals);

// Stores the normalisation list (list 19) with the pseudo-translation
// conditions in force and the two coefficients of the fraction of
// scattering power (word 6 b, word 7 a).
int store_pseudo_normalisation_list(const NormValues& vals);

// The extraction information list: number of records and the counts of
// its head (-1 when absent).
int open_extraction_records(int& n);
// Reads n records into the work records (indices, |F|, s2, code word,
// reference modulus, overlap groups).  s2max is raised.
int load_extraction_records(NormRecords& rec, int n, double& s2max);

// Loads lists 1, 2 and 3 (cell, symmetry, species) into their blocks and
// tells which were present.
struct JobLists {
  bool cell = false, symmetry = false, species = false;
};
JobLists load_job_lists();
// With graphics, drawing goes back to the main window after the plot.
void plot_window_to_main_if_shown();

// The rerun counts of the list-6 head (`ExtrInfoHead::info_counts`), in
// head order.
enum class RerunCount { pseudo_translation = 0, estimation = 1, patterson = 2, fragment = 3 };
// Sets one rerun count.  The counts belong to the job options (the
// extraction binds them to the list-6 head through the store links); this
// sets the count in the owner's block and in the store's head block
// together, and leaves every other head word as it is.  The stored list
// takes it at the next write of list 6 (load_reflection_columns).
void set_rerun_count(RerunCount which, int value);

// Opens list 6 for reading its records (n records) and keeps this run's
// head words: the owners' words are gathered into the head first, and
// after the opening, which reads the stored words into the head and,
// through the store links, into the owners, both get them back.  -1 when
// list 6 cannot be opened.
int reopen_extraction_info_keeping_head(int& n);

// Re-reads list 6 into its columns of `xdata` (from column 29: h, k, l,
// record words 4, 5, 6, 8, 9, 10, 11, 12, 13 and the intensity column)
// and writes it anew with `intensity` (one value per record: the stage's
// corrected intensities); when the extraction used pseudo-translation
// information the stored intensities stay.  The list-6 head values of
// this run are kept.  -1 when list 6 is absent or the sizes differ.
// keep_pseudo_intensities false: the given intensities are stored in
// every case (the random normalisation's shares).
int load_reflection_columns(std::span<const float> intensity, bool keep_pseudo_intensities = true);
// The same with the stored intensities kept and `values` as the records'
// per-reflection value (the prior information of a rerun); the values
// stored so far when `values` is the list's own.
int rewrite_extraction_info_values(std::span<const float> values);

// The random attempt number and the number of random attempts of the
// list-6 head (trial words 0 and 1), set in the owners' block and in the
// store's head block together, as set_rerun_count does.
void set_random_attempt_fields(int attempt, int attempts);

// (sin theta / lambda)^2 of a reflection with the job's cell.
double reflection_s2(int h, int k, int l);
// Epsilon and the multiplicity weight (listed operators over those that
// send h to +h or -h).
void reflection_eps_m(int h, int k, int l, int& eps, int& m);

}  // namespace pulx
