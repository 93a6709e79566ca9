/*
 * Finds the local maxima of a three-dimensional integer map, read from a file one y section at a
 * time, and turns them into a ranked list of fractional positions with occupancies.
 * interpret_map_peaks prepares the file and the wanted counts, then search_map_peaks repeats
 * scan_map at falling thresholds until enough peaks turn up. Candidates pass through is_map_peak,
 * fit_peak_offsets and merge_map_peak on their way into the table. The merge relies on mapsearch
 * being filled beforehand. Pass 1 searches the negated map and builds on the peaks and counts left
 * in atomlist and mapgrid.
 */
#include "fourier/map_peak_search.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "fourier/fourier_blocks.h"
#include "fourier/peak_density.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_transform.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

float atoms_per_asymmetric_unit() {
  return static_cast<float>(species.n_atoms_total) / equivalent_positions_per_cell();
}

void sort_peak_records(std::vector<PeakRecord>& r, int count, int column) {
  const std::size_t c = static_cast<std::size_t>(column - 1);
  int p = 1;
  while (p <= count) p *= 2;
  // With count 10, p is 16 and the gaps are 6, 3, 1; the lower bound of 1 covers counts below 2.
  // Records with equal keys may change their order.
  for (int gap = std::max(1, (3 * p) / 8); gap >= 1; gap /= 2) {
    for (int i = gap; i < count; ++i) {
      const PeakRecord t = r[static_cast<std::size_t>(i)];
      int j = i;
      while (j >= gap && r[static_cast<std::size_t>(j - gap)][c] < t[c]) {
        r[static_cast<std::size_t>(j)] = r[static_cast<std::size_t>(j - gap)];
        j -= gap;
      }
      r[static_cast<std::size_t>(j)] = t;
    }
    if (gap == 1) break;
  }
}

float peak_distance2(const float d[3]) {
  float s = 0.0f;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s += d[i] * mapsearch.g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * d[j];
  return s;
}

void apply_symmetry_operator(int k, float out[3], float x, float y, float z) {
  const MapSearchSym& m = mapsearch;
  const int n = m.n_sym;
  // The operator runs fastest, then the centring vector, then the sign. With 4 operators and 2
  // centring vectors, k = 14 gives op 1 and block 3, so the rotated point is negated and
  // centring[1] is added.
  const int op = (k - 1) % n;
  const int block = (k - 1) / n;
  const float sign = block >= m.n_centring ? -1.0f : 1.0f;
  const auto& c = m.centring[static_cast<std::size_t>(block % m.n_centring)];
  const auto& r = m.rot[static_cast<std::size_t>(op)];
  const auto& t = m.trn[static_cast<std::size_t>(op)];
  const float v[3] = {x, y, z};
  for (std::size_t i = 0; i < 3; ++i)
    out[i] = sign * (r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2]) + t[i] + c[i];
}

int read_map_section(int unit, int nx, int nz, std::vector<std::int32_t>& section) {
  section.resize(static_cast<std::size_t>(nx) * static_cast<std::size_t>(nz));
  std::vector<std::byte> raw;
  for (int k = 0; k < nz; ++k) {
    const int rc = io::read_record(unit, raw);
    if (rc != io::kOk) return rc;
    if (raw.size() != static_cast<std::size_t>(nx) * 4) return io::kBadRecord;
    std::memcpy(section.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(nx), raw.data(), raw.size());
  }
  return io::kOk;
}

// The negated rows go to the scratch unit first, so the map file is not overwritten while it is
// still being read. A failure in the second loop can leave the map file partly rewritten.
int negate_map_file() {
  const int u = map_section_unit(), s = transform_scratch_unit();
  if (io::rewind_unit(u) != io::kOk || io::rewind_unit(s) != io::kOk) return -1;
  std::vector<std::int32_t> w;
  const int records = mapgrid.ny * mapgrid.nz;
  for (int r = 0; r < records; ++r) {
    if (io::read_words(u, w) != io::kOk) return -1;
    // The negative of INT32_MIN does not fit in 32 bits, so it becomes the highest value.
    for (auto& v : w) v = v == INT32_MIN ? INT32_MAX : -v;
    if (io::write_words(s, w) != io::kOk) return -1;
  }
  io::rewind_unit(u);
  io::rewind_unit(s);
  for (int r = 0; r < records; ++r) {
    if (io::read_words(s, w) != io::kOk) return -1;
    if (io::write_words(u, w) != io::kOk) return -1;
  }
  io::end_file(u);
  io::rewind_unit(u);
  return 0;
}

