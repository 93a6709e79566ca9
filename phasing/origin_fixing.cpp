/*
 * Works out which origin shifts the space group permits and picks reflections that fix the origin.
 * seminvariant_vectors must run first: it classifies the group from its rotation rows and writes
 * the moduli, the general count, the packed vectors, the restriction codes and the number of
 * reflections needed into shared blocks. find_origin_set reads those back and runs a depth-first
 * search, in which independent() judges complete sets by determinants.
 */
#include "phasing/origin_fixing.h"

#include <cstdlib>
#include <vector>

#include "core/run_blocks.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "store/symblock.h"

namespace pulx {

namespace {

enum Lattice { kP = 1, kA = 2, kB = 3, kC = 4, kI = 5, kF = 6, kR = 7 };

// Rotation of listed operator n as the sparse rows hold it: R[i][j].
void rotation_of(int n, int rot[3][3]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rot[i][j] = 0;
    for (int s = 1; s <= 2; ++s) {
      const int e = symblock.rows(s, i + 1, n);
      if (e != 0) rot[i][std::abs(e) - 1] = e > 0 ? 1 : -1;
    }
  }
}

// The vector form chosen by the case analysis.  A component along a
// direction with a finite modulus is the non-negative residue of the signed
// index combination; along a polar direction (modulus 1000 until the moduli
// are reduced) it is the signed combination itself.  Signed indices keep
// the forms that mix indices (h + k, h - k, 2h + 4k + 3l, h + k + l modulo
// 3, 4 or 6) right for reflections with negative indices.
enum class Form { kParity, kA, kB, kSum, kTwoKPlusL, kHPlusK, kSix, kHMinusK, kL };

// C++ remainders take the sign of x, hence the added m: residue(-1, 4) is 3. A modulus of 0 would
// divide by zero, so polar directions stay at 1000 until the vectors are built.
int residue(int x, int m) { return m >= 1000 ? x : ((x % m) + m) % m; }

// Forms that combine or drop indices fill z first, then y, because independent() looks only at z
// for one reflection and at y and z for two.
void vector_of(Form form, const std::array<int, 3>& m, int h, int k, int l, int& x, int& y, int& z) {
  x = y = z = 0;
  switch (form) {
    case Form::kParity: x = residue(h, m[0]), y = residue(k, m[1]), z = residue(l, m[2]); break;
    case Form::kA: y = residue(h, m[1]), z = residue(l, m[2]); break;
    case Form::kB: y = residue(h, m[1]), z = residue(k, m[2]); break;
    case Form::kSum: z = residue(h + k + l, m[2]); break;
    case Form::kTwoKPlusL: z = residue(2 * k + l, m[2]); break;
    case Form::kHPlusK: y = residue(h + k, m[1]), z = residue(l, m[2]); break;
    // 2h + 4k equals 2(h - k) modulo 6, so the sum carries h - k modulo 3 and l modulo 2 together:
    // (1, 1, 2) gives 0 and (1, 0, 1) gives 5.
    case Form::kSix: z = residue(2 * h + 4 * k + 3 * l, 6); break;
    case Form::kHMinusK: y = residue(h - k, m[1]), z = residue(l, m[2]); break;
    case Form::kL: z = residue(l, m[2]); break;
  }
}

bool reverses_axis(int i) {
  for (int n = 1; n <= symblock.n_sym; ++n)
    if (symblock.rows(1, i, n) < 0) return true;
  return false;
}

bool first_row_refers_to(int column) {
  for (int n = 1; n <= symblock.n_sym; ++n)
    for (int s = 1; s <= 2; ++s)
      if (std::abs(symblock.rows(s, 1, n)) == column) return true;
  return false;
}

// Restriction code of a reflection in a group without a centre of symmetry:
// 1 for a general reflection; for one that an operator sends to its Friedel
// opposite, 13 (0 or 180) or 2..12 (15(c-1) or 15(c-1) + 180 degrees).  The
// indices keep their signs: the restricted phase of -h is minus that of h.
int restriction_code(int h0, int k0, int l0) {
  const int hkl[3] = {h0, k0, l0};
  for (int n = 1; n <= symblock.n_sym; ++n) {
    int rot[3][3];
    rotation_of(n, rot);
    bool opposite = true;
    for (int j = 0; j < 3 && opposite; ++j) {
      int hj = 0;
      for (int i = 0; i < 3; ++i) hj += hkl[i] * rot[i][j];
      opposite = hj == -hkl[j];
    }
    if (!opposite) continue;
    int p = 0;
    // Translations are counted in twelfths; the 0.1 keeps a third held as a float from truncating
    // to 3 instead of 4.
    for (int i = 0; i < 3; ++i)
      p += static_cast<int>(12.0f * symblock.trn_copy(i + 1, n) + 0.1f) * hkl[i];
    // q keeps the sign of p. A quarter translation along an index of 1 gives q = 3 and code 4 (45
    // or 225 degrees); index -1 gives q = -3 and code 10 (135 or 315), the negated phases.
    const int q = p % 12;
    return q + 1 > 1 ? q + 1 : q + 13;
  }
  return 1;
}

}  // namespace

