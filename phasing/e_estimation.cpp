/*
 * Estimates |E| for overlapped powder reflections from the triplets they form and turns the result
 * into new intensities, one per extraction record. A run calls setup_estimation_reflections,
 * estimate_e_moduli and estimate_intensities in that order: the first fills the shared `estdata`
 * from the store, the second adds up triplet products per reflection, the third calibrates them,
 * shares out the group sums and converts back. Reflections and records are two tables counted from
 * 1 and tied by cross indices, where 0 means unpaired. The search works through the shared
 * invrefl, invtab and invcount, and replaces the reflections held in invrefl.
 */
#include "phasing/e_estimation.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <tuple>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "normal/normal_store_io.h"
#include "pattern/reflection_generation.h"
#include "phasing/histogram_matching.h"
#include "phasing/invariants_blocks.h"
#include "phasing/pseudo_translation_triplets.h"
#include "phasing/triplet_search.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx {

EstimationData estdata;
void reset_estdata() { estdata = EstimationData{}; }

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }
int nint(double v) { return static_cast<int>(std::lround(v)); }

// Known phase restriction from the low 15 bits of the record's code word.
int restriction_of(std::int32_t code) {
  // The mask leaves the low five bits. A stored 0 becomes 1, the code of an unrestricted phase, so
  // that code - 1 can serve as a count of 15 degree steps.
  const int c = (code % 32768) & 31;
  return c == 0 ? 1 : c;
}

// A descending Shell sort of positions by a key (gaps n/2, n/4, ... 1;
// equal keys are not exchanged).
std::vector<int> descending_order(const std::vector<double>& key) {
  // Slot 0 of the key is a dummy, hence the - 1. The result is also counted from 1: keys .2, .9,
  // .5 give the order 2, 3, 1.
  const int n = static_cast<int>(key.size()) - 1;
  std::vector<int> order(ix(n) + 1);
  for (int i = 1; i <= n; ++i) order[ix(i)] = i;
  for (int gap = n / 2; gap >= 1; gap /= 2) {
    // Each gap is repeated until a pass makes no exchange, so the last round with gap 1 leaves the
    // list fully sorted. The strict comparison matters: exchanging equal keys would keep the loop
    // running for ever.
    bool exchanged = true;
    while (exchanged) {
      exchanged = false;
      for (int i = 1; i + gap <= n; ++i)
        if (key[ix(order[ix(i)])] < key[ix(order[ix(i + gap)])]) {
          std::swap(order[ix(i)], order[ix(i + gap)]);
          exchanged = true;
        }
    }
  }
  return order;
}

// Inverse of the normalisation: |F|^2 = E^2 t u k. Products of 1e-20 or less give 0, which also
// keeps the square root away from non-positive arguments.
double modulus(double e, double t, double u, double k) {
  const double f2 = e * e * t * u * k;
  return f2 > 1e-20 ? std::sqrt(f2) : 0.0;
}

// The members of every overlap group among the paired records: for each
// group of two or more (flag positive) the table positions of its members.
struct Groups {
  std::vector<std::vector<int>> members;  // positive groups only
  std::vector<int> group_of;              // per table position: index + 1 in members, 0 none
  std::vector<int> flag_of;               // per table position: the flag of its group's first record (1 single)
};

// Only records paired with a reflection enter the grouping, so an unpaired record neither joins a
// group nor links its neighbours. Flags are written back to d.flags under the original record
// numbers; records left out keep 1.
Groups collect_groups(EstimationData& d, double fwhm) {
  Groups g;
  const int n = static_cast<int>(d.r.size()) - 1;
  g.group_of.assign(ix(n) + 1, 0);
  g.flag_of.assign(ix(n) + 1, 1);
  std::vector<EstimationRecord> paired;
  std::vector<int> record_no;
  for (int r = 1; r < static_cast<int>(d.rec.size()); ++r)
    if (d.rec[ix(r)].reflection > 0) {
      paired.push_back(d.rec[ix(r)]);
      record_no.push_back(r);
    }
  const std::vector<int> flags = find_overlap_groups(paired, fwhm);
  d.flags.assign(d.rec.size(), 1);
  for (std::size_t p = 0; p < paired.size(); ++p) d.flags[ix(record_no[p])] = flags[p];
  for (std::size_t p = 0; p < paired.size();) {
    const int f = flags[p];
    // The absolute flag of a first member is the group size and so the step to the next group.
    // Flags 3 0 0 1 -2 0 are visited at positions 0, 3 and 4. The minimum of 1 guarantees that the
    // walk advances.
    const int size = std::max(std::abs(f), 1);
    std::vector<int> members;
    for (int q = 0; q < size && p + ix(q) < paired.size(); ++q) members.push_back(paired[p + ix(q)].reflection);
    for (int m : members) g.flag_of[ix(m)] = f;
    // Groups with a negative flag, which hold a negative intensity, are not entered in `members`.
    // Their reflections keep group_of 0 and are therefore treated later like single ones, but
    // flag_of still tells them apart.
    if (f > 1) {
      g.members.push_back(members);
      for (int m : members) g.group_of[ix(m)] = static_cast<int>(g.members.size());
    }
    p += ix(size);
  }
  return g;
}

