/*
 * Moves the normalisation's data between its own structures and the stored lists. List 6, the
 * extraction information, is opened, loaded into records and, when intensities or per-reflection
 * values change, rewritten as a whole. List 7, the reflections, is opened by
 * read_reflections_head, read record by record and written by write_reflections_list. Records are
 * read in sequence, so the matching open has to come before the first read. The shared blocks
 * reflhead, extrinfohead and xdata carry head values and columns to other stages, and the
 * functions here update them as well as the lists.
 */
#include "normal/normal_store_io.h"

#include <cmath>
#include <span>
#include <vector>

#include "core/listing.h"
#include "core/run_blocks.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_generation.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/store_links.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx {

namespace {

// Stored words are 32 bits wide, so a double is narrowed to float first and comes back with single
// precision only.
std::int32_t bits(double v) { return real_to_word(static_cast<float>(v)); }
double real(std::int32_t w) { return word_to_real(w); }

}  // namespace

// Head words of list 7 that belong to the normalisation (the others are
// the pattern stages' and travel unchanged): 18 the Wilson B, 19 the
// absolute scale, 24 the translated-fragment switch, 27 the |F| limit
// below which 30 % of the reflections lie; 22 and 23 the non-localized and
// the primitive-cell ratio (the concentration scale of the content).
void read_reflections_head(ReflectionsHead& head) {
  // Resetting first means that a missing list, or one that fails to open, leaves present false and
  // the other fields at their defaults.
  head = ReflectionsHead{};
  if (!store_entry(7).present()) return;
  int nref = 0, w20 = 0, w21 = 0, pt = 0;
  std::int32_t value = 0;
  if (open_reflection_list(nref, w20, w21, pt, value) != 0) return;
  const ReflHead& h = reflhead;
  head.present = true;
  head.n = nref;
  head.nref = w20;
  head.nzro = w21;
  head.pseudo_word = pt;
  // A stored 0 means no seed; the replacement is the default of NormValues::seed.
  head.seed = value != 0 ? value : 67543;
  head.data_kind = h.data_word29;
  head.b = real(h.data_words[0]);
  head.scale = real(h.data_words[1]);
  head.fragment_word = h.fragment_info;
  head.translated = h.jobopts_flag;
  head.reference = h.reference_switch;
  head.neutron = h.data_int34;
  head.nonlocal_ratio = real(h.content_ratio[0]);
  head.primitive_ratio = real(h.content_ratio[1]);
  head.fmax_word = real(h.jobopts_word);
}

// Takes the next record of the list that read_reflections_head opened, so that call must come
// first. Words 2, 3 and 7 hold the bit patterns of floats and are converted, while the code and
// group words stay integers. When no record can be read, r is left untouched and -1 comes back.
int read_reflection_record(ReflectionRecord& r) {
  ReflRecord rec{};
  if (next_reflection(rec) != 0) return -1;
  r.h = rec.h;
  r.k = rec.k;
  r.l = rec.l;
  r.e = word_to_real(rec.w2);
  r.f = word_to_real(rec.w3);
  r.code = rec.w5;
  r.group_word = rec.w6;
  r.ref_e = word_to_real(rec.w7);
  return 0;
}

