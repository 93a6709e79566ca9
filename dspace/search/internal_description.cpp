#include "dspace/search/internal_description.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/stop_run.h"
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/zmatrix_chains.h"
#include "dspace/zmatrix_conversion.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "store/atom_model.h"

namespace pulx {

IcPos icpos;
IcRanges icranges;
IcStart icstart;
int icfresh = 0;

void reset_internal_description() {
  icpos = IcPos{};
  icranges = IcRanges{};
  icstart = IcStart{};
  icfresh = 0;
}

namespace {

const char* const kUnit[3] = {" Amstrongs", " Degrees", " Degrees"};

int count_of(int kind) { return std::clamp(varyic.count[static_cast<std::size_t>(kind)], 0, kMaxVaried); }
int groups_of(int kind, int d) {
  return std::clamp(varyic.groups[static_cast<std::size_t>(kind)][static_cast<std::size_t>(d - 1)], 0,
                    kMaxVariedGroups);
}
float& first_value(int kind, int d) { return varyic.first[static_cast<std::size_t>(kind)][static_cast<std::size_t>(d - 1)]; }
float& tolerance(int kind, int d) { return varyic.second[static_cast<std::size_t>(kind)][static_cast<std::size_t>(d - 1)]; }
int natoms_of(int kind) { return kind + 2; }

std::string atoms3(int kind, int d, int g) {
  std::string s;
  for (int a = 1; a <= natoms_of(kind); ++a) s += ff::i(varyic.atom(kind, a, d, g), 3);
  return s;
}

void blank() { listing_line(" "); }

void warn(const std::string& line) {
  blank();
  listing_line(line);
  blank();
}

const char* warning_head(int kind) {
  static const char* const kHead[3] = {"Warning: internal distance ", "Warning: internal angle ",
                                       "Warning: internal torsion "};
  return kHead[kind];
}

// The number of chain slots the description reads.
int slots() { return std::clamp(zchains.chain_count, 0, kZmatSlots); }
int rows(int c) { return std::clamp(zchains.nz(c), 0, kZmatSlotRows); }

float folded(float v) {
  int changed = 0;
  wrap_degrees(v, changed);
  return v;
}

int species_group(int atom) {
  if (atom < 1 || atom > kMaxAtoms) return 0;
  return std::clamp(clusbond.group[static_cast<std::size_t>(atom)], 0, kMaxGroups);
}

// Does row p of slot c hold group g of directive d (kind) as its own value?
bool row_matches(int kind, int d, int g, int c, int p) {
  auto a = [c](int r) { return r >= 1 && r <= kZmatSlotRows ? zchains.atom(c, r) : 0; };
  const int r1 = zchains.partner(c, 1, p), r2 = zchains.partner(c, 2, p), r3 = zchains.partner(c, 3, p);
  const int i = varyic.atom(kind, 1, d, g), j = varyic.atom(kind, 2, d, g);
  const bool oriented = first_value(kind, d) == 1.0f;
  if (kind == kVariedDistance) {
    if (oriented) return a(p) == j && a(r1) == i;
    return (a(p) == i && a(r1) == j) || (a(p) == j && a(r1) == i);
  }
  const int k = varyic.atom(kind, 3, d, g);
  if (kind == kVariedAngle) {
    if (oriented) return a(r1) == j && a(p) == k && a(r2) == i;
    return a(r1) == j && ((a(p) == i && a(r2) == k) || (a(p) == k && a(r2) == i));
  }
  const int l = varyic.atom(kind, 4, d, g);
  if (oriented) return a(r1) == k && a(r2) == j && a(p) == l && a(r3) == i;
  return ((a(r1) == j && a(r2) == k) || (a(r1) == k && a(r2) == j)) &&
         ((a(p) == i && a(r3) == l) || (a(p) == l && a(r3) == i));
}

}  // namespace

void wrap_degrees(float& angle, int& changed) {
  changed = 0;
  if (angle < 0.0f) {
    angle += 360.0f;
    changed = 1;
  } else if (angle >= 360.0f) {
    angle -= 360.0f;
    changed = 1;
  }
}

void internal_coordinate_limits(int kind, int d, int g, float& low, float& high) {
  if (kind == kVariedDistance) {
    const int gi = species_group(varyic.atom(kind, 1, d, g)), gj = species_group(varyic.atom(kind, 2, d, g));
    low = clusbond.lower[static_cast<std::size_t>(gi)][static_cast<std::size_t>(gj)];
    high = clusbond.upper[static_cast<std::size_t>(gi)][static_cast<std::size_t>(gj)];
  } else if (kind == kVariedAngle) {
    const int cls = std::clamp(clusbond.kind[static_cast<std::size_t>(species_group(varyic.atom(kind, 2, d, g)))], 0, 3);
    low = clusbond.angle_min[static_cast<std::size_t>(cls)];
    high = clusbond.angle_max[static_cast<std::size_t>(cls)];
  }
}

void list_varied_coordinates() {
  blank();
  blank();
  listing_line(" ----- internal parameters to be varied: ----- ");
  blank();
  static const char* const kTitle[3] = {"distance ", "a,12angle ", "torsion "};
  for (int kind = kVariedDistance; kind <= kVariedTorsion; ++kind) {
    for (int d = 1; d <= count_of(kind); ++d) {
      if (tolerance(kind, d) == 0.0f) tolerance(kind, d) = kind == kVariedDistance ? 2.0f : 180.0f;
      const char* flag = first_value(kind, d) != 0.0f ? " constrained" : "    free    ";
      for (int g = 1; g <= groups_of(kind, d); ++g)
        listing_line(kTitle[kind] + ff::i(d, 4) + ff::i(g, 4) + "  (" + atoms3(kind, d, g) + "  )" + " tolerance " +
                     " +- " + ff::f(tolerance(kind, d), 8, 3) + kUnit[kind] + flag);
    }
  }
  blank();
  listing_line(" --------------------------------------------- ");
  blank();
  blank();
  metric_tensor_2();
}

void build_internal_description() {
  icpos = IcPos{};
  icfresh = 1;
  const int n = natom();

  // Start atom from the linked pairs.
  int start = zmatrix.start_atom;
  const int pairs = linkset.pair_count;
  if (pairs <= 0)
    start = linkset.pivot > 0 ? linkset.pivot : 1;
  else if (pairs <= 2 || pairs == 4)
    start = linkset.pairs[0][0];
  else if (pairs == 3)
    start = linkset.pairs[1][0];

  // Pivots: middle atoms of the varied angles, central atoms of the torsions.
  std::vector<int> pivots;
  for (int d = 1; d <= count_of(kVariedAngle); ++d)
    for (int g = 1; g <= groups_of(kVariedAngle, d); ++g) pivots.push_back(varyic.atom(kVariedAngle, 2, d, g));
  for (int d = 1; d <= count_of(kVariedTorsion); ++d)
    for (int g = 1; g <= groups_of(kVariedTorsion, d); ++g) {
      pivots.push_back(varyic.atom(kVariedTorsion, 2, d, g));
      pivots.push_back(varyic.atom(kVariedTorsion, 3, d, g));
    }
  auto pivot = [&pivots](int a) { return std::find(pivots.begin(), pivots.end(), a) != pivots.end(); };

  // Validity of every group.
  notvaried = NotVaried{};
  for (int kind = kVariedDistance; kind <= kVariedTorsion; ++kind)
    for (int d = 1; d <= count_of(kind); ++d)
      for (int g = 1; g <= groups_of(kind, d); ++g) {
        bool wrong = false;
        for (int a = 1; a <= natoms_of(kind); ++a) {
          const int x = varyic.atom(kind, a, d, g);
          if (x < 1 || x > n) wrong = true;
        }
        if (wrong) {
          notvaried.flag(kind, d, g) = 1;
          warn(warning_head(kind) + atoms3(kind, d, g) + " wrong defined");
          continue;
        }
        const int i = varyic.atom(kind, 1, d, g), j = varyic.atom(kind, 2, d, g);
        if (kind == kVariedAngle && j == start) {
          const int k = varyic.atom(kind, 3, d, g);
          if (!pivot(i))
            start = i;
          else if (!pivot(k))
            start = k;
          else {
            notvaried.flag(kind, d, g) = 1;
            warn(warning_head(kind) + atoms3(kind, d, g) + " not varied");
          }
        } else if (kind == kVariedTorsion) {
          const int k = varyic.atom(kind, 3, d, g), l = varyic.atom(kind, 4, d, g);
          if (j == start) {
            if (!pivot(i)) {
              start = i;
            } else {
              notvaried.flag(kind, d, g) = 1;
              warn(warning_head(kind) + atoms3(kind, d, g) + " not varied");
            }
          }
          if (k == start && notvaried.flag(kind, d, g) == 0) {
            if (!pivot(l)) {
              start = l;
            } else {
              notvaried.flag(kind, d, g) = 1;
              warn(warning_head(kind) + atoms3(kind, d, g) + " not varied");
            }
          }
        }
      }
  zmatrix.start_atom = start;

  // The chains; the atoms keep their exact coordinates.
  std::vector<std::array<float, 3>> copy(static_cast<std::size_t>(std::max(n, 0) + 1));
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) copy[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = atomlist.coord[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
  int status = 0;
  build_zmatrix_chains(status);
  if (status < 0) {
    listing_line("ATTENZIONE intcoorddz");
    if (status == -2) {
      listing_line("modello non chimicamente corretto");
      stop_run("modello non chimicamente corretto");
    }
  }
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) {
      float& now = atomlist.coord[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
      const float was = copy[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
      if (std::fabs(now - was) > 0.01f) {
        listing_line("Help" + ff::i(i, 4) + ff::f(was, 10, 5) + ff::f(now, 10, 5));
        stop_run("123");
      }
      now = was;
    }

  // Values at the build.
  icstart = IcStart{};
  for (int c = 1; c <= slots(); ++c)
    for (int p = 1; p <= rows(c); ++p) {
      icstart.at(c, 1, p) = zchains.value(c, 1, p);
      icstart.at(c, 2, p) = p >= 3 ? folded(zchains.value(c, 2, p)) : zchains.value(c, 2, p);
      icstart.at(c, 3, p) = p >= 4 ? folded(zchains.value(c, 3, p)) : zchains.value(c, 3, p);
    }

  // Rows of the varied groups.
  for (int kind = kVariedDistance; kind <= kVariedTorsion; ++kind)
    for (int d = 1; d <= count_of(kind); ++d)
      for (int g = 1; g <= groups_of(kind, d); ++g) {
        if (notvaried.flag(kind, d, g) != 0) continue;
        bool found = false;
        for (int c = 1; c <= slots(); ++c)
          for (int p = kind + 2; p <= rows(c); ++p)
            if (row_matches(kind, d, g, c, p)) {
              icpos.at(d, c, kind, g) = p;
              found = true;
            }
        if (!found) {
          notvaried.flag(kind, d, g) = 1;
          warn(warning_head(kind) + atoms3(kind, d, g) + "  not varied with this link");
        }
      }

  // Ranges (listed on the first build of the program run only).
  const bool list = icranges.listed == 0;
  if (list) {
    blank();
    blank();
    listing_line(" ----- ranges of parameters to be varied: ----- ");
    blank();
  }
  static const char* const kRangeTitle[3] = {"distance ", "angle ", "torsion "};
  for (int kind = kVariedDistance; kind <= kVariedTorsion; ++kind)
    for (int d = 1; d <= count_of(kind); ++d)
      for (int g = 1; g <= groups_of(kind, d); ++g) {
        int c = 0, p = 0;
        for (int s = 1; s <= kZmatSlots && p == 0; ++s)
          if (icpos.at(d, s, kind, g) != 0) {
            c = s;
            p = icpos.at(d, s, kind, g);
          }
        if (p == 0) continue;
        const float v = icstart.at(c, kind + 1, p);
        const float tol = tolerance(kind, d);
        float low = v - tol, high = v + tol;
        if (kind != kVariedTorsion) {
          float lo = 0.0f, hi = 0.0f;
          internal_coordinate_limits(kind, d, g, lo, hi);
          low = std::max(v - tol, lo);
          high = std::min(v + tol, hi);
        }
        int wrapped = 0;
        if (kind != kVariedDistance) {
          int c1 = 0, c2 = 0;
          wrap_degrees(low, c1);
          wrap_degrees(high, c2);
          wrapped = c1 == 1 || c2 == 1 ? 1 : 0;
        }
        icranges.low(kind, d, g) = low;
        icranges.high(kind, d, g) = high;
        icranges.wrapped(kind, d, g) = wrapped;
        if (!list) continue;
        std::string line = kRangeTitle[kind] + ff::i(d, 4) + "  (" + atoms3(kind, d, g) + "  )";
        if (wrapped)
          line += "  [ 0," + ff::f(high, 8, 3) + " ]" + " [" + ff::f(low, 8, 3) + ", " + "360 ]" + kUnit[kind];
        else
          line += "  [" + ff::f(low, 8, 3) + ", " + ff::f(high, 8, 3) + "  ]" + kUnit[kind];
        listing_line(line);
      }
  if (list) {
    blank();
    listing_line(" --------------------------------------------- ");
    blank();
    blank();
    icranges.listed = 1;
  }
}

void list_best_internal_coordinates() {
  const int m = natom();
  const int nrows = rows(1);
  if (nrows >= 2) {
    zmatrix.chain_length = nrows;
    for (int k = 1; k <= nrows - 2; ++k) zmatrix.iz(k) = zchains.atom(1, k);
    zmatrix.iz(nrows - 1) = m + 1;
    zmatrix.iz(nrows) = m + 2;
    secchains.count = std::max(slots() - 1, 0);
    int status = 0;
    zmatrix_to_crystal(1, 1, status, kZmatBuildOnly);
  }
  blank();
  listing_line("**** migliori coordinate interne *****");
  static const char* const kNot[3] = {"            distanza ", "            angolo ", "          torsione "};
  static const char* const kNotEnd[3] = {" non variata", " non variato", " non variata"};
  static const char* const kBest[3] = {"migliore distanza: ", "migliore angolo: ", "migliore torsione: "};
  for (int kind = kVariedDistance; kind <= kVariedTorsion; ++kind)
    for (int d = 1; d <= count_of(kind); ++d)
      for (int g = 1; g <= groups_of(kind, d); ++g) {
        if (notvaried.flag(kind, d, g) == 1) listing_line(kNot[kind] + ff::i(d, 4) + ff::i(g, 4) + kNotEnd[kind]);
        for (int c = 1; c <= kZmatSlots; ++c) {
          const int p = icpos.at(d, c, kind, g);
          if (p == 0) continue;
          float best = zchains.value(c, kind + 1, p);
          if (kind != kVariedDistance) best = folded(best);
          const float start = icstart.at(c, kind + 1, p);
          if (best != 0.0f)
            listing_line(kBest[kind] + ff::i(d, 4) + ff::i(g, 4) + ff::f(best, 10, 4) + "  valore iniziale: " +
                         ff::f(start, 10, 4));
          break;
        }
      }
  listing_line("**************************************");
  blank();
}

}  // namespace pulx
