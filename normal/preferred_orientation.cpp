/*
 * Looks for a preferred-orientation plane and corrects the normalised reflections for it.
 * Low-index candidate planes are taken from the first reflections; for each one the mean E squared
 * is profiled against the angle to the plane and a parameter G is fitted. The section then picks a
 * candidate or the user's plane, and a count and a flag in the extraction head decide whether this
 * run corrects or only records the choice. The factors stay in pooutcome, from which
 * rewrite_po_intensities later scales the stored intensities, so the section must run before it.
 */
#include "normal/preferred_orientation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "normal/normal_store_io.h"
#include "store/cell_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx {

// Result of the last section run. Its factor vector is counted from 1, with slot 0 unused, and
// holds 1.0 for reflections that were not corrected.
PoOutcome pooutcome;

namespace {

constexpr double kDefaultThreshold = 0.25;

std::string sp(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

std::string plane_text(const std::array<int, 3>& p) { return ff::i(p[0], 3) + ff::i(p[1], 3) + ff::i(p[2], 3); }

// The outcome only chooses which messages are listed; it has no influence on the correction
// itself.
bool is_default_threshold(double t) { return std::fabs(t - kDefaultThreshold) <= 1e-7; }

// The distinct listed equivalents of h (h R over the listed operators; an
// equivalent equal to an earlier one or to its negative is left out).
int distinct_equivalents(int h, int k, int l, std::array<std::array<int, 3>, kMaxSymOps>& out) {
  int n = 0;
  // With no operators loaded the loop still runs once and takes h, k, l itself, so the result has
  // at least one entry.
  const int ops = std::clamp(static_cast<int>(symblock.n_sym), 1, kMaxStoredOps);
  for (int op = 1; op <= ops; ++op) {
    std::array<int, 3> e{};
    for (int j = 1; j <= 3; ++j)
      e[static_cast<std::size_t>(j - 1)] =
          symblock.n_sym > 0 ? h * symblock.rot(op, 1, j) + k * symblock.rot(op, 2, j) + l * symblock.rot(op, 3, j)
                             : (j == 1 ? h : j == 2 ? k : l);
    bool seen = false;
    for (int q = 0; q < n && !seen; ++q) {
      const auto& o = out[static_cast<std::size_t>(q)];
      // A reflection and its negative belong to the same set of planes and make the same folded
      // angle, so counting both would only give that direction double weight.
      seen = (o == e) || (o[0] == -e[0] && o[1] == -e[1] && o[2] == -e[2]);
    }
    if (!seen) out[static_cast<std::size_t>(n++)] = e;
  }
  return n;
}

void message_selected(const std::array<int, 3>& p, const char* how) {
  listing_blank();
  listing_line(sp(4) + " The PO plane = (" + plane_text(p) + "  )" + how);
  listing_blank();
  listing_blank();
}

void message_applied() {
  listing_line(sp(20) + " *** PO correction has been applied ***");
  listing_blank();
  listing_blank();
}

void message_not_applied() {
  listing_line(sp(16) + " *** PO correction has not been applied ***");
  listing_blank();
  listing_blank();
}

void message_no_effects() {
  listing_blank();
  listing_line(sp(8) + "***  no preferred orientation effects have been found   ***");
  listing_blank();
}

void message_no_correction() {
  listing_blank();
  listing_line(sp(8) + "***  no preferred orientation correction has been applied  ***");
  listing_blank();
}

}  // namespace

// With these factors the product of a vector with itself is 4 * (m0 hh + m1 kk + m2 ll + m3 hk +
// m4 hl + m5 kl). The cross terms get 2 instead of 4 because angle_between_planes adds each of
// them twice.
ReciprocalMetric job_reciprocal_metric() {
  const float* m = cellmet.metric;
  return {4.0 * m[0], 4.0 * m[1], 4.0 * m[2], 2.0 * m[3], 2.0 * m[4], 2.0 * m[5]};
}

// Returns twice the angle between the plane normals, folded into 0 to 180, not the angle itself.
// Normals 30 degrees apart give 60, and so do normals 150 degrees apart; perpendicular ones give
// 180. The callers' bins and cosines rely on this doubling. A zero vector gives 0.
int angle_between_planes(const ReciprocalMetric& g, const std::array<int, 3>& p, const std::array<int, 3>& q) {
  auto dot = [&](const std::array<int, 3>& u, const std::array<int, 3>& v) {
    return g[0] * u[0] * v[0] + g[1] * u[1] * v[1] + g[2] * u[2] * v[2] + g[3] * (u[0] * v[1] + u[1] * v[0]) +
           g[4] * (u[0] * v[2] + u[2] * v[0]) + g[5] * (u[1] * v[2] + u[2] * v[1]);
  };
  const double pp = dot(p, p), qq = dot(q, q);
  if (!(pp > 0.0) || !(qq > 0.0)) return 0;
  // Rounding can push the quotient slightly beyond 1, where acos would return NaN.
  const double x = std::clamp(dot(p, q) / (std::sqrt(pp) * std::sqrt(qq)), -1.0, 1.0);
  const int a = nint(std::acos(x) * 180.0 / std::numbers::pi);
  return std::min(2 * a, 360 - 2 * a);
}

// Divides out the common factor so that 2 0 0 and 4 0 0 count as the same plane, 1 0 0.
std::array<int, 3> reduce_plane_indices(const std::array<int, 3>& in) {
  std::array<int, 3> out = in;
  // No common divisor can exceed the smallest index above 1, so the search starts there, or at 99
  // if there is none within range. For 4 2 6 it starts at 2 and gives 2 1 3. Going downwards, the
  // largest common divisor is met first.
  int m = (std::abs(in[0]) >= 2 && std::abs(in[0]) <= 99) ? std::abs(in[0]) : 99;
  if (std::abs(in[1]) > 1 && std::abs(in[1]) < m) m = std::abs(in[1]);
  if (std::abs(in[2]) > 1 && std::abs(in[2]) < m) m = std::abs(in[2]);
  for (int d = m; d >= 2; --d) {
    if (out[0] == 0 && out[1] == 0 && out[2] == 0) break;
    if (out[0] % d == 0 && out[1] % d == 0 && out[2] % d == 0)
      for (int& v : out) v /= d;
  }
  return out;
}

// Least-squares fit of exp(g * cos) to the nine profile values by repeated linear steps from g =
// 0. The nine angles are bin centres: 10, 30, up to 170 degrees.
double fit_po_parameter(const std::array<double, 9>& y) {
  std::array<double, 9> c{};
  for (int b = 1; b <= 9; ++b) c[static_cast<std::size_t>(b - 1)] = std::cos((b - 0.5) * std::numbers::pi / 9.0);
  double g = 0.0, d = 0.0;
  for (int it = 0; it < 20; ++it) {
    double num = 0.0, den = 0.0;
    for (std::size_t b = 0; b < 9; ++b) {
      const double e = std::exp(g * c[b]);
      num += c[b] * e * (y[b] - e);
      den += c[b] * c[b] * e * e;
    }
    // A vanishing denominator keeps the previous step instead of dividing by it.
    if (den > 1e-10) d = num / den;
    // The fit ends before a step below 0.01 is added, so G is good to about that size. At most 20
    // steps are made.
    if (std::fabs(d) < 0.01) break;
    g += d;
  }
  return g;
}

// Averages E squared over 20-degree bins of the doubled angle. Each distinct equivalent counts as
// its own observation, since a reflection's equivalents can lie at different angles to the plane.
std::array<double, 9> po_profile(const NormRecords& rec, int n, const ReciprocalMetric& g,
                                 const std::array<int, 3>& plane) {
  std::array<double, 11> s{}, cnt{};
  std::array<std::array<int, 3>, kMaxSymOps> eq{};
  for (int r = 1; r <= n; ++r) {
    const double e = rec[r].e2;
    const int ne = distinct_equivalents(rec[r].h, rec[r].k, rec[r].l, eq);
    for (int q = 0; q < ne; ++q) {
      const int a = angle_between_planes(g, plane, eq[static_cast<std::size_t>(q)]);
      // An angle of 60 falls in bin 4. The upper limit is needed for 180, which would otherwise
      // give bin 10.
      const int b = std::min(a / 20 + 1, 9);
      s[static_cast<std::size_t>(b)] += e;
      cnt[static_cast<std::size_t>(b)] += 1.0;
    }
  }
  std::array<double, 9> y{};
  for (int b = 1; b <= 9; ++b) {
    const auto u = static_cast<std::size_t>(b);
    // Each bin is pooled with its upper neighbour. Going upwards, bin b + 1 still holds its raw
    // sums when it is added, so the loop must not be reversed. Slot 10 stays zero and serves bin
    // 9.
    s[u] += s[u + 1];
    cnt[u] += cnt[u + 1];
    y[u - 1] = cnt[u] > 0.0 ? s[u] / cnt[u] : 0.0;
  }
  return y;
}

// Sets answer only on yes; the caller has to start it at 0. f selects the button offered as
// default.
void ask_po_plane(const std::array<int, 3>& plane, double g, int f, int& answer) {
  std::string text = " Pref. Orientation Plane: 123123123 G-value: 1234";
  // The digits are placeholders: nine characters from position 26 for the plane and four from 45
  // for G. Rewording the text moves these positions.
  text.replace(26, 9, plane_text(plane));
  text.replace(45, 4, ff::f(g, 4, 2));
  text += "\n Do you want to use it?";
  int reply = 0;
  print_and_show_message("PO Plane", text, f == 1 ? msgarea.msg_yesno_yes : msgarea.msg_yesno_no, reply);
  if (reply == 1) answer = 1;
}

// Divides a reflection by p, the mean of exp(G * cos(angle)) over its distinct equivalents. With G
// = 0.5 and a single equivalent at angle 0, p is 1.649 and the factor becomes 0.607. F is changed
// through its square, because p applies to intensities.
void apply_po_correction(NormRecords& rec, int n, const ReciprocalMetric& g, const std::array<int, 3>& plane,
                         double G, std::vector<double>& factor) {
  factor.assign(static_cast<std::size_t>(n) + 1, 1.0);
  std::vector<double> e(static_cast<std::size_t>(n) + 1, 0.0);
  std::array<std::array<int, 3>, kMaxSymOps> eq{};
  int uncorrected = 0;
  double mean = 0.0;
  for (int i = 1; i <= n; ++i) {
    NormRecord& r = rec[i];
    const int ne = distinct_equivalents(r.h, r.k, r.l, eq);
    double p = 1.0;
    if (ne > 0) {
      double sum = 0.0;
      for (int q = 0; q < ne; ++q)
        sum += std::exp(G * std::cos(angle_between_planes(g, plane, eq[static_cast<std::size_t>(q)]) *
                                     std::numbers::pi / 180.0));
      p = sum / ne;
    }
    double ei = r.e2;
    if (p > 1e-10) {
      r.f = std::sqrt(r.f * r.f / p);
      ei = r.e2 / p;
      factor[static_cast<std::size_t>(i)] = 1.0 / p;
    } else {
      // A mean factor this small would blow the reflection up: it is
      // left as it is.
      ++uncorrected;
    }
    e[static_cast<std::size_t>(i)] = ei;
    mean += ei;
  }
  mean = n > 0 ? mean / n : 0.0;
  // Brings the mean E squared back to 1 after the correction. Only e2 is rescaled; F and the
  // factors keep the plain 1 / p.
  for (int i = 1; i <= n; ++i) rec[i].e2 = mean >= 1e-10 ? e[static_cast<std::size_t>(i)] / mean : e[static_cast<std::size_t>(i)];
  if (uncorrected > 0)
    listing_line(" *** warning *** " + std::to_string(uncorrected) +
                 " reflections have a preferred-orientation factor near zero: left uncorrected");
}

void preferred_orientation_section(NormRecords& rec, int n, NormValues& v, int& status) {
  pooutcome = PoOutcome{};
  pooutcome.factor.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, 1.0);
  ExtrInfoHead& head = extrinfohead;
  const int p = head.info_counts[0], q = head.info_counts[1];
  const int mx = std::max(p, q);
  const bool listing = mx == 0 || mx == 2;
  // c and f are working copies of the count and the flag in the head. They go back only through
  // finish, so a return without it leaves the head as it was.
  int c = head.po_count;
  int f = head.norm_words[0];
  const double t = v.po_threshold;
  if (listing) {
    listing_blank();
    listing_blank();
    listing_line(std::to_string(runstate.bannerdigit % 10) + std::string(78, '+'));
    listing_blank();
    listing_line(sp(19) + "***   Preferred Orientation section   ***");
    listing_blank();
    listing_blank();
  }
  const std::array<int, 3> user = v.po_plane;
  if (f > 0 && user[0] != 0 && user[1] != 0 && user[2] != 0) {
    f = 0;
    listing_line("  *** warning *** POP & PLANE directives are not compatible. POP ignored.");
  }
  const bool user_plane = user[0] != 0 || user[1] != 0 || user[2] != 0;
  const ReciprocalMetric g = job_reciprocal_metric();

