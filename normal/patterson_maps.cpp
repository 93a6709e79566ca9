/*
 * Runs the inverse half of the Patterson cycles, from coefficients through the modified map to
 * re-shared intensities. The set-up loads the reflections and pattern rows, and each cycle then
 * needs its start, the two map readers and its end in that order. The first reader gathers
 * statistics and derives both thresholds while copying the map to a scratch file; the second
 * applies them while copying it back. The cycle end compares the observed with the
 * back-transformed coefficients and divides overlapped intensity by the latter, which gives the
 * next cycle its input. The steps communicate through pattwork, pattrefl and the pattern rows in
 * xrefl.
 */
#include "normal/patterson_maps.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "normal/normal_store_io.h"
#include "normal/patterson_blocks.h"
#include "numeric/inverse_map_section_transform.h"
#include "numeric/map_blocks.h"
#include "numeric/map_scratch.h"
#include "numeric/map_section_transform.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_setup.h"
#include "store/pattern_lists.h"

namespace pulx {

PattWork pattwork;

// This also drops the re-shared intensities, which otherwise outlive a run.
void reset_pattwork() { pattwork = PattWork{}; }

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Makes room for elements 0 to n of a 1-based array. It never shrinks or clears, so values from
// earlier cycles survive.
template <class V>
void grow(V& v, int n) {
  if (v.size() < ux(n + 1)) v.resize(ux(n + 1), 0.0f);
}

// Squared distance in angstrom from grid point (i, s, r) (0-based along
// x, y, z) to the nearest lattice point.
double lattice_distance_sq(int i, int s, int r, int nx, int ny, int nz) {
  const PattMapCell& c = pattwork.cell;
  double best = 1e300;
  // The eight cell corners are tried because a point near the far edge is close to the next
  // lattice point: with nx 50 and a 10, i = 49 lies 9.8 from the origin but only 0.2 from the
  // corner at cx = 1.
  for (int cx = 0; cx < 2; ++cx)
    for (int cy = 0; cy < 2; ++cy)
      for (int cz = 0; cz < 2; ++cz) {
        const double x = (i - cx * nx) * c.a / nx;
        const double y = (s - cy * ny) * c.b / ny;
        const double z = (r - cz * nz) * c.c / nz;
        const double d = x * x + y * y + z * z + 2.0 * x * y * c.cos_gamma + 2.0 * x * z * c.cos_beta +
                         2.0 * y * z * c.cos_alpha;
        best = std::min(best, d);
      }
  return best;
}

void read_failure(int rc, int& status) {
  listing_line(rc == io::kEndOfFile ? "End of the file in FFT-1" : "Reading Error in FFT-1");
  status = -1;
}

// Blocks hold whole sections: 100 by 70 points a section gives 350000 / 7000 = 50. A section
// larger than the block size is still taken, one at a time.
int sections_per_block(int nx, int nz) { return std::max(1, kPattBlockPoints / std::max(1, nx * nz)); }

}  // namespace

// Points lie in work with x fastest, then z, then the section, the order write_map_block expects.
// The section index and ny matter only in the first pass, the threshold only in the second.
int map_block_modify(std::vector<float>& work, int nz, int nx, int count, int mode, int unit,
                     int first_section, int ny, double threshold) {
  work.resize(ux(count) * ux(nz) * ux(nx));
  std::vector<std::int32_t> words;
  const double m = pattwork.m_raw;
  const double limit = kOriginRadius * kOriginRadius;
  std::size_t p = 0;
  for (int ls = 0; ls < count; ++ls)
    for (int r = 0; r < nz; ++r) {
      const int rc = io::read_words(unit, words);
      if (rc != io::kOk) return rc;
      // A record of the wrong length would shift the points after it, so it ends the read.
      if (words.size() != ux(nx)) return io::kBadRecord;
      for (int i = 0; i < nx; ++i, ++p) {
        double v = words[ux(i)];
        if (mode < 0) {
          // The sums take the raw value, before negatives are removed and the origin is damped, so
          // T1 describes the map as it was synthesised.
          pattwork.sum += v;
          pattwork.sum_sq += v * v;
          ++pattwork.points;
          if (v < 0.0) v = 0.0;
          if (lattice_distance_sq(i, first_section + ls, r, nx, ny, nz) < limit) v *= kOriginDamping;
          // Dividing by the raw maximum keeps the map's scale while weakening low density: a value
          // of m / 2 becomes m / 4.
          if (pattopts.patt_squaring == 2 && m > 0.0) v = v * v / m;
        } else {
          if (v < threshold) v = 0.0;
          // Here the damped origin height, 0.7 m, is the value that squaring leaves unchanged. T1
          // has already been applied to the unsquared value.
          if (pattopts.patt_squaring == 1 && m > 0.0) v = v * v / (kOriginDamping * m);
          // The histogram threshold T2, applied to the map the inverse
          // transform reads.
          if (v < pattwork.t2) v = 0.0;
        }
        work[p] = static_cast<float>(v);
      }
    }
  return io::kOk;
}