void list_inconsistent(int count, int i, int si_j, int j, int sk_k, const EstimationData& d, int k) {
  if (count == 1) {
    listing_blank();
    listing_line("  the following triplets are symmetry inconsistent :");
    listing_line("  they have been excluded from the procedure");
    listing_blank();
    listing_line("   code ph.rest.    code ph.rest.    code ph.rest.");
  }
  listing_line(ff::i(i, 7) + " " + restriction_label(d.r[ix(i)].restriction) + ff::i(si_j * j, 7) + " " +
               restriction_label(d.r[ix(j)].restriction) + ff::i(sk_k * k, 7) + " " +
               restriction_label(d.r[ix(k)].restriction));
  if (count == 10) listing_line(" ..... and so on");
}

// R factors by overlap-group size: rows 1..9 and 10 or more.
void list_r_by_group_size(const EstimationData& d, const Groups& g, const std::vector<double>& x, const char* title) {
  const int n = static_cast<int>(d.r.size()) - 1;
  double sx = 0.0, sref = 0.0;
  for (int i = 1; i <= n; ++i) sx += x[ix(i)], sref += d.r[ix(i)].f_ref;
  // One scale over all reflections serves every row, so that the rows can be compared with each
  // other.
  const double k = sx > 0.0 ? sref / sx : 0.0;
  std::array<int, 11> groups{}, refl{};
  std::array<double, 11> num{}, den{};
  auto add = [&](int size, const std::vector<int>& members) {
    const int row = std::min(size, 10);
    ++groups[ix(row)];
    for (int m : members) {
      ++refl[ix(row)];
      num[ix(row)] += std::fabs(k * x[ix(m)] - d.r[ix(m)].f_ref);
      den[ix(row)] += d.r[ix(m)].f_ref;
    }
  };
  // Singles are recognised by both marks: group_of 0 alone would also let in the members of groups
  // with a negative intensity, which this table leaves out.
  for (int i = 1; i <= n; ++i)
    if (g.group_of[ix(i)] == 0 && g.flag_of[ix(i)] == 1) add(1, {i});
  for (const std::vector<int>& m : g.members) add(static_cast<int>(m.size()), m);
  listing_blank();
  listing_line(title);
  listing_blank();
  listing_line("   nov    nr   nrf        RF");
  for (int row = 1; row <= 10; ++row)
    listing_line(ff::i(row, 6) + ff::i(groups[ix(row)], 6) + ff::i(refl[ix(row)], 6) +
                 ff::f(den[ix(row)] > 0.0 ? 100.0 * num[ix(row)] / den[ix(row)] : 0.0, 10, 2));
}

}  // namespace

// The sums run over the common length of both lists. For x = 1, 3 and ref = 2, 2 the scale is 1,
// the differences add up to 2 and R is 50. The result is in per cent; callers that list a fraction
// divide by 100.
double r_factor(const std::vector<double>& x, const std::vector<double>& ref, double& scale) {
  double sx = 0.0, sr = 0.0;
  for (std::size_t i = 0; i < x.size() && i < ref.size(); ++i) sx += x[i], sr += ref[i];
  scale = sx > 0.0 ? sr / sx : 0.0;
  if (!(sr > 0.0) || !(sx > 0.0)) return 0.0;
  double num = 0.0;
  for (std::size_t i = 0; i < x.size() && i < ref.size(); ++i) num += std::fabs(scale * x[i] - ref[i]);
  return 100.0 * num / sr;
}

