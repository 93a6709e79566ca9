/*
 * Chooses N_L heavy atoms from the head of the peak list. select_heavy_atoms times the pass loop,
 * which takes a sublist, drops peaks too close to their own images, collects contacts, turns them
 * into votes and scores, and ranks the eligible peaks in L for choose_heavy_atoms. The steps share
 * labelwork and must run in that order, since each reads what the one before filled. A failed pass
 * raises phi, and the loop starts again with a larger sublist until a choice holds or the list is
 * used up.
 */
#include "labelling/heavy_atom_selection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "labelling/labelling_values.h"
#include "labelling/profile_chi.h"
#include "model/geometry_services.h"
#include "model/structure_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

LabelWork labelwork;
void reset_labelwork() { labelwork = LabelWork{}; }

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// Halves round away from zero, which matters for the vote thresholds: 0.75 * 6 = 4.5 gives 5, not
// 4.
int nint(double x) { return static_cast<int>(std::lround(x)); }

std::array<double, 3> position(int i) {
  const auto& c = atomlist.coord[uz(i)];
  return {c[0], c[1], c[2]};
}

// The lengths of the eight vectors formed from d (each axis d reduced into
// (-1, 1), or its neighbour towards the other side).
template <class F>
void for_eight_vectors(const std::array<double, 6>& g, std::array<double, 3> d, F&& take) {
  // Truncation keeps the sign: 1.3 becomes 0.3 and -1.3 becomes -0.3.
  for (double& v : d) v -= std::trunc(v);
  // Each bit of mask moves one axis to the other side: with d = 0.3 a set bit gives -0.7, with d =
  // -0.3 it gives 0.7. The shortest vector between two lattice copies is not always the reduced
  // one in an oblique cell, so all eight are offered.
  for (int mask = 0; mask < 8; ++mask) {
    std::array<double, 3> u = d;
    for (int k = 0; k < 3; ++k)
      if (mask & (1 << k)) u[uz(k)] = d[uz(k)] > 0.0 ? d[uz(k)] - 1.0 : d[uz(k)] + 1.0;
    // Rounding can leave a tiny negative square, hence the floor at zero before the root. The
    // callback returns false to end the search early.
    if (!take(std::sqrt(std::max(0.0, metric_dot(g, u, u))))) return;
  }
}

// Every image of atom j seen from atom i (repeats skipped), in the order
// centring, sign, operator.
template <class F>
void for_images(int i, int j, F&& take) {
  const std::array<double, 3> ref = position(i), x = position(j);
  const int ncent = static_cast<int>(lattice_centring_vectors().size());
  const int signs = symblock.centric == 1 ? 2 : 1;
  // One set serves all three loops, so an image reached again through another centring, sign or
  // operator is recognised as a repeat. An atom on a special position would otherwise count its
  // neighbours several times.
  EquivalentSet seen;
  for (int c = 1; c <= ncent; ++c) {
    for (int s = 0; s < signs; ++s) {
      for (int m = 1; m <= symblock.n_sym; ++m) {
        std::array<double, 3> image{};
        if (!symmetry_equivalent_point(ref, x, m, s == 0 ? 1 : -1, c, image, seen)) continue;
        if (!take(image)) return;
      }
    }
  }
}

// Limits of the two distance windows, centre minus and plus tolerance: 2.5 with 0.5 gives 2.0 to
// 3.0 for heavy-heavy contacts.
struct Windows {
  double l_hh, u_hh, l_hl, u_hl;
};

void write_ineligible(const std::vector<int>& list) {
  if (list.empty()) return;
  listing_blank();
  if (list.size() == 1) {
    listing_line("  Atoms n." + ff::i(list[0], 4) + " in the sublist is no heavy atoms ");
    return;
  }
  std::string line = "  Atoms n.";
  std::size_t k = 0;
  // The first line holds 18 numbers because of its leading text; the lines after it hold 20.
  for (; k < list.size() && k < 18; ++k) line += ff::i(list[k], 4);
  listing_line(line);
  while (k < list.size()) {
    line.clear();
    for (std::size_t m = 0; m < 20 && k < list.size(); ++m, ++k) line += ff::i(list[k], 4);
    listing_line(line);
  }
  listing_line("  in the sublist are no heavy atoms");
}