int write_map_block(const std::vector<float>& work, int nz, int nx, int count, int unit) {
  std::vector<std::int32_t> words(ux(nx));
  std::size_t p = 0;
  for (int ls = 0; ls < count; ++ls)
    for (int r = 0; r < nz; ++r) {
      for (int i = 0; i < nx; ++i, ++p) words[ux(i)] = mapio::round_to_word(work[p]);
      const int rc = io::write_words(unit, words);
      if (rc != io::kOk) return rc;
    }
  return io::kOk;
}

// Calls must run in the order mode 0, mode 1, mode 2: the first clears the bins and the last only
// reads them. All need pattwork.m_raw, which fixes the bin width; a maximum of 0 or below leaves
// the bins empty.
void map_histogram(const std::vector<float>& work, int nz, int nx, int count, int mode, double fraction) {
  const double top = kOriginDamping * pattwork.m_raw;  // the damped origin peak
  const double w = top / kPattBins;
  if (mode == 0) {
    fftsym.map_min = 0.0f;
    fftsym.map_max = static_cast<float>(top);
    pattwork.hist.fill(0);
  }
  if (mode == 0 || mode == 1) {
    if (w <= 0.0) return;
    const std::size_t n = ux(count) * ux(nz) * ux(nx);
    for (std::size_t p = 0; p < n && p < work.size(); ++p) {
      const double v = work[p];
      if (v <= 0.0) continue;
      // With a raw maximum of 1000 the top is 700 and a bin is 3.5 wide, so 10 falls in bin 3.
      // Points outside the damped sphere can exceed the top and go into the last bin.
      const double b = std::floor(v / w) + 1.0;
      pattwork.hist[ux(static_cast<int>(std::clamp(b, 1.0, static_cast<double>(kPattBins))))] += 1;
    }
    return;
  }
  // mode 2: T2 at the centre of the bin where the top (1 - fraction) of
  // the positive points begin.
  pattwork.t2 = 0.0;
  // Keeping every positive point needs no cut, so T2 stays 0.
  if (fraction == 1.0) return;
  long long total = 0;
  for (int b = 1; b <= kPattBins; ++b) total += pattwork.hist[ux(b)];
  const long long target = std::llround(static_cast<double>(total) * (1.0 - fraction));
  long long sum = 0;
  // Counting runs from the strongest bin down. With 1000 positive points and fraction 0.75 the
  // target is 250; if it is reached in bin 40 of width 3.5, T2 is 39.5 * 3.5 = 138.25.
  for (int b = kPattBins; b >= 1; --b) {
    sum += pattwork.hist[ux(b)];
    if (sum >= target) {
      pattwork.t2 = (b - 0.5) * w;
      return;
    }
  }
}