// Works on the common length of the lists. A list without spread has no defined correlation and
// gives 0 instead of a division by zero.
double correlation_coefficient(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n == 0) return 0.0;
  double mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
  mx /= n, my /= n;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxx > 0.0 && syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

// Splits the records into the parallel lists that overlap_group_codes takes. The records have to
// come in order of position, since a record is only compared with its predecessor.
std::vector<int> find_overlap_groups(const std::vector<EstimationRecord>& rec, double fwhm) {
  std::vector<double> pos, width;
  std::vector<bool> negative;
  for (const EstimationRecord& r : rec) {
    pos.push_back(r.position);
    width.push_back(std::fabs(r.width));
    negative.push_back(r.intensity < -0.001);
  }
  return overlap_group_codes(pos, width, fwhm, GroupCode::FirstMember, &negative);
}

double estimation_scattering_power(const ScatteringPower& p, double s2) {
  double v = 0.0;
  if (interpolate_power_table(p.cell, s2, v)) return v;
  // Beyond the table: the sum of n f^2 at s itself.
  double sum = 0.0;
  for (const PowerSpecies& sp : p.species) {
    const double f = species_form_factor(sp, s2, p.neutron);
    sum += sp.count * f * f;
  }
  return sum;
}

// Starts by resetting `estdata` completely, so the switches it does not fill itself (print,
// histogram, reruns) must be set after this call. On status -1 the tables may be partly filled and
// must not be used.
void setup_estimation_reflections(const InvInput& in, int& status) {
  status = 0;
  reset_estdata();
  EstimationData& d = estdata;
  ReflectionsHead head;
  read_reflections_head(head);
  if (!head.present || head.n < 1) {
    report_error(" *** Error *** No reflections in direct access file");
    status = -1;
    return;
  }
  const int n = head.n;
  d.b = head.b;
  // The scale is a divisor in the way back to moduli, so a missing or non-positive one is replaced
  // by 1.
  d.scale = head.scale > 0.0 ? head.scale : 1.0;
  d.reference = head.reference;
  d.x = in.head.x;
  d.centric = symblock.centric != 0;
  d.lattice = symblock.lattice_points > 0.0f ? symblock.lattice_points : 1.0;
  const float wavelength = reflhead.wavelength;
  d.r.assign(ix(n) + 1, EstimationReflection{});
  for (int i = 1; i <= n; ++i) {
    ReflectionRecord rr;
    if (read_reflection_record(rr) != 0) {
      report_error(" The reflections list holds fewer records than its head says.");
      status = -1;
      return;
    }
    EstimationReflection& e = d.r[ix(i)];
    e.h = rr.h, e.k = rr.k, e.l = rr.l;
    e.e = rr.e;
    e.restriction = restriction_of(rr.code);
    e.f = rr.f;
    e.e_ref = rr.ref_e;
    const int hkl[3] = {e.h, e.k, e.l};
    float eps = 1.0f;
    int mult = 2;
    reflection_multiplicity(hkl, eps, mult);
    e.eps = eps;
    // The multiplicity weights the group sums and later divides the shared |E|, so it must not be
    // 0.
    e.m = std::max(mult, 1);
    const double s = std::sqrt(std::max(reflection_s2(e.h, e.k, e.l), 0.0));
    // Bragg's law with s = sin(theta)/lambda: wavelength 2 and s = 0.25 give sin(theta) = 0.5 and
    // two-theta = 60 degrees. The limit of 1 keeps asin defined for a reflection just beyond
    // reach. Without a wavelength the angle stays 0.
    if (wavelength > 0.0f) e.two_theta = 2.0 * std::asin(std::min(1.0, wavelength * s)) * 180.0 / std::numbers::pi;
  }
  // The cell content: scattering power and the work area of `pseudotr`.
  for (int j = 0; j < 8; ++j) {
    pseudotr.species_count[ix(j)] = j < species.n_species ? species.n_in_cell[j] : 0;
    pseudotr.species_z[ix(j)] = j < species.n_species ? species.atomic_number[j] : 0;
  }
  pseudotr.op_count = std::max(symblock.n_sym, 1) * (d.centric ? 2 : 1);
  pseudotr.op_count_real = static_cast<float>(pseudotr.op_count);
  d.power.species = power_species_from_block();
  d.power.neutron = head.neutron == 1;
  build_scattering_power(d.power);
  // The super-index of every reflection and its equivalents.
  const int max_super = set_super_index_limits(in);
  // The search uses absolute super-indices as subscripts of `isr`, so a table that is too small
  // has to stop the run here, before anything is looked up.
  if (max_super > kIsrCapacity) {
    listing_line(" actual size of isr ( =" + ff::i(kIsrCapacity, 7) + " ) is less then maximum super-index = " +
                 ff::i(max_super, 10));
    report_error(" The reflections reach beyond the super-index table: the |E| estimation cannot run.");
    status = -1;
    return;
  }
  // The extraction information list, paired with the reflections by indices.
  int nrec = 0;
  if (!store_entry(6).present() || open_extraction_info_list(nrec) != 0) {
    report_error(" The extraction information list (list 6) is not in the store: the |E| estimation cannot run.");
    status = -1;
    return;
  }
  std::map<std::tuple<int, int, int>, int> where;
  for (int i = 1; i <= n; ++i) where[{d.r[ix(i)].h, d.r[ix(i)].k, d.r[ix(i)].l}] = i;
  d.rec.assign(ix(nrec) + 1, EstimationRecord{});
  std::array<std::int32_t, kExtrInfoRecord> w{};
  for (int r = 1; r <= nrec; ++r) {
    if (next_extraction_info(w) != 0) {
      report_error(" The extraction information list holds fewer records than its head says.");
      status = -1;
      return;
    }
    EstimationRecord& x = d.rec[ix(r)];
    x.h = w[0], x.k = w[1], x.l = w[2];
    x.intensity = word_to_real(w[7]);
    x.width = std::fabs(word_to_real(w[8]));
    x.position = word_to_real(w[9]);
    // The two lists may hold opposite members of a Friedel pair, so -h -k -l is tried when h k l
    // is not found.
    auto it = where.find({x.h, x.k, x.l});
    if (it == where.end()) it = where.find({-x.h, -x.k, -x.l});
    // A reflection is tied to the first record that names it. A later duplicate stays unpaired and
    // in the end keeps its own intensity.
    if (it != where.end() && d.r[ix(it->second)].record == 0) {
      x.reflection = it->second;
      d.r[ix(it->second)].record = r;
    }
  }
}

