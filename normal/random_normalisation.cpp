/*
 * Makes one attempt at sharing the intensity of overlapped reflections differently among them,
 * then starts a second normalisation from the result. The rows read from the list pass through
 * overlap_groups, flag_ambiguous_groups and table_groups in that order, each relying on the group
 * fields the previous one left in them. What remains are groups of two to four, whose codes are
 * enumerated when there are fewer than 1000 combinations and drawn at random otherwise. The
 * attempt number in the head of the list and the seed in the normalisation values carry the series
 * from one call to the next.
 */
#include "normal/random_normalisation.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "normal/e_values.h"
#include "normal/normal_state.h"
#include "normal/normal_store_io.h"
#include "numeric/random_uniform.h"
#include "pattern/pattern_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_links.h"
#include "store/words.h"

namespace pulx {

// Codes of the first two members of a triple; the third takes what is left. The pairs 1,1 and 2,2
// are absent because they would leave 0 and 2/3, which are not among the shares 1/3, 1/2 and 1/6.
const std::array<std::array<int, 2>, 7> kTripleCodes = {{{0, 0}, {0, 1}, {2, 1}, {1, 0}, {2, 0}, {1, 2}, {0, 2}}};
// Codes of the first three members of a quadruple, limited to those that leave the fourth 0.25,
// 0.375 or 0.125. For 1,2,1 the shares 0.375 + 0.125 + 0.375 leave 0.125.
const std::array<std::array<int, 3>, 19> kQuadCodes = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0},
                                                        {0, 2, 0}, {1, 2, 0}, {0, 0, 1}, {2, 0, 1}, {2, 1, 1},
                                                        {0, 2, 1}, {1, 2, 1}, {2, 2, 1}, {0, 0, 2}, {1, 0, 2},
                                                        {0, 1, 2}, {1, 1, 2}, {2, 1, 2}, {1, 2, 2}}};

namespace {

// Put in force at the first attempt, so each new series of random draws begins from the same seed.
constexpr std::int32_t kStartSeed = 67543;
constexpr double kDeg = 0.017453292519943295;

std::string list_int(long long v) { return ff::i(v, 12); }

}  // namespace

// Code 0 is the equal share, 1 a larger and 2 a smaller one. Codes outside 0 to 2 are clamped, and
// a kind other than 2 or 3 is treated as a quadruple.
double share_fraction(int kind, int code) {
  static const double pair[3] = {0.5, 0.75, 0.25};
  static const double triple[3] = {1.0 / 3.0, 0.5, 1.0 / 6.0};
  static const double quad[3] = {0.25, 0.375, 0.125};
  const int c = std::clamp(code, 0, 2);
  return kind == 2 ? pair[c] : kind == 3 ? triple[c] : quad[c];
}

char trial_letter(int code) { return code == 0 ? 'm' : code == 1 ? 's' : 'w'; }

double random_lp_factor(double tth, bool xray_mode0) { return lorentz_polarisation(tth, xray_mode0, 1e-7); }

// Groups neighbouring rows at tolerance t and returns the size of the largest group. Each row is
// reset first, so the function can be called again with another tolerance. Groups are runs of
// consecutive rows, so the order of the rows must not change afterwards.
int overlap_groups(std::vector<RandomRow>& rows, double t) {
  const int n = static_cast<int>(rows.size());
  for (int i = 0; i < n; ++i) {
    RandomRow& r = rows[static_cast<std::size_t>(i)];
    r.group_size = 1;
    r.first = i;
    const double inten = (r.e_copy * r.ratio) * (r.e_copy * r.ratio);
    r.w = r.multiplicity * r.lp * inten;
  }
  int largest = n > 0 ? 1 : 0;
  std::vector<double> pos, width;
  for (const RandomRow& r : rows) {
    pos.push_back(r.tth);
    width.push_back(r.fwhm);
  }
  // The size is given for every member and read at the first one. It must be at least 1, or the
  // loop below would not advance.
  const std::vector<int> sizes = overlap_group_codes(pos, width, t, GroupCode::EveryMember);
  int i = 0;
  while (i < n) {
    const int g = sizes[static_cast<std::size_t>(i)];
    const int last = i + g - 1;
    if (g > 1) {
      double w = 0.0;
      for (int m = i; m <= last; ++m) {
        RandomRow& r = rows[static_cast<std::size_t>(m)];
        w += r.multiplicity * r.lp * (r.e_copy * r.ratio) * (r.e_copy * r.ratio);
        r.group_size = g;
        r.first = i;
      }
      // Only the first row carries the total of its group; the others keep their own contribution
      // in w.
      rows[static_cast<std::size_t>(i)].w = w;
      largest = std::max(largest, g);
    }
    i = last + 1;
  }
  return largest;
}

