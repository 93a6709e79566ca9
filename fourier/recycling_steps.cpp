// The recycling steps A and B around the kernel, the map of a recycling
// cycle, the final interpretation and the electron report.
#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/emap_coefficients.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "fourier/map_peak_search.h"
#include "fourier/peak_density.h"
#include "fourier/reference_comparison.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
#include "model/atom_listing_tables.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_transform.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }
bool neutron() { return species.radiation_mode == 3; }
// First species, counted from 1, that takes part in the atom counts: species 1 is passed over when
// its atomic number is 1 and another species exists, except with neutrons, where hydrogen counts
// like the rest.
int first_countable() { return (!neutron() && species.n_species >= 2 && species.atomic_number[0] == 1) ? 2 : 1; }
// Number of general positions in the cell, by which an occupancy is multiplied to give atoms per
// cell. Four operators, a centric group and two lattice points give 4 * 2 * 2 = 16.
float ops_in_cell() {
  return static_cast<float>(std::max(1, static_cast<int>(symblock.n_sym)) * (1 + (symblock.centric == 1 ? 1 : 0))) *
         std::max(1.0f, symblock.lattice_points);
}
// Element 0 is a dummy so that the species number indexes the vector directly. A negative
// scattering length enters by its size, which keeps the ratios and cut-offs taken from these
// weights positive.
std::vector<float> species_weights() {
  std::vector<float> w(uz(species.n_species + 1), 0.0f);
  for (int s = 1; s <= species.n_species; ++s)
    w[uz(s)] = neutron() ? std::fabs(species.scat_length[s - 1]) : static_cast<float>(species.atomic_number[s - 1]);
  return w;
}
float countable_total() {
  float t = 0.0f;
  for (int s = first_countable(); s <= species.n_species; ++s) t += static_cast<float>(species.n_in_cell[s - 1]);
  return t;
}
int restore_model(int& nat) {
  int bonds = 0;
  nat = mapgrid.peak_count;
  const int rc = restore_atom_model(nat, 1, bonds);
  if (rc < 0) return -1;
  mapgrid.peak_count = nat;
  return 0;
}
// The position of the count-th coded atom (L), with the count from the
// occupancies: strict adds while the sum stays within T (step B), or
// counts while the sum is below T + 1/12 (step A).
int filling_atom(int nat, bool strict) {
  // The two modes differ near the limit. With T = 12 and three atoms adding 4.02 each, the sum
  // 12.06 lies within T + 1/12, so step A counts three; the strict mode stops at two.
  const float t = countable_total(), m = ops_in_cell();
  float sum = 0.0f;
  float count = 0.0f;
  for (int i = 1; i <= nat; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    const float add = m * atomlist.coord[uz(i)][4];
    if (strict) {
      if (sum + add > t + 1.0e-4f) break;
      sum += add;
      count += 1.0f;
    } else {
      sum += add;
      if (sum - t < 1.0f / 12.0f) count += 1.0f;
      else break;
    }
  }
  // At least as many atoms as there are species are asked for. If the list has fewer coded atoms
  // the last coded one is returned, and 0 if there is none, which the callers raise to 1.
  int want = std::max(static_cast<int>(std::lround(count)), species.n_species);
  int seen = 0, last = 0;
  for (int i = 1; i <= nat; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    last = i;
    if (++seen == want) break;
  }
  return last;
}

}  // namespace