// For each reflection i, combines every other j, through its equivalents and both signs, with i
// and looks the resulting indices up in `isr` to find k. The products are added to `sum` and
// `count` without clearing them, so the table must come fresh from setup_estimation_reflections.
void estimate_e_moduli(EstimationData& d) {
  const int n = static_cast<int>(d.r.size()) - 1;
  if (d.print >= 2) {
    listing_blank();
    listing_blank();
    listing_line(" < |E| >  relationships estimated using  " + ff::i(n, 4) + " reflections");
  }
  // The equivalents and `isr` over every reflection of the table.
  InvReflections& R = invrefl;
  R.pos.assign(ix(n) + 1, StageReflection{});
  for (int i = 1; i <= n; ++i) {
    StageReflection& p = R.pos[ix(i)];
    p.h = d.r[ix(i)].h, p.k = d.r[ix(i)].k, p.l = d.r[ix(i)].l;
    p.e = static_cast<float>(d.r[ix(i)].e);
    p.restriction = d.r[ix(i)].restriction;
  }
  build_triplet_tables(n);
  const std::int32_t max_super = invcount.max_super;
  std::vector<double> e2m1(ix(n) + 1, 0.0);
  // Weak reflections give negative values (|E| = 0.1 gives -0.99) and strong ones positive, so a
  // strong and a weak partner lower the estimate while two alike raise it.
  for (int i = 1; i <= n; ++i) e2m1[ix(i)] = d.r[ix(i)].e * d.r[ix(i)].e - 1.0;
  d.inconsistent = 0;
  long long total = 0;
  std::vector<int> met;
  for (int i = 1; i <= n; ++i) {
    EstimationReflection& ri = d.r[ix(i)];
    const std::int32_t s1 = super_index(ri.h, ri.k, ri.l);
    std::string contributors;
    int listed = 0;
    if (d.print >= 2)
      listing_line(" reflection " + ff::i(ri.h, 4) + ff::i(ri.k, 4) + ff::i(ri.l, 4) + "   code = " + ff::i(i, 5) +
                   "   e = " + ff::f(ri.e, 6, 3));
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      met.clear();
      for (int op = 1; op <= invtab.ops; ++op) {
        const std::int32_t sj = invtab.super(j, op);
        if (sj == 0) continue;
        int kr = 0, lr = 0, tj = 0;
        unpack_equivalent_word(invtab.word(j, op), kr, lr, tj);
        for (int s = -1; s <= 1; s += 2) {
          const std::int32_t sv = s1 + s * sj;
          // Zero is the reflection 000, and beyond max_super there is no entry in `isr` to read.
          if (sv == 0 || std::abs(sv) > max_super) continue;
          // A super-index packs three indices into one number. Once k or l leaves its range, the
          // number can coincide with that of a different reflection, so the components are checked
          // before the lookup.
          if (std::abs(ri.k + s * kr) > invcount.kmax || std::abs(ri.l + s * lr) > invcount.lmax) continue;
          const std::int32_t code = invtab.isr[ix(std::abs(sv))];
          if (code == 0) continue;
          // An `isr` entry holds 100 times the reflection number plus the operator number, with a
          // sign: -1203 means reflection 12, operator 3, opposite sign.
          const int k = std::abs(code) / 100, ok = std::abs(code) % 100;
          // Taking only k > j counts each pair of partners once: the pair 4, 9 is met with j = 4
          // and skipped with j = 9.
          if (k == i || k <= j) continue;
          // Different operators can lead from the same j to the same k. Only the first route
          // counts, and k is noted before the phase test, so a pair rejected there is not tried
          // again.
          if (std::find(met.begin(), met.end(), k) != met.end()) continue;
          met.push_back(k);
          const int sk = (sv > 0 ? 1 : -1) * (code > 0 ? 1 : -1);
          const int qi = ri.restriction, qj = d.r[ix(j)].restriction, qk = d.r[ix(k)].restriction;
          // The test needs three restricted phases; with one free phase the sum can take any
          // value.
          if (!d.centric && qi != 1 && qj != 1 && qk != 1) {
            int kr3 = 0, lr3 = 0, tk = 0;
            unpack_equivalent_word(invtab.word(k, ok), kr3, lr3, tk);
            // A restricted phase is 15 (c - 1) degrees or that plus 180, so the triplet sum
            // including the translation shifts must be a multiple of 180. Codes 7, 7, 13 with plus
            // signs and no shifts give 90 + 90 - 180 = 0 and pass; 7, 7, 7 give 90 and are
            // excluded. Adding 48 keeps the remainder from going negative.
            const int v = 15 * ((qi - 1) + s * (qj - 1) - sk * (qk - 1)) + 15 * ((sk * tk - s * tj + 48) % 24);
            if (v % 180 != 0) {
              // The counter goes on past ten although the listing stops there, so d.inconsistent
              // holds the full number.
              if (++d.inconsistent <= 10) list_inconsistent(d.inconsistent, i, s, j, -sk, d, k);
              continue;
            }
          }
          ri.sum += e2m1[ix(j)] * e2m1[ix(k)];
          ++ri.count;
          if (d.print >= 2) {
            const double g = d.x * ri.e * d.r[ix(j)].e * d.r[ix(k)].e * (d.centric ? 1.0 : 2.0);
            contributors += ff::i(s * j, 6) + ff::i(sk * k, 6) + ff::f(g, 8, 3);
            if (++listed % 3 == 0) {
              listing_line(contributors);
              contributors.clear();
            }
          }
        }
      }
    }
    total += ri.count;
    if (d.print >= 2) listing_line(" number of contributors =" + ff::i(ri.count, 6));
  }
  // Integer division: with fewer contributors than reflections the mean is 0. All estimates then
  // vanish and estimate_intensities falls back on the normalised |E|.
  d.average_count = n > 0 ? static_cast<int>(total / n) : 0;
}

