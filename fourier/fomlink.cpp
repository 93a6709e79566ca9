#include "fourier/fomlink.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "labelling/cluster_blocks.h"
#include "labelling/labelling_routine.h"
#include "labelling/labelling_values.h"
#include "labelling/species_labelling.h"
#include "core/run_blocks.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

FomLinkArea fomlinkwork;
void reset_fomlinkwork() { fomlinkwork = FomLinkArea{}; }

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }
int nint(double v) { return static_cast<int>(std::lround(v)); }

// The labelling stage on the interpreted model.  It runs as in a %choice
// run: no directive is read (the %fourier lines set the labelling values)
// and the heavy atoms' chi value is kept per cycle.
int labelling_stage_pass() {
  const int choice = jobflags.choiceflag;
  jobflags.choiceflag = 1;
  int status = 0;
  labelling_routine(status);
  jobflags.choiceflag = choice;
  return status;
}

FomLinkLabelling labelling_pass = labelling_stage_pass;

// Equivalent positions per cell: (1 + centric) x operators x centrings.
int positions_per_cell() {
  const int centrings = std::max(1, static_cast<int>(std::lround(symblock.lattice_points)));
  return std::max(1, (1 + (symblock.centric != 0 ? 1 : 0)) * std::max(1, symblock.n_sym) * centrings);
}

bool neutron_data() { return species.radiation_mode == 3; }

// Species s (1-based list order) is left out of the expected counts:
// hydrogen with X-ray data.
bool left_out(int s) { return !neutron_data() && species.atomic_number[s - 1] <= 1; }

float scattering_weight(int s) {
  return neutron_data() ? std::fabs(species.scat_length[s - 1]) : static_cast<float>(species.atomic_number[s - 1]);
}

int species_of_code(std::int32_t code) { return std::abs(code) / 100; }

float ladder(int g) {
  if (g <= 2) return 1.0f;
  if (g <= 4) return 0.7f;
  if (g <= 6) return 0.5f;
  return 0.3f;
}

// The per-atom state of one FOMLINK call, shared with the weighting pass.
struct LinkState {
  int n = 0;                                   // atoms 1 .. n
  std::array<float, kFomLinkAtoms + 1> v{};    // bond check per peak
  std::array<std::vector<int>, kFomLinkAtoms + 1> fragments;  // fragments of each peak
  std::array<int, kFomLinkAtoms + 1> selected{};  // selected fragment of each atom
  std::array<int, kFomLinkAtoms + 1> parent{};    // peak of each entry the bonds name
  std::vector<int> selected_list;
};
LinkState ls;

int parent_of(int i) {
  if (i < 1 || i > kMaxAtoms) return 0;
  const int p = peakparent[uz(i)];
  return p >= 1 && p <= kFomLinkAtoms ? p : 0;
}

bool in_selected(int k) {
  return k > 0 && std::find(ls.selected_list.begin(), ls.selected_list.end(), k) != ls.selected_list.end();
}

}  // namespace

void set_fomlink_labelling(FomLinkLabelling routine) {
  labelling_pass = routine != nullptr ? routine : labelling_stage_pass;
}

void save_fomlink_model() {
  FomLinkArea& w = fomlinkwork;
  w.saved_count = std::min(mapgrid.peak_count, kFomLinkAtoms);
  for (int i = 1; i <= w.saved_count; ++i) {
    w.saved_coord[uz(i)] = atomlist.coord[uz(i)];
    w.saved_code[uz(i)] = atomlist.code[uz(i)];
    w.saved_b[uz(i)] = biso(i);
    w.saved_label[uz(i)] = atomlabels[uz(i)];
    w.saved_heights[uz(i)] = peakheights[uz(i)];
    w.saved_peakspec[uz(i)] = peakspec[uz(i)];
    atomlist.serial[uz(i)] = i;
  }
  w.saved_bonds = bondlist;
  w.saved_bond_distances = bonddist.bonds;
}

