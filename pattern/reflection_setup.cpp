/*
 * Turns the reflections in `xrefl` into the `xdata` columns and stored lists that later stages
 * read, and estimates the contents of the asymmetric unit on the way. In a reflection job the
 * set-up routine reads the reflections, groups the overlapping ones, optionally shares each
 * group's intensity and then copies the result; a pattern job saves its cell and profile points
 * instead and goes straight to the copy. The order matters because sharing needs the group codes
 * and sums in columns 4 and 7, and the copy derives F from the intensity in column 10 that sharing
 * rewrites. All routines work on the global blocks with rows counted from 1.
 */
#include "pattern/reflection_setup.h"
#include "store/crystal_rules.h"

#include <cmath>
#include <span>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/message_box.h"
#include "pattern/crystal_link.h"
#include "pattern/data_units.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_files.h"
#include "pattern/reflection_generation.h"
#include "pattern/store_binding.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// Column 10 holds the intensity of one reflection without its multiplicity, so group sums multiply
// it by column 6.
float intensity(int r) { return xrefl.rv(r, 10); }
int mult(int r) { return xrefl.iv(r, 6); }

}  // namespace

// Starts from four reflections per atom plus about 100, with 50 more for a centric group and 50
// more for a single symmetry operator. With 20 atoms, centric and 4 operators this gives 180, then
// 230, and finally 280.
int default_reflection_count(float atoms, int centric, int n_sym) {
  int n = static_cast<int>(4.0f * atoms + 100.5f);
  if (centric == 1) n += 50;
  if (n_sym == 1) n += 50;
  n = std::min(n, 499);
  // Adds half of the room left below 499, but at most 50, so the limit still holds: 450 becomes
  // 474 and 499 stays.
  return n + std::min(499 - n, 100) / 2;
}

// Inverts ratio = 1/sqrt(N) and rounds to the nearest whole number, so a ratio of 0.1 gives 100.
// The sign has no effect because the ratio is squared.
int equivalent_atom_number(float ratio) {
  if (ratio == 0.0f) return 0;
  return static_cast<int>(1.0f / (ratio * ratio) + 0.5f);
}

void group_overlapping_reflections() {
  const int n = reflcnt.nref;
  if (n <= 0) return;
  XRefl& x = xrefl;
  // A negative width in the first row marks a list that came with its own codes. Column 4 is then
  // left alone and only the sums are formed.
  if (x.rv(1, 13) < 0.0f) {
    for (int i = 1; i <= n; ++i) {
      x.r(i, 7) = 0.0f;
      int code = x.iv(i, 4);
      if (code >= 1) {
        float g = 0.0f;
        // The group size here comes from the input, so the sum stops at the last reflection even
        // when the code reaches beyond it.
        for (int j = i; j <= std::min(n, i + code - 1); ++j) g += mult(j) * intensity(j);
        x.r(i, 7) = g;
      }
    }
    return;
  }
  const float f = datasets.overlap_fraction;
  // The groups are formed anew: codes left by an earlier grouping go.  A
  // group holding a negative intensity is coded with a negative size.
  std::vector<float> pos, width;
  std::vector<bool> negative;
  for (int i = 1; i <= n; ++i) {
    pos.push_back(x.rv(i, 12));
    width.push_back(x.rv(i, 13));
    // The small tolerance keeps a value that is negative only by rounding from marking its whole
    // group as negative.
    negative.push_back(intensity(i) < -0.001f);
  }
  const std::vector<int> codes = overlap_group_codes(pos, width, f, GroupCode::FirstMember, &negative);
  for (int i = 1; i <= n; ++i) {
    const int code = codes[static_cast<std::size_t>(i - 1)];
    x.i(i, 4) = code;
    float g = 0.0f;
    // The size is taken without its sign so that negative groups are summed too. For a later
    // member, coded 0, the loop does not run and its sum is 0.
    for (int j = i; j <= i + std::abs(code) - 1; ++j) g += mult(j) * intensity(j);
    x.r(i, 7) = code == 0 ? 0.0f : g;
  }
}

// Each member gets eps * g / s, where s is the group's sum of multiplicity times epsilon, which
// keeps the group sum unchanged. For multiplicities 8 and 4, epsilons 1 and 2 and a sum of 160, s
// is 16 and the intensities become 10 and 20; 8*10 + 4*20 is again 160.
void share_group_intensity() {
  const int n = reflcnt.nref;
  XRefl& x = xrefl;
  std::vector<float> eps(static_cast<std::size_t>(n) + 1, 1.0f);
  for (int i = 1; i <= n; ++i) {
    const int hkl[3] = {x.iv(i, 1), x.iv(i, 2), x.iv(i, 3)};
    int m = 1;
    reflection_multiplicity(hkl, eps[static_cast<std::size_t>(i)], m);
    xdata.r(i, 11) = eps[static_cast<std::size_t>(i)];
  }
  for (int i = 1; i <= n; ++i) {
    const int size = std::abs(x.iv(i, 4));
    // Single reflections and later members are passed over; the members are rewritten from the row
    // of their group start.
    if (size < 2) continue;
    const int last = std::min(n, i + size - 1);
    long long s = 0;
    for (int j = i; j <= last; ++j) s += static_cast<long long>(mult(j) * eps[static_cast<std::size_t>(j)]);
    // A group without any multiplicity keeps its intensities, which avoids a division by zero.
    if (s <= 0) continue;
    const float g = x.rv(i, 7);
    for (int j = i; j <= last; ++j) x.r(j, 10) = eps[static_cast<std::size_t>(j)] * g / static_cast<float>(s);
  }
}