// Step A turns peak heights into trial occupancies for sftryy, drops peaks too weak to matter,
// then puts the true codes and occupancies back on the survivors. A failure is reported by setting
// `c` to -1, so the caller must not hand over its own cycle counter.
void recycle_step_a(int& c, int count) {
  RecyclingState& st = recycling;
  // Running index over both steps: step 1 with c = 2 gives 1, step 2 with c = 2 gives 11.
  // final_interpretation relies on this split at 11.
  const int idx = st.step * 10 + c - 11;
  std::vector<float> w = species_weights();
  int nat = 0;
  if (restore_model(nat) != 0 || nat < 1) {
    c = -1;
    return;
  }
  const int ns = species.n_species;
  if (idx == 1) st.lowest_r = 1.0f;
  // The first peak must carry a species, as the ratios below are taken relative to it and
  // filling_atom needs a coded atom to find.
  if (atomlist.code[1] == 0) atomlist.code[1] = ns * 100;
  // Codes and occupancies are overwritten with working values for sftryy; the copies are taken
  // before the sign of the code is removed, so the sign survives the cycle.
  std::vector<int> saved_code(uz(nat + 1));
  std::vector<float> saved_occ(uz(nat + 1));
  for (int i = 1; i <= nat; ++i) {
    saved_code[uz(i)] = atomlist.code[uz(i)];
    saved_occ[uz(i)] = atomlist.coord[uz(i)][4];
    atomlist.coord[uz(i)][3] = std::fabs(atomlist.coord[uz(i)][3]);
    atomlist.code[uz(i)] = std::abs(atomlist.code[uz(i)]);
  }
  const int L = std::max(1, filling_atom(nat, false));
  st.peaks_filling = L;
  const float hl = std::max(1.0e-6f, atomlist.coord[uz(L)][3]);
  // Peaks up to L, which fill the expected content, keep full rank. Those beyond are reduced by
  // their height relative to atom L: half its height gives 0.667 * 0.5 = 0.33.
  std::vector<float> rank(uz(nat + 1), 1.0f);
  for (int i = L + 1; i <= nat; ++i) rank[uz(i)] = 0.667f * atomlist.coord[uz(i)][3] / hl;
  int last_coded = 1;
  for (int i = 1; i <= nat; ++i)
    if (atomlist.code[uz(i)] != 0) last_coded = i;
  auto spec_of = [&](int i) { return std::clamp(atomlist.code[uz(i)] / 100, 1, ns); };
  const float rho = neutron() ? w[1] / std::max(1.0e-6f, w[uz(ns)])
                              : w[uz(spec_of(last_coded))] / std::max(1.0e-6f, w[uz(spec_of(1))]);
  // Lower limit of the height ratio for the leading peaks. With weights 16 for the first atom and
  // 6 for the last coded one, rho is 0.375 and the limit 0.25.
  const float floor = 0.667f * rho;
  const float h1 = std::max(1.0e-6f, atomlist.coord[1][3]);
  std::vector<float> rel(uz(nat + 1), 0.0f);
  float hc = 0.0f;
  for (int i = 1; i <= nat; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    const float h = atomlist.coord[uz(i)][3];
    // Once one ratio falls below the limit, the later peaks follow a square root from that peak's
    // height. With limit 0.25, heights 100, 40, 20 and 5 give 1, 0.4, 0.25 and 0.25 * sqrt(5/20) =
    // 0.125.
    if (hc == 0.0f) {
      const float r = h / h1;
      if (r < floor) {
        rel[uz(i)] = floor;
        hc = std::max(1.0e-6f, h);
      } else {
        rel[uz(i)] = r;
      }
    } else {
      rel[uz(i)] = floor * std::sqrt(std::max(0.0f, h) / hc);
    }
  }
  // On the first cycle with a known fragment the atoms go in with their own species and
  // occupancies, and none is dropped for weakness.
  const bool fragment_first = fouropts.fragment_unit != 0 && c == 2;
  for (int i = 1; i <= nat; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    if (fragment_first) {
      atomlist.code[uz(i)] = atomlist.code[uz(i)] / 100;
      continue;
    }
    // The scattering weight the peak would have as an atom of the last species. With weight 6, a
    // rel of 0.125 at full rank gives 0.75, below the limit of 1, and the peak is dropped by the
    // test that follows.
    const float v = rel[uz(i)] * rank[uz(i)] * w[uz(ns)];
    if (!(edmstat.weighting == 3 && idx == 1)) {
      // Each peak becomes the last species, its height expressed through the occupancy alone. The
      // code is now a bare species number, without the two digits of the atom number.
      atomlist.code[uz(i)] = ns;
      atomlist.coord[uz(i)][4] *= rel[uz(i)] * rank[uz(i)];
    } else {
      atomlist.code[uz(i)] = atomlist.code[uz(i)] / 100;
    }
    if ((!neutron() && v < 1.0f) || (neutron() && v < 0.1f)) atomlist.code[uz(i)] = 0;
  }
  int kind = 0;
  sftryy(kind, c, 1, count, w, idx);
  if (kind < 0) {
    c = -1;
    return;
  }
  // A code of 0 at this point marks a dropped peak and stays 0; the others get their full code
  // back, sign included. The scaled occupancies must not reach the saved model, or the scaling
  // would build up from cycle to cycle.
  for (int i = 1; i <= nat; ++i) {
    atomlist.code[uz(i)] = atomlist.code[uz(i)] != 0 ? saved_code[uz(i)] : 0;
    atomlist.coord[uz(i)][4] = saved_occ[uz(i)];
    atomlist.coord[uz(i)][3] = peakheights[uz(i)];
  }
  fouropts.model_cycle = idx;
  relabel_atom_range(1, nat);
  save_atom_model(nat, 1);
  compare_with_reference(0);
}