void restore_fomlink_model() {
  const FomLinkArea& w = fomlinkwork;
  for (int i = 1; i <= w.saved_count; ++i) {
    atomlist.coord[uz(i)] = w.saved_coord[uz(i)];
    atomlist.code[uz(i)] = w.saved_code[uz(i)];
    set_biso(i, w.saved_b[uz(i)]);
    atomlabels[uz(i)] = w.saved_label[uz(i)];
    peakheights[uz(i)] = w.saved_heights[uz(i)];
    peakspec[uz(i)] = w.saved_peakspec[uz(i)];
    atomlist.serial[uz(i)] = i;
  }
  mapgrid.peak_count = w.saved_count;
  bondlist = w.saved_bonds;
  bonddist.bonds = w.saved_bond_distances;
}

float fomcal_value(int& nau) {
  const int m = positions_per_cell();
  const int ns = species.n_species;
  std::vector<int> n_cell(uz(ns + 1), 0);
  int total = 0;
  for (int s = 1; s <= ns; ++s) {
    const int n_au = nint(static_cast<double>(species.n_in_cell[s - 1]) / m + 0.3);
    n_cell[uz(s)] = nint(static_cast<double>(n_au) * m);
    if (!left_out(s)) total += n_cell[uz(s)];
  }
  nau = nint(static_cast<double>(total) / m);
  // Heaviest species first: each fills k slots of the nau expected atoms.
  float fomcal = 0.0f;
  int limit = 0, taken = 0;
  for (int s = ns; s >= 1; --s) {
    const int k = std::max(1, nint(static_cast<double>(n_cell[uz(s)]) / m));
    limit += k;
    for (; taken < limit && taken < nau; ++taken) fomcal += scattering_weight(s);
  }
  return fomcal;
}

void link_weights(float& f1, float& f2, int& count) {
  FomLinkArea& w = fomlinkwork;
  f1 = f2 = 0.0f;
  count = 0;
  w.counted.fill(0);
  w.order.clear();
  w.pe.clear();
  w.w.clear();
  w.v.clear();
  const int n = ls.n;
  // Links: bonds between two atoms of selected fragments.
  std::array<int, kFomLinkAtoms + 1> links{};
  for (const auto& b : bonddist.bonds) {
    const int e1 = nint(b[0]), e2 = nint(b[1]);
    if (e1 < 1 || e2 < 1 || e1 > kFomLinkAtoms || e2 > kFomLinkAtoms) continue;
    const int p1 = ls.parent[uz(e1)], p2 = ls.parent[uz(e2)];
    if (p1 == 0 || p2 == 0) continue;
    if (ls.selected[uz(p1)] == 0 || ls.selected[uz(p2)] == 0) continue;
    ++links[uz(p1)];
    ++links[uz(p2)];
  }
  // Expected heavy atoms of one asymmetric unit, and each species' window
  // of ranks counted from the top of the list (heaviest first).
  const int m = positions_per_cell();
  const int ns = species.n_species;
  int expected = 0;
  for (int s = 1; s <= ns; ++s)
    if (!left_out(s)) expected += nint(static_cast<double>(species.n_in_cell[s - 1]) / m + 0.3);
  std::vector<int> win_a(uz(ns + 1), 0), win_b(uz(ns + 1), 0);
  int c_prev = 0;
  for (int s = 1; s <= ns; ++s) {
    if (left_out(s)) continue;
    const int c = nint(c_prev + static_cast<double>(species.n_in_cell[s - 1]) / m);
    win_a[uz(s)] = expected - c + 1;
    win_b[uz(s)] = expected - (c_prev + 1) + 1;
    c_prev = c;
  }
  // Rank of an atom: the atoms 1 .. i that have a species code.
  std::array<int, kFomLinkAtoms + 1> rank{};
  int r = 0;
  for (int i = 1; i <= n; ++i) {
    if (atomlist.code[uz(i)] != 0) ++r;
    rank[uz(i)] = r;
  }
  float cumulative = 1.0f, link_factor = 1.0f;
  for (int i = 1; i <= n; ++i) {
    const std::int32_t code = atomlist.code[uz(i)];
    if (code == 0 || ls.selected[uz(i)] == 0) continue;
    const int p = i;  // the atoms are the peaks themselves here
    if (w.counted[uz(p)] != 0) continue;
    const int s = species_of_code(code);
    if (s < 1 || s > ns) continue;
    w.counted[uz(p)] = 1;
    ++count;
    w.order.push_back(i);
    const int rp = rank[uz(p)];
    float wa = 0.0f, f = 1.0f;
    if (rp < win_a[uz(s)]) {
      wa = 0.9f;
      f = 1.0f;
    } else if (rp <= win_b[uz(s)]) {
      wa = 1.0f;
      f = ladder(rp - win_a[uz(s)]);
    } else if (rp <= expected) {
      wa = 0.5f;
      f = ladder(rp - win_b[uz(s)]);
    } else {
      wa = 0.1f;
      f = ladder(rp - win_b[uz(s)]);
    }
    // The nearest earlier counted peak replaces the window's ladder.
    for (int u = p - 1; u >= 1; --u)
      if (w.counted[uz(u)] != 0) {
        f = ladder(rp - rank[uz(u)]);
        break;
      }
    if (count > 1) f *= cumulative;
    cumulative = f;
    const int nl = links[uz(p)];
    if (nl == 1) link_factor = 0.5f;
    else if (nl == 2) link_factor = 0.8f;
    else if (nl >= 3) link_factor = 1.0f;
    const float pe = wa * f * link_factor;
    const float weight = 1.0f;
    const float scat = scattering_weight(s);
    f1 += weight * scat * pe;
    f2 += weight * ls.v[uz(p)] * scat * pe;
    w.pe.push_back(pe);
    w.w.push_back(weight);
    w.v.push_back(ls.v[uz(p)]);
  }
  if (count < 2) {
    f1 = 0.0f;
  } else {
    const auto head = [&](const char* text) { return "   " + std::string(text) + ff::i(count, 3); };
    listing_blank();
    listing_line("   " + std::string("  FOMLINK") + ff::f(f1, 15, 2));
    std::string legati = head("  Legati"), specie = head("  SPECIE"), parents = head("  LEGATI");
    for (int i : w.order) {
      legati += ff::i(i, 3);
      const int s = species_of_code(atomlist.code[uz(i)]);
      specie += ff::i(species.atomic_number[s - 1], 5);
      parents += ff::i(i, 3);
    }
    listing_blank();
    listing_line(legati);
    listing_blank();
    listing_line(specie);
    listing_blank();
    listing_line(parents);
    listing_blank();
    listing_line("   " + std::string("  FOMLINKD") + ff::f(f2, 15, 2));
    for (const std::vector<float>* col : {&w.pe, &w.w, &w.v}) {
      std::string line = head("  PESI");
      for (float x : *col) line += ff::f(x, 5, 2);
      listing_blank();
      listing_line(line);
    }
  }
  int on_list = 0;
  for (int i = 1; i <= std::min(w.saved_count, kFomLinkAtoms); ++i)
    if (w.counted[uz(i)] != 0) ++on_list;
  count = on_list;
}