// Needs the sums and counts of estimate_e_moduli and d.reruns as set by the caller: the
// comparisons with a reference structure are listed only when d.reruns is 1.
void estimate_intensities(EstimationData& d, double fwhm) {
  const int n = static_cast<int>(d.r.size()) - 1;
  if (n < 1) return;
  const bool after_first = d.reruns == 1;
  const bool reference = d.reference >= 1 && after_first;

  // Estimates and their calibration on the estimate expected for |E| = 0.1.
  std::vector<double> est(ix(n) + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    EstimationReflection& r = d.r[ix(i)];
    // Example: sum 12 over 4 partners gives 3; with x = 0.2 and a mean count of 50 the estimate is
    // 3 x 0.02 x 50 = 3. A reflection without partners gets the neutral 0.
    r.est = r.count > 0 ? (r.sum / r.count) * (d.x * d.x / 2.0) * d.average_count : 0.0;
    est[ix(i)] = r.est;
  }
  const std::vector<int> order = descending_order(est);
  // Number of reflections expected below |E| = 0.1. For 300 reflections this is 3 in the acentric
  // and 24 in the centric case.
  d.q = nint((d.centric ? 0.0796775 : 0.00995016) * n);
  // With Q = 0 (a short list) the smallest estimate is the reference.
  const int q = std::max(d.q, 1);
  // The order is descending, so n - q + 1 is the q-th place from the small end: place 298 for n =
  // 300 and q = 3.
  d.est_q = est[ix(order[ix(n - q + 1)])];
  if (!(d.est_q < 0.0)) d.est_q = est[ix(order[ix(n)])];
  d.calibrated = d.est_q < 0.0;
  double vmin = 0.0;
  if (d.calibrated) {
    // Linear map that sends the reference estimate to 0 and a zero estimate to 1. With est_q = -2
    // the estimates -2, 3 and -4 become 0, 2.5 and -1. It only preserves the order for a negative
    // est_q, which is why a negative value is required.
    for (int i = 1; i <= n; ++i) d.r[ix(i)].v = 1.0 - d.r[ix(i)].est / d.est_q;
    vmin = d.r[1].v;
    for (int i = 1; i <= n; ++i) vmin = std::min(vmin, d.r[ix(i)].v);
    double sm = 0.0, smv2 = 0.0;
    for (int i = 1; i <= n; ++i) {
      EstimationReflection& r = d.r[ix(i)];
      // Shifting by the minimum removes negative values: 0, 2.5, -1 become 1, 3.5, 0.
      r.v -= vmin;
      sm += r.m;
      smv2 += r.m * r.v * r.v;
    }
    if (smv2 > 0.0) {
      // Brings the multiplicity-weighted mean of |E|^2 to 1. With equal multiplicities 1, 3.5, 0
      // get the factor sqrt(3 / 13.25) = 0.476. If all estimates are equal the sum is 0 and there
      // is nothing to scale.
      const double f = std::sqrt(sm / smv2);
      for (int i = 1; i <= n; ++i) d.r[ix(i)].v *= f;
    } else {
      d.calibrated = false;
    }
  }
  if (!d.calibrated) {
    // No negative estimate to scale on: the estimates carry no usable
    // information and the normalisation's |E| stand.
    listing_blank();
    listing_line(" *** warning *** the |E| estimates have no negative reference value: the normalised |E|'s are kept");
    // With v equal to e the repartition below gives every group member its own |E| back, so the
    // later steps need no special case.
    for (int i = 1; i <= n; ++i) d.r[ix(i)].v = d.r[ix(i)].e;
  }
  if (reference) {
    std::vector<double> ex(ix(n)), ew(ix(n)), ev(ix(n)), er(ix(n));
    // Theoretical mean |E|: about 0.798 centric and 0.886 acentric. It stands for a list in which
    // no reflection differs from another.
    const double mean = d.centric ? std::sqrt(2.0 / std::numbers::pi) : std::sqrt(std::numbers::pi) / 2.0;
    for (int i = 1; i <= n; ++i) {
      ex[ix(i - 1)] = d.r[ix(i)].e;
      ew[ix(i - 1)] = mean;
      ev[ix(i - 1)] = d.r[ix(i)].v;
      er[ix(i - 1)] = d.r[ix(i)].e_ref;
    }
    double k = 0.0;
    listing_blank();
    listing_line(" RE-zolta   =  " + ff::f(r_factor(ex, er, k) / 100.0, 7, 3));
    listing_line(" RE-wilson  =  " + ff::f(r_factor(ew, er, k) / 100.0, 7, 3));
    listing_line(" RE-stima   =  " + ff::f(r_factor(ev, er, k) / 100.0, 7, 3));
  }

  // Overlap groups and the repartition of their |E| sums.
  const Groups g = collect_groups(d, fwhm);
  // Reflections outside the positive groups keep this value, as do groups whose estimates sum to
  // 0.
  for (int i = 1; i <= n; ++i) d.r[ix(i)].e_rep = d.r[ix(i)].e;
  for (const std::vector<int>& members : g.members) {
    double s_est = 0.0, s_e = 0.0;
    for (int m : members) {
      s_est += d.r[ix(m)].m * d.r[ix(m)].v;
      s_e += d.r[ix(m)].m * d.r[ix(m)].e;
    }
    // Estimates that sum to nothing tell nothing: the members keep their |E|.
    if (!(s_est > 0.0)) continue;
    for (int m : members) {
      EstimationReflection& r = d.r[ix(m)];
      const double share = r.m * r.v / s_est;
      // Keeps the weighted sum of the group. Multiplicities 2 and 4 with |E| 1 and 1 sum to 6;
      // estimates 2 and 1 give equal shares of 0.5, hence |E| 1.5 and 0.75, and 2 x 1.5 + 4 x 0.75
      // is again 6.
      r.e_rep = s_e / r.m * share;
    }
  }

  // Back to moduli.
  std::vector<double> t_u_k(ix(n) + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    EstimationReflection& r = d.r[ix(i)];
    const double s2 = reflection_s2(r.h, r.k, r.l);
    const double u = std::exp(-2.0 * d.b * s2);
    const double t = d.lattice / d.scale;
    const double k = r.eps * estimation_scattering_power(d.power, s2);
    // Kept per reflection because the matched |E| exist only later and must go back with the same
    // factors.
    t_u_k[ix(i)] = t * u * k;
    r.f_rep = modulus(r.e_rep, t, u, k);
    r.f_est = modulus(r.v, t, u, k);
    r.f_ref = modulus(r.e_ref, t, u, k);
  }

  // Histogram matching.
  d.matched = false;
  if (d.histogram) {
    std::vector<double> values(ix(n));
    for (int i = 1; i <= n; ++i) values[ix(i - 1)] = d.r[ix(i)].e_rep;
    bool ok = false;
    const std::vector<double> matched = histogram_match(values, d.centric, d.print, ok);
    d.matched = ok;
    // All n values are read even when ok is false, so the returned list must have full length in
    // either case.
    for (int i = 1; i <= n; ++i) d.r[ix(i)].matched = matched[ix(i - 1)];
  }
  if (d.matched) {
    for (int i = 1; i <= n; ++i)
      if (g.group_of[ix(i)] == 0) d.r[ix(i)].matched = d.r[ix(i)].e;
    for (const std::vector<int>& members : g.members) {
      double se = 0.0, sm = 0.0;
      for (int m : members) {
        se += d.r[ix(m)].m * d.r[ix(m)].e;
        sm += d.r[ix(m)].m * d.r[ix(m)].matched;
      }
      // Restores the group's weighted |E| sum, which the matching does not preserve. A sum near 0
      // would give a huge ratio, so such a group is left as matched.
      const double ratio = sm > 0.0001 ? se / sm : 1.0;
      for (int m : members) d.r[ix(m)].matched *= ratio;
    }
    double sm = 0.0, sm2 = 0.0;
    for (int i = 1; i <= n; ++i) {
      sm += d.r[ix(i)].m;
      sm2 += d.r[ix(i)].m * d.r[ix(i)].matched * d.r[ix(i)].matched;
    }
    // A final common factor makes the weighted mean of |E|^2 equal to 1 again. It applies to
    // single reflections too, so their moduli can change as well.
    const double f = sm2 > 0.0 ? std::sqrt(sm / sm2) : 1.0;
    for (int i = 1; i <= n; ++i) {
      EstimationReflection& r = d.r[ix(i)];
      r.matched *= f;
      r.f_fin = modulus(r.matched, 1.0, 1.0, t_u_k[ix(i)]);
    }
  } else {
    // Without matching, the repartitioned moduli are the final ones.
    for (int i = 1; i <= n; ++i) d.r[ix(i)].f_fin = d.r[ix(i)].f_rep;
    if (after_first) {
      listing_blank();
      listing_line(std::string(10, ' ') + "***** Histogram Matching not applied *****");
      listing_blank();
    }
  }

  // The new intensities in the order of the records; a record without its
  // reflection keeps its own intensity.
  d.intensity.assign(d.rec.size(), 0.0f);
  for (int r = 1; r < static_cast<int>(d.rec.size()); ++r) {
    const EstimationRecord& x = d.rec[ix(r)];
    // The list goes by record number, not reflection number, to fit the extraction information
    // list. Slot 0 is a dummy.
    d.intensity[ix(r)] = x.reflection > 0 ? static_cast<float>(d.r[ix(x.reflection)].f_fin * d.r[ix(x.reflection)].f_fin)
                                          : static_cast<float>(x.intensity);
  }

  // Comparisons with the reference structure.
  if (reference) {
    // Copies counted from 0, as r_factor and correlation_coefficient would otherwise include the
    // dummy slot.
    std::vector<double> fe(ix(n)), fr(ix(n)), ff_(ix(n)), fx(ix(n)), fref(ix(n));
    for (int i = 1; i <= n; ++i) {
      const EstimationReflection& r = d.r[ix(i)];
      fe[ix(i - 1)] = r.f_est, fr[ix(i - 1)] = r.f_rep, ff_[ix(i - 1)] = r.f_fin;
      fx[ix(i - 1)] = r.f, fref[ix(i - 1)] = r.f_ref;
    }
    if (d.print >= 3)
      listing_line("CORRES = " + ff::f(correlation_coefficient(fx, fe), 7, 3) + "  CORREM = " +
                   ff::f(correlation_coefficient(fx, fr), 7, 3) + "  CORREH = " +
                   ff::f(correlation_coefficient(fx, ff_), 7, 3));
    double k = 0.0;
    listing_blank();
    listing_line(" Rf-stima       =  " + ff::f(r_factor(fe, fref, k) / 100.0, 7, 3));
    listing_line(" Rf-lista mista =  " + ff::f(r_factor(fr, fref, k) / 100.0, 7, 3));
    listing_line(" Rf-histogram   =  " + ff::f(r_factor(ff_, fref, k) / 100.0, 7, 3));
    if (!g.members.empty()) {
      // The reflections of the overlap groups before and after the repartition.
      int in_groups = 0;
      double sref = 0.0, sx = 0.0, srep = 0.0, ax = 0.0, afin = 0.0;
      for (const std::vector<int>& members : g.members)
        for (int m : members) {
          ++in_groups;
          sref += d.r[ix(m)].f_ref, sx += d.r[ix(m)].f, srep += d.r[ix(m)].f_rep;
        }
      const double kx = sx > 0.0 ? sref / sx : 0.0, kf = srep > 0.0 ? sref / srep : 0.0;
      for (const std::vector<int>& members : g.members)
        for (int m : members) {
          ax += std::fabs(kx * d.r[ix(m)].f - d.r[ix(m)].f_ref);
          afin += std::fabs(kf * d.r[ix(m)].f_fin - d.r[ix(m)].f_ref);
        }
      listing_line(" RF per " + ff::i(in_groups, 6) + " rifl.in overl. prima e dopo ripart. " +
                   ff::f(sref > 0.0 ? 100.0 * ax / sref : 0.0, 8, 2) + ff::f(sref > 0.0 ? 100.0 * afin / sref : 0.0, 8, 2));
    }
    std::vector<double> col(ix(n) + 1, 0.0);
    for (int i = 1; i <= n; ++i) col[ix(i)] = d.r[ix(i)].f;
    list_r_by_group_size(d, g, col, "     ***  RF tra F pubb. ed F prod. da ZOLTA  *** ");
    for (int i = 1; i <= n; ++i) col[ix(i)] = d.r[ix(i)].f_est;
    list_r_by_group_size(d, g, col, "     ***  RF tra F pubb. ed F dopo stima  *** ");
    // Without matching the final moduli equal the repartitioned ones, so no histogram table is
    // listed.
    if (d.matched) {
      for (int i = 1; i <= n; ++i) col[ix(i)] = d.r[ix(i)].f_fin;
      list_r_by_group_size(d, g, col, "     ***  RF tra F pubb. ed F dopo histogram  *** ");
    }
  }
}

}  // namespace pulx