// Step B refines against the same reflections with species assigned by height, then lets the
// cluster recognition decide which atoms stay. It reports failure as -1111, which recycling_map
// turns into status 1111 to keep it apart from the -1 of step A.
void recycle_step_b(int& c, int count) {
  RecyclingState& st = recycling;
  const int idx = st.step * 10 + c - 11;
  int nat = 0;
  if (restore_model(nat) != 0 || nat < 1) {
    c = -1111;
    return;
  }
  const int ns = species.n_species;
  // The first cycle of step B takes the signed heights from the restored model. This must precede
  // the folding to absolute values, as peakheights is what the heights are put back from at the
  // end.
  if (c == 2)
    for (int i = 1; i <= nat; ++i) peakheights[uz(i)] = atomlist.coord[uz(i)][3];
  if (neutron())
    for (int i = 1; i <= nat; ++i) atomlist.coord[uz(i)][3] = std::fabs(atomlist.coord[uz(i)][3]);
  const int L = std::max(1, filling_atom(nat, true));
  st.peaks_filling = L;
  // Peaks beyond L are kept in proportion to the fifth root of the R value. With L = 20, 60 peaks
  // and R = 0.1 the factor is 0.63, so 20 + 25 = 45 remain; R of 1 or more keeps them all.
  const int keep = std::clamp(static_cast<int>(static_cast<float>(L) +
                                               static_cast<float>(nat - L) * std::pow(std::max(0.0f, st.emap_r), 0.2f)),
                              1, nat);
  nat = keep;
  mapgrid.peak_count = nat;
  std::vector<float> w;
  // Fills `w`, which is empty until here, so it has to run before the weight limit `q` is taken.
  assign_species_by_height(L, w);
  const int fcs = first_countable();
  const float q = 0.25f * w[uz(fcs)];
  transfer_old_model_b(idx, st.old_count);
  // Mean height of the species of atom L.
  const int sl = atomlist.code[uz(L)] / 100;
  // The reference height is the mean of atom L and up to two atoms before it with the same
  // species, which softens the effect of one odd peak.
  float hsum = atomlist.coord[uz(L)][3];
  int hn = 1;
  for (int i = L - 1; i >= 1 && hn < 3; --i)
    if (atomlist.code[uz(i)] / 100 == sl) {
      hsum += atomlist.coord[uz(i)][3];
      ++hn;
    }
  const float mean = std::max(1.0e-6f, hsum / static_cast<float>(hn));
  std::vector<int> saved_code(uz(nat + 1));
  std::vector<float> saved_occ(uz(nat + 1));
  const float r3 = std::cbrt(std::max(0.0f, st.emap_r));
  for (int i = 1; i <= nat; ++i) {
    saved_code[uz(i)] = atomlist.code[uz(i)];
    saved_occ[uz(i)] = atomlist.coord[uz(i)][4];
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    if (i > L && s >= 1 && s <= ns) {
      // An atom beyond L is scaled by its height and the cube root of R. With R = 0.125, a height
      // of 0.4 times the mean and all weights 6, f is 0.2 and v 1.2; the limit q = 1.5 removes it.
      const float f = r3 * atomlist.coord[uz(i)][3] / mean;
      const float v = f * w[uz(s)];
      if ((!neutron() && (v < 1.0f || v < q)) || (neutron() && v < 0.1f)) atomlist.code[uz(i)] = 0;
      atomlist.coord[uz(i)][4] *= f;
    }
    atomlist.code[uz(i)] = std::abs(atomlist.code[uz(i)]) / 100;
  }
  int kind = 3;
  sftryy(kind, c, 5, count, w, idx);
  if (kind < 0) {
    c = -1111;
    return;
  }
  for (int i = 1; i <= nat; ++i) {
    const int s = atomlist.code[uz(i)];
    // The species is read from the code as it stands after sftryy, the last two digits from the
    // saved code: species 2 with a saved -213 becomes 213.
    atomlist.code[uz(i)] = s != 0 ? s * 100 + std::abs(saved_code[uz(i)]) % 100 : 0;
    // The cluster recognition sees positive heights; the loop after it restores the signed ones.
    atomlist.coord[uz(i)][3] = std::fabs(peakheights[uz(i)]);
    atomlist.coord[uz(i)][4] = saved_occ[uz(i)];
  }
  st.old_count = nat;
  cluster_atom_count = nat;
  if (clusopts.whole_cell_request == 1) request_whole_cell();
  if (fourier_cluster_recognition(5, jobopts.print_level) != 0) {
    c = -1111;
    return;
  }
  for (int i = 1; i <= nat; ++i) {
    // With four species and an atom of species 2, an entry of 312 gives code 212: only the number
    // is taken over. An entry of -205 removes the atom, while one of -500 or below keeps the
    // species and clears the number.
    const int e = peakspec[uz(i)];
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    if (e >= 0) {
      if (s != 0) atomlist.code[uz(i)] = s * 100 + e % 100;
    } else if (std::abs(e) / 100 <= ns) {
      atomlist.code[uz(i)] = 0;
    } else {
      atomlist.code[uz(i)] = s * 100;
    }
    atomlist.coord[uz(i)][3] = peakheights[uz(i)];
  }
  fouropts.model_cycle = idx;
  relabel_atom_range(1, nat);
  // This cycle's refined model is the old model of the next one.
  st.old_count = keep_old_model(nat);
  save_atom_model(nat, 1);
  compare_with_reference(0);
}