namespace {

// The nine neighbours a peak must be strictly above; it must not be below
// the nine opposite ones.
constexpr int kStrict[9][3] = {{-1, -1, 0}, {0, -1, -1}, {0, -1, 0}, {0, -1, 1}, {1, -1, 0},
                               {-1, 0, -1}, {-1, 0, 0},  {-1, 0, 1}, {0, 0, -1}};

// The arguments come in x, y, z order, but the array is indexed y, z, x like the sections, rows
// and points of the map file.
inline std::int32_t at(const std::int32_t v[3][3][3], int dx, int dy, int dz) { return v[dy + 1][dz + 1][dx + 1]; }

}  // namespace

bool is_map_peak(const std::int32_t v[3][3][3], int threshold) {
  const std::int32_t c = at(v, 0, 0, 0);
  if (c < threshold) return false;
  // The split makes a tie between two neighbours yield one peak: if x and x + 1 are equally high,
  // x passes because +1 is on the non-strict side, while x + 1 fails against its strict neighbour
  // at -1. The eight corners of the cube are not tested.
  for (const auto& s : kStrict) {
    if (!(c > at(v, s[0], s[1], s[2]))) return false;
    if (c < at(v, -s[0], -s[1], -s[2])) return false;
  }
  return true;
}

// Uses one common curvature for the three axes. For values C - k((x - s)^2 + y^2 + z^2), d is 126k
// and dp is 2k; ahead - behind along x is 20ks, so the offset comes out as s.
void fit_peak_offsets(const std::int32_t v[3][3][3], float offset[3]) {
  const double c = at(v, 0, 0, 0);
  double faces = 0.0, edges = 0.0;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        const int n = std::abs(dx) + std::abs(dy) + std::abs(dz);
        if (n == 1) faces += at(v, dx, dy, dz);
        if (n == 2) edges += at(v, dx, dy, dz);
      }
  // The weights cancel over the 19 points (30 + 6 * 11 - 12 * 8 = 0), so a constant added to the
  // map does not change the curvature.
  const double d = 30.0 * c + 11.0 * faces - 8.0 * edges;
  offset[0] = offset[1] = offset[2] = 0.0f;
  // Without curvature dp would be zero and the division below would fail, so the peak stays on its
  // grid point.
  if (std::lround(d) == 0) return;
  const double dp = d / 63.0;
  for (int axis = 0; axis < 3; ++axis) {
    double ahead = 0.0, behind = 0.0;
    for (int a = -1; a <= 1; ++a)
      for (int b = -1; b <= 1; ++b) {
        if (std::abs(a) + std::abs(b) > 1) continue;
        int p[3], q[3];
        // The step along `axis`, the two others through (a, b).
        const int o1 = (axis + 1) % 3, o2 = (axis + 2) % 3;
        p[axis] = 1;
        q[axis] = -1;
        p[o1] = q[o1] = a;
        p[o2] = q[o2] = b;
        ahead += at(v, p[0], p[1], p[2]);
        behind += at(v, q[0], q[1], q[2]);
      }
    offset[axis] = static_cast<float>((ahead - behind) / 10.0 / dp);
  }
  if (std::fabs(offset[0]) > 1.0f || std::fabs(offset[1]) > 1.0f || std::fabs(offset[2]) > 1.0f)
    offset[0] = offset[1] = offset[2] = 0.0f;
}

bool merge_map_peak(std::vector<PeakRecord>& table, int pass_start, const PeakRecord& p) {
  // This counts the records of the current pass alone, but the loops below compare with the whole
  // table, including peaks of an earlier pass.
  if (static_cast<int>(table.size()) - pass_start < 1) return true;
  const MapSearchSym& m = mapsearch;
  int replaced = -1;
  for (int k = 1; k <= m.n_ops; ++k) {
    float t[3];
    apply_symmetry_operator(k, t, p[0], p[1], p[2]);
    for (std::size_t q = 0; q < table.size(); ++q) {
      PeakRecord& r = table[q];
      float d[3];
      bool near = true;
      for (int i = 0; i < 3; ++i) {
        float v = t[i] - r[static_cast<std::size_t>(i)];
        // Removes whole cell translations: 0.98 and 0.01 differ by -0.03, not by 0.97.
        v -= std::round(v);
        d[i] = v;
        if (std::fabs(v) > m.tol[static_cast<std::size_t>(i)]) near = false;
      }
      if (!near || peak_distance2(d) > m.d2) continue;
      // The new peak links two records, so the one it took over earlier is zeroed. That record
      // stays in the table, which keeps pass_start valid, and sinks at the next sort.
      if (replaced >= 0 && replaced != static_cast<int>(q)) table[static_cast<std::size_t>(replaced)][3] = 0.0f;
      // Equal heights count as not lower. This also ends the search when a later operator brings
      // the peak back to the record it has just replaced.
      if (!(p[3] > r[3])) return false;
      r = p;
      replaced = static_cast<int>(q);
    }
  }
  return replaced < 0;
}

