/*
 * Builds the code table of the quartet search and converts its codes to and from their fields. The
 * set-up clears the table, enters the strong reflections, then the weak ones, then the whole list,
 * under their symmetry equivalents, and marks special and extinct reflections last. The marking
 * finds for each operator the zone of indices it keeps or reverses, then walks that zone with
 * moduli taken from the operator's translation. These steps share invtab.isr, where the first code
 * entered stays until the marking changes it, so their order matters.
 */
#include "phasing/quartet_codes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "phasing/invariant_reflections.h"
#include "phasing/invariants_blocks.h"
#include "store/phasing_lists.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

constexpr std::int32_t u = kQuartetUnit;
constexpr std::int32_t f = kSpecialFlag;
constexpr std::int32_t e = kEUnit;

int print_level() { return invopts.print; }

std::string hkl4(int h, int k, int l) { return ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4); }

// The isr slot of an index triple, or nullptr when it has none.
std::int32_t* slot_of(int h, int k, int l) {
  // The table is addressed by the absolute super-index, so triples whose super-indices differ only
  // in sign share a slot. Callers must skip a triple that has none.
  if (!within_limits(h, k, l)) return nullptr;
  const std::int32_t s = super_index(h, k, l);
  if (s == 0 || std::abs(s) > invcount.max_super) return nullptr;
  const std::size_t a = ix(std::abs(s));
  if (a >= invtab.isr.size()) return nullptr;
  return &invtab.isr[a];
}

// Extinction overwrites whatever the slot holds, even a strong code, and mark_special_reflection
// leaves an extinct code alone. The result therefore does not depend on which operator reaches a
// reflection first.
void mark_extinct(int h, int k, int l) {
  std::int32_t* p = slot_of(h, k, l);
  if (!p) return;
  *p = kExtinctCode;
  if (print_level() >= 3) listing_line(" rifl. estinto" + hkl4(h, k, l));
}

int limit_of(int i) { return i == 1 ? invcount.hmax : i == 2 ? invcount.kmax : invcount.lmax; }

// The translation of operator j reduced into [0, 1).
double translation_component(int j, int i) {
  double t = symblock.trn(j, i);
  t -= std::floor(t);
  // A component of -0.00001 becomes 0.99999 after the floor; it must count as no translation, not
  // as one with denominator 1.
  if (t > 0.9999) t = 0.0;
  return t;
}

void set_index(std::array<int, 3>& hkl, int i, int v) { hkl[ix(i - 1)] = v; }

// With denominator 4, n = 4, 8 and so on become special and the other n extinct. A zero
// denominator means no translation along the row; 1 replaces it so that the remainder is defined
// and each n is special.
void mark_axial_row(int i, const std::array<int, 3>& d) {
  const int den = d[ix(i - 1)] == 0 ? 1 : d[ix(i - 1)];
  for (int n = 1; n <= limit_of(i); ++n) {
    std::array<int, 3> hkl{};
    set_index(hkl, i, n);
    if (n % den == 0)
      mark_special_reflection(hkl[0], hkl[1], hkl[2]);
    else
      mark_extinct(hkl[0], hkl[1], hkl[2]);
  }
}

// Walks half of the plane, ha from 0 up and hb through both signs. With da = db = 2, (1, -1) sums
// to 0 and is special, while (1, 0) sums to 1 and is extinct.
void mark_axial_plane(int a, int b, const std::array<int, 3>& d) {
  const int da = d[ix(a - 1)], db = d[ix(b - 1)];
  for (int ha = 0; ha <= limit_of(a); ++ha) {
    for (int hb = -limit_of(b); hb <= limit_of(b); ++hb) {
      bool special = true;
      if (da != 0 && db != 0)
        special = (ha + hb) % db == 0;
      else if (da != 0)
        special = ha % da == 0;
      else if (db != 0)
        special = hb % db == 0;
      std::array<int, 3> hkl{};
      set_index(hkl, a, ha);
      set_index(hkl, b, hb);
      if (special)
        mark_special_reflection(hkl[0], hkl[1], hkl[2]);
      else
        mark_extinct(hkl[0], hkl[1], hkl[2]);
    }
  }
}