void patterson_map_read(double fraction, double& t1, int& status) {
  const int nx = mapgrid.nx, ny = mapgrid.ny, nz = mapgrid.nz;
  if (nx < 1 || ny < 1 || nz < 1) {
    report_error("The Patterson map has no grid: the map file cannot be read.");
    status = -1;
    return;
  }
  const int in = map_section_unit();
  // The maximum must be saved before the first histogram call, which overwrites fftsym.map_max
  // with the damped height.
  pattwork.m_raw = fftsym.map_max;
  pattwork.sum = pattwork.sum_sq = 0.0;
  pattwork.points = 0;
  pattwork.t2 = 0.0;
  io::close_unit(kPattMapUnit, true);
  const int orc = io::open_unit(kPattMapUnit, "", io::Status::Scratch, io::Form::Unformatted,
                                io::Access::Sequential);
  if (orc != io::kOk) {
    report_error("The scratch file of the Patterson map cannot be opened.");
    status = -1;
    return;
  }
  io::rewind_unit(in);
  const int per = sections_per_block(nx, nz);
  std::vector<float> work;
  for (int s0 = 0; s0 < ny; s0 += per) {
    // The last block takes what is left: 120 sections at 50 a block go as 50, 50 and 20.
    const int count = std::min(per, ny - s0);
    const int rc = map_block_modify(work, nz, nx, count, -1, in, s0, ny, 0.0);
    if (rc != io::kOk) {
      io::close_unit(kPattMapUnit, true);
      read_failure(rc, status);
      return;
    }
    if (write_map_block(work, nz, nx, count, kPattMapUnit) != io::kOk) {
      io::close_unit(kPattMapUnit, true);
      report_error("Writing error on the scratch file of the Patterson map.");
      status = -1;
      return;
    }
    map_histogram(work, nz, nx, count, s0 == 0 ? 0 : 1, fraction);
  }
  const double n = static_cast<double>(std::max<long long>(pattwork.points, 1));
  const double mean = pattwork.sum / n;
  // Rounding can make the variance of a flat map slightly negative, hence the floor at 0 before
  // the root.
  pattwork.sd = std::sqrt(std::max(0.0, pattwork.sum_sq / n - mean * mean));
  // The margin above the mean shrinks as cycles go on: with mean 0 and deviation 90 the threshold
  // is 90 in cycle 1 and 30 in cycle 3, so later cycles keep weaker density.
  t1 = mean + pattwork.sd / std::max(1, pattopts.patt_cycle);
  // The second reader's hook receives only a status, so T1 reaches it through pattwork.
  pattwork.t1 = t1;
  if (jobopts.print_level > 0) {
    listing_blank();
    listing_line(" " + std::string(60, '-'));
    listing_line("  Standard deviation for the Patterson map =" + ff::f(pattwork.sd, 8, 3));
  }
  map_histogram(work, nz, nx, 0, 2, fraction);
}

void patterson_map_threshold(double t1, int& status) {
  const int nx = mapgrid.nx, ny = mapgrid.ny, nz = mapgrid.nz;
  // Converting nx first makes the whole product floating point, so a large grid cannot overflow an
  // int.
  fftsym.norm = 1.0f / (static_cast<float>(nx) * ny * nz);
  if (jobopts.print_level > 0) {
    listing_line("  Threshold for the Patterson map =" + ff::f(t1, 8, 3) + " at" +
                 ff::i(pattopts.patt_cycle, 3) + "-th  cycle");
    listing_line(" " + std::string(60, '-'));
    listing_blank();
  }
  // This is the file the first reader took its input from, now overwritten in place. A failure
  // from here on leaves it partly rewritten.
  const int out = map_section_unit();
  io::rewind_unit(kPattMapUnit);
  io::rewind_unit(out);
  const int per = sections_per_block(nx, nz);
  std::vector<float> work;
  for (int s0 = 0; s0 < ny; s0 += per) {
    const int count = std::min(per, ny - s0);
    const int rc = map_block_modify(work, nz, nx, count, 1, kPattMapUnit, s0, ny, t1);
    if (rc != io::kOk) {
      io::close_unit(kPattMapUnit, true);
      read_failure(rc, status);
      return;
    }
    if (write_map_block(work, nz, nx, count, out) != io::kOk) {
      io::close_unit(kPattMapUnit, true);
      report_error("Writing error on the map section file.");
      status = -1;
      return;
    }
  }
  io::flush_unit(out);
  io::close_unit(kPattMapUnit, true);
}

void install_patterson_map_readers() {
  inverse_map_services.patterson_map_read = [](int& status) {
    const double t0 = patt_clock_now();
    double t1 = 0.0;
    patterson_map_read(pattopts.patt_fraction, t1, status);
    patt_clock.modification += patt_clock_now() - t0;
  };
  inverse_map_services.patterson_map_threshold = [](int& status) {
    const double t0 = patt_clock_now();
    patterson_map_threshold(pattwork.t1, status);
    patt_clock.modification += patt_clock_now() - t0;
  };
}

// ---------------------------------------------------------------- cycles

