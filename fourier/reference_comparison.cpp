/*
 * Measures how well the current peaks reproduce a known structure and writes the result to the
 * listing. compare_with_reference reads the known atoms, has the allowed origin shifts worked out
 * from the symmetry, and hands the atoms to a Comparison object. That object moves symmetry images
 * of the atoms over the peaks, for each origin and hand, and keeps the arrangement with the most
 * matches. The shifts pass through the shared refshifts, which must be filled before the object is
 * built because its constructor copies them.
 */
#include "fourier/reference_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/atom_file_lines.h"
#include "fourier/structure_file_names.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/origin_translations.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

// Shared result of reference_origin_shifts. A count of 0 is allowed: the comparison then uses the
// unshifted origin alone.
RefShifts refshifts;
void reset_refshifts() { refshifts = RefShifts{}; }

namespace {

using Vec = std::array<float, 3>;
std::size_t uz(int i) { return static_cast<std::size_t>(i); }

constexpr int kReferenceUnit = 41;

// The origin-shift classes: the codes that select them and the shifts in
// twelfths (12 marks a polar axis).
struct ShiftClass {
  std::array<int, 3> codes;  // 0 ends the list
  int count;
  std::array<std::array<int, 3>, 8> twelfths;
};
// The position in this table plus one becomes refshifts.klass, so the order matters. Only the
// first `count` rows of a class are used; 4 and 8 twelfths stand for 1/3 and 2/3.
constexpr std::array<ShiftClass, 21> kClasses{{
    {{1242424, 0, 0}, 8, {{{0, 0, 0}, {6, 0, 0}, {0, 6, 0}, {0, 0, 6}, {0, 6, 6}, {6, 0, 6}, {6, 6, 0}, {6, 6, 6}}}},
    {{1482401, 0, 0}, 4, {{{0, 0, 0}, {0, 0, 6}, {6, 6, 0}, {6, 6, 6}}}},
    {{5482400, 1240000, 0}, 2, {{{0, 0, 0}, {0, 0, 6}}}},
    {{6242424, 1720000, 7560000}, 2, {{{0, 0, 0}, {6, 6, 6}}}},
    {{1010101, 7480100, 0}, 1, {{{12, 12, 12}}}},
    {{1240124, 0, 0}, 4, {{{0, 12, 0}, {0, 12, 6}, {6, 12, 0}, {6, 12, 6}}}},
    {{1012401, 0, 0}, 2, {{{12, 0, 12}, {12, 6, 12}}}},
    {{1242401, 0, 0}, 4, {{{0, 0, 12}, {0, 6, 12}, {6, 0, 12}, {6, 6, 12}}}},
    {{6242401, 1480101, 0}, 2, {{{0, 0, 12}, {6, 6, 12}}}},
    {{1480100, 0, 0}, 3, {{{0, 0, 12}, {4, 8, 12}, {8, 4, 12}}}},
    {{1482400, 0, 0}, 6, {{{0, 0, 0}, {0, 0, 6}, {4, 8, 0}, {4, 8, 6}, {8, 4, 0}, {8, 4, 6}}}},
    {{5480100, 1010000, 0}, 1, {{{0, 0, 12}}}},
    {{4242424, 0, 0}, 4, {{{0, 0, 0}, {0, 0, 6}, {6, 0, 0}, {6, 0, 6}}}},
    {{5242424, 0, 0}, 4, {{{0, 0, 0}, {0, 0, 6}, {0, 6, 0}, {6, 0, 0}}}},
    {{5720000, 0, 0}, 1, {{{0, 0, 0}}}},
    {{4240124, 0, 0}, 2, {{{0, 12, 0}, {0, 12, 6}}}},
    {{4012401, 0, 0}, 1, {{{12, 0, 12}}}},
    {{4242401, 2242401, 5242401}, 2, {{{0, 0, 12}, {6, 0, 12}}}},
    {{6362424, 0, 0}, 4, {{{0, 0, 0}, {3, 3, 3}, {6, 6, 6}, {9, 9, 9}}}},
    {{5483624, 0, 0}, 4, {{{0, 0, 0}, {0, 0, 6}, {6, 0, 3}, {6, 0, 9}}}},
    {{3242424, 0, 0}, 2, {{{0, 0, 0}, {6, 0, 6}}}},
}};

char lattice_letter() {
  const std::string s = lower_case(symblock.symbol());
  return s.empty() ? 'p' : s[0];
}

// Number of centring vectors besides the zero vector. It has to agree with the limits in
// centring_vector, which the constructor calls this many times.
int lattice_count(char letter) {
  switch (letter) {
    case 'a': case 'b': case 'c': case 'i': return 1;
    case 'r': return 2;
    case 'f': return 3;
    default: return 0;
  }
}

// Brings a coordinate into the range from 0 up to but not including 1: -0.25 becomes 0.75. The
// last test is needed because a tiny negative value plus 1 can round to exactly 1.0 in single
// precision.
float reduced(float v) {
  float r = v - std::trunc(v);
  if (r < 0.0f) r += 1.0f;
  if (r >= 1.0f) r -= 1.0f;
  return r;
}

Vec reduced(const Vec& v) { return {reduced(v[0]), reduced(v[1]), reduced(v[2])}; }

// One operator of the comparison: rotation and translation.
struct Op {
  std::array<std::array<int, 3>, 3> r{};
  Vec t{};
  // The result is not brought back into the cell; image() does that after the centring vector has
  // been taken off.
  Vec apply(const Vec& x) const {
    Vec y{};
    for (int i = 0; i < 3; ++i) y[uz(i)] = r[uz(i)][0] * x[0] + r[uz(i)][1] * x[1] + r[uz(i)][2] * x[2] + t[uz(i)];
    return y;
  }
};

// The group's operators; a centric group's negated copies (rotation and
// translation) follow the stored half.
std::vector<Op> comparison_operators() {
  std::vector<Op> ops;
  const int n = std::clamp(static_cast<int>(symblock.n_sym), 0, kMaxStoredOps);
  for (int s = 1; s <= n; ++s) {
    Op o;
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) o.r[uz(i - 1)][uz(j - 1)] = symblock.rot(s, i, j);
      o.t[uz(i - 1)] = symblock.trn(s, i);
    }
    ops.push_back(o);
  }
  // The negated copies come after the n stored operators, so in the detail rows an operator number
  // above n means the inverted copy of operator number minus n.
  if (symblock.centric == 1)
    for (int s = 0; s < n; ++s) {
      Op o = ops[uz(s)];
      for (auto& row : o.r)
        for (int& v : row) v = -v;
      for (float& v : o.t) v = -v;
      ops.push_back(o);
    }
  return ops;
}