namespace {

// State carried through the scans of one search. Trimming and rescans do not remove records before
// pass_start, though a merge may overwrite them.
struct Scan {
  int nx, ny, nz;
  std::vector<PeakRecord> table;  // peaks of both passes
  int pass_start = 0;             // first record of this pass
  int threshold = 0;
  int nwant = 0, nwant2 = 0;
  int capacity = 300;
  float occ_start = -1.0f;
};

bool merge_peak(Scan& s, const PeakRecord& p) { return merge_map_peak(s.table, s.pass_start, p); }

int scan_map(Scan& s, int half_map) {
  const int unit = map_section_unit();
  std::vector<std::int32_t> first, last, prev, cur, next;
  if (io::rewind_unit(unit) != io::kOk) return -1;
  // The plane before the first section is the last one.
  for (int j = 0; j < s.ny; ++j) {
    // The first run through the file keeps the first and last sections, which the periodic wrap in
    // y needs; the scan then starts again from the top.
    if (read_map_section(unit, s.nx, s.nz, j == 0 ? first : last) != io::kOk) return -1;
    if (s.ny == 1) last = first;
  }
  io::rewind_unit(unit);
  if (read_map_section(unit, s.nx, s.nz, cur) != io::kOk) return -1;
  prev = last;
  // Half map: the sections y = 0 .. ny/2, so that the plane y = 1/2 of an
  // even grid is searched too.
  const int sections = half_map != 0 ? s.ny / 2 + 1 : s.ny;
  for (int j = 0; j < sections; ++j) {
    if (j + 1 < s.ny) {
      if (read_map_section(unit, s.nx, s.nz, next) != io::kOk) return -1;
    } else {
      next = first;
    }
    const std::vector<std::int32_t>* plane[3] = {&prev, &cur, &next};
    // Index 0 is visited last. Among equally high equivalent peaks the merge keeps the one met
    // first, so this order affects which one stays.
    for (int k = 1; k <= s.nz; ++k) {
      const int iz = k % s.nz;
      for (int i = 1; i <= s.nx; ++i) {
        const int ix = i % s.nx;
        const std::int32_t c = cur[static_cast<std::size_t>(iz * s.nx + ix)];
        if (c < s.threshold) continue;
        std::int32_t v[3][3][3];
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz)
            for (int dx = -1; dx <= 1; ++dx) {
              const int zz = (iz + dz + s.nz) % s.nz, xx = (ix + dx + s.nx) % s.nx;
              v[dy + 1][dz + 1][dx + 1] = (*plane[dy + 1])[static_cast<std::size_t>(zz * s.nx + xx)];
            }
        if (!is_map_peak(v, s.threshold)) continue;
        float o[3];
        fit_peak_offsets(v, o);
        // An offset can push a coordinate slightly outside the range 0 to 1; the merge compares
        // modulo whole cells, so nothing is wrapped here.
        const PeakRecord p = {(static_cast<float>(ix) + o[0]) / static_cast<float>(s.nx),
                              (static_cast<float>(j) + o[1]) / static_cast<float>(s.ny),
                              (static_cast<float>(iz) + o[2]) / static_cast<float>(s.nz), static_cast<float>(c),
                              s.occ_start};
        if (!merge_peak(s, p)) continue;
        s.table.push_back(p);
        const int in_pass = static_cast<int>(s.table.size()) - s.pass_start;
        // Trimming bounds the table and lets the rest of the scan skip weak points. With capacity
        // 300, nwant 51 and nwant2 63, the 102nd peak cuts the pass back to its best 63, and the
        // threshold moves to about the height of the weakest one kept.
        if (in_pass >= std::min(s.capacity, 2 * s.nwant)) {
          std::vector<PeakRecord> part(s.table.begin() + s.pass_start, s.table.end());
          sort_peak_records(part, in_pass, 4);
          part.resize(static_cast<std::size_t>(s.nwant2));
          s.table.resize(static_cast<std::size_t>(s.pass_start));
          s.table.insert(s.table.end(), part.begin(), part.end());
          s.threshold = static_cast<int>(part.back()[3] + 0.5f);
        }
      }
    }
    prev.swap(cur);
    cur.swap(next);
  }
  return 0;
}

