/*
 * Finds, for every requested cation, the symmetry images of listed atoms that lie within a
 * distance window, and stores them as rows of a link table. The build first tests whether each
 * atom links to an image of itself, uses that to order the centres, fills one row per centre that
 * has a link, and finally ranks the rows by length. Each candidate image goes through
 * image_link_distance, which moves it next to the centre and reports duplicates through the shared
 * linkwork state. The polydir requests and switches decide which atoms are centres, and bridge
 * requests shrink the atom list for the duration of the build.
 */
#include "polyhedra/cation_connectivity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "dspace/crystal_geometry.h"
#include "dspace/symmetry_images.h"
#include "model/structure_model.h"
#include "polyhedra/polyhedra_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

// The build and image_link_distance talk to each other through this one object, so two builds
// cannot run interleaved.
LinkWork linkwork;

namespace {

// The lower bound also rejects the unmoved atom, whose distance to itself is 0.
constexpr float kShortestLink = 2.5f;  // A
constexpr float kRadiusFactor = 1.65f;
constexpr float kSameImage = 0.00001f;

// The hundreds of a code are the 1-based species number, whatever the sign: 312 and -312 both give
// species 3, stored at index 2. A code under 100 or beyond the known species gives radius 0, which
// adds nothing to the link limit.
float radius_of_code(int code) {
  const int s = std::abs(code) / 100;
  return (s >= 1 && s <= std::min(species.n_species, kMaxSpecies)) ? species.species_radius[s - 1] : 0.0f;
}

std::array<float, 3> position(int i) {
  const auto& c = atomlist.coord[static_cast<std::size_t>(i)];
  return {c[0], c[1], c[2]};
}

// Position q (1-based) of atom c in a request list, 0 when it is not there.
int request_of(int c, const std::array<PolyRequest, kPolyRequests + 1>& list, int n) {
  // Slot 0 of the list is unused, which leaves 0 free to mean "not found"; n must not exceed
  // kPolyRequests.
  for (int q = 1; q <= n; ++q)
    if (list[static_cast<std::size_t>(q)].cation == c) return q;
  return 0;
}

// The image loops: every centring (outer) and every operator of the group,
// the inverted half included (inner).
int effective_operators() { return symblock.n_sym * (symblock.centric == 1 ? 2 : 1); }
// A centring count of 0 still gives one pass, otherwise the image loops would find nothing.
int centrings() { return std::max(specmet.n_centring, 1); }

// " Cation   n: ..." once for a row that has more partners than it holds.
void report_full_row(int c) {
  listing_line(" Cation" + ff::i(c, 4) + ": more than 19 links, the further ones are not used");
}

// A full line is written out when the next field arrives, so a count that fits exactly leaves no
// empty line behind. With 16 per line, 19 fields print as 16 and 3; no fields print the label
// alone.
void print_values(const std::string& label, const std::string& first_values, const std::vector<std::string>& fields,
                  int per_line) {
  // The first line carries the label; further values continue on lines of
  // the same fields.
  std::string line = label + first_values;
  int on_line = 0;
  for (const std::string& f : fields) {
    if (on_line == per_line) {
      listing_line(line);
      line.clear();
      on_line = 0;
    }
    line += f;
    ++on_line;
  }
  listing_line(line);
}

void print_table() {
  listing_line("");
  listing_line("           CATION CONNECTIVITY TABLE");
  listing_line("");
  for (int o = 1; o <= polydir.npairs; ++o) {
    // Rows are printed in the ranked order, so LINKORD must be filled before this runs.
    const int r = LINKORD(o);
    const int n = NLINK(r);
    std::vector<std::string> atoms, ops, dists;
    for (int e = 1; e <= n; ++e) atoms.push_back(ff::i(LINKAT(e, r), 5));
    // Entry 1 is the centre itself, so operators and distances start at entry 2. That is why the
    // atom line holds 17 fields and these hold 16: the partners then break at the same entry.
    for (int e = 2; e <= n; ++e) ops.push_back(ff::i(LINKOP(e, r), 5));
    for (int e = 2; e <= n; ++e) dists.push_back(ff::f(LINKD(e, r), 4, 2) + " ");
    print_values("  cation number", ff::x(5), atoms, 17);
    print_values("  symmetry  ", ff::x(13), ops, 16);
    print_values("  distance  ", ff::x(15), dists, 16);
  }
}

}  // namespace