// On the diagonal h_b = sigma h_a the translation contributes i (ta + sigma tb) plus the share of
// the third index. The condition is written as i ma + hg mg divisible by mod. d is passed by value
// because da is reduced here.
void mark_diagonal_zone(const SpecialZone& z, int j, std::array<int, 3> d) {
  const int a = z.a, b = z.b, g = z.g;
  const bool g_fixed = z.zone_class == 6;
  const double ta = translation_component(j, a), tb = translation_component(j, b);
  const double x = z.sigma * tb + ta;
  int& da = d[ix(a - 1)];
  const int db = d[ix(b - 1)], dg = d[ix(g - 1)];
  int mod = 1, ma = 0, mg = 0;
  // With sigma = 1 and ta = tb = 1/4, x is 1/2 and da drops from 4 to 2. An integer x puts no
  // condition on i.
  if (std::fabs(x - std::round(x)) > 0.001) {
    if (std::fabs(ta - tb) > 0.001)
      da = da == db ? da / 2 : std::max(da, db);
    else
      da = da / 2;
    if (g_fixed || dg == 0) {
      mod = da, ma = 1, mg = 0;
    } else {
      // Both terms are brought to the larger denominator: da = 2 and dg = 4 give mod 4, ma 2 and
      // mg 1. Then i = 1, hg = 2 sums to 4 and is special, while i = 1, hg = 0 sums to 2 and is
      // extinct.
      mod = std::max(da, dg);
      ma = da != 0 ? mod / da : 0;
      mg = mod / dg;
    }
  } else if (g_fixed || dg == 0) {
    mod = 1, ma = 0, mg = 0;
  } else {
    mod = dg, ma = 0, mg = 1;
  }
  if (mod <= 0) mod = 1;  // a zone without a usable modulus: every reflection is special
  const int imax = std::min(limit_of(a), limit_of(b));
  // With the third index free the zone takes every value of it: with
  // i >= 0 on the diagonal, h_g < 0 is no Friedel opposite of h_g > 0, and
  // h_g = 0 lies on the zone as well.
  const int glim = g_fixed ? 0 : limit_of(g);
  for (int i = 0; i <= imax; ++i) {
    for (int hg = -glim; hg <= glim; ++hg) {
      std::array<int, 3> hkl{};
      set_index(hkl, a, i);
      set_index(hkl, b, z.sigma * i);
      set_index(hkl, g, hg);
      if ((i * ma + hg * mg) % mod == 0)
        mark_special_reflection(hkl[0], hkl[1], hkl[2]);
      else
        mark_extinct(hkl[0], hkl[1], hkl[2]);
    }
  }
}

}  // namespace

std::int32_t ordinary_code(int e100, int serial) { return e100 * e + serial; }
std::int32_t strong_code(int n) { return -(u + n); }
std::int32_t weak_code(int n) { return -(2 * u + n); }
std::int32_t weak_special_code(int e100, int serial) { return -(3 * u + f + e100 * e + serial); }

// The quotient is -4 for a weak code, -5 for a special weak one and -7 for a special list
// reflection. An odd negative quotient leaves remainder -1, hence the test against 0.
bool has_special_flag(std::int32_t code) { return (code / f) % 2 != 0; }

QuartetCode decode_quartet_code(std::int32_t code) {
  QuartetCode q;
  if (code == 0) return q;
  if (code > 0) {
    q.kind = QuartetCodeKind::kOrdinary;
    q.e100 = code / e;
    q.number = code % e;
    return q;
  }
  const std::int32_t c = -code;
  // The two exact values come first because both also exceed 3u + f. The ranges then run from the
  // top down, so the first match is the right one.
  if (c == 4 * u) {
    q.kind = QuartetCodeKind::kExtinct;
  } else if (c == 5 * u) {
    q.kind = QuartetCodeKind::kSpecialAbsent;
  } else if (c > 3 * u + f) {
    const std::int32_t rest = c % f;
    q.kind = QuartetCodeKind::kWeakSpecial;
    q.e100 = rest / e;
    q.number = rest % e;
  } else if (c > 2 * u + f) {
    q.kind = QuartetCodeKind::kWeakSpecialZero;
    q.number = c - 2 * u - f;
  } else if (c > 2 * u) {
    q.kind = QuartetCodeKind::kWeak;
    q.number = c - 2 * u;
  } else if (c > u) {
    q.kind = QuartetCodeKind::kStrong;
    q.number = c - u;
  }
  return q;
}

int translation_denominator(double t) {
  if (t < 0.001) return 0;
  int d = 0;
  for (int m = 1; m <= 8; ++m) {
    // The 0.0001 keeps a quotient just below an integer from truncating one too low. For 2/3, m =
    // 1 gives 1.5001 and m = 2 gives 3.0001, so d is 3. If no m fits, d keeps its value for m = 8.
    const double x = m / t + 0.0001;
    d = static_cast<int>(x);
    if (x - std::trunc(x) <= 0.001) break;
  }
  return d;
}

