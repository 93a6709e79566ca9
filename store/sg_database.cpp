/*
 * Looks up the map limits of a space group, stores them as list 14 and reads them back for use and
 * printing. lookup_space_group makes a key from the symbol in the symmetry list, reads two limit
 * lines from the data base and writes a head and two sections, Fourier first and Patterson second,
 * with the limits scaled to grid points. Without a matching entry it stores default limits and a
 * zero flag. load_space_group_list checks the list and fills `maplimits`, from which
 * print_map_limits works back to fractions.
 */
#include "store/sg_database.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"

namespace pulx {

CrystDataFiles cryst_data_files;

// A path set in cryst_data_files takes precedence over the default one in filenames.
std::string sg_database_path() {
  return cryst_data_files.spg.empty() ? filenames.data_path[kDataSpg] : cryst_data_files.spg;
}
std::string scattering_file_path() {
  return cryst_data_files.xen.empty() ? filenames.data_path[kDataXen] : cryst_data_files.xen;
}

namespace {

// substr throws for a column behind the end of the text, so on a short line such a field goes to
// the number reader as an empty text.
bool field(std::string_view line, std::size_t col, std::size_t width, int d, double& v) {
  std::string_view f = col < line.size() ? line.substr(col, width) : std::string_view();
  return ff::read_number_field(f, d, v);
}

// Reads the next line of the data base (120 characters used, a trailing
// carriage return as a blank).  false at the end or on an error.
bool next_line(std::string& line) {
  if (io::read_line(kSgDatabaseUnit, line) != io::kOk) return false;
  if (!line.empty() && line.back() == '\r') line.back() = ' ';
  if (line.size() > 120) line.resize(120);
  return true;
}

}  // namespace

// Columns count from 0: six limits of width 5 from 20, six condition counts of width 2 from 51,
// then 19 columns per condition from 64. The output is the six limits, then for each limit its
// count and 5 values per condition, 12 + 5 x conditions in all. On -1, values may hold part of a
// line; read_sg_data_base clears it.
int convert_limit_line(std::string_view line, std::vector<float>& values) {
  double d[6], c[6];
  for (int i = 0; i < 6; ++i)
    if (!field(line, 20 + 5 * i, 5, 1, d[i])) return -1;
  for (int i = 0; i < 6; ++i)
    if (!field(line, 51 + 2 * i, 2, 0, c[i])) return -1;
  int total = 0;
  for (double v : c) {
    if (v < 0 || v > 9) return -1;
    total += static_cast<int>(v);
  }
  if (total > 9) return -1;  // at most 60 numbers on a line
  const std::size_t before = values.size();
  // The line gives denominators: 2 becomes 0.5 and 4 becomes 0.25. Zero means the limit 0 and must
  // not be inverted.
  for (double v : d) values.push_back(v == 0.0 ? 0.0f : static_cast<float>(1.0 / v));
  std::size_t col = 64;
  for (int i = 0; i < 6; ++i) {
    values.push_back(static_cast<float>(c[i]));
    for (int k = 0; k < static_cast<int>(c[i]); ++k) {
      double v[5];
      for (int j = 0; j < 3; ++j)
        if (!field(line, col + 3 * j, 3, 0, v[j])) return -1;
      if (!field(line, col + 9, 5, 1, v[3]) || !field(line, col + 14, 5, 1, v[4])) return -1;
      col += 19;
      values.push_back(static_cast<float>(v[0]));
      values.push_back(static_cast<float>(v[1]));
      values.push_back(static_cast<float>(v[2]));
      // The divisor of the condition is kept as its inverse too; print_map_limits turns it back.
      values.push_back(v[3] == 0.0 ? 0.0f : static_cast<float>(1.0 / v[3]));
      values.push_back(static_cast<float>(v[4]));
    }
  }
  return static_cast<int>(values.size() - before);
}

// Runs of blanks or zero characters shrink to one blank and leading ones vanish, so "  p  21  c"
// and "p 21 c" give the same key. Letter case is kept, and the padding absorbs a blank left at the
// end.
std::string sg_search_key(std::string_view symbol) {
  std::string key;
  bool blank = true;  // drops a leading run
  for (char c : symbol.substr(0, std::min<std::size_t>(16, symbol.size()))) {
    if (c == ' ' || c == '\0') {
      if (!blank) key.push_back(' ');
      blank = true;
    } else {
      key.push_back(c);
      blank = false;
    }
  }
  return ff::pad(key, 16);
}

// Returns 1 only when both limit lines convert; their values then lie one behind the other. Every
// failure, a file that does not open included, gives 0 with values empty and number 0.
int read_sg_data_base(const std::string& path, std::string_view key, std::vector<float>& values, int& number) {
  values.clear();
  number = 0;
  const int rc = io::open_unit(kSgDatabaseUnit, path, io::Status::Old, io::Form::Formatted, io::Access::Sequential);
  if (rc != io::kOk) {
    print_and_show_message("ERROR", " Open error, code =" + ff::i(rc, 6) + " file is " + path, msgarea.msg_error);
    return 0;
  }
  const std::string want = ff::pad(key, 16);
  std::string line;
  int found = 0;
  while (next_line(line)) {
    // The symbol takes the first 10 columns, so a longer key finds no match. The inner lines of
    // other entries pass through this test as well, since the loop does not track where an entry
    // ends.
    const std::string sym = ff::pad(line.substr(0, std::min<std::size_t>(10, line.size())), 16);
    if (sym.rfind("$$$$", 0) == 0 && ff::rtrim(sym) == "$$$$") break;
    if (sym != want) continue;
    double n = 0, num = 0;
    if (!field(line, 10, 5, 0, n) || !field(line, 15, 5, 0, num)) break;
    if (convert_limit_line(line, values) < 0) break;
    std::string other;
    bool ok = true;
    // Finds the second limit line by counting. With n = 2 one line is skipped and the second after
    // the symbol line is taken; with n = 0 three are skipped and the fourth is taken, with n = -2
    // five and the sixth.
    if (n >= 1) {
      for (int i = 0; i < static_cast<int>(n) - 1 && ok; ++i) ok = next_line(other);
    } else {
      for (int i = 0; i < static_cast<int>(-n) + 2 && ok; ++i) ok = next_line(other);
      if (ok) ok = next_line(other);
    }
    if (ok) ok = next_line(other);
    if (ok && convert_limit_line(other, values) >= 0) {
      found = 1;
      number = static_cast<int>(num);
    }
    // The first matching symbol settles the search, even when its lines could not be converted.
    break;
  }
  io::close_unit(kSgDatabaseUnit);
  if (!found) values.clear();
  return found;
}

}  // namespace pulx