void image_link_distance(int k, int t, const float g[9], const float a[3], float b[3], float& d) {
  apply_operator_and_centring(b, k, t);
  // Trial order of the cell shifts; the first that brings the difference within half a cell wins.
  // With a = 0.1 and b = 0.9 the differences are 0.8, 1.8 and then -0.2, so b becomes -0.1.
  static constexpr float kShift[5] = {0.0f, 1.0f, -1.0f, 2.0f, -2.0f};
  const bool shift = polydir.nbridge == 0;
  float delta[3];
  for (int i = 0; i < 3; ++i) {
    float x = b[i] - a[i];
    if (shift)
      for (float s : kShift) {
        x = b[i] + s - a[i];
        if (std::fabs(x) <= 0.5f) break;
      }
    delta[i] = x;
    // The caller's b is overwritten with the moved image, so callers pass a copy of the stored
    // position.
    b[i] = a[i] + x;
  }
  LinkWork& w = linkwork;
  // The accept flag is cleared here but not set again, so the caller sets it before each call. An
  // atom on a symmetry element is mapped onto the same place by several operators, and this test
  // keeps one of those images.
  if (w.duplicate_test) {
    const int n = w.image_count;
    if (n >= 1) {
      // The storage only grows and is reused for the next partner; old entries do no harm because
      // the comparison stops below the current n.
      if (static_cast<int>(w.images.size()) < n + 1) w.images.resize(static_cast<std::size_t>(n) + 1);
      w.images[static_cast<std::size_t>(n)] = {b[0], b[1], b[2]};
      for (int m = 1; m < n; ++m) {
        const auto& q = w.images[static_cast<std::size_t>(m)];
        if (std::fabs(q[0] - b[0]) <= kSameImage && std::fabs(q[1] - b[1]) <= kSameImage &&
            std::fabs(q[2] - b[2]) <= kSameImage) {
          w.accept = false;
          break;
        }
      }
    }
    // Every tested image is counted, including duplicates and those that later fail the distance
    // window.
    w.image_count = n + 1;
  }
  // Rounding can leave a tiny negative square, which would turn the root into NaN.
  float q = 0.0f;
  metric_dot(g, delta, delta, q);
  d = std::sqrt(std::max(q, 0.0f));
}