SpecialZone classify_special_zone(const std::array<std::array<int, 3>, 3>& m) {
  SpecialZone z;
  int free = 0, coupled = 0;
  for (int i = 0; i < 3; ++i) {
    bool off = false;
    for (int j = 0; j < 3; ++j)
      if (j != i && (m[ix(i)][ix(j)] != 0 || m[ix(j)][ix(i)] != 0)) off = true;
    const bool diag = m[ix(i)][ix(i)] != 0;
    if (!diag && !off) {
      z.kind[ix(i)] = 1;
      ++free;
    } else if (diag && off) {
      z.kind[ix(i)] = 2;
      ++coupled;
    } else {
      z.kind[ix(i)] = 0;
    }
  }
  int cls = free + 3 * coupled;
  auto drop_first_coupled = [&]() {
    for (int i = 0; i < 3; ++i)
      if (z.kind[ix(i)] == 2) {
        z.kind[ix(i)] = 0;
        cls -= 3;
        return;
      }
  };
  if (cls >= 6) {
    int a = -1, b = -1;
    for (int i = 0; i < 3; ++i)
      if (z.kind[ix(i)] == 2) {
        if (a < 0)
          a = i;
        else if (b < 0)
          b = i;
      }
    // A nonzero determinant leaves only h_a = h_b = 0. A threefold axis with rows (1, -1) and (1,
    // 2) gives 3, so with l free the class falls from 7 to 1, the row 00l.
    const int det = m[ix(a)][ix(a)] * m[ix(b)][ix(b)] - m[ix(a)][ix(b)] * m[ix(b)][ix(a)];
    if (det != 0) {
      z.kind[ix(a)] = z.kind[ix(b)] = 0;
      cls -= 6;
      if (cls == 3 || cls == 4) drop_first_coupled();
    } else {
      // Exchanging h and k makes I - R the rows (1, -1) and (-1, 1): two negative entries, sigma
      // 1, k = h. I + R has no negative entry there, so sigma is -1 and k = -h.
      const int neg = (m[ix(a)][ix(a)] < 0) + (m[ix(a)][ix(b)] < 0) + (m[ix(b)][ix(a)] < 0) + (m[ix(b)][ix(b)] < 0);
      z.sigma = neg == 2 ? 1 : -1;
      z.a = a + 1;
      z.b = b + 1;
      z.g = 6 - z.a - z.b;
    }
  } else if (cls == 3 || cls == 4) {
    // Class 3 is one coupled index or three free ones, as from the identity's zero matrix. Three
    // free ones keep class 3, which mark_special_reflections passes over.
    bool has_coupled = false;
    for (int k : z.kind) has_coupled = has_coupled || k == 2;
    if (has_coupled) drop_first_coupled();
  }
  z.zone_class = cls;
  if (cls == 1 || cls == 2) {
    int n = 0;
    for (int i = 0; i < 3; ++i)
      if (z.kind[ix(i)] == 1) (n++ == 0 ? z.a : z.b) = i + 1;
  }
  return z;
}

// Several operators may reach the same reflection; a code that is already flagged is not changed
// again. Strong codes and ordinary ones with E100 above 300 keep their value.
void mark_special_reflection(int h, int k, int l) {
  std::int32_t* p = slot_of(h, k, l);
  if (!p) return;
  const std::int32_t code = *p;
  const int pl = print_level();
  if (code == 0) {
    *p = kSpecialAbsentCode;
    if (pl >= 3) listing_line(" rifl. assente speciale" + hkl4(h, k, l));
  } else if (code < 0 && code > kExtinctCode) {
    const QuartetCode q = decode_quartet_code(code);
    if (q.kind == QuartetCodeKind::kWeak) *p = code - f;
    if (pl >= 3) listing_line(" rifl. spec. debolissimo" + hkl4(h, k, l));
  } else if (code > 0 && code / e <= kSpecialE100Limit) {
    *p = -(code + 3 * u + f);
    if (pl >= 3) listing_line(" rifl. spec. debole" + hkl4(h, k, l));
  }
}

void mark_special_reflections() {
  const int ops = std::max(symblock.n_sym, 1);
  for (int j = 1; j <= ops; ++j) {
    std::array<int, 3> d{};
    for (int i = 1; i <= 3; ++i) d[ix(i - 1)] = translation_denominator(translation_component(j, i));
    for (int variant = 0; variant <= (symblock.centric ? 1 : 0); ++variant) {
      // The matrix acting on a row vector of indices: (h R)_c = sum_r h_r R(r, c).
      std::array<std::array<int, 3>, 3> m{};
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
          const int id = r == c ? 1 : 0;
          const int rot = symblock.rot(j, r, c);
          m[ix(r - 1)][ix(c - 1)] = variant == 0 ? id - rot : id + rot;
        }
      const SpecialZone z = classify_special_zone(m);
      if (z.zone_class == 1)
        mark_axial_row(z.a, d);
      else if (z.zone_class == 2)
        mark_axial_plane(z.a, z.b, d);
      else if ((z.zone_class == 6 || z.zone_class == 7) && z.sigma != 0)
        mark_diagonal_zone(z, j, d);
    }
  }
}

