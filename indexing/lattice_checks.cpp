// Rhombohedral, centring and double-cell checks of an indexed cell.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "indexing/kaldo_state.h"
#include "indexing/lattice_checks.h"
#include "indexing/stored_trial_refinement.h"
#include "indexing/voran.h"
#include "pattern/pattern_blocks.h"
#include "store/pattern_lists.h"

namespace pulx {

void rhombohedral_check(int unit1, int unit2, float a, float b, float c, float beta, float t, int m20, int mprime20,
                        int& n) {
  auto& ts = idxpeaks.trials;
  const int T = ts.trial;
  n = ts.solutions[static_cast<std::size_t>(T)];
  const float rad = 0.0174533f;
  const float s = std::sin(beta * rad);
  // The reciprocal metric scaled by 1e4: A, B and C are the squares of a*, b* and c*, and D is the
  // cross term 2 a* c* cos(beta*). D is positive only for an obtuse beta.
  const float A = 1.0e4f / ((a * s) * (a * s));
  const float B = 1.0e4f / (b * b);
  const float C = 1.0e4f / ((c * s) * (c * s));
  const float D = 2.0e4f * std::cos((180.0f - beta) * rad) / (a * c * s * s);
  if (D < t) return;
  float X = 0.0f;
  int found_pass = 0;
  // The first pass allows 3 t and the second 9 t, while ptau goes from 3 t to 18 t. A hit at the
  // tight tolerance ends the loop, and found_pass later selects the wording.
  for (int p = 1; p <= 2 && !found_pass; ++p) {
    const float tau = (p == 1 ? 3.0f : 9.0f) * t;
    const float ptau = static_cast<float>(p) * tau;
    // The relations tie the monoclinic terms to a rhombohedral lattice, and X becomes 1e4 / c_h^2.
    // With B = 9, C = 27 and D = 18 the first one fits: 54 / 18 = 3, which is B / 3, so X = A - 3.
    // The order matters, because the first fit wins.
    if (std::fabs(D - 2 * B) <= tau && std::fabs(C - 3 * B) <= tau) X = A - (B + C + D) / 18.0f;
    else if (std::fabs(D - 2 * B) <= tau && std::fabs(A - 3 * B) <= tau) X = C - (A + B + D) / 18.0f;
    else if (std::fabs(A + B - C) <= tau && std::fabs(2 * std::fabs(B - A) - D) <= tau) X = (2 * A + C - 2 * B) / 3.0f;
    else if (std::fabs(B + C - 4 * A) <= tau && std::fabs(D - std::fabs(B - C)) <= tau) X = (C - A) / 3.0f;
    else if (std::fabs(2 * C - 3 * D) <= tau && std::fabs(D + 2 * B - 6 * A) <= ptau) X = (C + D) / 15.0f;
    else if (std::fabs(2 * A - 3 * D) <= tau && std::fabs(D + 2 * B - 6 * C) <= ptau) X = (A + D) / 15.0f;
    else continue;
    found_pass = p;
  }
  if (!found_pass || !(X > 0.0f)) return;
  // The hexagonal a: the unique axis b of a C-centred monoclinic cell of a
  // rhombohedral lattice (code 7), twice b for a primitive cell (code 14).
  // Both candidates are refined and judged by their own M-test on every
  // line; the one of the input's lattice is taken unless only the other
  // passes, or the other has the higher M(20).
  const float ch = 100.0f / std::sqrt(X);
  const bool centred = kaldocom.metric_code == 7;
  // 100 / sqrt(B) is b itself and 200 / sqrt(B) is 2 b: b = 5 gives B = 400 and the trial values 5
  // and 10. Element 0 holds the one that suits the metric code.
  const std::array<float, 2> ah_try{centred ? 100.0f / std::sqrt(B) : 200.0f / std::sqrt(B),
                                    centred ? 200.0f / std::sqrt(B) : 100.0f / std::sqrt(B)};
  struct Candidate {
    float a = 0, c = 0;        // refined
    float a0 = 0, c0 = 0;      // as the metric gives them
    MTestResult mt;
    bool passes = false;
  };
  std::array<Candidate, 2> cand{};
  const float wave = kaldocom.wave;
  for (std::size_t k = 0; k < 2; ++k) {
    Candidate& h = cand[k];
    h.a = h.a0 = ah_try[k];
    h.c = h.c0 = ch;
    if (!(wave > 0.0f) || kaldocom.n_lines < 1) continue;
    Vector6 p{};
    // For a hexagonal cell sin^2(theta) = p[0] (h^2 + h k + k^2) + p[1] l^2; the conversion after
    // the refinement inverts these two formulas.
    p[0] = wave * wave / (3.0f * h.a * h.a);
    p[1] = wave * wave / (4.0f * h.c * h.c);
    // The M-test of a rhombohedral lattice counts the reflections its
    // centring allows.
    h.mt = refine_and_test_form(p, kHexagonal, kLatR);
    if (p[0] > 0.0f && p[1] > 0.0f) {
      h.a = wave / std::sqrt(3.0f * p[0]);
      h.c = wave / (2.0f * std::sqrt(p[1]));
    }
    h.passes = h.mt.m >= 10 && h.mt.unindexed < 2;
  }
  // When both pass, element 1 needs a strictly higher M(20); a tie or two failures leave element
  // 0.
  const std::size_t pick = (cand[1].passes && (!cand[0].passes || cand[1].mt.m > cand[0].mt.m)) ? 1 : 0;
  const Candidate& hex = cand[pick];
  const float ah = hex.a;
  const float hc = hex.c;
  std::string l1, l2;
  // The listing shows the axes the metric gave, not the refined ones, and appears even if the
  // chosen candidate failed its test.
  if (found_pass == 1) {
    l1 = "    This cell is probably rhombohedral with the";
    l2 = "    hexagonal direct cell parameters: A=" + ff::f(hex.a0, 9, 3) + " C=" + ff::f(hex.c0, 9, 3);
  } else {
    l1 = "   This cell might be rhombohedral with the hexagonal";
    l2 = "   direct cell parameters: A=" + ff::f(hex.a0, 9, 4) + " C=" + ff::f(hex.c0, 9, 4);
  }
  io::write_line(unit1, l1);
  io::write_line(unit1, l2);
  io::write_line(unit2, l1);
  io::write_line(unit2, l2);
  // The hexagonal cell takes the entry's place on its own M(20) only.
  (void)m20;
  // The same product is compared and stored as the figure: M(20) = 12 counts as 60 and replaces a
  // cell with M'(20) = 60, but not one with 61. The range test on n keeps the index inside the
  // store.
  if (hex.passes && 5 * hex.mt.m >= mprime20 && n >= 1 && n <= kTrialStoreCells) {
    const auto un = static_cast<std::size_t>(n);
    const auto uT = static_cast<std::size_t>(T);
    kaldocom.reduced_flag[un] = 1;
    kaldocom.system_per_solution[un] = kHexagonal;
    ts.figure[uT][un] = 5 * hex.mt.m;
    ts.unindexed[un] = hex.mt.unindexed;
    ts.volume[un] = ah * ah * hc * std::sin(120.0f * rad);
    const std::array<float, 6> cell{ah, 90.0f, ah, 90.0f, hc, 120.0f};
    for (int v = 1; v <= 6; ++v) ts.cell[uT][static_cast<std::size_t>(v)][un] = cell[static_cast<std::size_t>(v - 1)];
  }
}

namespace {

std::string percent(int count, int n) {
  return ff::f(100.0 * static_cast<double>(count) / static_cast<double>(std::max(n, 1)), 5, 1) + " %";
}

int rows_of(int count) { return std::min(count, kVoranObserved); }

}  // namespace

void centring_test(int& found, int count) {
  std::string& field = dataopts.lattice_field;
  field.resize(4, ' ');
  field[0] = 'P';
  found = 0;
  int ca = 0, cb = 0, cc = 0, ci = 0, cr = 0;
  for (int r = 1; r <= rows_of(count); ++r) {
    const auto ur = static_cast<std::size_t>(r);
    if (peakhkl.flag[ur] == 0) continue;
    const int h = peakhkl.h[ur], k = peakhkl.k[ur], l = peakhkl.l[ur];
    if ((k + l) % 2 == 0) ++ca;
    if ((h + l) % 2 == 0) ++cb;
    if ((h + k) % 2 == 0) ++cc;
    if ((h + k + l) % 2 == 0) ++ci;
    // Either setting of the rhombohedral cell may fit, line by line: 1 0 1 gives k + l - h = 0,
    // and 0 1 1 gives h + l - k = 0. Comparing the remainder with 0 also works for negative
    // indices.
    if ((k + l - h) % 3 == 0 || (h + l - k) % 3 == 0) ++cr;
  }
  const int N = peaklist.npeak;
  listing_blank();
  listing_line(" " + std::string(77, '-'));
  listing_line("  Condition" + std::string(30, ' ') + "Percentage of involved indexed lines");
  listing_line(" " + std::string(77, '-'));
  if (ca > 0) listing_line(" " + std::string("  k + l = 2n") + std::string(42, ' ') + percent(ca, N));
  if (cb > 0) listing_line(" " + std::string("  h + l = 2n") + std::string(42, ' ') + percent(cb, N));
  if (cc > 0) listing_line(" " + std::string("  h + k = 2n") + std::string(42, ' ') + percent(cc, N));
  if (ci > 0) listing_line(" " + std::string("  h + k + l = 2n") + std::string(38, ' ') + percent(ci, N));
  if (cr > 0) listing_line("  -h + k + l = 3n  or -k + h + l = 3n" + std::string(18, ' ') + percent(cr, N));
  auto set = [&](char c) {
    field[0] = c;
    found = 1;
  };
  // One peak may miss a condition, and the full count comes last so that it overrides. For 111,
  // 200 and 220 with N = 3, ci is 2 and sets I; then ca, cb and cc are 3 and set F. F is tested
  // before A, B and C because it meets all three conditions.
  for (int target : {N - 1, N}) {
    if (ci == target) set('I');
    if (cr == target) set('R');
    if (ca == target && cb == target && cc == target) set('F');
    else if (ca == target) set('A');
    else if (cb == target) set('B');
    else if (cc == target) set('C');
  }
}

// If h is even on all lines, h = 2 h' gives the same spacings with a / 2, so the axis can be
// halved. Zero counts as even. The lattice letter in the first character is left as it is.
void double_cell_test(int& found, int count) {
  std::string& field = dataopts.lattice_field;
  field.resize(4, ' ');
  field.replace(1, 3, "   ");
  found = 0;
  int ch = 0, ck = 0, cl = 0;
  for (int r = 1; r <= rows_of(count); ++r) {
    const auto ur = static_cast<std::size_t>(r);
    if (peakhkl.flag[ur] == 0) continue;
    if (peakhkl.h[ur] % 2 == 0) ++ch;
    if (peakhkl.k[ur] % 2 == 0) ++ck;
    if (peakhkl.l[ur] % 2 == 0) ++cl;
  }
  const int N = peaklist.npeak;
  if (ch > 0) listing_line("   h = 2n" + std::string(46, ' ') + percent(ch, N));
  if (ck > 0) listing_line("   k = 2n" + std::string(46, ' ') + percent(ck, N));
  if (cl > 0) listing_line("   l = 2n" + std::string(46, ' ') + percent(cl, N));
  // The last match stays. With N = 20, cl = 19 and ch = 20, C/2 is written first and A/2 then
  // replaces it; at an equal count C/2 wins over B/2 and A/2.
  for (int target : {N - 1, N}) {
    if (ch == target) { field.replace(1, 3, "A/2"); found = 1; }
    if (ck == target) { field.replace(1, 3, "B/2"); found = 1; }
    if (cl == target) { field.replace(1, 3, "C/2"); found = 1; }
  }
}

}  // namespace pulx