void copy_to_normal_reflections() {
  const int n = reflcnt.nref;
  XRefl& x = xrefl;
  std::vector<int> link(static_cast<std::size_t>(n) + 1, 0);
  std::vector<float> weight(static_cast<std::size_t>(n) + 1, 1.0f);
  for (int i = 1; i <= n; ++i) {
    const int h = x.iv(i, 1), k = x.iv(i, 2), l = x.iv(i, 3);
    xdata.i(i, 8) = x.iv(i, 4);
    // The added 2097152 is 2^21, just above the 21 bits of the packed indices, so it does not
    // disturb them. Indices 1 2 3 pack to 1073475 and are stored as 3170627. Each index must lie
    // between -64 and 63 to fit its seven bits.
    xdata.i(i, 1) = pack_hkl_7bit(h, k, l) + 2097152;
    xdata.r(i, 2) = 0.0f;
    const float in = intensity(i);
    // A zero or negative intensity gives F = 0, and a tiny F is also set to 0 so that the division
    // for sigma(F) below cannot blow up.
    float f = in > 0.0f ? std::sqrt(in) : 0.0f;
    if (f <= 0.0001f) f = 0.0f;
    xdata.r(i, 3) = f;
    xdata.i(i, 4) = x.iv(i, 5);
    const float sigma = x.rv(i, 8);
    float sf = 0.0f;
    if (f > 0.0f) sf = in >= sigma ? sigma / (2.0f * f) : std::sqrt(std::max(sigma, 0.0f)) / 2.0f;
    xdata.r(i, 5) = sf;
    xdata.r(i, 6) = 10.0f * x.rv(i, 13);
    xdata.r(i, 9) = 1.0f;
  }
  // Weights: 1/sqrt(size of the last positive group start).
  int w = 1;
  for (int i = 1; i <= n; ++i) {
    const int code = x.iv(i, 4);
    if (code > 0) {
      w = code;
      weight[static_cast<std::size_t>(i)] = 1.0f / std::sqrt(static_cast<float>(w));
    } else if (code == 0) {
      weight[static_cast<std::size_t>(i)] = 1.0f / std::sqrt(static_cast<float>(w));
    }
  }
  // Links.
  int open = 0;  // row of the open group start, 0 when none
  // A group's last row is known only when the next group starts, so its first row receives its
  // link here, afterwards.
  auto close = [&](int row) {
    if (open > 0) link[static_cast<std::size_t>(open)] = row - 1;
    open = 0;
  };
  // The first member of a group links to the last one and each later member to the row before it.
  // Codes 1 3 0 0 1 give the links 0 4 2 3 0.
  for (int i = 1; i <= n; ++i) {
    const int code = x.iv(i, 4);
    if (code == 1) {
      close(i);
      link[static_cast<std::size_t>(i)] = 0;
    } else if (code > 1) {
      close(i);
      open = i;
    } else if (code == 0) {
      link[static_cast<std::size_t>(i)] = i - 1;
    } else {
      // A group start with a negative size is marked by link -1 and weight 0, which replaces the
      // weight set above.
      close(i);
      link[static_cast<std::size_t>(i)] = -1;
      weight[static_cast<std::size_t>(i)] = 0.0f;
    }
  }
  // No further start follows the last group, so it is closed here with the final row.
  if (open > 0) link[static_cast<std::size_t>(open)] = n;
  for (int i = 1; i <= n; ++i) {
    const float wt = weight[static_cast<std::size_t>(i)];
    const int lk = link[static_cast<std::size_t>(i)];
    xdata.r(i, 9) = wt;
    xdata.i(i, 10) = lk;
    // Packs link and weight into one word. The weight part is at most 1000 and so stays below the
    // factor 1024; link 4 with weight 0.577 gives 4096 + 577 = 4673.
    xdata.i(i, 8) = 1024 * lk + static_cast<int>(1000.0f * wt);
  }
}