// Seven bits per index and five for t, so indices must lie in -64..63 and t in 0..31. (1, 0, -2)
// with t = 6 packs to 1073214 times 32 plus 6, which is 34342854.
std::int32_t pack_quartet_equivalent(int h, int k, int l, int t) {
  return ((h + 64) * 16384 + (k + 64) * 128 + (l + 64)) * 32 + t;
}

void unpack_quartet_equivalent(std::int32_t w, int& h, int& k, int& l, int& t) {
  t = w % 32;
  const int q = w / 32;
  h = q / 16384 - 64;
  k = (q / 128) % 128 - 64;
  l = q % 128 - 64;
}

void setup_quartet_codes() {
  const InvReflections& R = invrefl;
  InvTables& t = invtab;
  const int ops = std::max(symblock.n_sym, 1);
  const int nlar = R.nlar;
  // Equivalents of the strong reflections, sized to the data.
  t.rows = nlar;
  t.ops = ops;
  t.eq_super.assign(ix(std::max(nlar, 0) * ops), 0);
  t.eq_word.assign(ix(std::max(nlar, 0) * ops), 0);
  t.isr.assign(ix(std::max(invcount.max_super, 0)) + 1, 0);
  auto rotated = [&](int h, int k, int l, int j, int& hr, int& kr, int& lr) {
    hr = h, kr = k, lr = l;
    if (j > 1 && symblock.n_sym >= 1) rotate_indices(h, k, l, j, hr, kr, lr);
  };
  auto enter = [&](int h, int k, int l, std::int32_t code) {
    if (!within_limits(h, k, l)) return;
    const std::int32_t s = super_index(h, k, l);
    if (s == 0 || std::abs(s) > invcount.max_super) return;
    std::int32_t& slot = t.isr[ix(std::abs(s))];
    // Filling only empty slots ranks strong over weak over ordinary codes and makes repeated
    // equivalents harmless.
    if (slot == 0) slot = code;
  };
  for (int n = 1; n <= nlar; ++n) {
    const StageReflection& p = R.pos[ix(n)];
    for (int j = 1; j <= ops; ++j) {
      int hr = 0, kr = 0, lr = 0;
      rotated(p.h, p.k, p.l, j, hr, kr, lr);
      const std::int32_t s = super_index(hr, kr, lr);
      bool repeated = false;
      for (int jj = 1; jj < j; ++jj) {
        int h2 = 0, k2 = 0, l2 = 0;
        rotated(p.h, p.k, p.l, jj, h2, k2, l2);
        if (std::abs(super_index(h2, k2, l2)) == std::abs(s)) repeated = true;
      }
      // An equivalent that repeats an earlier super-index, up to sign, gets 0, so the row holds
      // each distinct one once; its word is still written.
      t.super(n, j) = repeated ? 0 : s;
      const int shift = symblock.n_sym >= 1 ? translation_shift(p.h, p.k, p.l, j) : 0;
      t.word(n, j) = pack_quartet_equivalent(hr, kr, lr, shift);
      enter(hr, kr, lr, strong_code(n));
    }
  }
  for (int n = R.nrtr + 1; n <= R.nrtr + R.nrps; ++n) {
    const StageReflection& p = R.pos[ix(n)];
    for (int j = 1; j <= ops; ++j) {
      int hr = 0, kr = 0, lr = 0;
      rotated(p.h, p.k, p.l, j, hr, kr, lr);
      enter(hr, kr, lr, weak_code(n));
    }
  }
  for (int serial = 1; serial <= R.total && serial < static_cast<int>(R.all.size()); ++serial) {
    const ListReflection& r = R.all[ix(serial)];
    if (serial >= kEUnit) {
      // The serial no longer fits its field: the rest of the list stays out.
      const ListReflection& last = R.all[ix(serial - 1)];
      listing_line(" too much independent reflections, last reflection stored :" + ff::i(last.h, 4) +
                   ff::i(last.k, 4) + ff::i(last.l, 4));
      break;
    }
    // An E of 1.237 gives E100 = 124, and with serial 57 the code 124 times 32768 plus 57, which
    // is 4063289.
    const float ev = r.e > 0.0f ? r.e : 0.01f;
    // E100 is kept below 2^16 so that the code stays a positive 32-bit word.
    const int e100 = std::min(static_cast<int>(std::floor(100.0f * ev + 0.5f)), 65535);
    for (int j = 1; j <= ops; ++j) {
      int hr = 0, kr = 0, lr = 0;
      rotated(r.h, r.k, r.l, j, hr, kr, lr);
      enter(hr, kr, lr, ordinary_code(e100, serial));
    }
  }
  // This has to follow the entries: a slot already marked as special-absent would be occupied, and
  // enter would then leave out the list reflection.
  if (symblock.n_sym > 1) mark_special_reflections();
}

}  // namespace pulx