// y and z must lie in -256..255 for unpack_sem_vector to recover them. (1, 0, 1) gives 262144 +
// 131072 + 257 = 393473.
std::int32_t pack_sem_vector(int x, int y, int z) { return x * 262144 + (y + 256) * 512 + (z + 256); }

void unpack_sem_vector(std::int32_t code, int& x, int& y, int& z) {
  x = code / 262144;
  const int rest = code % 262144;
  y = rest / 512 - 256;
  z = rest % 512 - 256;
}

// For each rotation R the change R v - v of the shift must vanish modulo m, except for halves that
// the lattice centring absorbs. The operators' translations play no part.
int test_seminvariant(int a, int b, int c, int m) {
  const int v[3] = {a, b, c};
  for (int n = 1; n <= symblock.n_sym; ++n) {
    int rot[3][3];
    rotation_of(n, rot);
    int halves = 0;
    for (int i = 0; i < 3; ++i) {
      const int x = rot[i][0] * v[0] + rot[i][1] * v[1] + rot[i][2] * v[2] - v[i];
      const int r = std::abs(x % m);
      if (r != 0 && 2 * r != m) return 1;
      if (r != 0 && 2 * r == m) ++halves;
    }
    if (halves > 0) {
      const int lattice = symblock.lattice;
      if (lattice == kI || lattice < 1 || lattice > 7) {
        if (halves != 3) return halves;
      } else if (lattice == kF) {
        if (halves != 2) return halves;
      } else {
        return halves;
      }
    }
  }
  return 0;
}

int smallest_common_divisor(int x, int y, int z) {
  int values[3];
  int n = 0;
  int smallest = 1000;
  for (int v : {x, y, z}) {
    if (v == 0) continue;
    values[n++] = std::abs(v);
    if (std::abs(v) < smallest) smallest = std::abs(v);
  }
  if (smallest <= 1) return 1;
  for (int d = 2; d <= smallest; ++d) {
    bool all = true;
    for (int i = 0; i < n && all; ++i) all = values[i] % d == 0;
    if (all) return d;
  }
  return 1;
}