int load_pattern_rows() {
  // The list is read afresh for each cycle, because the re-sharing overwrites columns of xrefl. On
  // -1 some rows may already have been replaced.
  int n = 0;
  if (open_extraction_info_list(n) != 0) return -1;
  if (n < 0 || n > kUser) {
    report_error("The extraction information list holds" + ff::i(n, 6) +
                 " reflections: at most 3000 can be re-shared.");
    return -1;
  }
  std::array<std::int32_t, kExtrInfoRecord> rec{};
  for (int r = 1; r <= n; ++r) {
    if (next_extraction_info(std::span<std::int32_t, kExtrInfoRecord>(rec)) != 0) {
      report_error("The extraction information list ends after" + ff::i(r - 1, 6) + " reflections");
      return -1;
    }
    // The columns the list-6 writer takes them from.
    static constexpr int kColumn[kExtrInfoRecord] = {1, 2, 3, 4, 7, 8, 0, 10, 13, 12, 6, 5, 14, 0, 16};
    // A column of 0 drops the field, here the 7th and the 14th. Fields are copied as 32-bit words,
    // including those later read as reals, such as column 7.
    for (int k = 0; k < kExtrInfoRecord; ++k)
      if (kColumn[k] > 0) xrefl.i(r, kColumn[k]) = rec[ux(k)];
  }
  reflcnt.nref = n;
  grow(pattwork.reshared, n);
  grow(pattwork.info, n);
  return n;
}

void inverse_patterson_setup(int& status) {
  ReflectionsHead head;
  read_reflections_head(head);
  if (!head.present || head.n < 1) {
    listing_line(" *** error ***  no reflections in direct acces file ");
    status = -1;
    return;
  }
  if (head.n > kPattMaxReflections) {
    report_error("The reflections list holds more than 3000 reflections.");
    status = -1;
    return;
  }
  PattRefl& p = pattrefl;
  p.n = head.n;
  const int kind = pattopts.patt_kind;
  for (int j = 1; j <= p.n; ++j) {
    ReflectionRecord rr;
    if (read_reflection_record(rr) != 0) {
      report_error("The reflections list ends after" + ff::i(j - 1, 6) + " reflections.");
      status = -1;
      return;
    }
    p.pratio[ux(j)] = 1.0f;
    p.ph[ux(j)] = rr.h;
    p.pk[ux(j)] = rr.k;
    p.pl[ux(j)] = rr.l;
    const float v = kind == 1 ? rr.e : rr.f;
    p.pobs[ux(j)] = kind == 3 ? rr.e * rr.f : v * v;
    p.pinv[ux(j)] = 0.0f;
    p.pnext[ux(j)] = 0.0f;
    // The ratio converts between F squared and the chosen kind. E = 2 and F = 10 give a
    // coefficient of 4 and a ratio of 0.04 for kind 1, or 20 and 0.2 for kind 3. Reflections
    // without a positive coefficient keep 1 until the end of cycle 1.
    if (kind != 2 && p.pobs[ux(j)] > 0.0f) p.pratio[ux(j)] = p.pobs[ux(j)] / (rr.f * rr.f);
  }
  grow(pattwork.ref_moduli, p.n);
  if (load_pattern_rows() < 0) status = -1;
}

void inverse_patterson_cycle_start(int cycle) {
  PattRefl& p = pattrefl;
  p.npref = p.n;
  // Cycle 1 uses the coefficients of the set-up; there is nothing re-shared yet.
  if (cycle <= 1) return;
  for (int j = 1; j <= p.n; ++j) {
    // pnext is on the scale of F squared, so the ratio turns it back into the kind the map is made
    // of.
    p.pobs[ux(j)] = p.pnext[ux(j)] * p.pratio[ux(j)];
    p.pnext[ux(j)] = 0.0f;
  }
}

void nearest_positive_reflection(int j, int& jn) {
  const PattRefl& p = pattrefl;
  auto dstar = [&](int i) { return 2.0 * std::sqrt(reflection_s2(p.ph[ux(i)], p.pk[ux(i)], p.pl[ux(i)])); };
  const double dj = dstar(j);
  double best = 9999999.0;
  for (int i = 1; i <= p.n; ++i) {
    if (!(p.pobs[ux(i)] > 0.0f)) continue;
    const double d = std::fabs(dstar(i) - dj);
    // The strict comparison lets the first of equally close reflections win.
    if (d < best) {
      best = d;
      jn = i;
    }
  }
}