// Runs one recycling cycle, keeps the model if its R is the lowest so far, and writes the
// coefficients of the next map. `status` ends as 0, as 1111 for a failed step B, or as -1 for
// other failures.
void recycling_map(int c, int stop_flag, int& status) {
  RecyclingState& st = recycling;
  status = 0;
  // The reflections are chosen once, on the first cycle of section A, and used again by the later
  // cycles, those of step B included.
  if (st.step == 1 && c == 2) {
    if (select_recycling_reflections(std::max(1, species.n_atoms_total)) != 0) {
      status = -1;
      return;
    }
  }
  if (c == 2) {
    if (st.step == 1) st.lowest_r = 1.0f;
    listing_blank();
    listing_blank();
    listing_line(" " + std::string(78, '+'));
    listing_blank();
    if (st.step == 1) {
      listing_line(std::string(20, ' ') + "***   Fourier recycling section A ***");
      listing_blank();
      listing_line(std::string(8, ' ') + "Step      cycle         R(f)       Rw(f)      R(f**2)");
      listing_blank();
    } else {
      listing_line(std::string(20, ' ') + "***   Fourier recycling restarted  ***");
      listing_blank();
      listing_line(std::string(9, ' ') + "  In step B scale factor, atomic coordinates and isotropic");
      listing_line(std::string(13, ' ') + " thermal factors are refined via diagonal matrix.");
      listing_blank();
    }
  }
  // The steps overwrite their cycle argument on failure, while `c` itself is still needed below.
  int code = c;
  if (st.step == 1) recycle_step_a(code, st.count);
  else recycle_step_b(code, st.count);
  if (code < 0) {
    status = code == -1111 ? 1111 : -1;
    return;
  }
  // Only a strictly lower R replaces the stored best, so a tie keeps the earlier cycle. lowest_r
  // is not reset when step B starts: its cycles compete with the best of section A.
  if (st.emap_r < st.lowest_r) {
    st.lowest_r = st.emap_r;
    st.lowest_index = st.step * 10 + c - 11;
    fouropts.model_r = st.lowest_r;
    save_atom_model(mapgrid.peak_count, 1);
    save_restraint_block();
    if (c != 2) write_fourier_map_file();
  }
  if (stop_flag > 0) return;
  std::vector<MapCoefficient> coef;
  for (int i = 0; i < st.count; ++i) {
    const RecyclingReflection& x = st.refl[uz(i)];
    if (!(x.weight > 0.0f)) continue;
    // The weighted amplitude and the phase in degrees become cosine and sine parts: amplitude 100,
    // weight 0.5 and phase 90 give a = 0 and b = 50.
    const double amp = static_cast<double>(x.amp) * x.weight;
    const double phi = x.phase * 3.14159265358979 / 180.0;
    MapCoefficient m;
    m.h = x.h, m.k = x.k, m.l = x.l;
    m.a = static_cast<float>(amp * std::cos(phi));
    m.b = static_cast<float>(amp * std::sin(phi));
    coef.push_back(m);
  }
  if (coef.empty()) {
    listing_line(" *** error *** no reflections supplied");
    status = -1;
    return;
  }
  // Known atoms start the recycling without a first map: its grid is set
  // on the first recycling map.
  if (fouropts.fragment_unit != 0 && st.step == 1 && c == 2 && set_map_grid(coef) != 0) {
    status = -1;
    return;
  }
  if (write_map_coefficients(coef) != 0) status = -1;
}