// Moves the removed candidate at position p behind the chosen ones: the
// chosen ones after it move up, the candidate at `next` takes place N_L.
void replace_candidate(int p, int& next, int n_label) {
  // With N_L = 3, L = 5 2 7 9, p = 1 and next = 4, the result is 2 7 9 5 and next = 5. As next
  // moves past the removed atom, it is not tried again in this sublist, and the replacement loops
  // must end.
  LabelWork& w = labelwork;
  const int removed = w.L(p);
  for (int k = p; k < n_label; ++k) w.L(k) = w.L(k + 1);
  w.L(n_label) = w.L(next);
  w.L(next) = removed;
  ++next;
}

// Advances next over zero entries; false past the sublist, with the
// enlargement or box S.
bool advance_next(int& next, float& phi) {
  LabelWork& w = labelwork;
  while (next <= w.ns && w.L(next) == 0) ++next;
  if (next <= w.ns) return true;
  // No candidate is left. If the sublist is smaller than the atom list, retry and the higher phi
  // ask for another pass; otherwise the search is over and the box says so.
  if (w.ns < w.n0) {
    w.retry = 1;
    phi += 0.1f;
  } else {
    selection_box('S');
  }
  return false;
}

// Counts contacts, not distinct atoms: hh has one entry per image, so a chosen neighbour seen
// through two images adds 2. Atom a is itself among the chosen, so its own images at the
// heavy-heavy distance count too.
int chosen_neighbours(int a, int n_label) {
  LabelWork& w = labelwork;
  int count = 0;
  for (int j : w.hh[uz(a)])
    for (int k = 1; k <= n_label; ++k)
      if (w.L(k) == j) {
        ++count;
        break;
      }
  return count;
}

}  // namespace

int sublist_size(int n0, int n_label, float phi) {
  if (n_label == 1) return n0 > 4 ? nint(n0 * phi + 4.0) : nint(n0 * phi + n0 - 1.0);
  if (n0 > 5) return nint((phi + 0.5) * n0);
  return n0;
}

void selection_box(char kind) {
  // The flag lets the selection loop see that a box is already on the listing and not write a
  // second one.
  labelwork.box_written = true;
  std::vector<std::string> text;
  switch (kind) {
    case 'S':
      text = {"    All atoms in the list were considered.", "    No attribution, compatible with the ",
              "        required checks, was obtained.", "                   Sorry"};
      break;
    case 'Q':
      text = {"    The sequence of the selected atoms is", "    incompatible with the required check. ",
              "        The sublist will be enlarged."};
      break;
    case '1':
      text = {"    The number of atoms is insufficient", "        The program will be stopped."};
      break;
    default:
      text = {"    The number of atoms is insufficient", "        The sublist will be enlarged."};
      break;
  }
  listing_blank();
  listing_blank();
  listing_line(std::string(16, ' ') + std::string(50, '*'));
  const std::string indent(16, ' ');
  listing_line(indent + "*" + std::string(18, ' ') + "Warning" + std::string(23, ' ') + "*");
  listing_line(indent + "*" + std::string(48, ' ') + "*");
  for (const std::string& t : text) listing_line(indent + "*" + ff::pad(t, 48) + "*");
  listing_line(indent + std::string(50, '*'));
  listing_blank();
}

bool too_close_to_own_image(int i, float l_hh) {
  const std::array<double, 6> g = metric_tensor();
  const std::array<double, 3> x = position(i);
  bool close = false;
  for_images(i, i, [&](const std::array<double, 3>& image) {
    const std::array<double, 3> d = {image[0] - x[0], image[1] - x[1], image[2] - x[2]};
    for_eight_vectors(g, d, [&](double r) {
      // The lower bound leaves out the atom itself at distance 0 and copies that nearly coincide
      // with it, as happens beside a symmetry element.
      if (r > 0.9 && r <= l_hh) close = true;
      return !close;
    });
    return !close;
  });
  return close;
}