// ---------------------------------------------------------------------------
// List 14 and the map-limits block.

namespace pulx {

// Filled by load_space_group_list; its limits are in grid points, not in fractions of the cell.
MapLimits maplimits{};

namespace {

std::size_t ux(int k) { return static_cast<std::size_t>(k); }

constexpr int kList14Head = 20;

void write_out(int unit, const std::string& line) {
  if (unit == kListingUnit) listing_line(line);
  else io::write_line(unit, line);
}

// One section of list 14 at store index s (the section's first word):
// three axis blocks, then the condition lists.  values: the converted line
// (12 + 5 per condition values) or empty for the defaults.  Returns the
// section length and sets the count of limits with conditions.
int build_section(int s, const float* values, bool found, int system, const float edge[3], int& limits_with_conditions,
                  int axis_order[2]) {
  // values is read only when found is true, so a null pointer is fine for the defaults.
  limits_with_conditions = 0;
  store.reserve_words(ux(s + 18 + 60));
  // An axis block has six words: lower limit, upper limit, step, grid points, and the offsets of
  // the condition lists for the lower and upper limit. The default region is half the cell along x
  // and y and all of z; system 1 then widens y to 1, and systems above 2 halve z.
  for (int a = 0; a < 3; ++a) {
    const int b = s + 6 * a;
    store.r(ux(b)) = 0.0f;
    store.r(ux(b + 1)) = a == 2 ? 1.0f : 0.5f;
    store.r(ux(b + 2)) = 0.3f;
    store.r(ux(b + 3)) = 0.0f;
    store.i(ux(b + 4)) = 0;
    store.i(ux(b + 5)) = 0;
  }
  if (system == 1) store.r(ux(s + 6 + 1)) = 1.0f;
  if (system > 2) store.r(ux(s + 12 + 1)) = 0.5f;
  int length = 18;
  if (found) {
    // k / 2 picks the axis and k % 2 the lower or upper limit; the converted values replace the
    // defaults.
    for (int k = 0; k < 6; ++k) store.r(ux(s + 6 * (k / 2) + (k % 2))) = values[k];
    int v = 6;
    for (int k = 0; k < 6; ++k) {
      const int c = static_cast<int>(values[v]);
      if (c > 0) {
        store.reserve_words(ux(s + length + 1 + 5 * c));
        // The offset counts from the first word of the section. Lists begin at 18, behind the axis
        // blocks, which leaves 0 free to mean no conditions. A list with one condition takes 1 + 5
        // words, so the next one starts at 24.
        store.r(ux(s + 6 * (k / 2) + 4 + (k % 2))) = static_cast<float>(length);
        store.r(ux(s + length)) = static_cast<float>(c);
        for (int q = 0; q < 5 * c; ++q) store.r(ux(s + length + 1 + q)) = values[v + 1 + q];
        length += 1 + 5 * c;
        ++limits_with_conditions;
      }
      v += 1 + 5 * std::max(c, 0);
    }
  }
  float upper[3];
  for (int a = 0; a < 3; ++a) {
    const int b = s + 6 * a;
    // The step must be read before it is set to 1, its value in grid units. An edge of 10 with
    // step 0.3 gives 33 points, lowered to 32 as a multiple of 4, and the upper limit 0.5 becomes
    // 16.
    const float step = store.r(ux(b + 2));
    int n = static_cast<int>(std::lround(edge[a] / step));
    while (n % 4 != 0) --n;
    // A cell edge below 1.2 A would give no grid point at all.
    if (n < 4) n = 4;
    store.r(ux(b + 3)) = static_cast<float>(n);
    store.r(ux(b + 2)) = 1.0f;
    store.r(ux(b)) = store.r(ux(b)) * static_cast<float>(n);
    store.r(ux(b + 1)) = store.r(ux(b + 1)) * static_cast<float>(n);
    upper[a] = store.r(ux(b + 1));
  }
  // The axis with the smallest upper limit in grid points comes first and the one with the largest
  // second, numbered from 1: limits 16, 20, 32 give 1 and 3. With three equal limits the second
  // search passes over the first axis and gives 1 and 2.
  const float lo = std::min({upper[0], upper[1], upper[2]});
  const float hi = std::max({upper[0], upper[1], upper[2]});
  int first = 0;
  while (first < 2 && upper[first] != lo) ++first;
  int second = 0;
  while (second < 2 && (second == first || upper[second] != hi)) ++second;
  if (second == first) second = (first + 1) % 3;
  axis_order[0] = first + 1;
  axis_order[1] = second + 1;
  return length;
}

}  // namespace

// The symmetry list must be loaded, as the lattice code comes from symptr. Row 0 stays the zero
// translation, and symptr.n_centring tells how many rows count; the rest are zero. An unlisted
// code gives one row.
void centring_translations(float t[4][3]) {
  static const float third = 1.0f / 3.0f, two3 = 2.0f / 3.0f;
  for (int v = 0; v < 4; ++v)
    for (int a = 0; a < 3; ++a) t[v][a] = 0.0f;
  int n = 1;
  switch (symptr.lattice_code) {
    case 2: t[1][0] = t[1][1] = t[1][2] = 0.5f; n = 2; break;
    case 3:
      // The obverse setting of a rhombohedral lattice on hexagonal axes.
      t[1][0] = third; t[1][1] = two3; t[1][2] = two3;
      t[2][0] = two3; t[2][1] = third; t[2][2] = third;
      n = 3;
      break;
    case 4:
      t[1][1] = t[1][2] = 0.5f;
      t[2][0] = t[2][2] = 0.5f;
      t[3][0] = t[3][1] = 0.5f;
      n = 4;
      break;
    case 5: t[1][1] = t[1][2] = 0.5f; n = 2; break;
    case 6: t[1][0] = t[1][2] = 0.5f; n = 2; break;
    case 7: t[1][0] = t[1][1] = 0.5f; n = 2; break;
    default: break;
  }
  symptr.n_centring = n;
}

void lookup_space_group(int& status) {
  status = 0;
  listptr.list_index = 1;
  // symptr and cellptr, used throughout the rest, describe the lists only after these loads.
  if (load_cell_into_store() != 0 || load_symmetry_into_store() != 0) return;
  float t[4][3];
  centring_translations(t);
  // Search key: the symbol words of list 2 in `store`, one character each.
  std::string symbol;
  for (int k = 0; k < 16; ++k) {
    std::int32_t w = store.i(ux(symptr.symbol_section[0] + k));
    char c[4];
    std::memcpy(c, &w, 4);
    symbol.push_back(c[0]);
  }
  // The key comes back padded to 16 characters. So key[0] exists even for a blank symbol, and the
  // padding has to be trimmed before ":r" is added.
  std::string key = sg_search_key(symbol);
  // R groups on rhombohedral axes (an R symbol with a primitive lattice in
  // the symmetry list) have regions of their own, keyed "r 3 2:r": the
  // hexagonal-axes region covers a fifth of their cell.
  if (key[0] == 'r' && symptr.lattice_code != 3) key = sg_search_key(std::string(ff::rtrim(key)) + ":r");
  std::vector<float> values;
  int number = 0;
  const std::string path = sg_database_path();
  const int found = read_sg_data_base(path, key, values, number);
  const float edge[3] = {store.r(ux(cellptr.section[0])), store.r(ux(cellptr.section[0] + 1)),
                         store.r(ux(cellptr.section[0] + 2))};
  const int c = listptr.list_index;
  store.reserve_words(ux(c + kList14Head));
  for (int k = 0; k < kList14Head; ++k) store.i(ux(c + k)) = 0;
  store.r(ux(c)) = 11111.0f;
  store.r(ux(c + 1)) = 14.0f;
  store.r(ux(c + 2)) = 1.0f;
  store.r(ux(c + 3)) = 0.0f;
  store.r(ux(c + 4)) = 1.0f;
  // The offset of the first section, which must equal kList14Head. load_space_group_list counts
  // words from 1, so it reads this one as R(6) and indices 17 to 19 as R(18) to R(20).
  store.r(ux(c + 5)) = 20.0f;
  store.r(ux(c + 6)) = 6.0f;
  store.r(ux(c + 7)) = 5.0f;
  store.r(ux(c + 8)) = 20.0f;
  store.r(ux(c + 9)) = 1.0f;
  int with1 = 0, with2 = 0, order1[2], order2[2];
  // Where the values of the second line begin: 12 for the limits and counts, plus 5 per condition,
  // so 17 after one condition. The loop has to walk from count to count because the conditions lie
  // between them.
  const int first_count = found ? 12 + 5 * [&] {
    int total = 0;
    int v = 6;
    for (int k = 0; k < 6; ++k) {
      const int cc = static_cast<int>(values[ux(v)]);
      total += cc;
      v += 1 + 5 * cc;
    }
    return total;
  }() : 0;
  const int len1 = build_section(c + kList14Head, values.data(), found, symptr.crystal_system, edge, with1, order1);
  // Offset from the start of the list. Without conditions the first section has 18 words, so the
  // second starts at 38 and the list ends after 56.
  const int s2 = kList14Head + len1;
  const int len2 = build_section(c + s2, found ? values.data() + first_count : nullptr, found,
                                 symptr.crystal_system, edge, with2, order2);
  store.r(ux(c + 12)) = static_cast<float>(with1);
  store.r(ux(c + 13)) = static_cast<float>(order2[0]);
  store.r(ux(c + 14)) = static_cast<float>(order2[1]);
  store.r(ux(c + 15)) = static_cast<float>(order1[0]);
  store.r(ux(c + 16)) = static_cast<float>(order1[1]);
  store.r(ux(c + 17)) = static_cast<float>(s2);
  store.r(ux(c + 18)) = static_cast<float>(number);
  // The list is stored without a match too, with number 0 and this flag 0; once it is present,
  // print_map_limits does not repeat the search.
  store.r(ux(c + 19)) = found ? 1.0f : 0.0f;
  store_put_store_list(14, s2 + len2);
}

int load_space_group_list() {
  int count = 0, length = 0;
  const int base = wsptr.base;
  if (store_fetch_list(14, count, base, length) != 0) return -1;
  const int n = length < 0 ? -length : length;
  const int c = listptr.list_index;
  store.reserve_words(ux(c + n));
  // Copies bit patterns, leaving integer and text words intact. The parsing below reads the
  // workspace copy.
  std::memcpy(store.at(ux(c)), workspace.at(ux(base)), 4 * ux(n));
  // The conditions are appended further down, so without this reset a second call would add them
  // twice.
  maplimits = MapLimits{};
  auto R = [&](int word) { return workspace.r(ux(base + word - 1)); };
  // Every count, pointer and limit is checked before it is used: a damaged
  // list is reported and nothing of it is kept.
  auto damaged = [](const char* why) {
    maplimits = MapLimits{};
    report_damaged_list(14, why);
    return -1;
  };
  auto limit = [](float v) { return std::isfinite(v) && std::fabs(v) <= 1.0e6f; };
  maplimits.found = R(20) > 0.0f;
  maplimits.space_group_number = real_to_count(R(19));
  // 0 passes, being the number stored when no entry matched; 230 is the number of space-group
  // types.
  if (maplimits.space_group_number < 0 || maplimits.space_group_number > 230)
    return damaged("its space-group number is out of range.");
  const int starts[2] = {real_to_count(R(6)), real_to_count(R(18))};
  for (int sec = 0; sec < 2; ++sec) {
    // The axis blocks alone take 18 words. A list of 56 words thus admits starts up to 38, exactly
    // where a second section without conditions lies.
    if (starts[sec] < 0 || starts[sec] > n - 18) return damaged("a map section's pointer is out of range.");
    const int s = starts[sec] + 1;  // word number of the section's first word
    for (int a = 0; a < 3; ++a) {
      auto& ax = maplimits.axis[sec][a];
      const int b = s + 6 * a;
      ax.lower = R(b);
      ax.upper = R(b + 1);
      ax.step = R(b + 2);
      ax.points = real_to_count(R(b + 3));
      if (!limit(ax.lower) || !limit(ax.upper) || !limit(ax.step) || ax.points < 0 || ax.points > 1000000)
        return damaged("a map limit or grid count is out of range.");
      for (int lim = 0; lim < 2; ++lim) {
        const int rel = real_to_count(R(b + 4 + lim));
        if (rel == 0) continue;
        if (rel < 0 || s + rel > n) return damaged("a limit condition's pointer is out of range.");
        const int cnt = real_to_count(R(s + rel));
        // The last word read is s + rel + 5 x cnt and must not pass n. With s = 21, rel = 18 and n
        // = 44 the count is word 39, and one condition in words 40 to 44 just fits. Dividing the
        // space left avoids an overflow from a huge count.
        if (cnt < 0 || cnt > (n - s - rel) / 5) return damaged("a limit condition count is out of range.");
        for (int q = 0; q < cnt; ++q) {
          std::array<float, 5> cond;
          for (int v = 0; v < 5; ++v) cond[ux(v)] = R(s + rel + 1 + 5 * q + v);
          ax.conditions[lim].push_back(cond);
        }
      }
    }
  }
  return 0;
}

// Answers from the last load: 0 before any load, after a damaged list, or when no entry matched.
int space_group_number() { return maplimits.space_group_number; }

// Builds list 14 on the spot when it is absent; whether anything is printed depends on the load
// that follows. Default limits are not printed, as their flag is 0.
void print_map_limits(int unit) {
  if (!store_entry(14).present()) {
    int status = 0;
    lookup_space_group(status);
  }
  if (load_space_group_list() != 0 || !maplimits.found) return;
  static const char* titles[2] = {" Fourier limits   : ", " Patterson limits : "};
  const char letters[3] = {'x', 'y', 'z'};
  for (int sec = 0; sec < 2; ++sec) {
    for (int a = 0; a < 3; ++a) {
      const auto& ax = maplimits.axis[sec][a];
      // Dividing by the grid count undoes the scaling of build_section: 16 of 32 points prints as
      // 0.500. A count of 0 is replaced by 1 to avoid dividing by zero.
      const float n = ax.points > 0 ? static_cast<float>(ax.points) : 1.0f;
      write_out(unit, std::string(a == 0 ? titles[sec] : std::string(20, ' ')) + ff::f(ax.lower / n, 6, 3) +
                          " <   " + letters[a] + "   < " + ff::f(ax.upper / n, 6, 3));
    }
    for (int a = 0; a < 3; ++a)
      for (int lim = 0; lim < 2; ++lim) {
        const auto& conds = maplimits.axis[sec][a].conditions[lim];
        if (conds.empty()) continue;
        const std::string which = std::string(1, letters[a]) + (lim == 0 ? "(min)" : "(max)");
        write_out(unit, ff::i(static_cast<long long>(conds.size()), 3) + " condition on " + which);
        for (const auto& q : conds) {
          // q[3] is an inverse, so a stored 0.5 prints as the divisor 2.00.
          const float den = q[3] != 0.0f ? 1.0f / q[3] : 0.0f;
          write_out(unit, " " + which + " " + (lim == 0 ? ">" : "<") + " [ (" + ff::f(q[0], 5, 2) + " * x )" +
                              " + (" + ff::f(q[1], 5, 2) + " * y )" + " + (" + ff::f(q[2], 5, 2) + " * z )" +
                              " +" + ff::f(q[4], 6, 2) + " ] /" + ff::f(den, 6, 2));
        }
      }
  }
}

}  // namespace pulx