int write_reflections_list(const NormColumns& col, int n, const NormValues& vals) {
  // The columns the later stages read, in `xdata`.
  for (int i = 1; i <= n; ++i) {
    // The columns are numbered from 1 like xdata, so each needs at least n + 1 elements, with
    // element 0 unused.
    const auto ui = static_cast<std::size_t>(i);
    xdata.i(i, 1) = col.packed[ui];
    xdata.r(i, 2) = static_cast<float>(col.e[ui]);
    xdata.r(i, 3) = static_cast<float>(col.f_abs[ui]);
    xdata.i(i, 4) = col.code[ui];
    xdata.r(i, 5) = static_cast<float>(col.e_sorted[ui]);
    xdata.r(i, 6) = static_cast<float>(col.e_computed[ui]);
    xdata.i(i, 7) = col.position[ui];
    xdata.i(i, 8) = col.group_word[ui];
    xdata.r(i, 9) = static_cast<float>(col.weight[ui]);
    xdata.r(i, 10) = static_cast<float>(col.e_reference[ui]);
  }
  // The counts the head carries and the pattern stages' copy of them.
  reflcnt.nref = n;
  // The same counts and switches go into several shared blocks; a value added to one has to be
  // kept in step with the others.
  reflcnt.count_word = vals.nref;
  reflcnt.norm_count = vals.nzro;
  jobopts.fragment_info = vals.partial_mode;
  jobopts.reference_switch = vals.reference_switch;
  datasets.s3_ratio_setup = static_cast<float>(vals.nonlocal_ratio);
  datasets.s3_ratio_copy = static_cast<float>(vals.primitive_ratio);
  ReflHead& h = reflhead;
  // The order is B, then scale, the order in which read_reflections_head decodes these words. The
  // two ratios in content_ratio are paired in the same way.
  h.data_words = {bits(vals.b), bits(vals.scale)};
  h.jobopts_flag = vals.translated_fragment;
  h.jobopts_word = bits(vals.fmax_word);
  h.refl_count_word = vals.nref;
  h.refl_count_word2 = vals.nzro;
  h.fragment_info = vals.partial_mode;
  h.reference_switch = vals.reference_switch;
  h.content_ratio = {bits(vals.nonlocal_ratio), bits(vals.primitive_ratio)};

  // A negative n is treated as 0, so the vectors and spans below come out empty.
  const std::size_t un = static_cast<std::size_t>(std::max(n, 0));
  std::vector<float> c5(un), c6(un);
  for (std::size_t i = 0; i < un; ++i) {
    // Shifts from the numbering from 1 in col to the store's numbering from 0.
    c5[i] = static_cast<float>(col.e_sorted[i + 1]);
    c6[i] = static_cast<float>(col.e_computed[i + 1]);
  }
  std::vector<std::int32_t> c2(un), c3(un), c10(un);
  for (std::size_t i = 0; i < un; ++i) {
    c2[i] = bits(col.e[i + 1]);
    c3[i] = bits(col.f_abs[i + 1]);
    c10[i] = bits(col.e_reference[i + 1]);
  }
  ReflColumns rc;
  // The spans start at element 1 and look straight into col, so col has to stay unchanged until
  // the store call returns. The position and weight columns are not passed on; they go to xdata
  // only.
  rc.col1 = std::span<const std::int32_t>(col.packed.data() + 1, un);
  rc.col2 = c2;
  rc.col3 = c3;
  rc.col4 = std::span<const std::int32_t>(col.code.data() + 1, un);
  rc.col8 = std::span<const std::int32_t>(col.group_word.data() + 1, un);
  rc.col10 = c10;
  rc.col5 = c5;
  rc.col6 = c6;
  return store_reflection_list(n, vals.pseudo_found, vals.seed, rc);
}

int store_pseudo_normalisation_list(const NormValues& vals) {
  // The conditions are copied into 32-bit words, and the two pseudo values are narrowed to float
  // for the store.
  std::array<std::int32_t, 12> ints{};
  for (int k = 0; k < 12; ++k) ints[static_cast<std::size_t>(k)] = vals.pseudo_conditions[static_cast<std::size_t>(k)];
  return store_normalisation_list(ints, static_cast<float>(vals.pseudo_b), static_cast<float>(vals.pseudo_a));
}

int open_extraction_records(int& n) {
  n = 0;
  // n is already 0 at this point, so a caller that finds no list 6 also sees an empty count.
  if (!store_entry(6).present()) return -1;
  return open_extraction_info_list(n);
}