// In bridge mode the global atom list and its count are replaced until the restoring block near
// the end, so an early return in between would leave the program with the shortened list.
void build_cation_connectivity(int& status) {
  PolyDir& p = polydir;
  LinkWork& w = linkwork;
  const bool bridge_mode = p.nbridge > 0;
  for (auto& f : cationlinks.first) f = FirstLink{};
  const float* g = metric.g.data();

  // Bridge mode: the requested cations alone, at the front of the list,
  // their codes carried with them.
  const int n_saved = std::clamp<int>(natom(), 0, kMaxAtoms);
  std::vector<std::array<float, 5>> saved_coord;
  std::vector<std::int32_t> saved_code;
  int n = n_saved;
  w.old_number.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) w.old_number[static_cast<std::size_t>(i)] = i;
  if (bridge_mode) {
    saved_coord.assign(atomlist.coord.begin(), atomlist.coord.begin() + n_saved + 1);
    saved_code.assign(atomlist.code.begin(), atomlist.code.begin() + n_saved + 1);
    int m = 0;
    // Reads come from the saved copy while the front of the list is overwritten. With cations 2
    // and 5 requested they become atoms 1 and 2, and old_number holds 2 and 5 for them.
    for (int i = 1; i <= n_saved; ++i) {
      if (request_of(i, p.tetra, p.ntetra) == 0 && request_of(i, p.octa, p.nocta) == 0) continue;
      ++m;
      atomlist.coord[static_cast<std::size_t>(m)] = saved_coord[static_cast<std::size_t>(i)];
      atomlist.code[static_cast<std::size_t>(m)] = saved_code[static_cast<std::size_t>(i)];
      w.old_number[static_cast<std::size_t>(m)] = i;
    }
    n = m;
    natom() = n;
  }
  // Requests carry the original atom numbers, so each lookup goes through this map; outside bridge
  // mode it is the identity.
  auto old = [&w](int i) { return w.old_number[static_cast<std::size_t>(i)]; };
  auto code = [](int i) { return atomlist.code[static_cast<std::size_t>(i)]; };

  const int nops = effective_operators(), ncen = centrings();
  // Self-link flags: 0 for an atom linked to an image of itself.
  w.duplicate_test = false;
  w.self_link.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    if (code(i) == 0) continue;
    w.self_link[static_cast<std::size_t>(i)] = 1;
    const float limit = 2.0f * radius_of_code(code(i)) * kRadiusFactor;
    const auto a = position(i);
    // The break below leaves only the operator loop, so the flag is tested here to stop the
    // centring loop too.
    for (int t = 1; t <= ncen && w.self_link[static_cast<std::size_t>(i)] == 1; ++t)
      for (int k = 1; k <= nops; ++k) {
        auto b = a;
        float d = 0.0f;
        image_link_distance(k, t, g, a.data(), b.data(), d);
        if (d >= kShortestLink && d <= limit) {
          w.self_link[static_cast<std::size_t>(i)] = 0;
          break;
        }
      }
  }

  auto is_centre = [&](int i) {
    return (p.tetra_switch == 1 && request_of(old(i), p.tetra, p.ntetra) > 0) ||
           (p.octa_switch == 1 && request_of(old(i), p.octa, p.nocta) > 0);
  };
  std::vector<int> centres;
  for (int flag : {1, 0})
    for (int i = 1; i <= n; ++i)
      if (code(i) != 0 && w.self_link[static_cast<std::size_t>(i)] == flag && is_centre(i)) centres.push_back(i);

  for (int c : centres) {
    int r = 0;  // the row, opened at the first link
    int e = 1;
    bool full_reported = false;
    const auto a = position(c);
    // The centre goes first so that a link to its own image, if there is one, becomes entry 2,
    // which the ranking at the end relies on.
    std::vector<int> partners{c};
    for (int j = 1; j <= n; ++j)
      if (j != c) partners.push_back(j);
    for (int j : partners) {
      if (code(j) == 0) continue;
      const float threshold = (radius_of_code(code(c)) + radius_of_code(code(j))) * kRadiusFactor;
      w.duplicate_test = true;
      // Restarts the image list for each partner, as duplicates are only sought among images of
      // the same atom.
      w.image_count = 1;
      w.partner = j;
      const auto stored = position(j);
      for (int t = 1; t <= ncen; ++t)
        for (int k = 1; k <= nops; ++k) {
          w.accept = true;
          auto b = stored;
          float d = 0.0f;
          image_link_distance(k, t, g, a.data(), b.data(), d);
          if (!(d >= kShortestLink && d <= threshold && w.accept)) continue;
          if (r == 0) {
            // The rows are sized for every requested cation.
            if (p.npairs >= cationlinks.rows) continue;
            // A row is opened at the first accepted link, so a cation without links takes none and
            // every row has at least two entries.
            r = ++p.npairs;
            LINKAT(1, r) = c;
            for (int i = 1; i <= 3; ++i) LINKXYZ(i, 1, r) = a[static_cast<std::size_t>(i - 1)];
          }
          // The count e includes the centre as entry 1. The loops run on after the row is full,
          // but record nothing more.
          if (e >= kLinkEntries) {
            if (!full_reported) report_full_row(old(c));
            full_reported = true;
            continue;
          }
          ++e;
          LINKAT(e, r) = j;
          NLINK(r) = e;
          for (int i = 1; i <= 3; ++i) LINKXYZ(i, e, r) = b[static_cast<std::size_t>(i - 1)];
          LINKOP(e, r) = k;
          LINKCE(e, r) = t;
          // Only the first link is noted, and only when its image differs from the listed
          // position; otherwise the row keeps the default FirstLink.
          if (e == 2 && (b[0] != stored[0] || b[1] != stored[1] || b[2] != stored[2]))
            cationlinks.first[static_cast<std::size_t>(r)] = {k, t, c, j};
          const int qt = request_of(old(c), p.tetra, p.ntetra), qo = request_of(old(c), p.octa, p.nocta);
          const int jt = request_of(old(j), p.tetra, p.ntetra), jo = request_of(old(j), p.octa, p.nocta);
          if (p.tetra_switch == 1 && qt > 0) {
            // Entry 1 holds the centre's requested distance and entry e the partner's share. A
            // partner with its own request uses that distance, its tetrahedral one first here; any
            // other gets the rest of d plus ten percent: d = 3.2 and 1.6 give 1.76.
            LINKD(1, r) = p.tetra[static_cast<std::size_t>(qt)].distance;
            LINKOP(1, r) = 100;
            LINKD(e, r) = jt > 0 ? p.tetra[static_cast<std::size_t>(jt)].distance
                          : jo > 0 ? p.octa[static_cast<std::size_t>(jo)].distance
                                   : (d - LINKD(1, r)) * 1.1f;
          } else if (p.octa_switch == 1 && qo > 0) {
            LINKD(1, r) = p.octa[static_cast<std::size_t>(qo)].distance;
            LINKOP(1, r) = 200;
            LINKD(e, r) = jo > 0 ? p.octa[static_cast<std::size_t>(jo)].distance
                          : jt > 0 ? p.tetra[static_cast<std::size_t>(jt)].distance
                                   : (d - LINKD(1, r)) * 1.1f;
          } else {
            LINKD(1, r) = LINKD(e, r) = d * 0.5f;
          }
        }
      w.duplicate_test = false;
    }
  }

  // The processing order: the longest rows first (a row headed by an image
  // of its centre counts one more), the lower row number on a tie.
  const int rows = p.npairs;
  std::vector<long> key(static_cast<std::size_t>(rows) + 1, 0);
  for (int r = 1; r <= rows; ++r)
    key[static_cast<std::size_t>(r)] = NLINK(r) + (LINKAT(2, r) == LINKAT(1, r) ? 1 : 0);
  for (int o = 1; o <= rows; ++o) {
    int best = 0;
    for (int r = 1; r <= rows; ++r)
      if (best == 0 || key[static_cast<std::size_t>(r)] > key[static_cast<std::size_t>(best)]) best = r;
    LINKORD(o) = best;
    // A taken row drops below any real length, so each pass picks another one.
    key[static_cast<std::size_t>(best)] = -9999999;
  }

  if (bridge_mode) {
    std::copy(saved_coord.begin(), saved_coord.end(), atomlist.coord.begin());
    std::copy(saved_code.begin(), saved_code.end(), atomlist.code.begin());
    natom() = n_saved;
    // The rows still hold the compacted numbers, which mean nothing once the full list is back, so
    // they are translated before returning.
    for (int r = 1; r <= rows; ++r)
      for (int e = 1; e <= NLINK(r); ++e) LINKAT(e, r) = old(LINKAT(e, r));
    for (auto& f : cationlinks.first)
      if (f.centre > 0) f.centre = old(f.centre), f.partner = old(f.partner);
    return;
  }
  if (rows == 0) {
    listing_line("");
    listing_line("");
    listing_line("                  **** No Links ****");
    status = -1;
    return;
  }
  print_table();
}

}  // namespace pulx