int resolve_candidate_conflicts(int& next, float& phi) {
  LabelWork& w = labelwork;
  const int n_label = labdist.n_label;
  for (;;) {
    bool conflict = false;
    for (int a = 1; a < n_label && !conflict; ++a) {
      for (int b = a + 1; b <= n_label && !conflict; ++b) {
        // This is the vote of the better ranked a about b; the opposite vote is not read. Both -1
        // and 0.5 mean that a sees b at the heavy-light distance, so the two cannot both be heavy.
        const float v = w.V(w.L(b), w.L(a));
        if (v != -1.0f && v != 0.5f) continue;
        conflict = true;
        if (!advance_next(next, phi)) return -1;
        auto weight = [&](int atom, float& sum, int& count) {
          sum = 0.0f;
          count = 0;
          for (int j : w.hl[uz(atom)]) {
            for (int k = 1; k <= n_label; ++k) {
              if (w.L(k) != j) continue;
              // The sum is cut to a whole number after each addition: heights 10.7 and 5.6 give
              // 10, then 15.
              sum = std::trunc(sum + atomlist.coord[uz(j)][3]);
              ++count;
              break;
            }
          }
        };
        float sa = 0, sb = 0;
        int na = 0, nb = 0;
        weight(w.L(a), sa, na);
        weight(w.L(b), sb, nb);
        // If each has a single light-distance contact among the chosen, the lower ranked b goes.
        // Otherwise the one whose such contacts have the larger height sum goes, and a goes on a
        // tie. The scan then restarts, because the positions have shifted.
        replace_candidate((na == 1 && nb == 1) || sb > sa ? b : a, next, n_label);
      }
    }
    if (!conflict) return 0;
  }
}

int choose_heavy_atoms(int m_hh, float& phi) {
  LabelWork& w = labelwork;
  const int n_label = labdist.n_label;
  if (n_label == 1) {
    // With a single label no pair can disagree, so the first candidate with m_hh heavy contacts
    // anywhere in the sublist is swapped into L(1).
    for (int k = 2; w.n_hh(w.L(1)) < m_hh; ++k) {
      if (k > w.ns) {
        if (w.ns < w.n0) {
          w.retry = 1;
          phi += 0.1f;
        } else {
          selection_box('S');
        }
        return -1;
      }
      // A zero ends the eligible candidates, so this sublist has nothing more to offer.
      if (w.L(k) == 0) {
        phi += 0.1f;
        return -1;
      }
      std::swap(w.L(1), w.L(k));
    }
    return 0;
  }
  int next = n_label + 1;
  if (resolve_candidate_conflicts(next, phi) != 0) return -1;
  // Goes from the lowest ranked choice upwards, so weaker candidates are given up first. A
  // replacement changes the neighbour counts of the others and may bring a new conflict, so
  // conflicts are resolved again and the check restarts at N_L.
  for (int k = n_label; k >= 1;) {
    const int a = w.L(k);
    if (chosen_neighbours(a, n_label) >= m_hh) {
      --k;
      continue;
    }
    if (!advance_next(next, phi)) return -1;
    replace_candidate(k, next, n_label);
    if (resolve_candidate_conflicts(next, phi) != 0) return -1;
    k = n_label;
  }
  return 0;
}

namespace {
int select_heavy_atoms_timed(int m_hh, float& phi);
}

int select_heavy_atoms(int m_hh, float& phi) {
  const auto start = std::chrono::steady_clock::now();
  const int status = select_heavy_atoms_timed(m_hh, phi);
  labelclock.selection_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status;
}