struct Peak {
  Vec x{};
  bool valid = false;  // carries a species of the content
  std::string label;   // species symbol, "Q " without one
};

// Tally for one origin. `ghosts` counts matched peaks without a species, `strong` those among the
// first strong_count_ peaks; dist_of holds -1 for a peak not yet matched.
struct OriginStats {
  int count = 0, ghosts = 0, strong = 0;
  double sum = 0.0;
  std::vector<int> peak_of;     // per reference atom, 0 when unmatched
  std::vector<double> dist_of;  // per peak, the distance counted
};

// The count starts at -1 so that a first result of any size replaces it; summary() prints zeros
// when it is still not positive.
struct Best {
  int count = -1, ghosts = 0, strong = 0;
  double mean = 0.0;
  Vec origin{}, shift{};
};

class Comparison {
 public:
  Comparison(std::vector<ReferenceAtom> ref, int detail) : ref_(std::move(ref)), detail_(detail) {
    const CellMet& c = cellmet;
    const float f = 3.14159265f / 180.0f;
    // Metric tensor of the cell: for a fractional difference d, the squared length is d * g * d.
    // In a rectangular cell with a = 10, a difference of 0.05 along x gives 0.5.
    g_ = {{{c.a * c.a, c.a * c.b * std::cos(c.gamma * f), c.a * c.c * std::cos(c.beta * f)},
           {c.a * c.b * std::cos(c.gamma * f), c.b * c.b, c.b * c.c * std::cos(c.alpha * f)},
           {c.a * c.c * std::cos(c.beta * f), c.b * c.c * std::cos(c.alpha * f), c.c * c.c}}};
    ops_ = comparison_operators();
    const char letter = lattice_letter();
    int counter = 0;
    Vec v{};
    // centring_vector advances `counter` itself; the loop only limits the number of calls, so a
    // lattice without centring never reaches its error message.
    for (int k = 0; k < lattice_count(letter); ++k)
      if (centring_vector(counter, v, letter)) centring_.push_back(v);
    for (int o = 0; o < refshifts.count && o < 8; ++o) origins_.push_back(refshifts.shift[uz(o)]);
    if (origins_.empty()) origins_.push_back({0, 0, 0});
    n_ = std::clamp(mapgrid.peak_count, 0, kMaxAtoms);
    strong_count_ = mapgrid.nwant;
  }