// Flags the groups in which the choice of shares could make a reflection strong, and returns the
// number of reflections in them, not of groups.
int flag_ambiguous_groups(std::vector<RandomRow>& rows) {
  const int n = static_cast<int>(rows.size());
  int flagged = 0;
  for (RandomRow& r : rows) r.flag = 0;
  for (int i = 0; i < n; ++i) {
    const RandomRow& f = rows[static_cast<std::size_t>(i)];
    if (f.first != i || f.group_size < 2 || !(f.w > 1e-5)) continue;
    const int g = f.group_size;
    double m = 0.0;
    for (int k = i; k < i + g; ++k) {
      const RandomRow& r = rows[static_cast<std::size_t>(k)];
      // The contribution this member would make with E = 1. The smallest one in the group belongs
      // to the member whose E reacts most to a share.
      const double v = r.multiplicity * r.lp * r.ratio * r.ratio;
      m = k == i ? v : std::min(m, v);
    }
    const double c = g == 2 ? 0.75 : g == 3 ? 0.5 : g == 4 ? 0.375 : 1.0;
    // c is the largest share a member can get, so the root is the highest E possible in the group.
    // A pair with total 10 and smallest value 5 gives sqrt(1.5) = 1.22 and is flagged; a total of
    // 6 gives 0.95 and is not.
    if (m > 0.0 && std::sqrt(c * f.w / m) >= 1.0) {
      for (int k = i; k < i + g; ++k) rows[static_cast<std::size_t>(k)].flag = 1;
      flagged += g;
    }
  }
  return flagged;
}

// Raises the tolerance until about 5 % of the reflections are flagged, and leaves the rows grouped
// and flagged for the value returned. With fewer than 20 rows the goal is cut to 0 and the first
// step is accepted.
double tolerance_search(std::vector<RandomRow>& rows, int& largest) {
  const int goal = static_cast<int>(0.05 * static_cast<double>(rows.size()));
  // t = 0.01 + 0.005 k, counted in steps so that 0.4 is reached exactly.
  for (int k = 0;; ++k) {
    const double t = 0.01 + 0.005 * k;
    largest = overlap_groups(rows, t);
    const int flagged = flag_ambiguous_groups(rows);
    if (flagged >= goal || k >= 78) return t;
  }
}

// Collects the first rows of the flagged groups of two to four and dissolves the rest into single
// reflections. w is not restored in dissolved groups; apply_codes reads it only for the groups
// collected here.
GroupTables table_groups(std::vector<RandomRow>& rows) {
  GroupTables t;
  const int n = static_cast<int>(rows.size());
  auto make_single = [&](int i) {
    RandomRow& r = rows[static_cast<std::size_t>(i)];
    r.group_size = 1;
    r.first = i;
    r.flag = 0;
  };
  int i = 0;
  while (i < n) {
    const RandomRow& r = rows[static_cast<std::size_t>(i)];
    const int g = r.group_size;
    if (r.first != i || g < 2) {
      if (r.first == i && g < 2) make_single(i);
      ++i;
      continue;
    }
    if (!r.flag || g > 4) {
      for (int k = i; k < i + g; ++k) make_single(k);
    } else {
      // The flag stays on the first row alone, which from here on stands for the whole group.
      for (int k = i + 1; k < i + g; ++k) rows[static_cast<std::size_t>(k)].flag = 0;
      (g == 2 ? t.pairs : g == 3 ? t.triples : t.quads).push_back(i);
    }
    i += g;
  }
  return t;
}