  // Candidates: the planes of the first reflections, each tried once.
  std::vector<float> rows;  // h, k, l, G per candidate
  const int tried = std::min(v.po_planes, n);
  for (int i = 1; i <= tried; ++i) {
    const std::array<int, 3> plane = reduce_plane_indices({rec[i].h, rec[i].k, rec[i].l});
    bool again = false;
    // Equal planes are skipped after reduction: if 1 0 0 has been tried, 2 0 0 adds no second row.
    for (std::size_t r = 0; r + 3 < rows.size(); r += 4)
      if (static_cast<int>(rows[r]) == plane[0] && static_cast<int>(rows[r + 1]) == plane[1] &&
          static_cast<int>(rows[r + 2]) == plane[2])
        again = true;
    if (again) continue;
    const double gi = fit_po_parameter(po_profile(rec, n, g, plane));
    rows.insert(rows.end(), {static_cast<float>(plane[0]), static_cast<float>(plane[1]),
                             static_cast<float>(plane[2]), static_cast<float>(gi)});
  }
  const int nc = static_cast<int>(rows.size() / 4);
  // The rows are ordered by their G in column 4. The code below takes the first one as the most
  // probable plane.
  if (nc > 1) sort_array_rows_by_column(rows, 1, nc, 4, -4);
  for (int i = 0; i < nc; ++i) {
    PoCandidate cand;
    for (int j = 0; j < 3; ++j) cand.plane[static_cast<std::size_t>(j)] = static_cast<int>(std::lround(rows[static_cast<std::size_t>(4 * i + j)]));
    cand.g = rows[static_cast<std::size_t>(4 * i + 3)];
    pooutcome.candidates.push_back(cand);
  }
  std::array<int, 3> stage{};
  double G = 0.0;
  if (nc > 0) {
    stage = pooutcome.candidates[0].plane;
    G = pooutcome.candidates[0].g;
  }