FomLinkResult FOMLINK(int min_count, float /*fomcal*/, int nau) {
  FomLinkResult out;
  // The labelling pass.  The labelling stage reads and may change the
  // recycling count, the model's cycle count and the fragment unit, which
  // the Fourier command still needs after this set: they are put back.
  if (labdist.label_switch == 1) {
    const int recycle = fouropts.recycle_count, cycle = fouropts.model_cycle, unit = fouropts.fragment_unit;
    const int frag = fragunit;
    ++chicycle.cycle;
    out.labelling_status = labelling_pass();
    if (out.labelling_status < 0) listing_line(" The labelling of this set failed: the set is judged as interpreted");
    fouropts.recycle_count = recycle;
    fouropts.model_cycle = cycle;
    fouropts.fragment_unit = unit;
    fragunit = frag;
  }
  const bool whole_cell = clusopts.whole_cell_mode == 1;
  int n = whole_cell ? cluster_atom_count : mapgrid.peak_count;
  if (n > kFomLinkAtoms) {
    listing_line(" FOMLINK: " + std::to_string(n) + " peaks; only the first " + std::to_string(kFomLinkAtoms) +
                 " are judged");
    n = kFomLinkAtoms;
  }
  int nf = fragstat.fragment_count;
  if (nf > kFomLinkAtoms) {
    listing_line(" FOMLINK: " + std::to_string(nf) + " fragments; only the first " + std::to_string(kFomLinkAtoms) +
                 " are judged");
    nf = kFomLinkAtoms;
  }
  ls = LinkState{};
  ls.n = n;
  for (int i = 1; i <= n; ++i) ls.parent[uz(i)] = whole_cell ? parent_of(i) : i;
  // Fragments of each peak.
  if (!whole_cell) {
    for (int i = 1; i <= n; ++i) {
      const int k = fragstat.peak_fragment[uz(i)];
      if (k >= 1 && k <= nf) ls.fragments[uz(i)].push_back(k);
    }
  } else {
    for (int k = 1; k <= nf; ++k)
      for (int a = 1; a <= n; ++a) {
        if (fragstat.peak_fragment[uz(a)] != k) continue;
        const int p = ls.parent[uz(a)];
        if (p == 0) continue;
        auto& list = ls.fragments[uz(p)];
        if (std::find(list.begin(), list.end(), k) == list.end()) list.push_back(k);
      }
  }
  // Bond check: lengths within 20 % of the radius sum give 1.0, others 0.5;
  // a peak keeps the smallest value of its bonds.
  for (const auto& b : bonddist.bonds) {
    const int e1 = nint(b[0]), e2 = nint(b[1]);
    if (e1 < 1 || e2 < 1 || e1 > n || e2 > n) continue;
    const int p1 = ls.parent[uz(e1)], p2 = ls.parent[uz(e2)];
    if (p1 == 0 || p2 == 0) continue;
    // A copy has the species of its peak.  After a whole-cell
    // interpretation the Fourier stage hands the peaks back in entries
    // 1 .. (peaks), each with the species its own copy was given, while the
    // bonds still name copies: the species is the peak's.
    const int c1 = whole_cell ? atomlist.code[uz(p1)] : atomlist.code[uz(e1)];
    const int c2 = whole_cell ? atomlist.code[uz(p2)] : atomlist.code[uz(e2)];
    const int s1 = species_of_code(c1), s2 = species_of_code(c2);
    if (s1 < 1 || s2 < 1 || s1 > species.n_species || s2 > species.n_species) continue;
    const float sum = species.species_radius[s1 - 1] + species.species_radius[s2 - 1];
    const float value = (b[2] >= 0.8f * sum && b[2] <= 1.2f * sum) ? 1.0f : 0.5f;
    for (int p : {p1, p2}) ls.v[uz(p)] = ls.v[uz(p)] == 0.0f ? value : std::min(ls.v[uz(p)], value);
  }
  // Whole-cell mode: the peaks themselves are judged from here on; the
  // bonds still name copies, which `ls.parent` maps to their peaks.
  if (whole_cell) {
    const FomLinkArea& w = fomlinkwork;
    for (int i = 1; i <= w.saved_count; ++i) {
      atomlist.coord[uz(i)] = w.saved_coord[uz(i)];
      atomlist.code[uz(i)] = w.saved_code[uz(i)];
      set_biso(i, w.saved_b[uz(i)]);
    }
    mapgrid.peak_count = w.saved_count;
    for (int i = 1; i <= kFomLinkAtoms; ++i) peakparent[uz(i)] = i;
    ls.n = std::min(w.saved_count, kFomLinkAtoms);
  }
  // The largest fragment and those of at least T atoms.
  const int t = nint(0.4 * nau);
  int largest = 0, largest_size = 0;
  std::vector<int> noted;
  for (int k = 1; k <= nf; ++k) {
    int size = 0;
    for (int i = 1; i <= ls.n; ++i) {
      const auto& list = ls.fragments[uz(i)];
      if (std::find(list.begin(), list.end(), k) != list.end()) ++size;
    }
    if (size > largest_size) {
      largest_size = size;
      largest = k;
    }
    if (size >= t && size > 0) noted.push_back(k);
  }
  if (largest > 0) ls.selected_list.push_back(largest);
  for (int k : noted)
    if (k != largest) ls.selected_list.push_back(k);
  for (int i = 1; i <= ls.n; ++i)
    for (int k : ls.fragments[uz(i)])
      if (in_selected(k)) ls.selected[uz(i)] = k;
  float f1 = 0.0f, f2 = 0.0f;
  int count = 0;
  link_weights(f1, f2, count);
  if (count >= min_count) {
    out.a = f1;
    out.b = f2;
    out.q = count;
  }
  listing_blank();
  listing_line("  FOMLINK" + ff::f(out.a, 15, 2) + ff::f(out.b, 15, 2));
  return out;
}

}  // namespace pulx