double repartition_overlaps(int cycle, int& status) {
  datasets.overlap_fraction = pattwork.neutron ? 0.5f : 0.7f;
  const int rows = load_pattern_rows();
  if (rows < 0) {
    status = -1;
    return 0.0;
  }
  return reshare_pattern_rows(rows, cycle);
}

double reshare_pattern_rows(int rows, int cycle) {
  double sum_sqrt = 0.0;
  grow(pattwork.reshared, rows);
  grow(pattwork.info, rows);
  PattRefl& p = pattrefl;
  grow(pattwork.ref_moduli, p.n);
  auto key = [](int h, int k, int l) {
    // Each index gets ten bits after an offset of 512, so keys are unique for indices from -512 to
    // 511: 1 -2 3 packs 513, 510 and 515.
    return (static_cast<long long>(h) + 512) * 1048576LL + (static_cast<long long>(k) + 512) * 1024LL + (l + 512);
  };
  std::unordered_multimap<long long, int> refl;
  for (int j = 1; j <= p.n; ++j) refl.emplace(key(p.ph[ux(j)], p.pk[ux(j)], p.pl[ux(j)]), j);
  const bool reference = jobopts.reference_switch == 1;
  for (int i = 1; i <= rows; ++i) {
    xrefl.r(i, 7) = 0.0f;
    xrefl.i(i, 4) = -1;
    auto range = refl.equal_range(key(xrefl.iv(i, 1), xrefl.iv(i, 2), xrefl.iv(i, 3)));
    for (auto it = range.first; it != range.second; ++it) {
      const int j = it->second;
      xrefl.r(i, 9) = p.pobs[ux(j)];
      xrefl.r(i, 11) = p.pinv[ux(j)];
      // Reference moduli are taken in cycle 1 only and stay in pattwork for the later cycles.
      if (reference && cycle == 1) pattwork.ref_moduli[ux(j)] = xrefl.rv(i, 14);
    }
  }
  const int kept_nref = reflcnt.nref;
  // The row count is replaced only around the grouping and then put back, so rows may differ from
  // the loaded list.
  reflcnt.nref = rows;
  group_overlapping_reflections();
  reflcnt.nref = kept_nref;
  std::vector<float>& res = pattwork.reshared;
  for (int i = 1; i <= rows; ++i) {
    const int c = xrefl.iv(i, 4);
    if (c == 0) {
      xrefl.r(i, 7) = 0.0f;
    } else if (c == 1) {
      const int m = xrefl.iv(i, 6);
      // The group intensity covers all equivalents, so dividing by the multiplicity gives the
      // value of one.
      if (m != 0) res[ux(i)] = xrefl.rv(i, 7) / static_cast<float>(m);
    } else if (c > 1) {
      // A code above 1 is the number of rows in the group that starts here. The shares follow the
      // inverse coefficients, and their sum times multiplicity restores the total: intensity 200
      // with multiplicities 2 and 4 and coefficients 30 and 10 has weight 100 and gives 60 and 20,
      // and 2 * 60 + 4 * 20 = 200.
      const double g = xrefl.rv(i, 7);
      const int last = std::min(rows, i + c - 1);
      double weight = 0.0;
      for (int n = i; n <= last; ++n) weight += xrefl.iv(n, 6) * static_cast<double>(xrefl.rv(n, 11));
      for (int m = i; m <= last; ++m) {
        const double pm = xrefl.rv(m, 11);
        // A row with practically no inverse coefficient is passed over and keeps its value from
        // before.
        if (!(pm > 1e-10)) continue;
        const double s = weight / (xrefl.iv(m, 6) * pm);
        if (s > 0.0) res[ux(m)] = static_cast<float>(g / (xrefl.iv(m, 6) * s));
      }
    }
  }
  // The first row of each reflection gives its next coefficient.
  std::unordered_map<long long, int> first_row;
  // Going backwards leaves the lowest row number for each set of indices.
  for (int i = rows; i >= 1; --i) first_row[key(xrefl.iv(i, 1), xrefl.iv(i, 2), xrefl.iv(i, 3))] = i;
  for (int j = 1; j <= p.n; ++j) {
    auto it = first_row.find(key(p.ph[ux(j)], p.pk[ux(j)], p.pl[ux(j)]));
    // Without a matching row pnext is left alone; the cycle end has set it to 0 beforehand.
    if (it == first_row.end()) continue;
    const int i = it->second;
    p.pnext[ux(j)] = res[ux(i)];
    sum_sqrt += std::sqrt(std::max(0.0f, res[ux(i)]));
    pattwork.info[ux(i)] = res[ux(i)];
  }
  return sum_sqrt;
}