void reflection_setup(int& status) {
  status = 0;
  bind_pattern_store_links();
  const bool pattern_job = runstate.stagedigit == 4;
  const float cell[6] = {cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma};

  // 1. The powder cell and the counts list.
  if (pattern_job) {
    cellpar.a = cell[0], cellpar.b = cell[1], cellpar.c = cell[2];
    cellpar.alpha = cell[3], cellpar.beta = cell[4], cellpar.gamma = cell[5];
    for (int k = 0; k < 6; ++k) {
      sgdet.cell[static_cast<std::size_t>(k)] = cell[k];
      sgdet.metric[static_cast<std::size_t>(k)] = cellmet.metric[k];
    }
    for (int i = 1; i <= npoints; ++i) {
      tth_saved(i) = tth(i);
      obs_saved(i) = obs(i);
    }
    create_counts_list(npoints);
    int np = npoints;
    open_counts_list(np);
  }

  // 2. Atoms in the asymmetric unit.
  const Species& sp = species;
  float a = 0.0f;
  int n_eq = 0;
  const SymBlock& s = symblock;
  // These conditions protect the divisions below. When one fails, the atom count stays 0 and the
  // listing leaves out the estimate.
  if (s.lattice_points >= 1.0f && sp.n_atoms_total > 0 && s.n_sym > 0) {
    a = static_cast<float>(sp.n_atoms_total) / equivalent_positions_per_cell();
    // The factor sqrt(lattice points) divides the resulting atom number by the lattice points,
    // which refers it to the primitive cell: a ratio of 0.1 with 2 points gives 50 rather than
    // 100.
    float ratio = std::fabs(datasets.s3_ratio) * std::sqrt(s.lattice_points);
    datasets.s3_ratio_setup = ratio;
    datasets.s3_ratio_copy = ratio;
    n_eq = equivalent_atom_number(ratio);
  }
  const std::string neq_text = n_eq > 0 ? ff::i(n_eq, 6) : std::string("   n/a");

  // 3. Listing.
  if (dataopts.cell_given == 1) {
    const double d2r = 3.14159265358979 / 180.0;
    double ca = std::cos(cell[3] * d2r), cb = std::cos(cell[4] * d2r), cg = std::cos(cell[5] * d2r);
    // The general triclinic volume formula. The lower bound of 0 keeps rounding or impossible
    // angles from giving a negative square root.
    double v = cell[0] * cell[1] * cell[2] *
               std::sqrt(std::max(0.0, 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg));
    // Atoms of atomic number 1 are not counted, so the volume per atom refers to the heavier atoms
    // only.
    int heavy = 0;
    for (int i = 0; i < sp.n_species; ++i)
      if (sp.atomic_number[i] > 1) heavy += sp.n_in_cell[i];
    if (heavy >= 1 && a > 0.0f) {
      listing_blank();
      listing_line(std::string(19, ' ') + "Number of atoms in asymmetric unit = " + ff::f(a, 8, 2));
      listing_line(std::string(11, ' ') + "Equivalent number of equal atoms in primitive cell =" + neq_text);
      listing_line(std::string(26, ' ') + "Volume per atom =" + ff::f(v / heavy, 7, 2));
      listing_line(std::string(26, ' ') + "Volume of the cell = " + ff::f(v, 10, 2));
      listing_blank();
    }
  } else if (a > 0.0f && n_eq > 0) {
    listing_blank();
    listing_line(std::string(19, ' ') + "Number of atoms in asymmetric unit = " + ff::f(a, 8, 2));
    listing_line(std::string(11, ' ') + "Equivalent number of equal atoms in primitive cell =" + neq_text);
    listing_blank();
  }

  // 4. The reflection-count word of the phasing stages.
  if (reflcnt.count_word <= 0) reflcnt.count_word = default_reflection_count(a, s.centric, s.n_sym);

  // 5. A reflection job reads its reflections.
  if (!pattern_job) {
    // Without an open input unit the records are taken from the job's work file; the stage stops
    // only when that fails as well.
    if (datasets.input_unit < 0 && !load_job_file_records(filenames.work[kSlotPvx])) {
      report_error("No reflections supplied");
      status = -1;
      return;
    }
    if (datasets.reflection_source == 0)
      read_overlap_reflections(dataopts.input_name, dataopts.input_format, kUser,
                               dataopts.values_per_record, status);
    else if (datasets.reflection_source == 1)
      read_observed_reflections(dataopts.input_name, dataopts.input_format, kUser, status);
    // A failed read returns before lists or `xdata` columns are written from an incomplete set.
    if (status < 0) return;
    group_overlapping_reflections();
  }

  // 6. Weights and list 6.
  const int n = reflcnt.nref;
  std::vector<float> weights(static_cast<std::size_t>(std::max(n, 0)), 1.0f);
  // Unit weights are provisional; the copy step below replaces column 9 with the group weights.
  for (int i = 1; i <= n; ++i) xdata.r(i, 9) = 1.0f;
  sgdet.list6_words[0] = -1;
  sgdet.list6_words[1] = 0;
  sgdet.list6_words[2] = 0;
  create_extraction_info_list(std::span<const float>(weights));

  // 7. Equipartition of a reflection job.
  if (!pattern_job) {
    if (datasets.equipartition == 1) share_group_intensity();
    listing_blank();
    listing_blank();
    listing_line("   The overall intensity for each group of overlapping");
    listing_line(datasets.equipartition == 1 ? "   reflections is equipartitioned (default)"
                                             : "   reflections is not equipartitioned      ");
  }

  // 8-10.
  copy_to_normal_reflections();
  // A failed store sets the status, but the buffers are still flushed and the peak marks cleared.
  if (data_store_reflections(n, dataopts.norm_switch_1) < 0) status = -1;
  flush_buffers();
  dataopts.peak_marks = 0;
  pksearch.peaks_marked = 0;
}

}  // namespace pulx