// Reads list 6 from its start, so open_extraction_records has to run first and supply n, which
// must not exceed kNormMaxReflections. List 7 must exist too, although nothing is read from it
// here. If a read fails partway, rec.n keeps its old value although some records have already been
// replaced.
int load_extraction_records(NormRecords& rec, int n, double& s2max) {
  if (!store_entry(7).present()) {
    listing_line(" *** Error *** No reflections in direct access file");
    return -1;
  }
  std::array<std::int32_t, kExtrInfoRecord> w{};
  for (int i = 1; i <= n; ++i) {
    if (next_extraction_info(w) != 0) return -1;
    NormRecord& r = rec[i];
    r = NormRecord{};
    r.h = w[0];
    r.k = w[1];
    r.l = w[2];
    r.s2 = reflection_s2(r.h, r.k, r.l);
    // s2max is only ever raised, so the caller's starting value takes part; the default of -999.9
    // lets the first reflection set it.
    s2max = std::max(s2max, r.s2);
    // An extracted intensity can come out below zero: its modulus is 0.
    r.f = std::sqrt(std::max(0.0, static_cast<double>(word_to_real(w[7]))));
    r.m = 0;
    r.code = w[11];
    r.e2 = 0.0;
    r.in_partial = 0.0;
    r.fp = 1.0;
    r.ref_modulus = word_to_real(w[12]);
    r.group_code = w[3];
  }
  rec.n = n;
  // Runs after the loop because it works on the group codes of the whole set, which are complete
  // only now.
  assign_overlap_groups(rec, n);
  return 0;
}

void set_rerun_count(RerunCount which, int value) {
  // The head is gathered before one count changes and restored afterwards, so the other head
  // values travel back unchanged.
  call_link(storelinks.gather_extrinfo_head);
  extrinfohead.info_counts[static_cast<std::size_t>(which)] = value;
  call_link(storelinks.restore_extrinfo_head);
}

int reopen_extraction_info_keeping_head(int& n) {
  // The head values of this run: the extraction counts, the
  // preferred-orientation count, flag, plane and parameter, the trial words.
  call_link(storelinks.gather_extrinfo_head);
  const ExtrInfoHead kept = extrinfohead;
  // Opening the list loads its stored head into extrinfohead, which would replace the values of
  // this run; the copy made before puts them back.
  if (open_extraction_info_list(n) != 0) return -1;
  extrinfohead = kept;
  call_link(storelinks.restore_extrinfo_head);
  return 0;
}

void set_random_attempt_fields(int attempt, int attempts) {
  call_link(storelinks.gather_extrinfo_head);
  extrinfohead.trial_words[0] = attempt;
  extrinfohead.trial_words[1] = attempts;
  call_link(storelinks.restore_extrinfo_head);
}