  // Searches the arrangement with the most matches for each hand, lists its summary, and repeats
  // it with detail rows if asked for. Groups free along all three axes take the separate route of
  // compare_p1.
  void run() {
    // Each decimal digit equal to 1 marks an axis along which the origin is free: code 10 leaves
    // only the second axis free, so fixed_ becomes 1, 0, 1. A centric group is treated as having
    // no free axis.
    const int polar = symblock.centric == 1 ? 0 : polarity.code;
    give_species_when_none();
    if (polar == 111) {
      compare_p1();
      return;
    }
    for (int a = 0; a < 3; ++a) fixed_[uz(a)] = 1;
    if (polar != 0) {
      fixed_[0] = polar / 100 % 10 == 1 ? 0 : 1;
      fixed_[1] = polar / 10 % 10 == 1 ? 0 : 1;
      fixed_[2] = polar % 10 == 1 ? 0 : 1;
    }
    // With a free axis one anchor may be a wrong peak, so three are tried per hand. used_ is
    // cleared for each hand and not between trials, which makes every trial take a new anchor.
    const int trials = polar != 0 ? 3 : 1;
    // A centric group needs one hand only, since its operator list already holds the inverted
    // copies.
    const int hands = symblock.centric == 1 ? 1 : 2;
    for (int hand = 1; hand <= hands; ++hand) {
      Best hand_best;
      used_.assign(uz(n_ + 1), false);
      // The first pass looks for the best shift without printing; the second, run only with
      // detail, applies that shift again and prints the rows for every origin.
      for (int pass = 1; pass <= detail_ + 1; ++pass) {
        const int ntrial = pass == 1 ? trials : 1;
        for (int trial = 1; trial <= ntrial; ++trial) {
          // The peaks are loaded afresh each time because the shift below is added to them in
          // place and would otherwise accumulate.
          load_peaks(hand);
          Vec shift{};
          if (pass == 1 && polar != 0) shift = polar_shift();
          if (pass == 2) shift = hand_best.shift;
          for (Peak& p : peaks_) p.x = reduced(Vec{p.x[0] + shift[0], p.x[1] + shift[1], p.x[2] + shift[2]});
          Best trial_best;
          for (const Vec& o : origins_) {
            if (pass == 2) origin_header(o, "--- picco vel  ---------         --- coord. pubbl. ---    distanza  opsym");
            OriginStats st = fresh_stats();
            for (int r = 1; r <= static_cast<int>(ref_.size()); ++r) match_over_images(r, o, pass == 2, st);
            // The count alone decides, and a tie keeps the earlier origin even if the later one
            // has a smaller mean distance.
            if (st.count > 0 && st.count > trial_best.count) {
              trial_best.count = st.count;
              trial_best.mean = st.sum / st.count;
              trial_best.ghosts = st.ghosts;
              trial_best.strong = st.strong;
              trial_best.origin = o;
            }
          }
          if (pass == 1 && trial_best.count > hand_best.count) {
            hand_best = trial_best;
            hand_best.shift = shift;
          }
        }
        if (pass == 1) summary(hand, hand_best, true);
      }
    }
  }

