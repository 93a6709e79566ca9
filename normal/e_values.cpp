#include "normal/e_values.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/message_box.h"
#include "core/numeric_utils.h"

namespace pulx {

NormColumns normcols;
void reset_normcols() { normcols = NormColumns{}; }

std::int32_t pack_hkl_word(int h, int k, int l) {
  return 2097152 + (h + 64) * 16384 + (k + 64) * 128 + (l + 64);
}

void unpack_hkl_word(std::int32_t word, int& h, int& k, int& l) {
  std::int32_t w = word % 2097152;
  if (w < 0) w += 2097152;
  h = w / 16384 - 64;
  k = (w % 16384) / 128 - 64;
  l = w % 128 - 64;
}

void assign_overlap_groups(NormRecords& rec, int n) {
  int open = 0;       // record of the first member of the open group
  double g_last = 1;  // size of the last group start seen
  auto close = [&](int before) {
    if (open > 0) rec[open].link = before;
    open = 0;
  };
  for (int i = 1; i <= n; ++i) {
    NormRecord& r = rec[i];
    int c = r.group_code;
    if (c == 1) {
      close(i - 1);
      r.weight = 1.0;
      r.link = 0;
    } else if (c >= 2) {
      close(i - 1);
      open = i;
      g_last = c;
      r.weight = 1.0 / std::sqrt(g_last);
      r.link = i;  // until the group is closed
    } else if (c == 0) {
      r.weight = 1.0 / std::sqrt(g_last);
      r.link = i - 1;
    } else {
      close(i - 1);
      r.weight = 0.0;
      r.link = -1;
    }
  }
  close(n);
  for (int i = 1; i <= n; ++i) {
    NormRecord& r = rec[i];
    r.group_word = r.link * 1024 + static_cast<std::int32_t>(1000.0 * r.weight);
  }
}

int scale_e_squared(NormRecords& rec, int n, double b2, double& scale, bool b_given) {
  double s1 = 0.0, s2 = 0.0;
  for (int i = 1; i <= n; ++i) {
    NormRecord& r = rec[i];
    r.e2 = scale * std::exp(b2 * r.s2) * r.in;
    s1 += r.m;
    s2 += r.m * r.e2;
  }
  if (!(s2 > 0.0) || !std::isfinite(s2)) {
    print_and_show_message("ERROR", "Error: every reflection has zero intensity: the E values cannot be scaled",
                           msgarea.msg_error);
    return -1;
  }
  double k = s1 / s2;
  if (b_given) scale = k;
  for (int i = 1; i <= n; ++i)
    if (rec[i].f > 0.0) rec[i].e2 *= k;
  return 0;
}

void dissolve_weak_groups(NormColumns& col, int n, const std::array<bool, kNormMaxReflections + 1>& group_first,
                          std::array<int, kNormMaxReflections + 1>& links) {
  for (int j = 1; j <= n; ++j) {
    if (!group_first[static_cast<std::size_t>(j)]) continue;
    double w = col.weight[static_cast<std::size_t>(j)];
    if (!(w > 0.0)) continue;  // an excluded reflection counts as single
    int g = static_cast<int>(std::lround(1.0 / (w * w)));
    if (g < 2) continue;
    int last = std::min(n, j + g - 1);
    double sum = 0.0;
    for (int q = j; q <= last; ++q) sum += col.e[static_cast<std::size_t>(q)];
    if (sum < 1.0) {
      for (int q = j; q <= last; ++q) {
        col.weight[static_cast<std::size_t>(q)] = 1.0;
        links[static_cast<std::size_t>(q)] = 0;
      }
    }
  }
}

namespace {

std::int32_t low15(std::int32_t w) { return w % 32768; }

}  // namespace

FinalStatistics final_statistics_columns(NormRecords& rec, int n, const FinalSettings& set, NormColumns& col) {
  FinalStatistics out;
  double s2max = 0.0;
  for (int i = 1; i <= n; ++i) s2max = std::max(s2max, rec[i].s2);
  out.stats.s2max = s2max;
  const double root_scale = std::sqrt(std::max(set.scale, 0.0));
  const double lat = set.lattice_points > 0.0 ? set.lattice_points : 1.0;

  std::vector<int> rec_to_kept(static_cast<std::size_t>(n) + 1, 0);
  auto links = std::make_unique<std::array<int, kNormMaxReflections + 1>>();
  auto first = std::make_unique<std::array<bool, kNormMaxReflections + 1>>();
  auto kept_rec = std::make_unique<std::array<int, kNormMaxReflections + 1>>();
  int j = 0;
  double sum_f = 0.0, sum_ref = 0.0;
  std::vector<double> ref_factor(static_cast<std::size_t>(n) + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    NormRecord& r = rec[i];
    double e = std::sqrt(std::max(r.e2, 0.0));
    double ep = set.pseudo_in_force ? std::sqrt(std::max(r.in_partial, 0.0)) : e;
    double f_abs = r.f * root_scale;
    bool kept = r.s2 <= set.s2_upper && r.s2 > set.s2_lower;
    if (kept) {
      ++j;
      const auto uj = static_cast<std::size_t>(j);
      rec_to_kept[static_cast<std::size_t>(i)] = j;
      (*kept_rec)[uj] = i;
      col.packed[uj] = pack_hkl_word(r.h, r.k, r.l);
      col.e[uj] = ep;
      col.f_abs[uj] = f_abs;
      col.code[uj] = r.code;
      col.e_sorted[uj] = e;
      col.e_computed[uj] = ep;
      (*links)[uj] = r.group_word / 1024;
      col.weight[uj] = (r.group_word % 1024) / 1000.0;
      (*first)[uj] = r.group_code >= 2;
      if (r.fp >= 0.0 && ep > set.strong_limit)
        ++out.strong;
      else if (ep <= set.weak_limit)
        ++out.weak;
      if (set.reference) {
        ref_factor[static_cast<std::size_t>(i)] = std::exp(2.0 * set.b * r.s2) / (r.expected * lat);
        sum_f += f_abs;
        sum_ref += r.ref_modulus;
      }
    }
    out.stats.add(ep, r.s2, r.m);
    r.f = f_abs;
    r.code = low15(r.code);
  }
  out.kept = j;

  // E of the reference structure on the same scale, mean square 1.
  for (int q = 1; q <= j; ++q) col.e_reference[static_cast<std::size_t>(q)] = 0.0;
  if (set.reference && sum_ref > 0.0) {
    double ratio = sum_f / sum_ref;
    double sm = 0.0, sme2 = 0.0;
    for (int q = 1; q <= j; ++q) {
      const NormRecord& r = rec[(*kept_rec)[static_cast<std::size_t>(q)]];
      double e = ratio * r.ref_modulus * std::sqrt(ref_factor[static_cast<std::size_t>((*kept_rec)[static_cast<std::size_t>(q)])]);
      col.e_reference[static_cast<std::size_t>(q)] = e;
      sm += r.m;
      sme2 += r.m * e * e;
    }
    if (sme2 > 0.0) {
      double factor = std::sqrt(sm / sme2);
      for (int q = 1; q <= j; ++q) col.e_reference[static_cast<std::size_t>(q)] *= factor;
    }
  }

  // Links are record numbers of the extraction list: turn them into kept
  // positions, so that a window that drops reflections cannot make a link
  // point at another reflection.
  for (int q = 1; q <= j; ++q) {
    int link = (*links)[static_cast<std::size_t>(q)];
    (*links)[static_cast<std::size_t>(q)] =
        (link >= 1 && link <= n) ? rec_to_kept[static_cast<std::size_t>(link)] : 0;
  }
  dissolve_weak_groups(col, j, *first, *links);

  // Sort by descending E; every column of a reflection moves with it.
  for (int q = 1; q <= j; ++q) col.position[static_cast<std::size_t>(q)] = q;
  // The Shell sort of the utility library: descending, an entry moves
  // only past a strictly smaller one.
  std::vector<float> keys(static_cast<std::size_t>(j));
  std::vector<int> order(static_cast<std::size_t>(j));
  for (int q = 1; q <= j; ++q) {
    keys[static_cast<std::size_t>(q - 1)] = static_cast<float>(col.e[static_cast<std::size_t>(q)]);
    order[static_cast<std::size_t>(q - 1)] = q;
  }
  sort_companion_by_key(keys, order, j);
  std::vector<int> perm(static_cast<std::size_t>(j) + 1);
  for (int q = 1; q <= j; ++q) perm[static_cast<std::size_t>(q)] = order[static_cast<std::size_t>(q - 1)];
  auto permute = [&](auto& c) {
    auto copy = c;
    for (int q = 1; q <= j; ++q) c[static_cast<std::size_t>(q)] = copy[static_cast<std::size_t>(perm[static_cast<std::size_t>(q)])];
  };
  permute(col.e);
  permute(col.f_abs);
  permute(col.code);
  permute(col.packed);
  permute(col.e_sorted);
  permute(col.e_reference);
  permute(col.position);
  permute(col.weight);
  permute(col.e_computed);
  for (int q = 1; q <= j; ++q) col.e_sorted[static_cast<std::size_t>(q)] = col.e[static_cast<std::size_t>(q)];

  // Links renumbered to the sorted order.
  std::vector<int> sorted_of(static_cast<std::size_t>(j) + 1, 0);
  for (int q = 1; q <= j; ++q) sorted_of[static_cast<std::size_t>(col.position[static_cast<std::size_t>(q)])] = q;
  for (int q = 1; q <= j; ++q) {
    int old = col.position[static_cast<std::size_t>(q)];
    int link = (*links)[static_cast<std::size_t>(old)];
    int target = link >= 1 ? sorted_of[static_cast<std::size_t>(link)] : 0;
    col.group_word[static_cast<std::size_t>(q)] =
        target * 1024 + static_cast<std::int32_t>(1000.0 * col.weight[static_cast<std::size_t>(q)] + 1e-9);
  }
  return out;
}

void partial_pass_columns(const NormRecords& rec, int n, const FinalSettings& set, NormColumns& col) {
  for (int i = 1; i <= n; ++i) {
    const NormRecord& r = rec[i];
    const auto ui = static_cast<std::size_t>(i);
    double t = std::exp(2.0 * set.b * r.s2) * set.scale;
    col.packed[ui] = pack_hkl_word(r.h, r.k, r.l);
    col.e[ui] = r.e2;  // the E kept from the first pass
    col.f_abs[ui] = r.f;
    col.code[ui] = r.code;
    col.e_sorted[ui] = std::sqrt(std::max(t * r.in_partial, 0.0));
    col.e_computed[ui] = std::sqrt(std::max(t * r.in, 0.0));
    col.position[ui] = i;
    col.group_word[ui] = r.stored_group_word;
    col.weight[ui] = (r.stored_group_word % 1024) / 1000.0;
    col.e_reference[ui] = r.stored_ref_e;
  }
}

}  // namespace pulx