namespace {

// List 6 read back into its `xdata` columns and written anew, with new
// intensities and / or new per-reflection values (null: the stored ones).
int rewrite_list6(const std::span<const float>* intensity, const std::span<const float>* new_values,
                  bool keep_pseudo_intensities) {
  int n = 0;
  if (!store_entry(6).present() || reopen_extraction_info_keeping_head(n) != 0) return -1;
  // The rows go into xdata, so n may not exceed its capacity.
  if (n > kUser) return -1;
  // A longer span is accepted and its surplus ignored; a shorter one is refused before any row is
  // touched.
  if (intensity && static_cast<int>(intensity->size()) < n) return -1;
  if (new_values && static_cast<int>(new_values->size()) < n) return -1;
  // Stored intensities win when no new ones are given, or when the caller asks to keep them and
  // the first rerun count is above 0.
  const bool keep_stored = !intensity || (keep_pseudo_intensities && extrinfohead.info_counts[0] > 0);
  const std::size_t un = static_cast<std::size_t>(n);
  // Index 0 is unused so that the indices equal the column numbers. Columns 9, 11 and 15 are not
  // filled below and are passed on as zeros.
  std::array<std::vector<std::int32_t>, 17> col;
  for (auto& c : col) c.assign(un, 0);
  std::vector<float> values(un, 0.0f);
  std::array<std::int32_t, kExtrInfoRecord> w{};
  // Every record is read before the list is created anew, so a failed read returns before the
  // stored list is replaced, though xdata may already be partly overwritten.
  for (int i = 1; i <= n; ++i) {
    if (next_extraction_info(w) != 0) return -1;
    const std::size_t r = static_cast<std::size_t>(i - 1);
    const std::int32_t inten = keep_stored ? w[7] : real_to_word((*intensity)[r]);
    // These fill xdata columns 29 to 41. The stored intensity w[7] goes to column 35 and the one
    // now in force to column 41, so both remain available; w[6] is skipped.
    const int words[13] = {w[0], w[1], w[2], w[3], w[4], w[5], w[7], w[8], w[9], w[10], w[11], w[12], inten};
    for (int c = 0; c < 13; ++c) xdata.i(i, 29 + c) = words[c];
    col[1][r] = w[0];
    col[2][r] = w[1];
    col[3][r] = w[2];
    col[4][r] = w[3];
    col[7][r] = w[4];
    col[8][r] = w[5];
    col[10][r] = inten;
    // The table columns do not follow the word order: w[8] goes to 13, w[9] to 12, w[10] to 6 and
    // w[11] to 5. Putting them in sequence would mix up the stored fields.
    col[13][r] = w[8];
    col[12][r] = w[9];
    col[6][r] = w[10];
    col[5][r] = w[11];
    col[14][r] = w[12];
    values[r] = new_values ? (*new_values)[r] : word_to_real(w[13]);
    col[16][r] = w[14];
  }
  // A wavelength that is zero, negative or not a number is filled in from the list 7 head, or from
  // the data set when that has none either.
  if (!(extrinfohead.wavelength > 0.0f))
    extrinfohead.wavelength = reflhead.wavelength > 0.0f ? reflhead.wavelength : datasets.wavelength;
  ReflTable table;
  table.nref = n;
  for (int c = 1; c <= 16; ++c) table.col[static_cast<std::size_t>(c)] = col[static_cast<std::size_t>(c)];
  return create_extraction_info_list(values, table);
}

}  // namespace

int load_reflection_columns(std::span<const float> intensity, bool keep_pseudo_intensities) {
  // Replaces intensities only; the per-reflection values are written back as stored.
  return rewrite_list6(&intensity, nullptr, keep_pseudo_intensities);
}

// With no intensities given the stored ones are kept in any case, so the final true has no
// influence.
int rewrite_extraction_info_values(std::span<const float> values) { return rewrite_list6(nullptr, &values, true); }

JobLists load_job_lists() {
  JobLists l;
  // The load is tried only when the list is present, and each flag stands by itself: a missing
  // cell does not stop symmetry or species from loading.
  l.cell = store_entry(1).present() && load_cell_list() == 0;
  l.symmetry = store_entry(2).present() && load_symmetry_list() == 0;
  l.species = store_entry(3).present() && load_species_list() == 0;
  return l;
}

// The Wilson plot is drawn in a window of its own only with a display;
// without one there is nothing to hand back.
void plot_window_to_main_if_shown() {}

double reflection_s2(int h, int k, int l) {
  // Depends on the metric in cellmet, so the cell has to be set up before any s2 is computed.
  double s = hkl_dstar(cellmet.metric, h, k, l);
  return s * s;
}

void reflection_eps_m(int h, int k, int l, int& eps, int& m) {
  const int hkl[3] = {h, k, l};
  float e = 1.0f;
  int mult = 2;
  reflection_multiplicity(hkl, e, mult);
  // Epsilon comes back as a float, and rounding keeps a value just below 2 from being cut to 1.
  // For the weight, a multiplicity of 8 gives 4, and the lower bound of 1 keeps a multiplicity of
  // 1 from giving a weight of 0.
  eps = static_cast<int>(std::lround(e));
  // The powder multiplicity counts h and -h apart; the weight of the
  // normalisation counts the listed operators over the stabiliser of
  // {h, -h}, half of it.
  m = std::max(1, mult / 2);
}

}  // namespace pulx