 private:
  // The comparison's own copy of the peaks' codes.  When no peak has a
  // species every peak counts as species 1, so that the matched peaks are
  // atoms rather than ghosts; the atom list itself is never written, as
  // the stages that compare go on from it.
  void give_species_when_none() {
    codes_.assign(uz(n_ + 1), 0);
    bool any = false;
    for (int i = 1; i <= n_; ++i) {
      codes_[uz(i)] = atomlist.code[uz(i)];
      any = any || valid_species(codes_[uz(i)]);
    }
    if (!any)
      for (int i = 1; i <= n_; ++i) codes_[uz(i)] = 100;
  }

  static bool valid_species(int code) {
    const int s = std::abs(code) / 100;
    return s >= 1 && s <= species.n_species;
  }

  // Hand 2 negates the coordinates before reducing them, so 0.3 becomes 0.7: the peaks are
  // inverted, not the reference atoms.
  void load_peaks(int hand) {
    peaks_.assign(uz(n_ + 1), Peak{});
    const float sign = hand == 2 ? -1.0f : 1.0f;
    for (int i = 1; i <= n_; ++i) {
      Peak& p = peaks_[uz(i)];
      for (int a = 0; a < 3; ++a) p.x[uz(a)] = reduced(sign * atomlist.coord[uz(i)][uz(a)]);
      const int code = codes_[uz(i)];
      p.valid = valid_species(code);
      p.label = p.valid ? fixed_text(species.symbol(std::abs(code) / 100 - 1), 2) : std::string("Q ");
    }
  }

  OriginStats fresh_stats() const {
    OriginStats st;
    st.peak_of.assign(ref_.size() + 1, 0);
    st.dist_of.assign(uz(n_ + 1), -1.0);
    return st;
  }

  // The origin shift is added before the operator acts. The centring vector is subtracted, which
  // yields the same set of images as adding it: halves are their own negatives modulo 1, and the
  // two vectors of the r lattice are each other's.
  Vec image(const Op& op, int r, const Vec& o, const Vec* c) const {
    const Vec& x = ref_[uz(r - 1)].x;
    Vec t = op.apply(Vec{x[0] + o[0], x[1] + o[1], x[2] + o[2]});
    if (c)
      for (int a = 0; a < 3; ++a) t[uz(a)] -= (*c)[uz(a)];
    return reduced(t);
  }

  // Reference atom r under every operator, then with every centring
  // vector; the first image that meets a peak ends the search.
  void match_over_images(int r, const Vec& o, bool print, OriginStats& st) {
    // The number passed on is the operator's alone, so a match found through a centring vector
    // shows the same number in the detail row as one without it.
    for (std::size_t s = 0; s < ops_.size(); ++s)
      if (match_reference_atom(image(ops_[s], r, o, nullptr), static_cast<int>(s) + 1, r, print, st)) return;
    for (const Vec& c : centring_)
      for (std::size_t s = 0; s < ops_.size(); ++s)
        if (match_reference_atom(image(ops_[s], r, o, &c), static_cast<int>(s) + 1, r, print, st)) return;
  }

