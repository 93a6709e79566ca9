/*
 * Computes the atom, bond length and bond angle tables as text lines. CreateTables points the
 * listing unit at a scratch file, runs the writers asked for, restores the unit, then reads the
 * file back into the shared view. The writers may also be called alone and then print to the
 * listing unit in force. Lengths go over symmetry images and lattice translations, angles over
 * lattice translations only; both take differences in fractional coordinates and measure them with
 * the metric of the current cell.
 */
#include "model/geometry_tables.h"

#include <algorithm>
#include <cmath>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "model/display_model.h"
#include "model/geometry_services.h"
#include "model/restraints.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/symblock.h"

namespace pulx {

TablesView tablesview;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kTablesUnit = 32;
using V3 = std::array<double, 3>;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void out(std::string_view line) {
  // The unit is looked up at each line, so changing iounits.listing_unit redirects the writers at
  // once.
  if (iounits.listing_unit == kListingUnit)
    listing_line(line);
  else
    io::write_line(iounits.listing_unit, line);
}

V3 position(int i) {
  const auto& c = atomlist.coord[ux(i)];
  return {c[0], c[1], c[2]};
}

std::string label6(int i) {
  std::string l(atomlabels[ux(i)].data(), 8);
  // NUL bytes become blanks so that the label keeps its six columns and the entries line up.
  for (char& c : l)
    if (c == '\0') c = ' ';
  return l.substr(0, 6);
}

double length(const std::array<double, 6>& g, const V3& d) { return std::sqrt(std::max(0.0, metric_dot(g, d, d))); }

// The shortest image of a difference and its length.
double shortest_image(const std::array<double, 6>& g, const V3& f, V3& best) {
  double dmin = 1e30;
  for (const V3& v : nearest_image_set(f)) {
    const double d = length(g, v);
    if (d < dmin) {
      dmin = d;
      best = v;
    }
  }
  return dmin;
}

void table_header(const char* title) {
  out(" " + std::string(78, '-'));
  out("");
  out(" Geometry  calculations");
  out("");
  out(" " + std::string(78, '-'));
  out("");
  out(title);
  out("");
}

// n >= 2: records of two entries k and k + n/2; an odd count prints its
// last entry alone.  Then the mean.
void two_column_output(const std::vector<std::string>& entries, double sum) {
  const std::size_t n = entries.size();
  // Five entries print as 0 with 2, 1 with 3, then 4 alone, so each column reads downwards. An
  // empty list prints just a mean of 0.000.
  const std::size_t half = n / 2;
  if (n == 1) out(" " + entries[0]);
  for (std::size_t k = 0; k < half; ++k) out(" " + entries[k] + "   " + entries[k + half]);
  if (n >= 2 && n % 2 == 1) out(" " + entries[n - 1]);
  out("");
  out(" Mean Value :" + ff::f(n > 0 ? sum / static_cast<double>(n) : 0.0, 10, 3));
}

}  // namespace

std::array<std::array<double, 3>, 8> nearest_image_set(const std::array<double, 3>& f) {
  std::array<std::array<double, 2>, 3> cand{};
  for (std::size_t i = 0; i < 3; ++i) {
    // r lies in -0.5 to 0.5 and the second candidate is its neighbour across zero: 0.7 gives -0.3
    // and 0.7. All eight combinations are kept, since in an oblique cell the smallest components
    // need not give the shortest vector.
    const double r = f[i] - std::nearbyint(f[i]);
    cand[i] = {r, r > 0.0 ? r - 1.0 : r + 1.0};
  }
  std::array<std::array<double, 3>, 8> set{};
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) set[ux(4 * a + 2 * b + c)] = {cand[0][ux(a)], cand[1][ux(b)], cand[2][ux(c)]};
  return set;
}

int angle_bonds_in_range(float dmin, float dmax, const V3& p1, const V3& p2, const V3& p3, V3& d12, V3& d32) {
  const std::array<double, 6> g = metric_tensor();
  const double a = shortest_image(g, {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]}, d12);
  const double b = shortest_image(g, {p3[0] - p2[0], p3[1] - p2[1], p3[2] - p2[2]}, d32);
  return a >= dmin && a <= dmax && b >= dmin && b <= dmax ? 1 : 0;
}

void write_atom_table() {
  const int n = std::min(dispmodel.nmodel, static_cast<int>(natom()));
  const float h1 = n >= 1 ? atomlist.coord[1][3] : 0.0f;
  float scale = 1.0f;
  std::string scale_text(5, ' ');
  // The first atom alone sets the divisor, to keep heights in five columns: 250000 prints as 25000
  // under /10, 1234567 as 12346 under /100.
  if (h1 > 999999.0f) {
    scale = 100.0f;
    scale_text = "/100 ";
  } else if (h1 > 99999.0f) {
    scale = 10.0f;
    scale_text = "/10  ";
  }
  std::string header = "Atom   Height      X      Y      Z     Occ     B[iso]  U[Iso]";
  header.replace(13, 5, scale_text);
  out(ff::rtrim(header));
  out(" ");
  for (int i = 1; i <= n; ++i) {
    if (dispmodel.radius[ux(i)] <= 0.0f) continue;
    std::string l(dispmodel.label[ux(i)].data(), 8);
    for (char& c : l)
      if (c == '\0') c = ' ';
    const auto& c = atomlist.coord[ux(i)];
    const float b = biso(i);
    // U is B / (8 pi^2), so a B of 3.0 prints as 0.0380.
    out(l + ff::i(std::lround(c[3] / scale), 5) + "  " + ff::f(c[0], 7, 3) + ff::f(c[1], 7, 3) + ff::f(c[2], 7, 3) +
        ff::f(c[4], 8, 3) + ff::f(b, 8, 3) + ff::f(b / (8.0 * kPi * kPi), 8, 4));
  }
}

