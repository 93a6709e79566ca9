/*
 * Turns the bond list into chains of atoms and hands each chain to a conversion. Bonds fill the
 * neighbour table, paths grown through it are ranked, and paths that bring new atoms become
 * principal chains, with secondary chains for the atoms beside them. The direct-space run grows
 * from one start atom, scores paths by the varied coordinates they hold and appends two reference
 * atoms; the stage run ranks by length. The steps share `bld`, `zmatrix`, `secchains` and
 * `notvaried`, so they handle one chain at a time in the order set by run_builder. A table limit
 * raises ChainLimit, which ends the run with status -1.
 */
#include "dspace/zmatrix_chains.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/zmatrix_blocks.h"
#include "dspace/zmatrix_conversion.h"
#include "model/structure_model.h"
#include "store/atom_model.h"

namespace pulx {

namespace {

// A table limit met: the builder stops and refuses the fragment.
struct ChainLimit {
  std::string what;
};

// The path table: path p (1-based) holds atoms at(p, 1..len(p)).
struct PathTable {
  std::vector<int> atom;  // kMaxChainPaths x kMaxPathAtoms
  std::vector<int> len, tip, active, score, used;
  // Allocates once and keeps the storage for later runs. Old contents stay in place, so a slot is
  // valid only after its length, tip and flags have been written.
  void ensure() {
    if (!atom.empty()) return;
    atom.assign(static_cast<std::size_t>(kMaxChainPaths) * kMaxPathAtoms, 0);
    for (auto* v : {&len, &tip, &active, &score, &used}) v->assign(kMaxChainPaths + 1, 0);
  }
  int& at(int p, int j) {
    return atom[static_cast<std::size_t>(p - 1) * kMaxPathAtoms + static_cast<std::size_t>(j - 1)];
  }
  int& ln(int p) { return len[static_cast<std::size_t>(p)]; }
  // `from` may be this same table, as in count_chains, because the copy goes from one whole slot
  // to another.
  void copy_path(PathTable& from, int p, int q) {  // path p of `from` into slot q
    ln(q) = from.ln(p);
    tip[static_cast<std::size_t>(q)] = from.tip[static_cast<std::size_t>(p)];
    active[static_cast<std::size_t>(q)] = from.active[static_cast<std::size_t>(p)];
    score[static_cast<std::size_t>(q)] = from.score[static_cast<std::size_t>(p)];
    used[static_cast<std::size_t>(q)] = from.used[static_cast<std::size_t>(p)];
    for (int j = 1; j <= std::max(0, from.ln(p)); ++j) at(q, j) = from.at(p, j);
  }
};

struct Builder {
  PathTable paths, ranked;
  int np = 0;    // paths in the table
  // After rank_paths_scored the selected paths fill slots 1..nsel and the rejected ones follow;
  // after rank_paths_by_length nsel equals np.
  int nsel = 0;  // the path count after ranking
  int n = 0;     // atoms of the atom list
  int big_n = 0; // the Catena allocation size
  bool stage = false;
  // Counts the chains really processed. It falls behind the slot number h when process_chains
  // skips a path whose atoms are already covered.
  int chain_number = 0;
  // Marks by atom number: `in_walk` for the walk under way, `in_sec` for the secondary chains of
  // the current principal chain, `covered` for atoms held by any chain processed so far,
  // `taken_mark` for atoms claimed while the chains are counted.
  std::vector<char> in_walk, in_sec, covered, taken_mark;
  std::vector<int> walk;
  int ntaken = 0;
  // The temporary ring-closing bond (0: none).
  int ring_start = 0, ring_partner = 0;
};
Builder bld;

// The length changes under the caller: process_chains adds 2 for the reference atoms at the end,
// and in the stage an exchange replaces the whole chain.
int L() { return zmatrix.chain_length; }
// Beyond either end the result is 0, which is no atom number, so callers can compare with the
// atoms at p - 1 or p + 1 without testing the ends first.
int chain_at(int j) { return j >= 1 && j <= L() ? zmatrix.iz(j) : 0; }

std::string atoms_text(const std::vector<int>& a) {
  std::string s;
  for (int x : a) s += ff::i(x, 4);
  return s;
}

std::vector<int> chain_atoms() {
  std::vector<int> a;
  for (int j = 1; j <= L(); ++j) a.push_back(zmatrix.iz(j));
  return a;
}
std::vector<int> secondary_atoms(int s) {
  std::vector<int> a;
  for (int i = 1; i <= secondary_length(s); ++i) a.push_back(secondary_atom(s, i));
  return a;
}

void list_chain(const char* title, int number, const std::vector<int>& a) {
  listing_blank();
  listing_line(title + ff::i(number, 4) + ff::i(static_cast<long long>(a.size()), 4) + atoms_text(a));
}

bool on_chain(int x) {
  for (int j = 1; j <= L(); ++j)
    if (zmatrix.iz(j) == x) return true;
  return false;
}
int chain_position(int x) {
  for (int j = 1; j <= L(); ++j)
    if (zmatrix.iz(j) == x) return j;
  return 0;
}

bool atom_in_range(int x) { return x >= 1 && x <= bld.n; }
// The index is not checked here, so an atom number that comes from the neighbour table needs
// atom_in_range first: in the stage it can exceed the atom count.
char& sec_mark(int x) { return bld.in_sec[static_cast<std::size_t>(x)]; }

// Appends a secondary chain (refused beyond the tables); marks its atoms.
// A chain that holds an atom twice is not stored (false): its Z-matrix
// would place that atom from itself, an angle of 0 and no torsion, and the
// rebuilt atoms would lie anywhere.
bool add_secondary(const std::vector<int>& a) {
  // The test comes before any change, so a refused chain leaves the count and the marks as they
  // were.
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = i + 1; j < a.size(); ++j)
      if (a[i] == a[j]) return false;
  // The direct-space run keeps two entries free for the reference atoms that process_chains
  // appends to each secondary chain. With tables of 40 entries it takes at most 38 atoms here, the
  // stage 40.
  const int room = bld.big_n - (bld.stage ? 0 : 2);
  if (secchains.count + 1 > bld.big_n || static_cast<int>(a.size()) > room)
    throw ChainLimit{"a secondary chain of " + std::to_string(a.size()) + " atoms (or the " +
                     std::to_string(secchains.count + 1) + "th) exceeds the chain tables of " +
                     std::to_string(bld.big_n) + " entries"};
  const int s = ++secchains.count;
  secondary_length(s) = static_cast<int>(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    secondary_atom(s, static_cast<int>(i) + 1) = a[i];
    // The marks steer later passes of walk_from_chain into branches not yet stored and tell
    // left_over_atoms which atoms are already held.
    if (atom_in_range(a[i])) sec_mark(a[i]) = 1;
  }
  return true;
}

// --- neighbour table -----------------------------------------------------

void append_neighbour(int a, int b) {
  const int k = neighbour_count(a) + 1;
  // Checked before the count is raised, so a full row stays consistent when the exception leaves.
  if (k > bld.big_n)
    throw ChainLimit{"atom " + std::to_string(a) + " has more than " + std::to_string(bld.big_n) +
                     " neighbours (the chain tables' size)"};
  neighbour_count(a) = k;
  neighbour(a, k) = b;
}

void build_neighbour_table() {
  // The whole table is cleared, not just the rows of the list, so an atom number above the atom
  // count reads as having no neighbours.
  for (int i = 1; i <= bld.big_n; ++i) neighbour_count(i) = 0;
  const int nb = std::min<int>(bondlist.count, static_cast<int>(bondlist.bonds.size()));
  for (int q = 0; q < nb; ++q) {
    const int a = bondlist.bonds[static_cast<std::size_t>(q)][0];
    const int b = bondlist.bonds[static_cast<std::size_t>(q)][1];
    if (bld.stage) {
      // Every bond, without the test against the atom count; an atom
      // beyond the tables cannot be held.
      if (a < 1 || b < 1) continue;
      if (a > bld.big_n || b > bld.big_n)
        throw ChainLimit{"the bond " + std::to_string(a) + " - " + std::to_string(b) +
                         " names an atom beyond the chain tables of " + std::to_string(bld.big_n) + " entries"};
      // In the stage an atom of the list may get a neighbour beyond the list, but that neighbour
      // gets no row of its own. With 10 atoms and a bond 3 - 12, atom 3 lists 12 while the count
      // of 12 stays 0, so a path can end on 12 but not pass through it.
      if (a <= bld.n) append_neighbour(a, b);
      if (b <= bld.n) append_neighbour(b, a);
    } else {
      // Here both atoms must be in the list, so the bond 3 - 12 of a 10-atom list is dropped
      // altogether.
      if (atom_in_range(a) && b >= 1 && b <= bld.n) append_neighbour(a, b);
      if (atom_in_range(b) && a >= 1 && a <= bld.n) append_neighbour(b, a);
    }
  }
}

// --- paths ---------------------------------------------------------------

bool path_holds(int p, int x) {
  for (int j = 1; j <= bld.paths.ln(p); ++j)
    if (bld.paths.at(p, j) == x) return true;
  return false;
}

int new_path() {
  // The new slot may still hold data of an earlier run; the caller has to set its length, atoms,
  // tip and flags.
  if (bld.np >= kMaxChainPaths)
    throw ChainLimit{"the fragment has more than " + std::to_string(kMaxChainPaths) + " chain paths"};
  return ++bld.np;
}

// Sweeps the paths from `first` on until none grows.
void grow_paths(int first) {
  PathTable& t = bld.paths;
  std::vector<int> cand;
  bool any = true;
  while (any) {
    any = false;
    // Paths created during this sweep have numbers above `existing` and wait for the next one, so
    // each sweep advances a path by one atom at most.
    const int existing = bld.np;
    for (int p = first; p <= existing; ++p) {
      if (!t.active[static_cast<std::size_t>(p)]) continue;
      // The path stays inactive unless a neighbour extends it below. A tip with no free neighbour
      // therefore ends its path for good.
      t.active[static_cast<std::size_t>(p)] = 0;
      const int tip = t.tip[static_cast<std::size_t>(p)];
      // Length before the extension. Branches are built from these atoms, so that they leave from
      // the old tip and not from the atom just added.
      const int before = t.ln(p);
      bool extended = false;
      for (int k = 1; k <= neighbour_count(tip); ++k) {
        const int b = neighbour(tip, k);
        if (path_holds(p, b)) continue;
        // The first free neighbour extends the path itself and each further one opens a branch.
        // Path 1 2 with neighbours 1, 3 and 4 at atom 2 skips 1, becomes 1 2 3 and adds the new
        // path 1 2 4.
        if (!extended) {
          if (t.ln(p) >= kMaxPathAtoms)
            throw ChainLimit{"a chain path is longer than " + std::to_string(kMaxPathAtoms) + " atoms"};
          t.at(p, ++t.ln(p)) = b;
          t.tip[static_cast<std::size_t>(p)] = b;
          t.active[static_cast<std::size_t>(p)] = 1;
          extended = true;
          any = true;
          continue;
        }
        cand.clear();
        for (int j = 1; j <= before; ++j) cand.push_back(t.at(p, j));
        cand.push_back(b);
        bool held = false;
        // A branch is dropped when one existing path holds all of its atoms, in whatever order and
        // from whatever start. With bonds 1-2 and 2-3 the path 1 2 3 exists when atom 2 starts; 2
        // grows to 2 1, and the branch 2 3 is dropped.
        for (int q = 1; q <= bld.np && !held; ++q) {
          held = true;
          for (int x : cand)
            if (!path_holds(q, x)) {
              held = false;
              break;
            }
        }
        if (held) continue;
        const int q = new_path();
        t.ln(q) = static_cast<int>(cand.size());
        for (std::size_t j = 0; j < cand.size(); ++j) t.at(q, static_cast<int>(j) + 1) = cand[j];
        t.tip[static_cast<std::size_t>(q)] = b;
        t.active[static_cast<std::size_t>(q)] = 1;
        t.score[static_cast<std::size_t>(q)] = 0;
        t.used[static_cast<std::size_t>(q)] = 0;
        any = true;
      }
    }
  }
}

void start_paths(int s) {
  const int p = new_path();
  PathTable& t = bld.paths;
  t.ln(p) = 1;
  t.at(p, 1) = s;
  t.tip[static_cast<std::size_t>(p)] = s;
  t.active[static_cast<std::size_t>(p)] = 1;
  t.score[static_cast<std::size_t>(p)] = 0;
  t.used[static_cast<std::size_t>(p)] = 0;
  // Growing begins at the new path, since paths of earlier starts are finished. They still count
  // in the test that drops branches.
  grow_paths(p);
}

std::vector<int> path_atoms(PathTable& t, int p) {
  std::vector<int> a;
  for (int j = 1; j <= t.ln(p); ++j) a.push_back(t.at(p, j));
  return a;
}

// --- varied coordinates --------------------------------------------------

int groups_of(int kind, int d) { return varyic.groups[static_cast<std::size_t>(kind)][static_cast<std::size_t>(d - 1)]; }
int count_of(int kind) { return std::min(varyic.count[static_cast<std::size_t>(kind)], kMaxVaried); }
// A first value of 1 makes all four atoms of the torsion binding. Otherwise scoring and the search
// on the principal chain match the two middle atoms, and place_torsion takes the outer two from
// the chain.
bool oriented(int d) { return varyic.first[kVariedTorsion][static_cast<std::size_t>(d - 1)] == 1.0f; }
// place_torsion and place_angle set the flag when they find no chain for a group; the group then
// no longer scores and is not tried on later chains.
bool varied(int kind, int d, int g) { return notvaried.flag(kind, d, g) == 0; }
int vatom(int kind, int a, int d, int g) { return varyic.atom(kind, a, d, g); }

// Atom j + off of a sequence (0 beyond its ends).
struct Seq {
  const int* a;
  int n;
  int operator()(int j) const { return j >= 1 && j <= n ? a[j - 1] : 0; }
};

// A distance held by the path adds 1, an angle 11 and a torsion 111, read in either direction.
// Path 1 2 3 4 5 with the varied distance 2-3 and the varied angle 2-3-4 scores 1 + 11 = 12. An
// oriented torsion 1-2-3-4 on it would bring the score to 123.
void score_paths() {
  for (int p = 1; p <= bld.np; ++p) {
    const std::vector<int> a = path_atoms(bld.paths, p);
    const Seq s{a.data(), static_cast<int>(a.size())};
    int score = 0;
    for (int j = 1; j <= s.n; ++j) {
      const int at = s(j), n1 = s(j + 1), n2 = s(j + 2), n3 = s(j + 3), p1 = s(j - 1), p2 = s(j - 2), p3 = s(j - 3);
      for (int d = 1; d <= count_of(kVariedDistance); ++d)
        for (int g = 1; g <= std::min(groups_of(kVariedDistance, d), kMaxVariedGroups); ++g) {
          if (!varied(kVariedDistance, d, g)) continue;
          const int d1 = vatom(kVariedDistance, 1, d, g), d2 = vatom(kVariedDistance, 2, d, g);
          if (at == d1 && (n1 == d2 || p1 == d2)) score += 1;
        }
      for (int d = 1; d <= count_of(kVariedAngle); ++d)
        for (int g = 1; g <= std::min(groups_of(kVariedAngle, d), kMaxVariedGroups); ++g) {
          if (!varied(kVariedAngle, d, g)) continue;
          const int a1 = vatom(kVariedAngle, 1, d, g), a2 = vatom(kVariedAngle, 2, d, g),
                    a3 = vatom(kVariedAngle, 3, d, g);
          if (at == a1 && ((a2 == n1 && a3 == n2) || (a2 != n1 && a2 == p1 && a3 == p2))) score += 11;
        }
      for (int d = 1; d <= count_of(kVariedTorsion); ++d)
        for (int g = 1; g <= std::min(groups_of(kVariedTorsion, d), kMaxVariedGroups); ++g) {
          if (!varied(kVariedTorsion, d, g)) continue;
          const int t1 = vatom(kVariedTorsion, 1, d, g), t2 = vatom(kVariedTorsion, 2, d, g),
                    t3 = vatom(kVariedTorsion, 3, d, g), t4 = vatom(kVariedTorsion, 4, d, g);
          if (oriented(d)) {
            if (at == t1 && ((t2 == n1 && t3 == n2 && t4 == n3) || (t2 != n1 && t2 == p1 && t3 == p2 && t4 == p3)))
              score += 111;
          } else if ((t2 == n1 && t3 == n2) || (t2 != n1 && t2 == p1 && t3 == p2)) {
            score += 111;
          }
        }
    }
    bld.paths.score[static_cast<std::size_t>(p)] = score;
  }
}

void list_paths(const char* title, PathTable& t, int count) {
  for (int p = 1; p <= count; ++p) {
    const std::vector<int> a = path_atoms(t, p);
    listing_line(title + ff::i(p, 4) + ff::i(t.ln(p), 4) + atoms_text(a) +
                 ff::i(t.score[static_cast<std::size_t>(p)], 6));
  }
}

// Step 7 of the direct-space builder: selected paths by length (equal
// lengths: the higher path number), then the others in path order.
void rank_paths_scored() {
  PathTable& t = bld.paths;
  int best = -1;
  // The weight of the strongest kind of varied coordinate present is the target. If no path
  // reaches it the best score takes its place, so at least one path is selected: with torsions
  // present and scores 12, 1 and 0 the threshold is min(111, 12) = 12. Without varied coordinates
  // it is 0 and all paths are selected.
  for (int p = 1; p <= bld.np; ++p) best = std::max(best, t.score[static_cast<std::size_t>(p)]);
  int w = 0;
  if (count_of(kVariedTorsion) > 0)
    w = 111;
  else if (count_of(kVariedAngle) > 0)
    w = 11;
  else if (count_of(kVariedDistance) > 0)
    w = 1;
  const int threshold = std::min(w, best);
  std::vector<int> order;
  int nsel = 0;
  for (int p = 1; p <= bld.np; ++p) {
    t.used[static_cast<std::size_t>(p)] = 0;
    if (t.score[static_cast<std::size_t>(p)] >= threshold) ++nsel;
  }
  for (int r = 1; r <= nsel; ++r) {
    int pick = 0;
    for (int p = 1; p <= bld.np; ++p) {
      if (t.score[static_cast<std::size_t>(p)] < threshold || t.used[static_cast<std::size_t>(p)]) continue;
      if (pick == 0 || t.ln(p) >= t.ln(pick)) pick = p;
    }
    t.used[static_cast<std::size_t>(pick)] = 1;
    order.push_back(pick);
    if (zmatrix_print == -1)
      listing_line("linear chain" + ff::i(r, 4) + ff::i(t.ln(pick), 4) + atoms_text(path_atoms(t, pick)) +
                   ff::i(t.score[static_cast<std::size_t>(pick)], 6));
  }
  // Rejected paths stay in the table behind the selected ones, but count_chains and from_paths
  // stop at nsel.
  for (int p = 1; p <= bld.np; ++p)
    if (t.score[static_cast<std::size_t>(p)] < threshold) order.push_back(p);
  // The reordering goes through the second table because writing it in place would overwrite paths
  // not yet moved.
  for (std::size_t r = 0; r < order.size(); ++r) bld.ranked.copy_path(t, order[r], static_cast<int>(r) + 1);
  for (std::size_t r = 0; r < order.size(); ++r) t.copy_path(bld.ranked, static_cast<int>(r) + 1, static_cast<int>(r) + 1);
  bld.nsel = nsel;
}

// Step 7 of the stage's builder: every path by length; on equal length a
// later path wins only when its first atom has one neighbour.
void rank_paths_by_length() {
  PathTable& t = bld.paths;
  // A working copy of the lengths, in which -99999 marks a path already ranked; the lengths in the
  // table stay intact for the copy.
  std::vector<int> length(static_cast<std::size_t>(bld.np + 1));
  for (int p = 1; p <= bld.np; ++p) length[static_cast<std::size_t>(p)] = t.ln(p);
  for (int r = 1; r <= bld.np; ++r) {
    int pick = 0;
    for (int p = 1; p <= bld.np; ++p) {
      const int lp = length[static_cast<std::size_t>(p)];
      if (lp == -99999) continue;
      // Three paths of 4 atoms whose first atoms have 2, 1 and 1 neighbours give path 3 first:
      // path 2 replaces 1, then 3 replaces 2. In the stage the paths are not reversed, so the
      // first atom is the one the path was grown from.
      if (pick == 0 || lp > length[static_cast<std::size_t>(pick)] ||
          (lp == length[static_cast<std::size_t>(pick)] && neighbour_count(t.at(p, 1)) == 1))
        pick = p;
    }
    bld.ranked.copy_path(t, pick, r);
    length[static_cast<std::size_t>(pick)] = -99999;
  }
  for (int r = 1; r <= bld.np; ++r) t.copy_path(bld.ranked, r, r);
  bld.nsel = bld.np;
}

// --- placement of the varied coordinates -----------------------------------

// Atoms e[0..m-1] consecutive in `a`, forwards or backwards from the
// position of e[0].
bool runs_in(const std::vector<int>& a, const int* e, int m) {
  // The sequence gives 0 beyond its ends, so a run of atom numbers cut off by an end does not
  // match.
  const Seq s{a.data(), static_cast<int>(a.size())};
  for (int j = 1; j <= s.n; ++j) {
    if (s(j) != e[0]) continue;
    bool fwd = true, bwd = true;
    for (int q = 1; q < m; ++q) {
      if (s(j + q) != e[q]) fwd = false;
      if (s(j - q) != e[q]) bwd = false;
    }
    if (fwd || bwd) return true;
  }
  return false;
}

bool in_secondaries(const int* e, int m) {
  for (int s = 1; s <= secchains.count; ++s)
    if (runs_in(secondary_atoms(s), e, m)) return true;
  return false;
}

// Step 3 of a varied angle (m = 3) or torsion (m = 4): a path of score
// above `min_score` holding the atoms in order or reversed.
bool from_paths(const int* e, int m, int min_score) {
  PathTable& t = bld.paths;
  for (int p = 1; p <= bld.nsel; ++p) {
    // A path that holds the group in question scores at least 11 for an angle or 111 for a
    // torsion, so the limits 10 and 110 pass over paths that cannot hold it.
    if (t.score[static_cast<std::size_t>(p)] <= min_score) continue;
    const std::vector<int> a = path_atoms(t, p);
    const int len = static_cast<int>(a.size());
    for (int q = 1; q + m - 1 <= len; ++q) {
      bool fwd = true, rev = true;
      for (int i = 0; i < m; ++i) {
        if (a[static_cast<std::size_t>(q - 1 + i)] != e[i]) fwd = false;
        if (a[static_cast<std::size_t>(q - 1 + i)] != e[m - 1 - i]) rev = false;
      }
      if (!fwd && !rev) continue;
      std::vector<int> sec;
      // In both directions the new chain is the path from the group to its end, without the atoms
      // before it. Path 7 3 4 5 9 and the angle 5-4-3 match reversed at position 2 and give 3 4 5
      // 9.
      if (fwd) {
        sec.assign(e, e + m);
        for (int j = q + m; j <= len; ++j) sec.push_back(a[static_cast<std::size_t>(j - 1)]);
      } else {
        for (int i = m - 1; i >= 0; --i) sec.push_back(e[i]);
        for (int j = q + m; j <= len; ++j) sec.push_back(a[static_cast<std::size_t>(j - 1)]);
      }
      if (!add_secondary(sec)) continue;
      list_chain("added secondary chain to the chain nr.", bld.chain_number, sec);
      return true;
    }
  }
  return false;
}

// Looks for the torsion in the principal chain, then in the secondary chains, then in the ranked
// paths, and last lets cerca build a chain for it from a side branch. The first success ends the
// search.
void place_torsion(int k, int g) {
  int t[4];
  for (int a = 0; a < 4; ++a) t[a] = vatom(kVariedTorsion, a + 1, k, g);
  const std::vector<int> ch = chain_atoms();
  const Seq s{ch.data(), static_cast<int>(ch.size())};
  bool matched = false;
  for (int j = 1; j <= s.n; ++j) {
    if (oriented(k)) {
      if (s(j) == t[0] && ((s(j + 1) == t[1] && s(j + 2) == t[2] && s(j + 3) == t[3]) ||
                           (s(j - 1) == t[1] && s(j - 2) == t[2] && s(j - 3) == t[3])))
        matched = true;
    } else if (t[1] == s(j + 1) && t[2] == s(j + 2)) {
      // The outer atoms of a torsion that is not oriented are overwritten with those met on the
      // chain. On chain 5 6 7 8 the middle pair 6-7 gives atoms 5 and 8; the pair 7-6 matches
      // backwards from atom 8 and gives 8 and 5.
      varyic.atom(kVariedTorsion, 1, k, g) = s(j);
      varyic.atom(kVariedTorsion, 4, k, g) = s(j + 3);
      matched = true;
    } else if (t[1] == s(j - 1) && t[2] == s(j - 2)) {
      varyic.atom(kVariedTorsion, 1, k, g) = s(j);
      varyic.atom(kVariedTorsion, 4, k, g) = s(j - 3);
      matched = true;
    }
  }
  if (matched) return;
  // Off the principal chain the group is compared with all four atoms, oriented or not.
  if (in_secondaries(t, 4)) return;
  if (from_paths(t, 4, 110)) return;
  // The extra bond lets the cerca search step across the ring at the start atom. It must be
  // removed again by drop_ring_bond, as it would otherwise pass for a real bond in the next
  // search.
  add_ring_bond(3, k, g);
  int found = 0;
  // Runs from the chain's end to its beginning, so the first chain found joins as near to the end
  // as possible and repeats the fewest atoms of the principal chain.
  for (int p = L(); p >= 1 && !found; --p) {
    const int a = chain_at(p);
    if (neighbour_count(a) <= 1) continue;
    for (int q = 1; q <= neighbour_count(a) && !found; ++q) {
      const int b = neighbour(a, q);
      // Neighbours that are the previous or next atom of the chain are skipped; the search is for
      // branches and ring bonds leaving the chain.
      if ((p >= 2 && b == chain_at(p - 1)) || b == chain_at(p + 1)) continue;
      cerca(bld.chain_number, b, p, k, g, 3, found, t[0], t[3]);
    }
  }
  if (!found) {
    notvaried.flag(kVariedTorsion, k, g) = 1;
    listing_blank();
    listing_line("Warning: internal torsion " + ff::i(t[0], 4) + ff::i(t[1], 4) + ff::i(t[2], 4) + ff::i(t[3], 4) +
                 " not varied");
    listing_blank();
  }
  drop_ring_bond();
}

// Same sequence as place_torsion, but all three atoms have to match in every case and the atoms of
// the group are never rewritten.
void place_angle(int k, int g) {
  int a3[3];
  for (int a = 0; a < 3; ++a) a3[a] = vatom(kVariedAngle, a + 1, k, g);
  if (runs_in(chain_atoms(), a3, 3) || in_secondaries(a3, 3) || from_paths(a3, 3, 10)) return;
  add_ring_bond(2, k, g);
  int found = 0;
  for (int p = L(); p >= 1 && !found; --p) {
    const int a = chain_at(p);
    if (neighbour_count(a) <= 1) continue;
    for (int q = 1; q <= neighbour_count(a) && !found; ++q) {
      const int b = neighbour(a, q);
      if ((p >= 2 && b == chain_at(p - 1)) || b == chain_at(p + 1)) continue;
      cerca(bld.chain_number, b, p, k, g, 2, found, a3[0], a3[2]);
    }
  }
  if (!found) {
    notvaried.flag(kVariedAngle, k, g) = 1;
    listing_blank();
    listing_line("Warning: internal angle " + ff::i(a3[0], 4) + ff::i(a3[1], 4) + ff::i(a3[2], 4) + " not varied");
    listing_blank();
  }
  drop_ring_bond();
}

// A distance needs no search by cerca: one of its atoms is put in front of the other, followed by
// the rest of the chain that holds the other. For chain 1 2 3 4 5 and the distance 9-3 this gives
// 9 3 4 5.
void place_distance(int k, int g) {
  const int d1 = vatom(kVariedDistance, 1, k, g), d2 = vatom(kVariedDistance, 2, k, g);
  const int pair[2] = {d1, d2};
  if (runs_in(chain_atoms(), pair, 2) || in_secondaries(pair, 2)) return;
  std::vector<int> last;
  for (int r = 1; r <= 2; ++r) {
    const int x = r == 1 ? d1 : d2, partner = r == 1 ? d2 : d1;
    const int p = chain_position(x);
    std::vector<int> cand;
    // The last atom of the chain is excluded because nothing follows it, and the result would be a
    // bare pair.
    if (p >= 1 && p <= L() - 1) {
      cand = {partner, x};
      for (int j = p + 1; j <= L(); ++j) cand.push_back(chain_at(j));
    } else {
      for (int s = 1; s <= secchains.count && cand.empty(); ++s) {
        const std::vector<int> a = secondary_atoms(s);
        for (std::size_t i = 0; i + 1 < a.size(); ++i)
          if (a[i] == x) {
            cand = {partner, x};
            cand.insert(cand.end(), a.begin() + static_cast<long>(i) + 1, a.end());
            break;
          }
      }
    }
    // The second round overrides the first, so when both atoms can serve as the joint the chain
    // runs from d1 through d2.
    if (!cand.empty()) last = cand;
  }
  if (last.empty() || !add_secondary(last)) return;
  list_chain("added secondary chain to the chain nr.", bld.chain_number, last);
}

// Torsions come first because the secondary chains added for them may already hold some of the
// angles, and those of both kinds may hold distances; each step searches the secondary chains
// before it adds one.
void place_varied_coordinates() {
  for (int k = 1; k <= count_of(kVariedTorsion); ++k)
    for (int g = 1; g <= std::min(groups_of(kVariedTorsion, k), kMaxVariedGroups); ++g)
      if (varied(kVariedTorsion, k, g)) place_torsion(k, g);
  for (int k = 1; k <= count_of(kVariedAngle); ++k)
    for (int g = 1; g <= std::min(groups_of(kVariedAngle, k), kMaxVariedGroups); ++g)
      if (varied(kVariedAngle, k, g)) place_angle(k, g);
  for (int k = 1; k <= count_of(kVariedDistance); ++k)
    for (int g = 1; g <= std::min(groups_of(kVariedDistance, k), kMaxVariedGroups); ++g)
      if (varied(kVariedDistance, k, g)) place_distance(k, g);
}

// --- walks -----------------------------------------------------------------

bool first_of_secondary(int b) {
  for (int s = 1; s <= secchains.count; ++s)
    if (secondary_length(s) >= 1 && secondary_atom(s, 1) == b) return true;
  return false;
}

// Follows each branch that leaves the principal chain outwards and stores it from its far end
// inwards, continued by the rest of the chain. For chain 1 2 3 with the branch 4-5 on atom 2 the
// walk is 4 5 and the secondary chain 5 4 2 3.
void walk_from_chain() {
  for (int j = 1; j <= L(); ++j) {
    const int a = zmatrix.iz(j);
    for (int q = 1; q <= neighbour_count(a); ++q) {
      const int b = neighbour(a, q);
      // A neighbour that already begins a secondary chain has been reached from another chain atom
      // and would give the same branch again.
      if (on_chain(b) || first_of_secondary(b)) continue;
      std::vector<int>& w = bld.walk;
      w.assign(1, b);
      bld.in_walk[static_cast<std::size_t>(b)] = 1;
      // Each pass starts again at b and takes one way out of it. One pass per neighbour is enough,
      // and an atom beyond the list, which has no neighbours, gets none.
      const int passes = neighbour_count(b);
      for (int pass = 1; pass <= passes; ++pass) {
        int cur = b, prev = a;
        // An atom whose one neighbour is the chain atom makes a chain although the walk cannot
        // move. One with more neighbours needs a step; if it merely bridges two chain atoms it is
        // left to left_over_atoms.
        bool productive = neighbour_count(b) == 1;
        const std::size_t before = w.size();
        for (;;) {
          int next = 0;
          for (int r = 1; r <= neighbour_count(cur); ++r) {
            const int u = neighbour(cur, r);
            // Skipping atoms of stored secondary chains sends each new pass into a fresh branch;
            // skipping atoms of this walk keeps it from circling in a ring.
            if (u == prev || on_chain(u) || (atom_in_range(u) && sec_mark(u)) ||
                (atom_in_range(u) && bld.in_walk[static_cast<std::size_t>(u)]))
              continue;
            next = u;
            break;
          }
          if (next == 0) break;
          if (static_cast<int>(w.size()) >= kMaxWalkAtoms)
            throw ChainLimit{"a walk is longer than " + std::to_string(kMaxWalkAtoms) + " atoms"};
          w.push_back(next);
          bld.in_walk[static_cast<std::size_t>(next)] = 1;
          prev = cur;
          cur = next;
          productive = true;
        }
        if (productive && !w.empty()) {
          std::vector<int> sec(w.rbegin(), w.rend());
          sec.push_back(a);
          for (int i = j + 1; i <= L(); ++i) sec.push_back(zmatrix.iz(i));
          // A single atom on the last chain atom would give a chain of two, too short to define an
          // angle.
          if (sec.size() >= 3) {
            add_secondary(sec);
            if (!bld.stage) list_chain("secondary chain to the chain nr.", bld.chain_number, sec);
          }
        }
        // Goes back to b alone before the next pass. The stored atoms stay out of reach through
        // the marks set by add_secondary.
        for (std::size_t i = before; i < w.size(); ++i) bld.in_walk[static_cast<std::size_t>(w[i])] = 0;
        w.resize(before);
      }
      for (int x : w) bld.in_walk[static_cast<std::size_t>(x)] = 0;
      w.clear();
    }
  }
}

// Joins atoms that have bonds but lie on no chain yet, such as an atom that closes a ring. Atom 6
// bonded to both ends of chain 1 2 3 4 gives 6 1 2 3 4. The atoms are taken in list order, and a
// chain stored for one can serve as the link for a later one.
void left_over_atoms() {
  for (int q = 1; q <= bld.n; ++q) {
    if (neighbour_count(q) == 0 || on_chain(q) || sec_mark(q)) continue;
    std::vector<int> sec;
    for (int r = 1; r <= neighbour_count(q) && sec.empty(); ++r) {
      const int u = neighbour(q, r);
      const int p = chain_position(u);
      // The joint must have an atom after it, so the new chain holds at least three atoms. The
      // principal chain is tried with all neighbours before the secondary chains are.
      if (p >= 1 && p <= L() - 1) {
        sec = {q, u};
        for (int j = p + 1; j <= L(); ++j) sec.push_back(zmatrix.iz(j));
      }
    }
    for (int r = 1; r <= neighbour_count(q) && sec.empty(); ++r) {
      const int u = neighbour(q, r);
      for (int s = 1; s <= secchains.count && sec.empty(); ++s) {
        const std::vector<int> a = secondary_atoms(s);
        for (std::size_t i = 0; i + 1 < a.size(); ++i)
          if (a[i] == u) {
            sec = {q, u};
            sec.insert(sec.end(), a.begin() + static_cast<long>(i) + 1, a.end());
            break;
          }
      }
    }
    if (sec.empty()) continue;
    add_secondary(sec);
    if (!bld.stage) list_chain("secondary chain to the chain nr.", bld.chain_number, sec);
  }
}

// --- the builder -------------------------------------------------------------

void prepare(bool stage) {
  bld.stage = stage;
  bld.n = natom();
  bld.big_n = chain_table_size();
  bld.np = bld.nsel = 0;
  bld.chain_number = 0;
  bld.ring_start = bld.ring_partner = 0;
  // Cleared before the limit checks, so a refused run does not leave the secondary chains of the
  // previous fragment counted.
  secchains.count = 0;
  bld.paths.ensure();
  bld.ranked.ensure();
  if (bld.big_n == 0) throw ChainLimit{"the chain tables (Catena1 and Catena2) are not allocated"};
  if (bld.n > bld.big_n)
    throw ChainLimit{"the atom list holds " + std::to_string(bld.n) + " atoms, the chain tables " +
                     std::to_string(bld.big_n)};
  // Sized by the larger of the two counts because in the stage an atom number may exceed the atom
  // list, though not the tables. The 3 more entries cover index 0 and two numbers past the end.
  const std::size_t size = static_cast<std::size_t>(std::max(bld.n, bld.big_n) + 3);
  bld.in_walk.assign(size, 0);
  bld.in_sec.assign(size, 0);
  bld.covered.assign(size, 0);
  bld.taken_mark.assign(size, 0);
  bld.ntaken = 0;
}

void take(int x) {
  // An atom is counted once however many chains hold it, and numbers outside the atom list do not
  // count towards the limit.
  if (!atom_in_range(x) || bld.taken_mark[static_cast<std::size_t>(x)]) return;
  if (bld.ntaken >= kMaxTakenAtoms)
    throw ChainLimit{"the chains take more than " + std::to_string(kMaxTakenAtoms) + " atoms"};
  bld.taken_mark[static_cast<std::size_t>(x)] = 1;
  ++bld.ntaken;
}

// Steps 8 and 9: the principal chain and the counted further chains;
// returns K.
int count_chains() {
  PathTable& t = bld.paths;
  for (int j = 1; j <= t.ln(1); ++j) take(t.at(1, j));
  int k = 1;
  // Paths that add no new atom are dropped. With ranked paths 1 2 3 4, 1 2 3 and 5 2 3 the second
  // is dropped, the third brings atom 5, and the result is K = 2.
  for (int h = 2; h <= bld.nsel; ++h) {
    bool fresh = false;
    for (int j = 1; j <= t.ln(h) && !fresh; ++j)
      if (atom_in_range(t.at(h, j)) && !bld.taken_mark[static_cast<std::size_t>(t.at(h, j))]) fresh = true;
    if (!fresh) continue;
    for (int j = 1; j <= t.ln(h); ++j) take(t.at(h, j));
    ++k;
    // Closes the gaps left by dropped paths. Since k is never above h, a slot still to be examined
    // is not overwritten.
    if (k != h) t.copy_path(t, h, k);
  }
  return k;
}

void process_chains(int k_chains, int& status) {
  PathTable& t = bld.paths;
  const int m = natom();
  for (int h = 1; h <= k_chains; ++h) {
    if (h > 1) {
      // A counted path is skipped when the secondary chains of earlier principal chains have
      // meanwhile taken in its atoms.
      bool fresh = false;
      for (int j = 1; j <= t.ln(h) && !fresh; ++j)
        if (atom_in_range(t.at(h, j)) && !bld.covered[static_cast<std::size_t>(t.at(h, j))]) fresh = true;
      if (!fresh) continue;
    }
    secchains.count = 0;
    std::fill(bld.in_sec.begin(), bld.in_sec.end(), 0);
    const int len = t.ln(h);
    // Checked before iz is written, with room for the reference atoms: the direct-space run allows
    // 498 real atoms, the stage 500.
    if (len + (bld.stage ? 0 : 2) > kZmatAtoms)
      throw ChainLimit{"a chain of " + std::to_string(len) + " atoms exceeds the " + std::to_string(kZmatAtoms) +
                       " Z-atoms of a Z-matrix"};
    if (h > kZmatSlots)
      throw ChainLimit{"more than " + std::to_string(kZmatSlots) + " Z-matrices for one fragment"};
    zmatrix.chain_length = len;
    for (int j = 1; j <= len; ++j) zmatrix.iz(j) = t.at(h, j);
    ++bld.chain_number;
    if (!bld.stage) list_chain("principal chain", bld.chain_number, chain_atoms());
    walk_from_chain();
    left_over_atoms();
    if (bld.stage) {
      // In the stage the longest chain becomes the principal one. The length is compared afresh at
      // each step: with a principal chain of 5 and secondary chains of 7, 6 and 9 atoms it grows
      // to 7, then 9, and the secondary chains end with 5, 6 and 7.
      for (int s = 1; s <= secchains.count; ++s) {
        if (secondary_length(s) <= L()) continue;
        const std::vector<int> chain = chain_atoms(), sec = secondary_atoms(s);
        if (static_cast<int>(chain.size()) > bld.big_n || static_cast<int>(sec.size()) > kZmatAtoms)
          throw ChainLimit{"the exchange of a chain of " + std::to_string(chain.size()) +
                           " atoms with a secondary chain of " + std::to_string(sec.size()) +
                           " exceeds the chain tables"};
        zmatrix.chain_length = static_cast<int>(sec.size());
        for (std::size_t j = 0; j < sec.size(); ++j) zmatrix.iz(static_cast<int>(j) + 1) = sec[j];
        secondary_length(s) = static_cast<int>(chain.size());
        for (std::size_t j = 0; j < chain.size(); ++j) secondary_atom(s, static_cast<int>(j) + 1) = chain[j];
      }
      list_chain("principal chain", h, chain_atoms());
      for (int s = 1; s <= secchains.count; ++s)
        list_chain("secondary chain to the chain nr.", h, secondary_atoms(s));
    } else {
      place_varied_coordinates();
    }
    for (int j = 1; j <= L(); ++j)
      if (atom_in_range(zmatrix.iz(j))) bld.covered[static_cast<std::size_t>(zmatrix.iz(j))] = 1;
    for (int s = 1; s <= secchains.count; ++s)
      for (int i = 1; i <= secondary_length(s); ++i)
        if (atom_in_range(secondary_atom(s, i))) bld.covered[static_cast<std::size_t>(secondary_atom(s, i))] = 1;
    // Taken before the reference atoms are appended, so that the rigid-body test below counts real
    // atoms.
    const int l_real = L();
    if (!bld.stage) {
      // Appended after the varied coordinates are placed, because the chains built there copy the
      // tail of the principal chain and must not take the reference atoms with it. The limit tests
      // above and in add_secondary have kept these two entries free.
      zmatrix.iz(l_real + 1) = m + 1;
      zmatrix.iz(l_real + 2) = m + 2;
      zmatrix.chain_length = l_real + 2;
      for (int s = 1; s <= secchains.count; ++s) {
        const int ls = secondary_length(s);
        secondary_atom(s, ls + 1) = m + 1;
        secondary_atom(s, ls + 2) = m + 2;
        secondary_length(s) = ls + 2;
      }
    }
    // The principal chain uses slot h and its secondary chains the slots h + 1 onwards. The next
    // chain starts in a slot of that same range, so each chain has to be converted before the
    // following one is built.
    if (h + secchains.count > kZmatSlots)
      throw ChainLimit{"a chain with " + std::to_string(secchains.count) + " secondary chains needs more than the " +
                       std::to_string(kZmatSlots) + " Z-matrix slots"};
    // A principal chain of 4 atoms is moved as a rigid body; from 5 atoms on a Z-matrix is built.
    // A failure here sets the status, but the remaining chains are still processed.
    if (l_real < 5) {
      // A rigid body: its slots hold no Z-matrix, so that nothing reads an
      // earlier fragment's rows from them.
      for (int s = 0; s <= secchains.count; ++s) zchains.nz(h + s) = 0;
      if (rigid_to_crystal(h) != 0) status = -1;
    } else if (bld.stage) {
      zmatrix_to_crystal_stage(h, bld.chain_number, status);
    } else {
      zmatrix_to_crystal(h, bld.chain_number, status, kZmatBuildAndConvert);
    }
    zchains.chain_count = secchains.count + 1;
  }
}

void run_builder(bool stage, int& status) {
  status = 0;
  try {
    prepare(stage);
    build_neighbour_table();
    if (!stage) {
      // The start atom moves to a neighbour that has no other bond, if there is one, so that the
      // paths begin at an end of the fragment. The neighbours of the original atom are scanned and
      // the last match wins: with 1 and 4 as terminal neighbours of atom 2 the start becomes 4.
      // The new value is stored because add_ring_bond reads it.
      int s = zmatrix.start_atom;
      if (!atom_in_range(s))
        throw ChainLimit{"the start atom " + std::to_string(s) + " is not an atom of the list of " +
                         std::to_string(bld.n)};
      const int s0 = s;
      for (int q = 1; q <= neighbour_count(s0); ++q)
        if (neighbour_count(neighbour(s0, q)) == 1) s = neighbour(s0, q);
      zmatrix.start_atom = s;
      start_paths(s);
      for (int p = 1; p <= bld.np; ++p) {
        std::vector<int> a = path_atoms(bld.paths, p);
        // Reversed so that each path ends at the start atom. The reference atoms are appended at
        // that end, and the secondary chains, which copy a chain's tail, end there too.
        for (std::size_t j = 0; j < a.size(); ++j) bld.paths.at(p, static_cast<int>(j) + 1) = a[a.size() - 1 - j];
      }
      score_paths();
      if (zmatrix_print == -1) {
        listing_line(std::string(12, ' '));
        list_paths(" chain", bld.paths, bld.np);
      }
      rank_paths_scored();
    } else {
      if (zmatrix.start_switch > 0) {
        if (!atom_in_range(zmatrix.start_atom))
          throw ChainLimit{"the start atom " + std::to_string(zmatrix.start_atom) +
                           " is not an atom of the list of " + std::to_string(bld.n)};
        start_paths(zmatrix.start_atom);
      } else {
        // Without a given start, paths are grown from each bonded atom, and branches already
        // contained in a path are dropped along the way.
        for (int a = 1; a <= bld.n; ++a)
          if (neighbour_count(a) >= 1) start_paths(a);
      }
      // A list without bonds gives no path; the run ends with status 0 and converts nothing.
      if (bld.np == 0) return;
      rank_paths_by_length();
    }
    const int k = count_chains();
    if (!stage && zmatrix_print == -1) list_paths("re chain", bld.paths, bld.np);
    process_chains(k, status);
  } catch (const ChainLimit& e) {
    // The exception may come from the middle of a cerca search, so the temporary bond is removed
    // here before the neighbour table is left to others.
    if (bld.ring_start != 0) drop_ring_bond();
    report_error("The Z-matrix chains are refused: " + e.what);
    status = -1;
  }
}

}  // namespace

