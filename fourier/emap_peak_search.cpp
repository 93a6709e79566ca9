/*
 * Finds the peaks of a map held in memory and leaves them in atomlist as trial atoms, highest
 * first. emap_peak_search runs SFTRA on the map and, for neutron data with a negative scattering
 * length, once more on its negative, appending to the first list. SFTRA slides three bordered
 * integer sections along y, fits and merges the maxima, weights them by site order and decides how
 * many to keep from the recycling state in edmrun. Between passes the sign of the occupancy tells
 * the map's peaks (negative) from those of its negative (positive), so peak_heights_from_sign has
 * to run last to make occupancies usable.
 */
#include "fourier/emap_peak_search.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "fourier/edm_blocks.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "fourier/map_peak_search.h"
#include "labelling/cluster_blocks.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t uz(long i) { return static_cast<std::size_t>(i); }

// Round half away from zero.
int nint(double x) { return static_cast<int>(std::lround(x)); }

// The site order of a position (speclib), the position left as it is.
float site_order(const PeakRecord& r) {
  const float xyz[3] = {r[0], r[1], r[2]};
  return static_cast<float>(site_of_position(xyz, 1).order());
}

// Casting a float outside the integer range is undefined, so values are held at 2.0e9, just under
// the 32-bit limit of 2147483647, and NaN becomes 0.
std::int32_t truncated(float v) {
  if (!(v == v)) return 0;
  if (v >= 2.0e9f) return 2000000000;
  if (v <= -2.0e9f) return -2000000000;
  return static_cast<std::int32_t>(v);
}

}  // namespace

// The borders make the periodic neighbours of an edge point plain array neighbours, so the
// 27-point test needs no wrapping. With nx = 4 a row is stored as v4 v1 v2 v3 v4 v1.
void sftra_load_section(const std::vector<float>& map, std::vector<std::int32_t>& buffer, std::size_t& cursor,
                        int nx, int ny, int nz, int section) {
  const std::size_t row = uz(nx + 2), size = row * uz(nz + 2);
  // A section is kept in one piece: when the rest of the buffer is too short, it starts again at
  // 0. The buffer must hold at least one section.
  if (cursor + size > buffer.size()) cursor = 0;
  std::int32_t* s = buffer.data() + cursor;
  const std::size_t plane = uz(nx) * uz(ny);
  for (int k = 0; k < nz; ++k) {
    std::int32_t* r = s + row * uz(k + 1);
    const float* m = map.data() + uz(k) * plane + uz(section) * uz(nx);
    for (int i = 0; i < nx; ++i) r[i + 1] = truncated(m[i]);
    r[0] = r[nx];
    r[nx + 1] = r[1];
  }
  // Whole rows are copied after their own x borders are set, which also gives the corner points
  // their right values.
  std::copy(s + row * uz(nz), s + row * uz(nz + 1), s);                // the last row before the first
  std::copy(s + row, s + 2 * row, s + row * uz(nz + 1));               // the first after the last
  cursor += size;
}

void negate_map(std::vector<float>& map) {
  const std::size_t n = uz(mapgrid.nx) * uz(mapgrid.ny) * uz(mapgrid.nz);
  for (std::size_t p = 0; p < n && p < map.size(); ++p) map[p] = -map[p];
}

void square_map(std::vector<float>& map) {
  const std::size_t n = uz(mapgrid.nx) * uz(mapgrid.ny) * uz(mapgrid.nz);
  // Negative density is cut to 0 before squaring; otherwise deep holes would come back as positive
  // peaks.
  for (std::size_t p = 0; p < n && p < map.size(); ++p) map[p] = map[p] < 1.0e-8f ? 0.0f : map[p] * map[p];
}