  double distance(const Vec& t, const Vec& x) const {
    Vec d{};
    for (int a = 0; a < 3; ++a) {
      float v = t[uz(a)] - x[uz(a)];
      // Both points lie within one cell but may face each other across its edge. With t = 0.02 and
      // x = 0.97 the difference -0.95 becomes 0.05; the next line handles the opposite case.
      if (std::abs(v) > 0.6f) v = t[uz(a)] + 1.0f - x[uz(a)];
      if (std::abs(v) > 0.6f) v = t[uz(a)] - 1.0f - x[uz(a)];
      d[uz(a)] = v;
    }
    double q = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) q += static_cast<double>(d[uz(i)]) * g_[uz(i)][uz(j)] * d[uz(j)];
    // Rounding can leave a tiny negative square for coinciding points, from which the root would
    // not be a number.
    return std::sqrt(std::max(q, 0.0));
  }

  // The nearest peak within 0.6 A of t; a peak already matched under this
  // origin is counted once, with the smaller distance.
  bool match_reference_atom(const Vec& t, int op, int r, bool print, OriginStats& st) {
    double best = 999999.0;
    int cand = 0;
    for (int i = 1; i <= n_; ++i) {
      const double d = distance(t, peaks_[uz(i)].x);
      if (d <= kReferenceMatchDistance && d < best) {
        best = d;
        cand = i;
      }
    }
    if (cand == 0) return false;
    double& counted = st.dist_of[uz(cand)];
    // If a peak was counted at 0.40 and another reference atom meets it at 0.25, the sum drops by
    // 0.15 and the count stays. The later atom still counts as matched, which ends the search over
    // its images.
    if (counted >= 0.0) {
      if (best < counted) {
        st.sum += best - counted;
        counted = best;
      }
    } else {
      ++st.count;
      if (!peaks_[uz(cand)].valid) ++st.ghosts;
      // Peaks are judged strong by their place in the list alone, so the atom list must keep its
      // order up to this point.
      if (cand <= strong_count_) ++st.strong;
      st.sum += best;
      counted = best;
    }
    st.peak_of[uz(r)] = cand;
    if (print) detail_row(cand, r, t, best, op);
    return true;
  }

  // The anchor of one polar trial: the image of the first reference atom
  // nearest (on the fixed axes) to a species-carrying peak not used yet.
  Vec polar_shift() {
    // The closeness is measured in fractional units over the fixed axes, as positions along a free
    // axis say nothing before the shift is known.
    double best = -1.0;
    int anchor = 0;
    Vec position{};
    const int limit = std::min(n_, kMaxAnchorPeaks);
    for (const Vec& o : origins_)
      for (int c = -1; c < static_cast<int>(centring_.size()); ++c)
        for (const Op& op : ops_) {
          const Vec t = image(op, 1, o, c < 0 ? nullptr : &centring_[uz(c)]);
          for (int i = 1; i <= limit; ++i) {
            if (used_[uz(i)] || !peaks_[uz(i)].valid) continue;
            double e = 0.0;
            for (int a = 0; a < 3; ++a)
              if (fixed_[uz(a)] == 1) e += std::pow(t[uz(a)] - peaks_[uz(i)].x[uz(a)], 2.0);
            e = std::sqrt(e);
            if (anchor == 0 || e < best) {
              best = e;
              anchor = i;
              position = t;
            }
          }
        }
    Vec shift{};
    // With no unused peak that carries a species, the trial runs unshifted.
    if (anchor == 0) return shift;
    used_[uz(anchor)] = true;
    // Only the free axes are moved: an image at 0.40 and an anchor peak at 0.15 along such an axis
    // give a shift of 0.25.
    for (int a = 0; a < 3; ++a)
      if (fixed_[uz(a)] == 0) shift[uz(a)] = position[uz(a)] - peaks_[uz(anchor)].x[uz(a)];
    return shift;
  }

  // All three axes polar: every species-carrying peak is tried as the
  // anchor of the first reference atom; reference atoms are then matched
  // in turn (first operator, first origin) until one finds no peak.
  void compare_p1() {
    p1_ = true;
    const Vec o = origins_.front();
    for (int hand = 1; hand <= 2; ++hand) {
      Best best;
      load_peaks(hand);
      // run_anchor starts each trial from this unshifted copy, so the shifts do not add up.
      const std::vector<Peak> base = peaks_;
      const Vec t1 = image(ops_.front(), 1, o, nullptr);
      const int limit = std::min(n_, kMaxAnchorPeaks);
      auto run_anchor = [&](const Vec& shift, bool print) {
        peaks_ = base;
        for (Peak& p : peaks_) p.x = reduced(Vec{p.x[0] + shift[0], p.x[1] + shift[1], p.x[2] + shift[2]});
        OriginStats st = fresh_stats();
        // Because the loop stops at the first failure, the count depends on the order of the atoms
        // in the reference file: those after the failing atom are not tested.
        for (int r = 1; r <= static_cast<int>(ref_.size()); ++r)
          if (!match_reference_atom(image(ops_.front(), r, o, nullptr), 1, r, print, st)) break;
        return st;
      };
      for (int a = 1; a <= limit && !ref_.empty(); ++a) {
        if (!base[uz(a)].valid) continue;
        // The shift puts the anchor peak exactly on the first reference atom, along all three
        // axes.
        const Vec shift{t1[0] - base[uz(a)].x[0], t1[1] - base[uz(a)].x[1], t1[2] - base[uz(a)].x[2]};
        const OriginStats st = run_anchor(shift, false);
        if (st.count > best.count) {
          best.count = st.count;
          best.mean = st.count > 0 ? st.sum / st.count : 0.0;
          best.ghosts = st.ghosts;
          best.shift = shift;
        }
      }
      summary(hand, best, false);
      // The winning shift is run once more, now with rows, as run_anchor keeps no record of the
      // earlier matches.
      if (detail_ == 1) {
        origin_header(o, "--- picco vel  ---------       --- coord. pubbl. ---    distanza");
        run_anchor(best.shift, true);
      }
    }
  }

  void origin_header(const Vec& o, const std::string& header) const {
    listing_blank();
    listing_line(" ORIGINE " + ff::f(o[0], 5, 3) + " " + ff::f(o[1], 5, 3) + " " + ff::f(o[2], 5, 3) + " ");
    listing_line(header);
  }

  void detail_row(int p, int r, const Vec& t, double d, int op) const {
    const Peak& pk = peaks_[uz(p)];
    std::string line = pk.label + ff::i(p, 3) + "  ";
    for (float v : pk.x) line += ff::f(v, 5, 3) + " ";
    line += "     " + fixed_text(ref_[uz(r - 1)].label, 2) + ff::i(r, 3) + "  ";
    for (float v : t) line += ff::f(v, 5, 3) + " ";
    line += " " + ff::f(d, 9, 5);
    if (!p1_) line += "    " + ff::i(op, 2);
    listing_line(line);
  }

  // The summary of one hand; a comparison in which nothing matched shows
  // 0 and zero figures.
  void summary(int hand, const Best& b, bool strong_part) const {
    const bool none = b.count <= 0;
    if (hand == 1) listing_blank();
    std::string line = ff::i(static_cast<long long>(ref_.size()), 4) + " veri, " + ff::i(n_, 3) + " VEL, " +
                       ff::i(none ? 0 : b.count, 3) + " trovati, ";
    if (strong_part)
      line += " di cui " + ff::i(none ? 0 : b.strong, 3) + "/" + ff::i(strong_count_, 2) + ",";
    line += ff::i(none ? 0 : b.ghosts, 3) + " ghost, <dist> =" + ff::f(none ? 0.0 : b.mean, 9, 5);
    if (hand == 2) line += " (E) ";
    listing_line(line);
  }

  std::vector<ReferenceAtom> ref_;
  int detail_ = 0;
  std::array<std::array<double, 3>, 3> g_{};
  std::vector<Op> ops_;
  std::vector<Vec> centring_, origins_;
  std::vector<Peak> peaks_;
  std::vector<int> codes_;  // the peaks' codes as the comparison reads them
  std::vector<bool> used_;
  std::array<int, 3> fixed_{1, 1, 1};
  int n_ = 0, strong_count_ = 0;
  bool p1_ = false;  // the rows of compare_p1 have no operator column
};

}  // namespace