// Pass 0 computes the cycle and its map before interpreting the peaks; other passes only interpret
// the existing peaks again. A stop flag of 1 turns success into status 1 and returns before the
// transform.
void recycling_map_and_peaks(int pass, int c, int stop_flag, float& nau, int& status) {
  if (pass == 0) {
    recycling_map(c, stop_flag, status);
    if (stop_flag == 1 && status == 0) status = 1;
    if (status != 0) return;
    std::vector<float> work(29999);
    fft_map(work.data(), static_cast<int>(work.size()), mapgrid.nx, mapgrid.ny, mapgrid.nz, status);
    if (status < 0) return;
  }
  interpret_map_peaks(pass, nau, c, status);
}

int final_interpretation() {
  RecyclingState& st = recycling;
  if (restore_restraint_block() != 0) return -1;
  int nat = 0;
  if (restore_model(nat) != 0) return -1;
  // The signed heights are kept in peakheights while the atom list goes on with absolute values.
  for (int i = 1; i <= nat; ++i) {
    peakheights[uz(i)] = atomlist.coord[uz(i)][3];
    atomlist.coord[uz(i)][3] = std::fabs(atomlist.coord[uz(i)][3]);
  }
  listing_blank();
  listing_blank();
  listing_line(" " + std::string(78, '+'));
  listing_blank();
  listing_line(std::string(25, ' ') + "***   Final interpretation  ***");
  listing_blank();
  listing_blank();
  listing_blank();
  listing_line("  " + std::string(trimmed(fixed_text(iounits.job_title, 80))));
  listing_blank();
  listing_blank();
  // A recycle_count of 20 selects the cycle with the lowest R; other values are taken as the cycle
  // index itself. A recycling word forces 11, the branch for step B.
  int c = fouropts.recycle_count == 20 ? st.lowest_index : fouropts.recycle_count;
  if (fouropts.recycling_word != 0) c = 11;
  const int ns = species.n_species;
  cluster_atom_count = nat;
  if (c < 11) {
    if (fourier_cluster_recognition(1, jobopts.print_level) != 0) return -1;
    for (int i = 1; i <= nat; ++i)
      if (atomlist.code[uz(i)] == 0) peakspec[uz(i)] = kNeglected;
  } else {
    if (fourier_cluster_recognition(4, jobopts.print_level) != 0) return -1;
    for (int i = 1; i <= nat; ++i) {
      const int code = atomlist.code[uz(i)];
      // Species numbers are reversed and the sign kept: with four species, code 213 becomes 313
      // and -213 becomes -313.
      peakspec[uz(i)] = code == 0 ? kNeglected
                                  : ((ns - std::abs(code) / 100 + 1) * 100 + std::abs(code) % 100) * (code < 0 ? -1 : 1);
    }
  }
  st.step = 1;
  const int saved = jobopts.print_level;
  // A silent run still gets this listing; the user's level is put back before the result is
  // tested, so an error return does not leave it raised.
  if (jobopts.print_level == 0) jobopts.print_level = 2;
  const int rc = structure_listing(1);
  jobopts.print_level = saved;
  if (rc != 0) return rc;
  // The model is read back so that the save below stores it and not the atom list as the listing
  // left it.
  if (restore_model(nat) != 0) return -1;
  fouropts.model_cycle = fouropts.recycle_count;
  fouropts.recycling_word = 0;
  save_atom_model(nat, 1);
  return 0;
}