void SFTRA(std::vector<float>& map, int cycle, int& status, int& nref, int pass) {
  const int nx = mapgrid.nx, ny = mapgrid.ny, nz = mapgrid.nz;
  // The second pass keeps the peaks of the first at the front of the table and works on the part
  // behind them.
  const int start = pass == 1 ? mapgrid.peak_count : 0;
  fouropts.peaks_kept = 500;
  const float N = gridmet.atoms_per_asu;
  const int rounded_n = std::max(1, nint(N));
  // 2. Counts.
  int count1 = std::clamp(2 * static_cast<int>(11.0f * N + 13.0f) / 9, 20, 480);
  // For N = 20 the integer arithmetic gives count1 = 2 * 233 / 9 = 51 and this count 63. Both
  // limits stay between 20 and 480.
  int count2 = std::clamp(static_cast<int>(3.0f * N + 3.0f), 20, 480);
  mapgrid.nwant = count1;
  mapgrid.nwant2 = count2;
  // Half a map still includes the middle section: 10 sections give 5, and 9 give 5.
  const int sections = mapsearch.half_map != 0 ? ny - ny / 2 : ny;
  // 3. Room for three sections.
  const long row = nx + 2, size = row * (nz + 2);
  if (3 * size > fouropts.work_limit) {
    listing_blank();
    listing_blank();
    listing_line(" not enough room in array nstore." + std::string(10, ' ') + "space available  =" +
                 ff::i(fouropts.work_limit, 7) + std::string(10, ' ') + "space required  =" + ff::i(3 * size, 7));
    status = -1;
    return;
  }
  std::vector<std::int32_t> buffer;
  try {
    buffer.assign(uz(fouropts.work_limit), 0);
  } catch (const std::bad_alloc&) {
    listing_line("nr3d Allocation error");
    status = -1;
    return;
  }
  // 4.
  const int capacity = std::min(2 * count1, 500);
  const float mark = pass == 0 ? -1.0f : 1.0f;
  std::vector<PeakRecord> table;
  for (int i = 1; i <= start && i <= kMaxAtoms; ++i) {
    PeakRecord r;
    for (std::size_t w = 0; w < 5; ++w) r[w] = atomlist.coord[uz(i)][w];
    table.push_back(r);
  }
  // 5-6. Sweeps at the thresholds 0, -100 and -200.
  int threshold = 0;
  int found = 0;
  for (;;) {
    // A new sweep at a lower threshold finds the same maxima again, so the peaks of the previous
    // sweep are dropped first.
    table.resize(uz(start));
    std::size_t cursor = 0;
    std::size_t at[3];
    // The search starts at section 0 with its periodic neighbour ny - 1 in front. at[0], at[1] and
    // at[2] stay the sections before, at and after the current one.
    at[0] = cursor;
    sftra_load_section(map, buffer, cursor, nx, ny, nz, ny - 1);
    at[1] = cursor;
    sftra_load_section(map, buffer, cursor, nx, ny, nz, 0);
    at[2] = cursor;
    sftra_load_section(map, buffer, cursor, nx, ny, nz, ny > 1 ? 1 : 0);
    for (int j = 0; j < sections; ++j) {
      if (j > 0) {
        // Move one section on: the oldest slot takes section j + 1.
        const std::size_t oldest = at[0];
        at[0] = at[1];
        at[1] = at[2];
        // The load advances the cursor it is given, so a copy is passed and the section lands
        // exactly in the slot that has become free.
        std::size_t c = oldest;
        sftra_load_section(map, buffer, c, nx, ny, nz, (j + 1) % ny);
        at[2] = oldest;
      }
      for (int k = 1; k <= nz; ++k)
        for (int i = 1; i <= nx; ++i) {
          const std::size_t p = uz(k) * uz(row) + uz(i);
          const std::int32_t c = buffer[at[1] + p];
          if (c < threshold) continue;
          std::int32_t v[3][3][3];
          for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz)
              for (int dx = -1; dx <= 1; ++dx)
                v[dy + 1][dz + 1][dx + 1] = buffer[at[dy + 1] + uz(k + dz) * uz(row) + uz(i + dx)];
          if (!is_map_peak(v, threshold)) continue;
          float o[3];
          fit_peak_offsets(v, o);
          // Row index i = 1 and column index k = 1 are grid point 0.
          const PeakRecord peak = {(static_cast<float>(i - 1) + o[0]) / static_cast<float>(nx),
                                   (static_cast<float>(j) + o[1]) / static_cast<float>(ny),
                                   (static_cast<float>(k - 1) + o[2]) / static_cast<float>(nz), static_cast<float>(c),
                                   mark};
          if (!merge_map_peak(table, start, peak)) continue;
          table.push_back(peak);
          const int in_pass = static_cast<int>(table.size()) - start;
          // A full table is thinned to its count2 strongest peaks, and the threshold rises to the
          // weakest of them, so the rest of the sweep skips lower points. With N = 20 this happens
          // at 102 peaks and leaves 63.
          if (in_pass >= capacity) {
            std::vector<PeakRecord> part(table.begin() + start, table.end());
            sort_peak_records(part, in_pass, 4);
            part.resize(uz(count2));
            table.resize(uz(start));
            table.insert(table.end(), part.begin(), part.end());
            threshold = static_cast<int>(part.back()[3] + 0.5f);
          }
        }
    }
    found = static_cast<int>(table.size()) - start;
    std::vector<PeakRecord> part(table.begin() + start, table.end());
    sort_peak_records(part, found, 4);
    table.resize(uz(start));
    table.insert(table.end(), part.begin(), part.end());
    // At -200 the next threshold would be -300, so the search ends with whatever it has.
    if (found >= count2 || threshold - 100 < -200) break;
    threshold -= 100;
  }
  if (found < count2) count2 = found;
  // 7. Site weights.
  const int total = static_cast<int>(table.size());
  // A peak whose weight 1/m is too large for the cell content gets a marker height, which the sort
  // takes to the end, where it is popped. With N = 0.5 the limit is 0.6: order 1 is removed, order
  // 2 stays.
  for (auto& r : table)
    if (1.0f / site_order(r) > 1.2f * N) r[3] = -999999.0f;
  sort_peak_records(table, total, 4);
  while (!table.empty() && table.back()[3] == -999999.0f) table.pop_back();
  float w_sum = 0.0f;
  int u = 0, v = 0;
  const float fill = std::max(N, static_cast<float>(rounded_n));
  // u becomes the last rank with a height above 0.001, v the last rank at which the summed weights
  // still fit the asymmetric unit. Orders 1, 2, 2, 1, 1 sum to 1, 1.5, 2, 3, 4, so N = 3 gives v =
  // 4.
  for (std::size_t q = 0; q < table.size(); ++q) {
    PeakRecord& r = table[q];
    const float m = site_order(r);
    // In the second pass the peaks of the first already carry their site weight and a negative
    // occupancy; the sign test keeps them from being weighted twice.
    if (pass != 1 || r[4] > 0.0f) r[4] *= 1.0f / m;
    w_sum += 1.0f / m;
    if (r[3] > 0.001f) u = static_cast<int>(q) + 1;
    if (w_sum <= fill) v = static_cast<int>(q) + 1;
  }
  const int n_table = std::min(static_cast<int>(table.size()), kMaxAtoms);
  for (int i = 1; i <= n_table; ++i) {
    for (std::size_t w = 0; w < 5; ++w) atomlist.coord[uz(i)][w] = table[uz(i - 1)][w];
    atomlist.code[uz(i)] = 0;
  }
  // Heights are stored for the whole table, not just the n peaks kept; the recycling step later
  // restores them from this scratch.
  auto save_heights = [&](int n) {
    emapscratch.height.assign(uz(kMaxAtoms + 1), 0.0f);
    for (int i = 1; i <= n_table; ++i) emapscratch.height[uz(i)] = atomlist.coord[uz(i)][3];
    mapgrid.peak_count = n;
  };
  // 8. The number kept.
  EdmRun& e = edmrun;
  if (e.display_map != 0) {
    count1 = std::max(count1, 5);
    count2 = std::min(u, count2);
    const int sa = nint(e.sched_atoms[1]);
    save_heights(std::min({u, count1, sa}));
    mapgrid.nwant2 = count2;
    return;
  }
  // Without a requested number, the limits follow v: v = 30 gives (330 + 13) / 9 = 38 and (90 + 1)
  // / 2 = 45.
  if (fouropts.peaks_to_search <= 0) {
    count1 = std::min(fouropts.peaks_kept - 20, (11 * v + 13) / 9);
    count2 = std::min(fouropts.peaks_kept - 20, (3 * v + 1) / 2);
  }
  count1 = u < 5 ? u : std::max(count1, 5);
  if (v == 0) v = count1;
  count2 = std::min(u, count2);
  int n = std::min(u, count1);
  const float r_now = std::max(0.0f, recycling.emap_r);
  if (fouropts.recycle_count == 0) {
    e.peaks_wanted = n;
  } else {
    if (e.recycle_step > 0) {
      // Interpolates between v and n by the square root of R, so fewer extra peaks are kept as the
      // model improves. With v = 30, n = 38 and R = 0.25 the count is 34.
      const int np = static_cast<int>(static_cast<float>(v) + std::sqrt(r_now) * static_cast<float>(n - v));
      n = std::min(n, np);
    } else {
      // Reads peaks_filling from the previous search, so this has to come before the field is
      // overwritten below.
      const int np = static_cast<int>(static_cast<float>(e.peaks_filling) +
                                      std::pow(r_now, 0.2f) * static_cast<float>(n - e.peaks_filling));
      if (np <= v) n = np;
    }
    e.peaks_wanted = n;
  }
  e.peaks_last = n;
  e.peaks_filling = v;
  int k = n;
  const int s = e.recycle_step;
  if (s == 0) {
    e.peaks_wanted = v;
    const int jj = std::max(cycle, 1);
    // The schedule holds atom counts, so dividing by the rounded N turns them into a fraction of
    // v: 10 scheduled atoms of 20 with v = 30 give 15.
    k = nint(static_cast<double>(v) * e.sched_atoms[uz(std::min(jj, kScheduleSlots))] / rounded_n);
  } else {
    n = std::min(n, nint(1.3 * v));
    // Fractions of v by recycling step. With v = 30, step 1 keeps 18 and step 5 keeps 39, and
    // later steps keep 36; the final stage grows from 18 to 30 over its six steps.
    static const double ladder[] = {0.6, 0.7, 0.9, 1.1, 1.3};
    static const double final_ladder[] = {0.6, 0.7, 0.8, 0.85, 0.9, 1.0};
    if (e.final_stage_flag == 1 && s >= 1 && s <= 6)
      k = nint(final_ladder[s - 1] * v);
    else if (s >= 1 && s <= 5)
      k = nint(ladder[s - 1] * v);
    else if (s >= 6)
      k = nint(1.2 * v);
    else
      k = n;
  }
  k = std::max(std::min(k, fouropts.peaks_kept), 5);
  save_heights(u < 5 ? u : std::min(u, k));
  // The strong-peak count the reference comparison reads: the peaks whose
  // site weights fill the asymmetric unit.
  mapgrid.nwant = v;
  mapgrid.nwant2 = count2;
  // Limits the next synthesis to 40 reflections per kept peak: 18 peaks allow at most 720. At step
  // 0 the caller's count is left alone.
  if (s > 0) nref = std::min(e.recycle_nref, 40 * mapgrid.peak_count);
}

void emap_peak_search(std::vector<float>& map, int cycle, int& status, int& nref) {
  SFTRA(map, cycle, status, nref, 0);
  if (status < 0) return;
  bool negative = false;
  for (int s = 0; s < species.n_species; ++s)
    if (species.scat_length[s] < 0.0f) negative = true;
  if (neutron_species() && negative) {
    negate_map(map);
    SFTRA(map, cycle, status, nref, 1);
    // The sign is turned back before the status test, so the caller gets its map unchanged even
    // when the second pass fails.
    negate_map(map);
    if (status < 0) return;
  }
  peak_heights_from_sign(mapgrid.peak_count);
}

void peak_heights_from_sign(int n) {
  for (int i = 1; i <= n; ++i) {
    float& occ = atomlist.coord[uz(i)][4];
    if (occ < 0.0f) {
      peakheights[uz(i)] = atomlist.coord[uz(i)][3];
      occ = -occ;
    } else {
      peakheights[uz(i)] = -atomlist.coord[uz(i)][3];
    }
  }
}

}  // namespace pulx