std::int64_t count_combinations(int ndop, int ntrip, int nquar) {
  if (ndop > 17 || ntrip > 9 || nquar > 6) return 999999;
  constexpr std::int64_t kLimit = 2147483647;
  std::int64_t c = 1;
  auto times = [&](int base, int count) {
    for (int k = 0; k < count; ++k) {
      c *= base;
      // Checking after each factor keeps the product far inside 64 bits.
      if (c > kLimit) return false;
    }
    return true;
  };
  if (!times(3, ndop) || !times(7, ntrip) || !times(19, nquar)) return 99999999;
  return c;
}

// Reads c - 1, with c counted from 1, as a number with mixed bases 19, 7 and 3. For one pair and
// one triple, c = 9 gives 8: remainder 1 selects the triple codes 0,1 and quotient 1 is the pair
// code, so the result is 1,0,1. Pairs come first, then triples, then quadruples, as apply_codes
// expects.
std::vector<int> enumerated_codes(int ndop, int ntrip, int nquar, std::int64_t c) {
  std::vector<int> codes(static_cast<std::size_t>(ndop + 2 * ntrip + 3 * nquar), 0);
  std::int64_t idx = c - 1;
  // The quadruple part varies fastest, the last group of each kind first.
  for (int j = nquar - 1; j >= 0; --j) {
    const auto& q = kQuadCodes[static_cast<std::size_t>(idx % 19)];
    idx /= 19;
    for (int m = 0; m < 3; ++m) codes[static_cast<std::size_t>(ndop + 2 * ntrip + 3 * j + m)] = q[static_cast<std::size_t>(m)];
  }
  for (int j = ntrip - 1; j >= 0; --j) {
    const auto& p = kTripleCodes[static_cast<std::size_t>(idx % 7)];
    idx /= 7;
    for (int m = 0; m < 2; ++m) codes[static_cast<std::size_t>(ndop + 2 * j + m)] = p[static_cast<std::size_t>(m)];
  }
  for (int j = ndop - 1; j >= 0; --j) {
    codes[static_cast<std::size_t>(j)] = static_cast<int>(idx % 3);
    idx /= 3;
  }
  return codes;
}

std::vector<int> random_codes(int ndop, int ntrip, int nquar, std::int32_t& seed) {
  auto draw = [&]() {
    float u = 0.0f;
    random_uniform(seed, seed, u);
    return u;
  };
  auto three = [](float u) { return u <= 0.33f ? 0 : u <= 0.66f ? 1 : 2; };
  std::vector<int> codes;
  for (int j = 0; j < ndop; ++j) codes.push_back(three(draw()));
  for (int j = 0; j < ntrip; ++j) {
    const int c1 = three(draw());
    // Drawn before the cases are told apart, so a triple uses two numbers whatever its first code
    // is.
    const float u = draw();
    // After code 1 a second 1 would use up the whole intensity, and after 2 a second 2 would leave
    // 2/3; both are excluded as in kTripleCodes.
    const int c2 = c1 == 0 ? three(u) : c1 == 1 ? (u <= 0.5f ? 0 : 2) : (u <= 0.5f ? 0 : 1);
    codes.push_back(c1);
    codes.push_back(c2);
  }
  for (int j = 0; j < nquar; ++j) {
    const int c1 = three(draw());
    const int c2 = three(draw());
    const float u = draw();
    int c3 = 0;
    // The third code is restricted so that the rest is again one of the three shares. After 1,1 a
    // quarter is left, and only 0.125 leaves the fourth member something.
    if ((c1 == 0 && c2 == 1) || (c1 == 1 && c2 == 0))
      c3 = u <= 0.5f ? 0 : 2;
    else if ((c1 == 0 && c2 == 2) || (c1 == 2 && c2 == 0))
      c3 = u <= 0.5f ? 0 : 1;
    else if (c1 == 1 && c2 == 1)
      c3 = 2;
    else if (c1 == 2 && c2 == 2)
      c3 = 1;
    else
      c3 = three(u);
    codes.push_back(c1);
    codes.push_back(c2);
    codes.push_back(c3);
  }
  return codes;
}