// Looks at the middle atoms of the group: if one has at least three neighbours and the start atom
// is among them, the start atom is bonded to the group's outer atom on that side. For a torsion,
// atom 2 is tried before atom 3. If nothing fits, the table stays unchanged. It relies on the
// neighbour table and atom count set up by the builder.
void add_ring_bond(int kind, int k, int g) {
  bld.ring_start = bld.ring_partner = 0;
  const int s = zmatrix.start_atom;
  auto holds_start = [s](int x) {
    if (!atom_in_range(x) || neighbour_count(x) < 3) return false;
    for (int q = 1; q <= neighbour_count(x); ++q)
      if (neighbour(x, q) == s) return true;
    return false;
  };
  int partner = 0;
  if (kind == 2) {
    if (holds_start(vatom(kVariedAngle, 2, k, g))) partner = vatom(kVariedAngle, 1, k, g);
  } else {
    if (holds_start(vatom(kVariedTorsion, 2, k, g)))
      partner = vatom(kVariedTorsion, 1, k, g);
    else if (holds_start(vatom(kVariedTorsion, 3, k, g)))
      partner = vatom(kVariedTorsion, 4, k, g);
  }
  if (partner == 0 || !atom_in_range(partner) || !atom_in_range(s)) return;
  // Both entries go to the end of their rows, which is where drop_ring_bond removes them. Nothing
  // else may be appended to these rows in between.
  append_neighbour(s, partner);
  append_neighbour(partner, s);
  bld.ring_start = s;
  bld.ring_partner = partner;
}