// Order matters: the moduli and the form come first, then the vectors, which need 1000 for polar
// axes, and the reduction of 1000 to 0 follows them.
void seminvariant_vectors() {
  SymBlock& sb = symblock;
  std::array<int, 3>& m = originmod.m;
  int& general = phasecount.general;
  general = 0;
  m = {2, 2, 2};
  const bool centric = sb.centric == 1;
  const int lattice = sb.lattice;
  int count = 0;
  Form form = Form::kParity;

  const bool cubic = first_row_refers_to(3);
  const bool axial = !cubic && first_row_refers_to(2);
  if (!cubic && !axial) {
    count = 3;
    // An axis that no operator reverses is polar. With a twofold axis along y, x and z are
    // reversed, so general drops to 1 and the moduli are (2, 1000, 2).
    if (!centric) {
      general = 3;
      for (int i = 0; i < 3; ++i) {
        if (reverses_axis(i + 1)) {
          --general;
          m[i] = 2;
        } else {
          m[i] = 1000;
        }
      }
    }
    switch (lattice) {
      case kA: form = Form::kA; break;
      case kC:
        // Form kA puts h into y, so m[1] must take over the polar modulus of h: with only y
        // reversed, (1000, 2, 1000) becomes 1000 throughout.
        if (general > 1) {
          m[1] = 1000;
          form = Form::kA;
        }
        break;
      case kB:
        if (general > 1) {
          m[2] = 1000;
          form = Form::kB;
        }
        break;
      case kF:
        if (centric) {
          count = 1;
          form = Form::kSum;
        } else if (test_seminvariant(1, 1, 1, 4) == 0) {
          // The quarter shift is permitted, so h + k + l counts modulo 4. Where it is refused,
          // count stays 3, which the F reduction below also turns into 1.
          m[2] = 4;
          count = 1;
          form = Form::kSum;
        }
        break;
      default: break;  // P, I, R: parity of each index
    }
  } else {
    if (!centric) {
      // Only z translations that are multiples of a half pass: 1/2 gives 12, but 1/4 gives 6 and
      // 1/3 gives 8, and these set -1. The restriction step still treats -1 as
      // non-centrosymmetric.
      if (lattice == kP)
        for (int n = 1; n <= sb.n_sym; ++n)
          if (static_cast<int>(24.0f * sb.trn_copy(3, n) + 0.1f) % 12 != 0) sb.centric = -1;
      bool reversed = false;
      for (int n = 1; n <= sb.n_sym; ++n)
        if (sb.rows(1, 3, n) < 0) reversed = true;
      if (!reversed) {
        general = 1;
        m[2] = 1000;
      }
    }
    if (cubic) {
      if (lattice < kR && !centric && test_seminvariant(1, 1, 1, 4) == 0) m[2] = 4;
      count = 1;
      form = Form::kSum;
    } else if (test_seminvariant(1, 1, 0, 2) == 0) {
      count = 2;
      if (lattice == kI && test_seminvariant(0, 2, 1, 4) == 0) {
        m[2] = 4;
        form = Form::kTwoKPlusL;
      } else {
        form = Form::kHPlusK;
      }
    } else if (lattice < kR && !centric && test_seminvariant(1, 2, 0, 3) == 0) {
      m[1] = 3;
      // Without a polar axis the conditions modulo 3 and modulo 2 merge into one modulo 6, so one
      // reflection can meet both.
      if (m[2] == 2) {
        count = 1;
        m[2] = 6;
        form = Form::kSix;
      } else {
        count = 2;
        form = Form::kHMinusK;
      }
    } else {
      count = 1;
      form = Form::kL;
    }
  }

  for (int r = 1; r <= phasetab.nr; ++r) {
    int h = 0, k = 0, l = 0, x = 0, y = 0, z = 0;
    reflection_indices(r, h, k, l);
    vector_of(form, m, h, k, l, x, y, z);
    phasetab.sem_vector[r] = pack_sem_vector(x, y, z);
  }

  // Phase restrictions, which replace the codes loaded with the table.
  for (int r = 1; r <= phasetab.nr; ++r) {
    int code = 13;
    if (sb.centric < 1) {
      int h = 0, k = 0, l = 0;
      reflection_indices(r, h, k, l);
      code = restriction_code(h, k, l);
    }
    phasetab.restriction[r] = code;
  }
  if (sb.centric < 1)
    for (int& mi : m) mi %= 1000;

  switch (lattice) {
    case kP:
    case kR: break;
    case kF: count = std::abs(count - 2); break;
    default: count -= 1; break;
  }
  sb.n_origin_fix = static_cast<float>(count);
}