void bond_length_table(float dmin, float dmax) {
  table_header(" Table   . Bond lengths (A) ");
  const std::array<double, 6> g = metric_tensor();
  const int n = std::clamp(static_cast<int>(natom()), 0, kMaxAtoms);
  const int nops = std::max(1, static_cast<int>(symblock.n_sym));
  const int signs = symblock.centric == 1 ? 2 : 1;
  const std::vector<V3> centring = lattice_centring_vectors();
  const int ncent = static_cast<int>(centring.size());
  std::vector<std::string> entries;
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    const V3 pi = position(i);
    // Starting at j = i lists a pair of atoms from one side only and still finds contacts between
    // an atom and its own images. Its own position has length 0, which a dmin above zero drops.
    for (int j = i; j <= n; ++j) {
      // Fresh for each pair: operators that send an atom on a special position to the same place
      // then count once.
      EquivalentSet tried;
      const V3 pj = position(j);
      for (int k = 1; k <= nops; ++k)
        for (int s = 0; s < signs; ++s)
          for (int c = 1; c <= ncent; ++c) {
            V3 q{};
            if (!symmetry_equivalent_point(pi, pj, k, s == 0 ? 1 : -1, centring[ux(c - 1)], q, tried)) continue;
            // q is only near pi, so the lattice images are tried again; several of them may be in
            // range and each gets its entry.
            for (const V3& v : nearest_image_set({q[0] - pi[0], q[1] - pi[1], q[2] - pi[2]})) {
              const double d = length(g, v);
              if (d < dmin || d > dmax) continue;
              entries.push_back(label6(i) + "-" + label6(j) + ff::f(d, 10, 3));
              sum += d;
            }
          }
    }
  }
  // The table grows with the contacts: every length in range is listed.
  two_column_output(entries, sum);
}

void bond_angle_table(float dmin, float dmax) {
  table_header(" Table    . Bond angles (deg.) ");
  const std::array<double, 6> g = metric_tensor();
  const int n = std::clamp(static_cast<int>(natom()), 0, kMaxAtoms);
  std::vector<std::string> entries;
  double sum = 0.0;
  int candidates = 0;
  bool full = false;
  // One entry per apex j and pair of outer atoms i < k; the angle is taken
  // between the images that passed the range test.  The shortest images
  // from each apex are found once, so only pairs of its neighbours in
  // range are visited.
  std::vector<V3> image(ux(n + 1));
  std::vector<int> near;
  for (int j = 1; j <= n && !full; ++j) {
    const V3 pj = position(j);
    near.clear();
    for (int i = 1; i <= n; ++i) {
      if (i == j) continue;
      const V3 pi = position(i);
      const double d = shortest_image(g, {pi[0] - pj[0], pi[1] - pj[1], pi[2] - pj[2]}, image[ux(i)]);
      if (d >= dmin && d <= dmax) near.push_back(i);
    }
    for (std::size_t a = 0; a < near.size() && !full; ++a) {
      for (std::size_t b = a + 1; b < near.size(); ++b) {
        const int i = near[a], k = near[b];
        // The 501st candidate ends the table; the 500 entries before it are still printed and
        // averaged. The break leaves the inner loop and full ends the other two.
        if (++candidates > 500) {
          out(" More than 500 angles were find");
          out("");
          full = true;
          break;
        }
        // The vectors already start at the apex, so the origin stands for it; the factor turns
        // radians into degrees.
        const double angle = metric_angle(g, image[ux(i)], {0, 0, 0}, image[ux(k)]) * 57.295776;
        entries.push_back(label6(i) + "-" + label6(j) + "-" + label6(k) + ff::f(angle, 10, 3));
        sum += angle;
      }
    }
  }
  two_column_output(entries, sum);
}

int CreateTables(const std::array<float, 6>& request) {
  tablesview.lines.clear();
  int status = 0;
  save_structure_model(status);
  int iostat = 0;
  // Opened before the units are changed, so a failure returns with the listing unit intact.
  if (open_sequential(kTablesUnit, "", iounits.record_length, kOpenScratch, kFormatted, iostat) != 0) {
    print_and_show_message("ERROR", " *** open error CreateTables ***  code =" + ff::i(iostat, 5), msgarea.msg_fatal);
    return -1;
  }
  const int listing_unit = iounits.listing_unit;
  const int aux_unit = iounits.aux_unit;
  iounits.listing_unit = kTablesUnit;
  bool written = false;
  if (request[0] != 0.0f) {
    iounits.aux_unit = kTablesUnit;
    write_atom_table();
    iounits.aux_unit = aux_unit;
    written = true;
  }
  if (request[1] != 0.0f) {
    bond_length_table(request[4], request[5]);
    written = true;
  }
  if (request[2] != 0.0f) {
    bond_angle_table(request[4], request[5]);
    written = true;
  }
  // The unit goes back before the scratch file is read and closed, so later listing lines do not
  // reach a closed unit.
  iounits.listing_unit = listing_unit;
  if (written) {
    // What the tables browser shows (it draws only with a display).
    io::rewind_unit(kTablesUnit);
    std::string line;
    while (io::read_line(kTablesUnit, line) == io::kOk) tablesview.lines.push_back(line);
  }
  io::close_unit(kTablesUnit, true);
  return 0;
}

}  // namespace pulx