// Consumes the codes in the order pairs, triples, quadruples. A group's summed contribution stays
// at its total, because the last member gets the remainder.
void apply_codes(std::vector<RandomRow>& rows, const GroupTables& t, const std::vector<int>& codes) {
  std::size_t k = 0;
  auto share_out = [&](int first, const std::vector<double>& fractions) {
    const double w = rows[static_cast<std::size_t>(first)].w;
    for (std::size_t m = 0; m < fractions.size(); ++m) {
      RandomRow& r = rows[static_cast<std::size_t>(first) + m];
      const double share = fractions[m] * w;
      const double denom = r.multiplicity * r.lp * r.ratio * r.ratio;
      // Inverts the contribution formula to get E from the share. A pair total of 12 with code 1
      // splits into 9 and 3; with multiplicity times lp equal to 2 and ratio 1, the first member
      // gets E^2 = 4.5 and intensity 4.5.
      const double e = denom > 0.0 ? std::sqrt(std::max(0.0, share / denom)) : 0.0;
      r.e_copy = e;
      r.intensity = (e * r.ratio) * (e * r.ratio);
    }
  };
  // If the codes run out, the remaining members get code 0, the equal share.
  auto code = [&]() { return k < codes.size() ? codes[k++] : 0; };
  for (int first : t.pairs) {
    const double f = share_fraction(2, code());
    share_out(first, {f, 1.0 - f});
  }
  for (int first : t.triples) {
    // The declarators are evaluated from left to right, so f1 takes the earlier code.
    const double f1 = share_fraction(3, code()), f2 = share_fraction(3, code());
    share_out(first, {f1, f2, 1.0 - f1 - f2});
  }
  for (int first : t.quads) {
    const double f1 = share_fraction(4, code()), f2 = share_fraction(4, code()), f3 = share_fraction(4, code());
    share_out(first, {f1, f2, f3, 1.0 - f1 - f2 - f3});
  }
}

namespace {

// The confirmation question of the first attempt: with a display it is
// asked, without one the answer is yes.
bool random_procedure_question() {
  if (runstate.gfxwanted <= 0 || !store_entry(12).present()) return true;
  int answer = 1;
  print_and_show_message(" Random Procedure ", "Do you want to use it in Normal?", msgarea.msg_yesno_yes, answer);
  return answer == 1;
}

void print_overlap_summary(int n, double t, int largest) {
  listing_line(" total nr. of reflections" + list_int(n));
  listing_line(" " + std::string(28, '!'));
  listing_line(" OVERLAPPING THRESHOLD" + ff::f(t, 12, 6));
  listing_line(" MAXIMUM OVERLAPPING" + list_int(largest));
  listing_line(" " + std::string(28, '!'));
  listing_line(" " + std::string(28, ' '));
}

}  // namespace