namespace {

bool independent(const std::array<int, 3>& set, int n) {
  const std::array<int, 3>& m = originmod.m;
  int h[3] = {}, k[3] = {}, l[3] = {};
  for (int i = 0; i < n; ++i) unpack_sem_vector(phasetab.sem_vector[set[i]], h[i], k[i], l[i]);
  // With modulus 4 this accepts 1 and 3. In a polar direction the modulus is 0, so m[2] - 1 is -1
  // and only 1 and -1 pass.
  if (n == 1) return l[0] == 1 || l[0] == m[2] - 1;
  if (n == 2) {
    const int d = k[0] * l[1] - k[1] * l[0];
    const int big = std::max(m[1], m[2]);
    return std::abs(d) == 1 || (big != 0 && d % big != 0);
  }
  const int det = h[0] * (k[1] * l[2] - k[2] * l[1]) - k[0] * (h[1] * l[2] - h[2] * l[1]) +
                  l[0] * (h[1] * k[2] - h[2] * k[1]);
  if (std::abs(det) == 1) return true;
  const int sum = m[0] + m[1] + m[2];
  // One direction has modulus 2 and two are polar. With moduli (0, 2, 0), the vectors (1, 1, 0),
  // (0, 0, 1), (3, 1, 0) have determinant 2 yet pass: the third has y = 1, and the other two give
  // a minor of 1 in x and z.
  if (sum == 2) {
    const int* e = m[1] == 2 ? k : l;
    const int* u = h;
    const int* v = m[1] == 2 ? l : k;
    return (e[0] == 1 && std::abs(u[1] * v[2] - u[2] * v[1]) == 1) ||
           (e[1] == 1 && std::abs(u[2] * v[0] - u[0] * v[2]) == 1) ||
           (e[2] == 1 && std::abs(u[0] * v[1] - u[1] * v[0]) == 1);
  }
  // With three polar directions only the determinant 1 or -1 accepted above will do. Otherwise it
  // must be odd, and the components along each polar direction must share no divisor.
  if (sum == 0 || det % 2 == 0) return false;
  const int* along[3] = {h, k, l};
  for (int i = 0; i < 3; ++i)
    if (m[i] == 0 && smallest_common_divisor(along[i][0], along[i][1], along[i][2]) != 1) return false;
  return true;
}

}  // namespace

int find_origin_set(int store, int required, std::array<int, 3>& list) {
  const int n = static_cast<int>(symblock.n_origin_fix);
  if (n <= 0) return 0;
  const int nr = phasetab.nr;
  const bool partial = jobopts.fragment_flag != 0;
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(nr));
  for (int i = 1; i <= nr; ++i) {
    const int r = partial ? phasestate.iorde[i] : i;
    if (r < 1 || r > nr) continue;
    bool eligible;
    // With a partial structure, the status and an alpha of at least 0.2 decide; otherwise a
    // negative restriction code rules a reflection out.
    if (partial) {
      const int w = phasetab.status_word[r] % 1000;
      eligible = (w == 0 || w == 200) && phasetab.triplet_alpha[r] >= 0.2f;
    } else {
      eligible = phasetab.restriction[r] >= 0;
    }
    if (eligible && phasetab.sem_vector[r] != kZeroSemVector) order.push_back(r);
  }
  const int nc = static_cast<int>(order.size());
  const int required_at = [&] {
    for (int i = 0; i < nc; ++i)
      if (order[static_cast<std::size_t>(i)] == required) return i;
    return -1;
  }();
  if (required != 0 && required_at < 0) return -1;
  const int max_general = phasecount.general;
  std::array<int, 3> set{};
  // Depth-first over p1 < p2 < p3; the first accepted set ends the search.
  auto search = [&](auto&& self, int level, int from, int generals, bool has_required) -> bool {
    for (int p = from; p < nc; ++p) {
      // Positions only increase, so past the required reflection no deeper choice can bring it in.
      if (required != 0 && !has_required && p > required_at) break;
      const int r = order[static_cast<std::size_t>(p)];
      const int g = generals + (phasetab.restriction[r] == 1 ? 1 : 0);
      // Skips rather than stops, since a later restricted reflection may still fit.
      if (g > max_general) continue;
      set[static_cast<std::size_t>(level)] = r;
      const bool req = has_required || r == required;
      if (level + 1 == n) {
        if ((required == 0 || req) && independent(set, n)) return true;
      } else if (self(self, level + 1, p + 1, g, req)) {
        return true;
      }
    }
    return false;
  };
  // set has three places, so a larger count fails before the search. A failure leaves list
  // untouched.
  if (n > 3 || !search(search, 0, 0, 0, false)) return -1;
  if (store != 0) {
    list = {0, 0, 0};
    for (int i = 0; i < n; ++i) list[static_cast<std::size_t>(i)] = set[static_cast<std::size_t>(i)];
  }
  return 0;
}

}  // namespace pulx