std::string reference_file_name() { return structure_sibling_name("fra"); }

// A file that cannot be opened gives `opened` false and an empty list; an unreadable coordinate
// gives an empty list with `faulty` set, if the caller passed it. Each line makes one atom, so the
// atom numbers in the detail rows are line numbers.
std::vector<ReferenceAtom> read_reference_atoms(const std::string& name, bool& opened, bool* faulty) {
  std::vector<ReferenceAtom> atoms;
  if (faulty) *faulty = false;
  opened = io::open_unit(kReferenceUnit, name, io::Status::Old, io::Form::Formatted, io::Access::Sequential) == io::kOk;
  if (!opened) return atoms;
  std::string raw;
  bool cut = false;
  int line_number = 0;
  while (io::read_line(kReferenceUnit, raw, 4096) == io::kOk) {
    ++line_number;
    // The limit is tested after a further line has been read, so a file with exactly the maximum
    // number of atoms causes no warning.
    if (static_cast<int>(atoms.size()) == kMaxReferenceAtoms) {
      cut = true;
      break;
    }
    std::string line = raw;
    // Tabs and other characters outside printable ASCII become blanks, so that they separate words
    // and the label starts at the first visible character.
    for (char& ch : line)
      if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) ch = ' ';
    const std::size_t first = line.find_first_not_of(' ');
    line = first == std::string::npos ? std::string() : line.substr(first);
    ReferenceAtom a;
    a.label = fixed_text(line.substr(0, std::min<std::size_t>(2, line.size())), 2);
    // The label, then x, y, z: each a plain number within the bounds of
    // atom files; a blank line is an atom at the origin.
    FileLineNumbers f("reference file", name, line_number, line);
    if (!f.words().empty()) {
      atom_coordinate(f, 2, "x", a.x[0]);
      atom_coordinate(f, 3, "y", a.x[1]);
      atom_coordinate(f, 4, "z", a.x[2]);
      if (f.failed()) {
        // The unit is closed on this early return as well, since later cycles open it again.
        io::close_unit(kReferenceUnit);
        if (faulty) *faulty = true;
        return {};
      }
    }
    atoms.push_back(a);
  }
  io::close_unit(kReferenceUnit);
  if (cut)
    report_warning("The reference file " + name + " holds more than" + ff::i(kMaxReferenceAtoms, 4) +
                   " atoms: the comparison uses the first" + ff::i(kMaxReferenceAtoms, 4));
  return atoms;
}