// Puts peak heights on an electron scale: the heights of the atoms that fill the cell, summed with
// their multiplicities, are divided by the electrons of the content. A sum of 2000 against 100
// electrons gives scale 20, so a height of 120 is listed as 6.
void electron_report() {
  const int nat = mapgrid.peak_count;
  const int ns = species.n_species;
  const float m = ops_in_cell();
  const int first = (ns >= 2 && species.atomic_number[0] == 1) ? 2 : 1;
  float t = 0.0f, e = 0.0f;
  for (int s = first; s <= ns; ++s) {
    t += static_cast<float>(species.n_in_cell[s - 1]);
    e += static_cast<float>(species.n_in_cell[s - 1] * species.atomic_number[s - 1]);
  }
  float sum = 0.0f;
  int count = 0;
  for (int i = 1; i <= nat; ++i) {
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    if (s < 1 || s > ns) continue;
    const float add = m * atomlist.coord[uz(i)][4];
    if (sum + add > t + 1.0e-4f) break;
    sum += add;
    if (sum < t + 1.0f / 12.0f) ++count;
  }
  // As in filling_atom, at least one atom per species is used; with fewer coded atoms L stays at
  // the end of the list.
  count = std::max(count, ns);
  int seen = 0, L = nat;
  for (int i = 1; i <= nat; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    if (++seen == count) {
      L = i;
      break;
    }
  }
  double observed = 0.0;
  for (int i = 1; i <= L; ++i) {
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    if (s < 1 || s > ns) continue;
    observed += std::fabs(atomlist.coord[uz(i)][3]) * atomlist.coord[uz(i)][4] * m;
  }
  // Without electrons or without observed height the scale is 1, which avoids a division by zero
  // and lists the raw heights.
  const double scale = e > 0.0f && observed > 0.0 ? observed / e : 1.0;
  const std::string frame = " ******************************************** ";
  listing_blank();
  listing_line(frame);
  listing_line(" * Nr. of electrons estimated for each Atom * ");
  listing_line(frame);
  listing_line(" * Serial Atom Nr.electrons    Z          *");
  for (int i = 1; i <= nat; ++i) {
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    const std::string label = species_type_label(s);
    const int z = s >= 1 && s <= ns ? species.atomic_number[s - 1] : 0;
    const long el = std::lround(std::fabs(atomlist.coord[uz(i)][3]) / scale);
    listing_line(" * " + ff::i(i, 5) + std::string(8, ' ') + label + std::string(6, ' ') + ff::i(static_cast<int>(el), 6) +
                 std::string(6, ' ') + ff::i(z, 4) + "    *");
  }
  listing_line(frame);
}

}  // namespace pulx
