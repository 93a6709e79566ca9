#include "dspace/search/zmatrix_fom.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"

namespace pulx {

ZmFom zmfom;

namespace {

constexpr int kTolerances = 20;

// What an atom contributes to the structure factors.
struct AtomKey {
  int atom = 0;
  std::int32_t code = 0;
  std::array<float, 5> record{};
  std::int32_t disp = 0;
  bool operator==(const AtomKey& o) const {
    return atom == o.atom && code == o.code && disp == o.disp &&
           std::memcmp(record.data(), o.record.data(), sizeof(float) * 5) == 0;
  }
};

// The kept sums: A and B of the first `cached.size()` atoms of the coded
// list, and the atoms of the last evaluation.
struct Cache {
  std::vector<AtomKey> cached, last;
  std::vector<float> a, b;
  int nref = -1;
  int npoints = -1;
};
Cache cache;

// The overlap groups of every tolerance, which depend on the reflections
// alone: per tolerance the reflections that start a group and their
// members, Gobs and sum Gobs; Fobs.  Kept while the reflections are those
// they were made from.
struct Groups {
  std::vector<float> key;  // two-theta, FWHM, intensity, multiplicity of every reflection
  std::vector<float> fobs;
  std::array<std::vector<int>, kTolerances + 1> start;    // group starts, in order
  std::array<std::vector<int>, kTolerances + 1> members;  // members of each start, consecutive
  std::array<std::vector<float>, kTolerances + 1> gobs;   // Gobs of each start
  std::array<double, kTolerances + 1> sobs{};
  std::vector<std::int32_t> marks;                      // column 4 after the last tolerance
};
Groups groups;

std::vector<float> reflection_key(int nref) {
  std::vector<float> key;
  key.reserve(static_cast<std::size_t>(4 * nref));
  for (int r = 1; r <= nref; ++r) {
    key.push_back(xrefl.rv(r, kRflTth));
    key.push_back(xrefl.rv(r, kRflFwhm));
    key.push_back(xrefl.rv(r, kRflIntensity));
    key.push_back(static_cast<float>(xrefl.i(r, kRflMult)));
  }
  return key;
}

// The groups of the current reflections (made again when they changed).
const Groups& overlap_groups() {
  const int nref = std::min(reflcnt.nref, kUser);
  std::vector<float> key = reflection_key(nref);
  Groups& g = groups;
  if (key == g.key) {
    for (int r = 1; r <= nref; ++r) xrefl.i(r, kRflOverlap) = g.marks[static_cast<std::size_t>(r)];
    return g;
  }
  g.key = std::move(key);
  g.fobs.assign(static_cast<std::size_t>(nref + 1), 0.0f);
  // An extracted intensity below 0 counts as 0.
  for (int r = 1; r <= nref; ++r) g.fobs[static_cast<std::size_t>(r)] = std::sqrt(std::max(0.0f, xrefl.rv(r, kRflIntensity)));
  std::vector<float> none(static_cast<std::size_t>(nref + 1), 0.0f), gobs, gcalc;
  for (int k = 1; k <= kTolerances; ++k) {
    const std::size_t uk = static_cast<std::size_t>(k);
    zmfom.tolerance = 0.05f * static_cast<float>(k);
    group_overlapping_reflections(g.fobs, none, gobs, gcalc);
    g.start[uk].clear();
    g.members[uk].clear();
    g.gobs[uk].clear();
    double sobs = 0.0;
    for (int r = 1; r <= nref; ++r) {
      sobs += gobs[static_cast<std::size_t>(r)];
      const int size = xrefl.i(r, kRflOverlap);
      if (size < 1 || r == nref) continue;  // joined, or the last reflection alone
      g.start[uk].push_back(r);
      g.members[uk].push_back(size);
      g.gobs[uk].push_back(gobs[static_cast<std::size_t>(r)]);
    }
    g.sobs[uk] = sobs;
  }
  g.marks.assign(static_cast<std::size_t>(nref + 1), 0);
  for (int r = 1; r <= nref; ++r) g.marks[static_cast<std::size_t>(r)] = xrefl.i(r, kRflOverlap);
  return g;
}

std::size_t common_prefix(const std::vector<AtomKey>& x, const std::vector<AtomKey>& y) {
  std::size_t n = 0;
  while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
  return n;
}

// A and B of the coded atoms into reflprof.
void structure_factors() {
  const int nref = std::min(reflcnt.nref, kUser);
  std::vector<AtomKey> keys;
  std::vector<int> atoms;
  const int n = std::min(static_cast<int>(natom()), kMaxAtoms);
  for (int j = 1; j <= n; ++j) {
    const std::size_t u = static_cast<std::size_t>(j);
    if (atomlist.code[u] == 0) continue;
    keys.push_back({j, atomlist.code[u], atomlist.coord[u], atomlist.disp[u]});
    atoms.push_back(j);
  }
  Cache& c = cache;
  if (c.nref != nref || c.npoints != npoints || common_prefix(keys, c.cached) < c.cached.size()) {
    c.cached.clear();
    c.a.assign(static_cast<std::size_t>(nref + 1), 0.0f);
    c.b.assign(static_cast<std::size_t>(nref + 1), 0.0f);
    c.nref = nref;
    c.npoints = npoints;
  }
  // The atoms unchanged since the last evaluation join the kept sums.
  const std::size_t keep = std::max(c.cached.size(), common_prefix(keys, c.last));
  if (keep > c.cached.size()) {
    const std::vector<int> more(atoms.begin() + static_cast<std::ptrdiff_t>(c.cached.size()),
                                atoms.begin() + static_cast<std::ptrdiff_t>(keep));
    accumulate_structure_factors(more, kAllReflections, AtomWeights::form_factors, false, c.a.data(), c.b.data());
    c.cached.assign(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  std::copy(c.a.begin(), c.a.end(), reflprof.a.begin());
  std::copy(c.b.begin(), c.b.end(), reflprof.b.begin());
  const std::vector<int> rest(atoms.begin() + static_cast<std::ptrdiff_t>(keep), atoms.end());
  accumulate_structure_factors(rest, kAllReflections, AtomWeights::form_factors, false, reflprof.a.data(),
                               reflprof.b.data());
  c.last = std::move(keys);
}

std::string trial_tail() {
  return zmfom.counter == 1 ? std::string(" trial :") + " starting" : " trial #" + ff::i(zmfom.counter, 7);
}

}  // namespace

void reset_zmatrix_fom() {
  zmfom = ZmFom{};
  cache = Cache{};
  groups = Groups{};
}

void group_overlapping_reflections(const std::vector<float>& fobs, const std::vector<float>& fcalc,
                                   std::vector<float>& gobs, std::vector<float>& gcalc) {
  const int nref = std::min(reflcnt.nref, kUser);
  const float c = zmfom.tolerance;
  gobs.assign(static_cast<std::size_t>(nref + 1), 0.0f);
  gcalc.assign(static_cast<std::size_t>(nref + 1), 0.0f);
  auto m = [](int r) { return static_cast<float>(xrefl.i(r, kRflMult)); };
  auto sq = [](float v) { return v * v; };
  std::vector<float> pos, width;
  for (int r = 1; r <= nref; ++r) {
    pos.push_back(xrefl.rv(r, kRflTth));
    width.push_back(xrefl.rv(r, kRflFwhm));
  }
  const std::vector<int> codes = overlap_group_codes(pos, width, c, GroupCode::FirstMember);
  for (int r = 1; r <= nref; ++r) {
    const int size = codes[static_cast<std::size_t>(r - 1)];
    xrefl.i(r, kRflOverlap) = size;
    // The sums start on the groups that begin before the last reflection
    // (a last reflection alone keeps sums of 0).
    if (size == 0 || r == nref) continue;
    const std::size_t ur = static_cast<std::size_t>(r);
    for (int s = r; s < r + size; ++s) {
      const std::size_t us = static_cast<std::size_t>(s);
      gobs[ur] += m(s) * sq(fobs[us]);
      gcalc[ur] += m(s) * sq(fcalc[us]);
    }
  }
}

float zmatrix_fom(bool list) {
  ZmFom& z = zmfom;
  const int nref = std::min(reflcnt.nref, kUser);
  // 1-4. Structure factors, calculated profile, errep.
  structure_factors();
  profile_from_structure_factors(kAllReflections);
  z.errep = profile_chi();
  ++z.counter;

  // 6-7. erreint.  The groups of each tolerance are those of
  // group_overlapping_reflections; only the calculated sums change.
  const Groups& grp = overlap_groups();
  static std::vector<float> fcalc2;
  fcalc2.assign(static_cast<std::size_t>(nref + 1), 0.0f);
  for (int r = 1; r <= nref; ++r) {
    const std::size_t u = static_cast<std::size_t>(r);
    const float fc = std::sqrt(reflprof.a[u] * reflprof.a[u] + reflprof.b[u] * reflprof.b[u]);
    fcalc2[u] = static_cast<float>(xrefl.i(r, kRflMult)) * (fc * fc);
  }
  double num = 0.0, den = 0.0;
  static std::vector<float> gcalc;
  for (int k = 1; k <= kTolerances; ++k) {
    const std::size_t uk = static_cast<std::size_t>(k);
    const std::vector<int>& start = grp.start[uk];
    const std::vector<int>& size = grp.members[uk];
    gcalc.assign(start.size(), 0.0f);
    double scalc = 0.0;
    for (std::size_t q = 0; q < start.size(); ++q) {
      const int r = start[q];
      float gc = fcalc2[static_cast<std::size_t>(r)];
      for (int s2 = r + 1; s2 < r + size[q]; ++s2) gc += fcalc2[static_cast<std::size_t>(s2)];
      gcalc[q] = gc;
      scalc += gc;
    }
    const double sobs = grp.sobs[uk];
    float rk = 1.0f;
    if (sobs > 0.0 && scalc > 0.0) {
      const double s = sobs / scalc;
      double d = 0.0;
      for (std::size_t q = 0; q < start.size(); ++q) d += std::fabs(grp.gobs[uk][q] - s * gcalc[q]);
      rk = static_cast<float>(d / sobs);
    }
    z.r[uk] = rk;
    const double w = 1.0 / (21 - k);
    num += rk * w;
    den += w;
  }
  z.erreint = static_cast<float>(num / den);
  if (list) list_zmatrix_fom();
  return z.erreint;
}

void list_zmatrix_fom() {
  ZmFom& z = zmfom;
  if (z.listed == z.counter || z.counter == 0) return;
  z.listed = z.counter;
  listing_blank();
  listing_line("  errep minimized function" + ff::f(z.errep, 25, 5) + trial_tail());
  listing_blank();
  listing_line("  erreint minimized function" + ff::f(z.erreint, 25, 5) + trial_tail());
  // List-directed: five values a record.
  for (int k = 1; k <= kTolerances; k += 5) {
    std::string line;
    for (int q = k; q < k + 5 && q <= kTolerances; ++q) {
      char b[32];
      std::snprintf(b, sizeof b, "%16.8G", static_cast<double>(z.r[static_cast<std::size_t>(q)]));
      line += b;
    }
    listing_line(line);
  }
}

}  // namespace pulx