// Packs the lattice letter and three vectors into one number: the place of the letter in `order`
// in millions, then two digits per vector. For p with component sums 96, 96 and 96, a quarter of
// each gives 1242424; a sum of 1 is kept as 1.
int origin_shift_code() {
  const char letter = lattice_letter();
  const std::string order = "pabcifr";
  const std::size_t lp = order.find(letter);
  int code = (lp == std::string::npos ? 0 : static_cast<int>(lp) + 1) * 1000000;
  const int weights[3] = {10000, 100, 1};
  for (int j = 0; j < 3; ++j) {
    int q = symblock.sem_vectors[j][0] + symblock.sem_vectors[j][1] + symblock.sem_vectors[j][2];
    if (q != 1) q /= 4;
    code += q * weights[j];
  }
  // The tetragonal groups share codes with the hexagonal ones: a 4 as the
  // third or fourth character of the symbol tells them apart.
  const std::string s = lower_case(symblock.symbol());
  // In a symbol such as "p 4" the 4 is the third character, in "p -4" the fourth. Adding 1 leads
  // 1482400 to 1482401, which has four origins in the table and not six.
  const bool third4 = s.size() > 2 && s[2] == '4', fourth4 = s.size() > 3 && s[3] == '4';
  if (code == 1482400 && (third4 || fourth4)) ++code;
  else if (code == 1480100 && third4) ++code;
  return code;
}