// Returns 0 when the procedure is declined or the attempts are used up, -1 when the list cannot be
// read or stored, and otherwise the result of renormalise.
int random_normalisation(int& done, const std::function<int()>& renormalise) {
  NormValues& v = normvals;
  int n = 0;
  if (reopen_extraction_info_keeping_head(n) != 0 || n < 1) {
    report_error(" The random normalisation finds no extraction information list");
    return -1;
  }
  std::vector<RandomRow> rows(static_cast<std::size_t>(n));
  std::array<std::int32_t, kExtrInfoRecord> w{};
  for (int i = 0; i < n; ++i) {
    if (next_extraction_info(w) != 0) return -1;
    RandomRow& r = rows[static_cast<std::size_t>(i)];
    r.h = w[0];
    r.k = w[1];
    r.l = w[2];
    // The list holds these values as real numbers in integer words, unlike the indices and the
    // multiplicity.
    r.intensity = word_to_real(w[7]);
    r.fwhm = word_to_real(w[8]);
    r.tth = word_to_real(w[9]);
    r.multiplicity = w[10];
  }

  call_link(storelinks.gather_extrinfo_head);
  int attempt = std::max(0, static_cast<int>(extrinfohead.trial_words[0]));
  // Seed and question belong to the first attempt only; later attempts continue the series without
  // asking.
  if (attempt == 0) {
    v.seed = kStartSeed;
    if (!random_procedure_question()) return 0;
  }
  ++done;
  listing_blank();
  listing_line("     The random approach in the normalization routine is activated:");
  listing_blank();
  listing_line("     Some solution attempts will follow   ");
  ++attempt;
  listing_blank();
  listing_line("    SOLUTION ATTEMPT #" + ff::i(attempt, 4));
  listing_blank();

  // Angle factors and the reflection of every row.
  const bool xray_mode0 = laboratory_xrays(datasets.neutron_data, datasets.datamode);
  std::unordered_map<std::int32_t, int> column_of;
  // Columns count from 1, which leaves 0 free to mark a row without a reflection. For a repeated
  // index word, emplace keeps the first column.
  for (int j = 1; j <= v.n; ++j) column_of.emplace(normcols.packed[static_cast<std::size_t>(j)], j);
  for (RandomRow& r : rows) {
    r.lp = random_lp_factor(r.tth, xray_mode0);
    const auto it = column_of.find(pack_hkl_word(r.h, r.k, r.l));
    r.xref = it == column_of.end() ? 0 : it->second;
    r.e_copy = r.xref > 0 ? normcols.e[static_cast<std::size_t>(r.xref)] : 0.0;
    const double f = r.xref > 0 ? normcols.f_abs[static_cast<std::size_t>(r.xref)] : 0.0;
    // Chosen so that E times ratio gives back the root of the intensity: intensity 16 and E = 2
    // give 2. Rows without a usable amplitude or E get 1.
    r.ratio = f > 1e-6 && r.e_copy > 0.0 ? std::sqrt(std::max(0.0, r.intensity)) / r.e_copy : 1.0;
  }

  int largest = 0;
  const double t = tolerance_search(rows, largest);
  v.random_parameter = t;
  print_overlap_summary(n, t, largest);
  const GroupTables tables = table_groups(rows);
  int modified = 0;
  // Counted after table_groups, so only members of the groups that were kept are included.
  for (const RandomRow& r : rows) modified += r.group_size >= 2 ? 1 : 0;

  // The combinations and the codes of this attempt.
  const int ndop = static_cast<int>(tables.pairs.size()), ntrip = static_cast<int>(tables.triples.size());
  const int nquar = static_cast<int>(tables.quads.size()), ntot = tables.ntot();
  listing_line(" ndop,ntrip,nquar,ntot " + list_int(ndop) + list_int(ntrip) + list_int(nquar) + list_int(ntot));
  const std::int64_t ncomb = count_combinations(ndop, ntrip, nquar);
  const int attempts = static_cast<int>(std::min<std::int64_t>(ncomb, 1000));
  listing_line(" iprandomax =" + list_int(attempts) + list_int(ncomb));
  // The attempt number exceeds the limit once the series is complete; the list is then left
  // untouched.
  if (attempt > attempts) {
    listing_blank();
    listing_line(" *** note *** every one of the" + ff::i(attempts, 5) +
                 " random attempts has been made: the extraction information stays as it was");
    return 0;
  }
  std::vector<int> codes;
  if (ncomb < 1000) {
    codes = enumerated_codes(ndop, ntrip, nquar, attempt);
  } else {
    std::int32_t seed = v.seed;
    codes = random_codes(ndop, ntrip, nquar, seed);
    // The advanced seed is stored so that the next attempt draws other codes.
    v.seed = seed;
  }
  std::string line = " MATCOMB";
  for (int c : codes) line += list_int(c);
  listing_line(line);
  std::string trial = "  Trial  ";
  for (int c : codes) trial += std::string(1, trial_letter(c)) + "  ";
  listing_line(trial);

  apply_codes(rows, tables, codes);
  listing_blank();
  listing_line("  Nr. of modified e values" + ff::i(modified, 4) + "/" + ff::i(n, 4) +
               ff::f(100.0 * modified / std::max(n, 1), 8, 2));
  listing_blank();

  // List 6 with the new intensities and the attempt fields, then the
  // second normalisation from it.
  std::vector<float> intensity(static_cast<std::size_t>(n));
  // The rows are still in the order in which the list was read, so each intensity goes back to its
  // own record.
  for (int i = 0; i < n; ++i) intensity[static_cast<std::size_t>(i)] = static_cast<float>(rows[static_cast<std::size_t>(i)].intensity);
  set_random_attempt_fields(attempt, attempts);
  if (load_reflection_columns(intensity, false) < 0) {
    report_error(" The extraction information list could not be stored with the random shares");
    return -1;
  }
  return renormalise();
}

}  // namespace pulx