// Writes the table to the atom list (entries 1..n).
void put_table(const std::vector<PeakRecord>& t) {
  const std::size_t n = std::min(t.size(), static_cast<std::size_t>(kMaxAtoms));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t w = 0; w < 5; ++w) atomlist.coord[i + 1][w] = t[i][w];
}

}  // namespace

void search_map_peaks(float nau, int pass, int half_map, int cycle_code, int& status, bool patterson) {
  Scan s;
  s.nx = mapgrid.nx;
  s.ny = mapgrid.ny;
  s.nz = mapgrid.nz;
  s.capacity = fouropts.peaks_kept;
  s.nwant = mapgrid.nwant;
  s.nwant2 = mapgrid.nwant2;
  // The sign tells the passes apart later: words from pass 0 are negative and already divided by
  // the site order, so pass 1 scales just the positive ones.
  s.occ_start = pass == 1 ? 1.0f : -1.0f;

  // 3. The three-section ring must fit the work space.
  const long need = 3L * (s.nx + 2) * (s.nz + 2);
  if (need > fouropts.work_limit) {
    listing_blank();
    listing_blank();
    listing_line(" not enough room in array nstore.");
    listing_line(std::string(10, ' ') + "space available  =" + ff::i(fouropts.work_limit, 7));
    listing_line(std::string(10, ' ') + "space required  =" + ff::i(need, 7));
    status = -1;
    return;
  }
  // Earlier peaks go in front of pass_start, so new peaks are merged with them but a rescan does
  // not drop them.
  if (pass == 1) {
    for (int i = 1; i <= mapgrid.peak_count; ++i) {
      PeakRecord r;
      for (std::size_t w = 0; w < 5; ++w) r[w] = atomlist.coord[static_cast<std::size_t>(i)][w];
      s.table.push_back(r);
    }
  }
  s.pass_start = static_cast<int>(s.table.size());

  // 4-8. Scans at the thresholds 0, -100 and -200.
  const bool xray = species.radiation_mode != 3;
  for (int scan = 1;; ++scan) {
    if (scan_map(s, half_map) != 0) {
      listing_line(" Error reading the map section file");
      status = -1;
      return;
    }
    const int found = static_cast<int>(s.table.size()) - s.pass_start;
    // The condition picks the scan that ends the loop: enough peaks, or the last threshold with at
    // least one. The table goes out through the atom list, and the heights are read back from
    // there.
    if (xray && fourdir.integration_radius > 0.0f &&
        (found >= s.nwant2 || (found > 0 && s.threshold <= -200))) {
      put_table(s.table);
      READPLANES(cycle_code, static_cast<int>(s.table.size()), status);
      if (status < 0) return;
      for (std::size_t i = 0; i < s.table.size(); ++i) s.table[i][3] = atomlist.coord[i + 1][3];
    }
    std::vector<PeakRecord> part(s.table.begin() + s.pass_start, s.table.end());
    sort_peak_records(part, found, 4);
    s.table.resize(static_cast<std::size_t>(s.pass_start));
    s.table.insert(s.table.end(), part.begin(), part.end());
    if (found >= s.nwant2) break;
    if (scan >= 3) {
      s.nwant2 = found;
      break;
    }
    // The lower threshold finds the higher peaks again, so the records of this pass are dropped
    // before the rescan.
    s.threshold -= 100;
    s.table.resize(static_cast<std::size_t>(s.pass_start));
  }

  // 9. Special positions and occupancies.
  const float target = std::max(static_cast<float>(static_cast<int>(gridmet.atoms_per_asu)), nau);
  if (s.table.empty()) {
    status = -1;
    return;
  }
  auto move = [](PeakRecord& r, float& order) {
    const float xyz[3] = {r[0], r[1], r[2]};
    const PositionSite site = site_of_position(xyz, 1);
    r[0] = site.out[0];
    r[1] = site.out[1];
    r[2] = site.out[2];
    order = static_cast<float>(site.order());
  };
  for (auto& r : s.table) {
    float m = 1.0f;
    move(r, m);
    // Rejects sites that would hold clearly more atoms than the asymmetric unit has. With nau =
    // 0.5 the limit is 0.6, so a general position (1/1) is marked and a site of order 2 (1/2)
    // stays. The marked records sort to the end and are removed there.
    if (1.0f / m > 1.2f * nau) r[3] = -999999.0f;
  }
  sort_peak_records(s.table, static_cast<int>(s.table.size()), 4);
  while (!s.table.empty() && s.table.back()[3] == -999999.0f) s.table.pop_back();
  float sum = 0.0f;
  int n_occ = 0;
  for (std::size_t i = 0; i < s.table.size(); ++i) {
    float m = 1.0f;
    move(s.table[i], m);
    if (pass != 1 || s.table[i][4] > 0.0f) s.table[i][4] *= 1.0f / m;
    sum += 1.0f / m;
    // Counts the top peaks whose occupancies fit the target: with target 3 and orders 1, 2, 2, 1,
    // 1 the sums are 1, 1.5, 2, 3, 4, so n_occ is 4.
    if (sum <= target) n_occ = static_cast<int>(i) + 1;
  }
  const int found = static_cast<int>(s.table.size());
  if (found == 0) {
    status = -1;
    return;
  }

  // 10. The peak count.
  int nwant = s.nwant, nwant2 = s.nwant2;
  if (patterson) {
    nwant = n_occ;
  } else if (fouropts.peaks_to_search <= 0) {
    // With n_occ = 20 this gives 25 and 30, and the larger value is used below.
    nwant = std::min(280, (11 * n_occ + 13) / 9);
    nwant2 = std::min(280, (3 * n_occ + 1) / 2);
  }
  nwant = std::max(nwant, nwant2);
  nwant = found < 5 ? found : std::max(nwant, 5);
  nwant = std::min(nwant, found);
  nwant2 = std::min(fouropts.peaks_kept, 2 * nwant);
  // A following pass 1 starts from these counts, as it does not compute its own. peak_count may be
  // smaller than the list that put_table writes.
  mapgrid.nwant = nwant;
  mapgrid.nwant2 = nwant2;
  mapgrid.peak_count = nwant;
  put_table(s.table);
}