namespace {

int select_heavy_atoms_timed(int m_hh, float& phi) {
  LabelWork& w = labelwork;
  const LabDist& d = labdist;
  const int nspec = species.n_species;
  // The table runs against the species order: entry 1 is the last species. Entries beyond the
  // species count stay blank.
  for (int k = 1; k <= 8; ++k) {
    std::string t(8, ' ');
    if (k <= nspec) {
      const std::string sym = species.symbol(nspec - k);
      for (std::size_t c = 0; c < 2 && c < sym.size(); ++c) t[c] = sym[c];
      t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
    }
    labdist.symbol_table[uz(k)] = t;
  }
  const Windows win{d.d_hh - d.t_hh, d.d_hh + d.t_hh, d.d_hl - d.t_hl, d.d_hl + d.t_hl};
  const std::array<double, 6> g = metric_tensor();
  const bool two_modes = d.two_species == 1 && d.c1 != d.c2;
  // Three quarters and half of the coordination number: 4 gives 3 and 2, 6 gives 5 and 3.
  const int c75 = nint(0.75 * d.c1), c50 = nint(0.5 * d.c1);
  const int c75b = two_modes ? nint(0.75 * d.c2) : c75, c50b = two_modes ? nint(0.5 * d.c2) : c50;
  const int n_label = d.n_label;
  w.n0 = natom();
  w.retry = 0;
  w.box_written = false;
  bool first_pass = true;
  // Here sublist_size ignores phi, so a failed pass must return; raising phi would repeat it
  // forever.
  const bool fixed_list = w.n0 <= 5 && n_label > 1;

  for (;;) {
    // The atom count doubles as the size of the last pass, so it is read before being overwritten.
    const int previous = natom();
    const int ns = sublist_size(w.n0, n_label, phi);
    natom() = ns;
    if (w.retry == 1) {
      if (ns > w.n0) {
        selection_box('S');
        return -1;
      }
      selection_box('Q');
    } else if (ns > w.n0) {
      return -1;
    }
    // Phi rises until the size really changes: 7 atoms with two labels give 4, 4 and 5 for phi 0,
    // 0.1 and 0.2. first_pass is needed because natom() still holds the full count at first, which
    // may equal the sublist size.
    if (ns <= n_label || (!first_pass && ns == previous)) {
      // A whole list of five atoms or fewer cannot grow.
      if (fixed_list) {
        if (!w.box_written) selection_box('S');
        return -1;
      }
      phi += 0.1f;
      w.retry = 0;
      first_pass = false;
      continue;
    }
    first_pass = false;
    if (ns > kLabelCapacity) {
      report_error("A sublist of" + ff::i(ns, 6) + " atoms is beyond the 500 the heavy-atom selection holds");
      return -1;
    }
    w.ns = ns;
    listing_line(" Number of atoms in the sublist" + ff::i(ns, 12));
    w.reverse_species.assign(uz(nspec) + 1, 0);
    for (int k = 1; k <= nspec; ++k) w.reverse_species[uz(k)] = nspec - k + 1;

    w.eligible.assign(uz(ns) + 1, 1);
    w.votes.assign(uz(ns + 1) * uz(ns + 1), 0.0f);
    for (int i = 1; i <= ns; ++i) place_atom_on_site(i, 2);
    if (model_structure_factors(1, w.chi0) != 0) return -1;
    w.saved_code.assign(uz(ns) + 1, 0);
    w.saved_label.assign(uz(ns) + 1, AtomLabel{});
    for (int i = 1; i <= ns; ++i) {
      w.saved_code[uz(i)] = atomlist.code[uz(i)];
      w.saved_label[uz(i)] = atomlabels[uz(i)];
    }
    listing_blank();
    listing_blank();
    listing_line("  Chi value of input sublist = " + ff::f(w.chi0, 7, 3) + "  on " + ff::i(ns, 4) + " atoms ");

    std::vector<int> ineligible;
    for (int i = 1; i <= ns; ++i) {
      if (too_close_to_own_image(i, static_cast<float>(win.l_hh))) {
        w.eligible[uz(i)] = 0;
        ineligible.push_back(i);
      }
    }
    write_ineligible(ineligible);
    // At least one eligible atom more than N_L is required, so that there is something to choose
    // from.
    if (ns - static_cast<int>(ineligible.size()) <= n_label) {
      if (ns >= w.n0) {
        selection_box('1');
        return -1;
      }
      phi += 0.1f;
      selection_box('2');
      w.retry = 0;
      if (fixed_list) return -1;
      continue;
    }

    // Contacts over every image and neighbour cell; an ineligible atom is
    // nobody's neighbour.
    w.hh.assign(uz(ns) + 1, {});
    w.hl.assign(uz(ns) + 1, {});
    for (int i = 1; i <= ns; ++i) {
      if (!w.eligible[uz(i)]) continue;
      const std::array<double, 3> xi = position(i);
      for (int j = 1; j <= ns; ++j) {
        if (!w.eligible[uz(j)]) continue;
        int hh = 0, hl = 0;
        for_images(i, j, [&](const std::array<double, 3>& image) {
          const std::array<double, 3> dv = {image[0] - xi[0], image[1] - xi[1], image[2] - xi[2]};
          for_eight_vectors(g, dv, [&](double r) {
            // Where the windows overlap, heavy-heavy wins for a single vector: with 2.0 to 3.0 and
            // 1.3 to 2.3, a distance of 2.1 is counted in hh.
            if (r >= win.l_hh && r <= win.u_hh)
              ++hh;
            else if (r >= win.l_hl && r <= win.u_hl)
              ++hl;
            return true;
          });
          return true;
        });
        // Seen at both distances, a neighbour counts as a light one only.
        if (hl > 0) hh = 0;
        for (int k = 0; k < hh; ++k) w.hh[uz(i)].push_back(j);
        for (int k = 0; k < hl; ++k) w.hl[uz(i)].push_back(j);
      }
      if (w.n_hh(i) > kLabelCapacity || static_cast<int>(w.hl[uz(i)].size()) > kLabelCapacity) {
        report_error("Atom" + ff::i(i, 5) + " has more than 500 contacts: beyond the heavy-atom selection's lists");
        return -1;
      }
    }
    // Votes: column i is atom i's opinion of its neighbours.
    for (int i = 1; i <= ns; ++i) {
      if (!w.eligible[uz(i)]) continue;
      const int n = w.n_hh(i);
      // For coordination 4, three or more heavy contacts make a strong voter, fewer than two a
      // weak one, and exactly two leaves the votes at zero. With coordinations 4 and 6 the limits
      // are 3 and 3, so each eligible atom is either strong or weak.
      const bool strong = two_modes ? n >= std::min(c75, c75b) : n >= c75;
      const bool weak = two_modes ? (!strong && n < std::max(c50, c50b)) : n < c50;
      if (strong) {
        w.V(i, i) = 1.0f;
        for (int j : w.hh[uz(i)]) w.V(j, i) = 1.0f;
        for (int j : w.hl[uz(i)]) w.V(j, i) = -1.0f;
      } else if (weak) {
        for (int j : w.hh[uz(i)]) w.V(j, i) = 0.0f;
        for (int j : w.hl[uz(i)]) w.V(j, i) = 0.5f;
      }
    }
    w.score.assign(uz(ns) + 1, 0);
    for (int i = 1; i <= ns; ++i) {
      double s = 0.0;
      for (int k = 1; k <= ns; ++k)
        if (w.V(i, k) != -1.0f) s += w.V(i, k);
      // A vote of -1 is left out of the sum, not subtracted; it acts later as a conflict. Height
      // 50 with votes 1, 1 and 0.5 scores 125. With no votes, a heavy contact still lifts the atom
      // to 1.
      w.score[uz(i)] = s != 0.0 ? nint(atomlist.coord[uz(i)][3] * s) : (w.n_hh(i) > 0 ? 1 : 0);
    }
    w.candidates.assign(uz(ns) + 1, 0);
    std::vector<char> taken(uz(ns) + 1, 0);
    int filled = 0;
    for (int round = 0; round < ns; ++round) {
      int best = 0, best_score = -99999;
      // The strict comparison gives equal scores to the earlier atom. Ineligible atoms are taken
      // but not stored, which leaves the zeros at the end of L.
      for (int i = 1; i <= ns; ++i)
        if (!taken[uz(i)] && w.score[uz(i)] > best_score) best = i, best_score = w.score[uz(i)];
      if (best == 0) break;
      taken[uz(best)] = 1;
      if (w.eligible[uz(best)]) w.L(++filled) = best;
    }
    w.box_written = false;
    // After a failure on the whole list the next pass finds its size unchanged, raises phi and
    // returns once the size exceeds n0.
    if (choose_heavy_atoms(m_hh, phi) == 0) return 0;
    if (fixed_list) {
      if (!w.box_written) selection_box('S');
      return -1;
    }
  }
}

}  // namespace

}  // namespace pulx