  // Common end of the section. It captures by reference and so uses stage, G, c and f as they
  // stand when it is called; they must be final by then. The plane and G are recorded even when
  // nothing is corrected.
  auto finish = [&](bool correct) {
    if (correct) {
      apply_po_correction(rec, n, g, stage, G, pooutcome.factor);
      pooutcome.corrected = true;
    }
    pooutcome.plane = stage;
    pooutcome.g = G;
    head.po_count = c;
    head.norm_words[0] = f;
    for (int j = 0; j < 3; ++j) head.norm_words[static_cast<std::size_t>(j + 1)] = stage[static_cast<std::size_t>(j)];
    head.norm_words[4] = real_to_word(static_cast<float>(G));
    v.po_parameter = G;
  };

  if (user_plane) {
    stage = user;
    G = v.po_parameter;
  } else {
    // FOM(Plane) and the table of candidates.
    for (auto& a : pooutcome.candidates) {
      a.angle = angle_between_planes(g, a.plane, pooutcome.candidates[0].plane);
      a.fom = 0.0;
      // Sums the G of all candidates, itself included, weighted by the cosine of the doubled
      // angle. Two perpendicular planes with G 0.8 and 0.4 get 0.4 and -0.4: neighbours support a
      // plane, perpendicular ones count against it. The value is listed and kept but does not
      // change the choice.
      for (const auto& b : pooutcome.candidates)
        a.fom += std::cos(angle_between_planes(g, a.plane, b.plane) * std::numbers::pi / 180.0) * b.g;
    }
    if (listing && nc > 0 && G > 0.1) {
      const std::string rule = sp(15) + " |--------------|-------|---------|--------------|";
      listing_line(rule);
      listing_line(sp(15) + " |     Plane    |   G   |  angle  |  FOM(Plane)  |");
      listing_line(rule);
      listing_blank();
      for (int i = 0; i < nc; ++i) {
        const PoCandidate& a = pooutcome.candidates[static_cast<std::size_t>(i)];
        listing_line(sp(14) + ff::i(i + 1, 2) + ")" + ff::i(a.plane[0], 4) + ff::i(a.plane[1], 4) +
                     ff::i(a.plane[2], 4) + ff::f(a.g, 9, 4) + ff::i(a.angle, 7) + ff::f(a.fom, 15, 4));
      }
    }
    // A flag above 1 is the number of a listed candidate: 3 takes the third row. A flag of 1 keeps
    // the first.
    if (f > 1) {
      if (f > nc) {
        listing_blank();
        listing_line(sp(8) + "***  The selected PO plane is not in the list of planes    ***");
        listing_line(sp(25) + "provided by the program");
        status = -1;
        return;
      }
      stage = pooutcome.candidates[static_cast<std::size_t>(f - 1)].plane;
      G = pooutcome.candidates[static_cast<std::size_t>(f - 1)].g;
    }
    if (c == 0 && f == 0) {
      // The first selection.
      if (G > t) {
        c += 1;
        message_selected(stage, " has been selected as the most probable one");
        // A clear effect switches the flag on. With a threshold of 0.25, G = 0.6 is above 0.5 and
        // sets it, while G = 0.4 only gets the plane recorded.
        if (G > 2.0 * t) f = 1;
        // With graphics the user's answer replaces the flag and a yes corrects at once. A no
        // leaves the count at 1 and the flag at 0, so a later run with these values takes the
        // branch below and does not correct.
        if (runstate.gfxwanted > 0) {
          int answer = 0;
          ask_po_plane(stage, G, f, answer);
          f = answer;
          if (answer != 1) {
            message_not_applied();
            finish(false);
            return;
          }
          if (is_default_threshold(t)) message_applied();
          finish(true);
          return;
        }
        // Without graphics the first selection never corrects. It stores the count and the flag,
        // and a later run that finds the flag set does the correction.
        message_not_applied();
        finish(false);
        return;
      }
      if (listing) {
        if (is_default_threshold(t))
          message_no_effects();
        else
          message_no_correction();
      }
      finish(false);
      return;
    }
    // Later runs: the plane is selected again and corrected while the flag
    // is set and G reaches the threshold.
    if (listing) message_selected(stage, " has been selected as the most probable one");
    if (f == 0) {
      if (listing) message_not_applied();
      finish(false);
      return;
    }
    if (G >= t) {
      if (listing && is_default_threshold(t)) message_applied();
      finish(true);
      return;
    }
    if (listing && !is_default_threshold(t)) message_no_correction();
    finish(false);
    return;
  }