void interpret_map_peaks(int pass, float& nau, int cycle_code, int& status, bool patterson) {
  io::rewind_unit(map_section_unit());
  // The file itself is rewritten, so a second call with pass 1 would turn the sign back.
  if (pass == 1 && negate_map_file() != 0) {
    listing_line(" Error negating the map section file");
    status = -1;
    return;
  }
  fouropts.peaks_to_search = std::min(fouropts.peaks_to_search, fouropts.peaks_kept - 20);
  // A negative set number ends the call with nau and status unchanged, but after the negation of
  // pass 1.
  if (mapgrid.set_number < 0) return;
  nau = atoms_per_asymmetric_unit();
  if (pass == 0) {
    if (cycle_code == 1 && !patterson) {
      const std::string plus(70, '+'), minus(70, '-');
      listing_blank();
      listing_line(" " + plus);
      listing_line("  A number of atoms has to be found such that");
      listing_line("  the sum of site occupancies  ( occ. ) is equal to " + ff::f(nau, 12, 3));
      listing_line(" " + minus);
    }
    if (fouropts.peaks_to_search <= 0) {
      // For nau = 20 this gives 233 * 2 / 9 = 51 and 63; for nau = 2 both formulas fall below 20
      // and the lower bound applies.
      mapgrid.nwant = std::max(20, std::min(280, static_cast<int>(11.0f * nau + 13.0f) * 2 / 9));
      mapgrid.nwant2 = std::max(20, std::min(280, static_cast<int>(3.0f * nau + 3.0f)));
    } else {
      mapgrid.nwant = mapgrid.nwant2 = fouropts.peaks_to_search;
      listing_line(" number of peaks to be considered is" + ff::i(fouropts.peaks_to_search, 6));
    }
    if (fouropts.n_projections > 0)
      listing_line(" number of projections  of each  cluster to be output is" + ff::i(fouropts.n_projections, 3));
  }
  search_map_peaks(nau, pass, mapsearch.half_map, cycle_code, status, patterson);
}

}  // namespace pulx