void inverse_patterson_cycle_end(int cycle, int& status) {
  PattRefl& p = pattrefl;
  const int n = p.n;
  if (pattopts.patt_kind != 2) {
    for (int j = 1; j <= n; ++j) {
      if (cycle == 1 && !(p.pobs[ux(j)] > 0.0f)) {
        // Starting from j itself leaves the ratio at 1 when no reflection is positive. Otherwise
        // the ratio of the neighbour closest in 1/d stands in, since this one has no coefficient
        // to derive it from.
        int jn = j;
        nearest_positive_reflection(j, jn);
        p.pratio[ux(j)] = p.pratio[ux(jn)];
      }
      if (p.pratio[ux(j)] > 1e-10f) {
        // Both sets go back to the scale of F squared, on which the pattern intensities are
        // shared.
        p.pobs[ux(j)] /= p.pratio[ux(j)];
        p.pinv[ux(j)] /= p.pratio[ux(j)];
      }
    }
  }
  auto root = [](float v) { return std::sqrt(std::max(0.0, static_cast<double>(v))); };
  double sa = 0.0, sp = 0.0;
  for (int j = 1; j <= n; ++j) {
    sa += root(p.pobs[ux(j)]);
    sp += root(p.pinv[ux(j)]);
  }
  double k = 1.0;
  // The scale makes the sums of moduli equal before they are compared. Coefficients 100 and 25
  // against 16 and 1 give sums 15 and 5, so k = 3, the differences are 2 and 2, and R is 100 * 4 /
  // 15 = 26.67.
  if (sp > 1e-10) k = sa / sp;
  double r = 0.0;
  if (sa > 1e-10) {
    double d = 0.0;
    for (int j = 1; j <= n; ++j) d += std::fabs(root(p.pobs[ux(j)]) - k * root(p.pinv[ux(j)]));
    r = 100.0 * d / sa;
  }
  pattwork.rf_before_after = r;
  if (jobopts.print_level > 0) {
    listing_blank();
    listing_line(" RF before and after inverse Patterson map =" + ff::f(r, 10, 5));
    listing_blank();
  }
  // The factor only brings the inverse coefficients into a workable range, judged by the first
  // three. Being common to all, it cancels in the shares, and the agreement above is already
  // computed.
  float g = 100.0f;
  for (int j = 1; j <= std::min(n, 3); ++j) {
    if (p.pinv[ux(j)] > 1000.0f) g = std::min(g, 1.0f);
    if (p.pinv[ux(j)] > 1e7f) g = 0.001f;
  }
  for (int j = 1; j <= n; ++j) {
    p.pnext[ux(j)] = 0.0f;
    p.pinv[ux(j)] *= g;
  }
  const double sum_next = repartition_overlaps(cycle, status);
  if (status < 0) return;
  // The two further agreement values need the reference moduli, which are collected only with this
  // switch on.
  if (jobopts.reference_switch != 1) return;
  double sref = 0.0;
  for (int j = 1; j <= n; ++j) sref += pattwork.ref_moduli[ux(j)];
  double r1 = 0.0, r3 = 0.0;
  if (sref > 1e-10) {
    const double k1 = sa > 1e-10 ? sref / sa : 1.0;
    // The sum returned by the re-sharing is that of the roots of pnext, so it puts the new moduli
    // on the reference scale.
    const double k3 = sum_next > 1e-10 ? sref / sum_next : 1.0;
    double d1 = 0.0, d3 = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double fref = pattwork.ref_moduli[ux(j)];
      d1 += std::fabs(fref - k1 * root(p.pobs[ux(j)]));
      d3 += std::fabs(k3 * root(p.pnext[ux(j)]) - fref);
    }
    r1 = 100.0 * d1 / sref;
    r3 = 100.0 * d3 / sref;
  }
  if (jobopts.print_level > 0) {
    listing_line(" Inverse Patterson cycle" + ff::i(cycle, 3) + "  RF Fo-Fc =" + ff::f(r1, 10, 5));
    listing_line(std::string(29, ' ') + "RF Fc-Fpatt. inv =" + ff::f(r3, 10, 5));
    listing_blank();
  }
}

}  // namespace pulx