  // A plane given by the user corrects with the user's G.
  if (c == 0 && f == 0) {
    c = 1;
    f = 1;
  }
  if (listing) {
    message_selected(stage, " has been supplied as the most probable one");
    message_applied();
  }
  finish(true);
}

// Multiplies the intensity of each list record by its factor and loads the new column. Factor i
// belongs to record i by position alone, so the section must have seen the reflections in list
// order. Returns -1 if the list is absent, too long or breaks off.
int rewrite_po_intensities() {
  int n = 0;
  if (!store_entry(6).present()) return -1;
  if (reopen_extraction_info_keeping_head(n) != 0 || n > kNormMaxReflections) return -1;
  std::vector<float> values(static_cast<std::size_t>(n), 0.0f);
  std::array<std::int32_t, kExtrInfoRecord> w{};
  for (int i = 1; i <= n; ++i) {
    if (next_extraction_info(w) != 0) return -1;
    // Records beyond the factors keep their intensity, which also holds for the whole list when no
    // section has run.
    const double factor =
        i < static_cast<int>(pooutcome.factor.size()) ? pooutcome.factor[static_cast<std::size_t>(i)] : 1.0;
    values[static_cast<std::size_t>(i - 1)] = static_cast<float>(word_to_real(w[7]) * factor);
  }
  // Reached only after every record was read, so a failed read loads no partial column.
  return load_reflection_columns(values);
}

}  // namespace pulx