void drop_ring_bond() {
  // Without a bond in place nothing happens, so the call is harmless after an add_ring_bond that
  // found no partner.
  if (bld.ring_start == 0) return;
  for (int x : {bld.ring_start, bld.ring_partner}) {
    const int c = neighbour_count(x);
    if (c >= 1) {
      neighbour(x, c) = 0;
      neighbour_count(x) = c - 1;
    }
  }
  bld.ring_start = bld.ring_partner = 0;
}

// Tries to build a secondary chain that holds the group v and joins the principal chain at
// position p, either at the chain atom a itself or through its neighbour b. e1 and e2 are the
// outer atoms of the group. `found` is set to 1 only when the chain has been stored; otherwise the
// caller goes on to its next neighbour.
void cerca(int h, int b, int p, int k, int g, int kind, int& found, int e1, int e2) {
  found = 0;
  const int a = chain_at(p), next1 = chain_at(p + 1), next2 = chain_at(p + 2);
  const int vk = kind == 2 ? kVariedAngle : kVariedTorsion;
  const int m = kind == 2 ? 3 : 4;
  int v[4] = {0, 0, 0, 0};
  for (int i = 0; i < m; ++i) v[i] = vatom(vk, i + 1, k, g);
  // The end parts of the rows of the table.
  auto forward = [&](int upto) { return std::vector<int>(v, v + upto); };            // v1 .. v(upto)
  auto backward = [&](int from) {                                                      // vm .. v(from)
    std::vector<int> r;
    for (int i = m; i >= from; --i) r.push_back(v[i - 1]);
    return r;
  };
  std::vector<int> end, visits;
  bool ok = false;
  if (a == e1) {
    // The chain atom is itself an outer atom, so the rest of the group goes in front of it and the
    // chain supplies the shared atom. For chain 3 4 5 6 with a = 4 and the angle 4-8-9 the end is
    // 9 8 and the result 9 8 4 5 6.
    end = backward(2);
    ok = true;
  } else if (a == e2) {
    end = forward(m - 1);
    ok = true;
  } else if (b == e1 && (kind == 2 ? (v[1] == a && next1 == v[2]) : (v[1] == a && v[2] == next1 && v[3] == next2))) {
    // The chain already continues with the rest of the group from a onwards, so the outer atom b
    // alone is missing in front.
    end = {e1};
    ok = true;
  } else if (b == e1) {
    // None of the group is taken from the chain: it is written whole, ending in b, which then
    // joins a.
    end = backward(1);
    ok = true;
  } else if (b == e2 && (kind == 2 ? (v[1] == a && next1 == v[0]) : (v[2] == a && v[1] == next1 && v[0] == next2))) {
    end = {e2};
    ok = true;
  } else if (b == e2) {
    end = forward(m);
    ok = true;
  } else if (atom_in_range(b) && neighbour_count(b) >= 2) {
    // Search b, its neighbours u and theirs w (each with two neighbours at
    // least) for an end atom, recording the others in visit order.
    auto visit = [&](int x) {
      if (x == e1) {
        end = backward(1);
        return true;
      }
      if (x == e2) {
        end = forward(m);
        return true;
      }
      visits.push_back(x);
      return false;
    };
    // Goes up to two bonds beyond b. With a = 3, b = 10, its neighbour 11 and the angle 11-12-13,
    // atom 10 is recorded, 11 ends the search, and the chain is 13 12 11 10 followed by 3 and the
    // rest of the principal chain.
    ok = visit(b);
    for (int q = 1; q <= neighbour_count(b) && !ok; ++q) {
      const int u = neighbour(b, q);
      if (u == a || !atom_in_range(u) || neighbour_count(u) < 2) continue;
      ok = visit(u);
      for (int r = 1; r <= neighbour_count(u) && !ok; ++r) {
        const int w = neighbour(u, r);
        if (w == b || !atom_in_range(w) || neighbour_count(w) < 2) continue;
        ok = visit(w);
      }
    }
  }
  if (!ok) return;
  std::vector<int> sec = end;
  // Visited atoms were recorded going outwards and the chain runs inwards, hence the reversed
  // order between the group and the chain atom.
  sec.insert(sec.end(), visits.rbegin(), visits.rend());
  for (int j = p; j <= L(); ++j) sec.push_back(chain_at(j));
  // A chain that would repeat an atom is refused, which leaves `found` at 0.
  if (!add_secondary(sec)) return;
  found = 1;
  listing_blank();
  listing_line("(cerca) added secondary chain to the chain nr." + ff::i(h, 4) +
               ff::i(static_cast<long long>(sec.size()), 4) + atoms_text(sec));
}

// Needs allocated Catena tables, the atom and bond lists and a start atom within the list; the
// start atom may be changed by the run.
void build_zmatrix_chains(int& status) { run_builder(false, status); }

void build_zmatrix_chains_stage(int auto_flag, int& status) {
  (void)auto_flag;
  // In this mode the start atom is read only when `start_switch` is above 0, no reference atoms
  // are added and the varied coordinates are ignored.
  run_builder(true, status);
}

}  // namespace pulx