// Fills refshifts from the first table class that lists the code, or from the group's own
// translations if none does. The old contents are cleared first, so nothing is carried over from
// an earlier group.
void reference_origin_shifts() {
  const int code = origin_shift_code();
  refshifts = RefShifts{};
  for (std::size_t k = 0; k < kClasses.size(); ++k) {
    const ShiftClass& c = kClasses[k];
    if (std::find(c.codes.begin(), c.codes.end(), code) == c.codes.end()) continue;
    refshifts.klass = static_cast<int>(k) + 1;
    refshifts.count = c.count;
    for (int n = 0; n < c.count; ++n)
      for (int a = 0; a < 3; ++a) refshifts.shift[uz(n)][uz(a)] = static_cast<float>(c.twelfths[uz(n)][uz(a)]) / 12.0f;
    // rfind with position 0 tests whether the symbol begins with this text. For such a symbol the
    // second shift of the class is replaced by one of half a cell along the third axis.
    if (lower_case(symblock.symbol()).rfind("r -3 m", 0) == 0 && c.count > 1) refshifts.shift[1] = {0.0f, 0.0f, 0.5f};
    return;
  }
  // Not in the table: the group's own origin translations.
  refshifts.count = std::clamp(originsh.count, 0, 8);
  for (int n = 0; n < refshifts.count; ++n)
    for (int a = 0; a < 3; ++a) {
      const float v = originsh.shift[a][n];
      // A free axis is stored as 1.0, the value the table's 12 twelfths give. As a whole cell
      // length it vanishes when image() reduces the coordinates; the real shift along that axis
      // comes from the anchor peak.
      refshifts.shift[uz(n)][uz(a)] = v >= kFreeAxisF ? 1.0f : v;
    }
}

// Hands out the centring vectors one per call; `counter` starts at 0 and is the index of the next
// one. When they are used up the result is false, with `v` and `counter` unchanged.
bool centring_vector(int& counter, std::array<float, 3>& v, char letter) {
  static const std::array<std::array<float, 3>, 3> f{{{0.0f, 0.5f, 0.5f}, {0.5f, 0.0f, 0.5f}, {0.5f, 0.5f, 0.0f}}};
  static const std::array<std::array<float, 3>, 2> r{{{0.666f, 0.333f, 0.333f}, {0.333f, 0.666f, 0.666f}}};
  const int k = counter;
  switch (letter) {
    case 'a': if (k >= 1) return false; v = {0.0f, 0.5f, 0.5f}; break;
    case 'b': if (k >= 1) return false; v = {0.5f, 0.0f, 0.5f}; break;
    case 'c': if (k >= 1) return false; v = {0.5f, 0.5f, 0.0f}; break;
    case 'i': if (k >= 1) return false; v = {0.5f, 0.5f, 0.5f}; break;
    case 'f': if (k >= 3) return false; v = f[uz(k)]; break;
    case 'r': if (k >= 2) return false; v = r[uz(k)]; break;
    default:
      listing_line("errore, a=" + std::string(1, letter));
      return false;
  }
  ++counter;
  return true;
}

void compare_with_reference(int mode) {
  if (jobopts.reference_switch == 0) return;
  // Detail rows appear at any print level above 0, or when the caller passes mode 1; the recycling
  // steps pass 0.
  const int detail = jobopts.print_level > 0 ? 1 : (mode == 1 ? 1 : 0);
  bool opened = false, faulty = false;
  std::vector<ReferenceAtom> ref = read_reference_atoms(reference_file_name(), opened, &faulty);
  if (faulty) {
    // The comparison cannot run on a damaged reference file: the run
    // goes on and ends in error.
    runstate.job_failed = 1;
    return;
  }
  // A missing reference file is no error: the comparison is left out without a message.
  if (!opened) return;
  reference_origin_shifts();
  Comparison(std::move(ref), detail).run();
}

}  // namespace pulx
