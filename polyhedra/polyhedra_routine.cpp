#include "polyhedra/polyhedra_routine.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/cpu_timer.h"
#include "core/file_open.h"
#include "core/io_units.h"
#include "core/plain_number.h"
#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/stage_table.h"
#include "core/text_utils.h"
#include "dspace/cheshire_cell.h"
#include "dspace/crystal_geometry.h"
#include "dspace/fit_data.h"
#include "dspace/profile_tables.h"
#include "fourier/atom_file_lines.h"
#include "fourier/fragment_atoms.h"
#include "fourier/reference_comparison.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "polyhedra/cation_connectivity.h"
#include "polyhedra/missing_cation_bridges.h"
#include "polyhedra/pair_bridges.h"
#include "polyhedra/polyhedra_directives.h"
#include "polyhedra/polyhedra_placement.h"
#include "polyhedra/profile_fom.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/words.h"

namespace pulx {

namespace {
// The B words of the candidates in `solstore` (the shared store keeps
// records and codes only), so the listed and left model is the one rated.
std::array<std::vector<std::int32_t>, kMaxSolutions + 1> candidate_disp;
}  // namespace

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

float score = 0.0f;
bool fit_loaded = false;

int error_box(const std::string& text) {
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return -1;
}

// The banner; the run digit stands before the rule only when %polyedra
// opens the job's stages.
void banner() {
  bool first = true;
  for (int p = 1; p < jobcards.ipos && p <= kMaxCommands; ++p) {
    const int c = jobcards.cmd[uz(p)];
    if (c >= kCmdData && c <= kCmdRietveld && c != kCmdEnd && c != kCmdContinue) first = false;
  }
  listing_blank();
  listing_blank();
  listing_blank();
  listing_line((first ? ff::i(runstate.bannerdigit, 1) : std::string(" ")) + std::string(78, '+'));
  listing_blank();
  listing_line(" Pulvixan  : Polyhedra  routine       " + std::string(26, ' ') + "Release  02.01");
  listing_blank();
  listing_line(std::string(20, ' ') + ff::pad(iounits.job_title, kTitleLength));
  listing_line(" " + std::string(78, '+'));
  listing_blank();
}

void store_slot(PolySlot& s, float fom) {
  const int n = std::min(natom(), kPolyAtoms);
  s.natoms = n;
  s.fom = fom;
  s.atoms.assign(uz(n) + 1, {});
  s.codes.assign(uz(n) + 1, 0);
  s.disp.assign(uz(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    s.atoms[uz(i)] = atomlist.coord[uz(i)];
    s.codes[uz(i)] = atomlist.code[uz(i)];
    s.disp[uz(i)] = atomlist.disp[uz(i)];
  }
}

void load_slot(const PolySlot& s) {
  for (int i = 1; i <= s.natoms; ++i) {
    atomlist.coord[uz(i)] = s.atoms[uz(i)];
    atomlist.code[uz(i)] = s.codes[uz(i)];
    if (uz(i) < s.disp.size()) atomlist.disp[uz(i)] = s.disp[uz(i)];
    atomlist.serial[uz(i)] = atomlist.code[uz(i)] % 100;
  }
  natom() = s.natoms;
}

int restore_snapshot() {
  int n = natom(), bonds = 0;
  const int rc = restore_atom_model(n, 1, bonds);
  if (rc == 0) natom() = n;
  return rc;
}

std::string species_symbol(int code) {
  const int s = std::abs(code) / 100;
  if (s < 1 || s > species.n_species) return "  ";
  return ff::pad(species.symbol(s - 1), 2);
}

void list_atoms() {
  for (int i = 1; i <= natom(); ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    const auto& a = atomlist.coord[uz(i)];
    listing_line(ff::x(2) + species_symbol(atomlist.code[uz(i)]) + ff::f(a[0], 10, 4) + ff::f(a[1], 10, 4) +
                 ff::f(a[2], 10, 4) + ff::f(biso(i), 10, 4));
  }
}

void set_drawing_flags() { bondlist.count = -1; }

// The candidates of `solstore` in the layout of `polysol`'s slots.
std::array<PolySlot, kPolySlots + 1> candidate_slots() {
  std::array<PolySlot, kPolySlots + 1> slots{};
  for (int k = 1; k <= std::min(solstore.nsol, kPolySlots); ++k) {
    PolySlot& s = slots[uz(k)];
    s.natoms = solstore.natoms(k);
    s.fom = solstore.fom(k);
    s.atoms.assign(uz(s.natoms) + 1, {});
    s.codes.assign(uz(s.natoms) + 1, 0);
    for (int j = 1; j <= s.natoms; ++j) {
      s.atoms[uz(j)] = solstore.atom(k, j);
      s.codes[uz(j)] = solstore.code(k, j);
    }
    s.disp = candidate_disp[uz(k)];
  }
  return slots;
}

// Step 20 (step 21 lists five): the ranked configurations.
int list_results(const std::array<PolySlot, kPolySlots + 1>& slots, int k, int shown) {
  std::vector<float> fom(uz(k) + 1, 0.0f);
  for (int j = 1; j <= k; ++j) fom[uz(j)] = slots[uz(j)].fom;
  const std::vector<int> order = rank_configurations(fom, k);
  listing_blank();
  listing_line("  Number of feasible solutions:" + ff::i(k, 8));
  if (k == 0) return 0;
  listing_blank();
  listing_line(shown == 5 ? "  The five lowest fom value solutions are given"
                          : "  The ten lowest fom value solutions are given");
  for (int r = 1; r <= std::min(shown, k); ++r) {
    const PolySlot& s = slots[uz(order[uz(r - 1)])];
    load_slot(s);
    modelhead.jobopts_word = 0;
    listing_blank();
    listing_line("  Feasible solution #" + ff::i(r, 3) + " fom" + ff::f(s.fom, 10, 5));
    listing_blank();
    listing_line(" Atom       X         Y         Z       B-iso");
    listing_blank();
    list_atoms();
    compare_with_reference(1);
    relabel_atom_range(1, natom());
    if (r == 1) {
      set_drawing_flags();
      save_atom_model(natom(), 0);
      score = s.fom;
    }
  }
  return 0;
}

// The fragment file's atoms in the file's order: label and position.
struct FileAtom {
  std::string label;
  float xyz[3];
};
std::vector<FileAtom> fragment_file_atoms(const std::string& file) {
  std::vector<FileAtom> atoms;
  int iostat = 0;
  if (file.empty() || open_sequential(kAuxUnit, file, 80, kOpenOld, kFormatted, iostat) != 0) return atoms;
  std::string line;
  int number = 0;
  while (io::read_line(kAuxUnit, line) == io::kOk) {
    ++number;
    FileLineNumbers f("fragment file", file, number, line.substr(0, std::min<std::size_t>(line.size(), 80)));
    if (f.words().size() < 4) continue;
    FileAtom a;
    a.label = lower_case(f.words()[0]);
    bool ok = true;
    for (int k = 0; k < 3; ++k) ok = atom_coordinate(f, k + 2, k == 0 ? "x" : k == 1 ? "y" : "z", a.xyz[k]) && ok;
    if (ok) atoms.push_back(a);
  }
  io::close_unit(kAuxUnit);
  return atoms;
}

// The fragment road numbers the cations heaviest species first: the
// listing shows each cation's number with its label in the fragment file,
// and each request with the cation it applies to; a warning names every
// request whose number is another atom's line in the file.
void list_request_cations(const std::vector<FileAtom>& file) {
  if (file.empty()) return;
  std::vector<int> line_of(uz(natom()) + 1, 0);
  for (int i = 1; i <= natom(); ++i)
    for (std::size_t j = 0; j < file.size() && line_of[uz(i)] == 0; ++j) {
      const float x[3] = {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]};
      float d[3];
      if (reduced_difference(x, file[j].xyz, d) < 0.01f) line_of[uz(i)] = static_cast<int>(j) + 1;
    }
  auto label = [&](int c) {
    return c >= 1 && c <= natom() && line_of[uz(c)] > 0 ? file[uz(line_of[uz(c)] - 1)].label : std::string("?");
  };
  listing_blank();
  listing_line("  The cations as the requests number them (heaviest species first):");
  for (int i = 1; i <= natom(); ++i) {
    const auto& a = atomlist.coord[uz(i)];
    listing_line("    cation" + ff::i(i, 4) + "  " + ff::pad(label(i), 6) + ff::f(a[0], 10, 4) + ff::f(a[1], 10, 4) +
                 ff::f(a[2], 10, 4) + "   line" + ff::i(line_of[uz(i)], 4) + " of the fragment file");
  }
  std::vector<std::string> moved;
  auto request = [&](const std::string& line, int c) {
    const std::string text(ff::rtrim(line));
    listing_line("    " + ff::pad(text, 30) + " -> cation" + ff::i(c, 4) + "  " + label(c));
    if (c >= 1 && c <= natom() && line_of[uz(c)] != c)
      moved.push_back("\"" + text + "\" applies to cation " + std::to_string(c) + ", " + label(c) + " (line " +
                      std::to_string(line_of[uz(c)]) + " of the fragment file)");
  };
  listing_line("  The requests apply to:");
  for (int r = 1; r <= polydir.ntetra; ++r) request(polydir.tetra[uz(r)].line, polydir.tetra[uz(r)].cation);
  for (int r = 1; r <= polydir.nocta; ++r) request(polydir.octa[uz(r)].line, polydir.octa[uz(r)].cation);
  for (int b = 1; b <= polydir.nbridge; ++b) {
    request(polydir.bridge[uz(b)].line, polydir.bridge[uz(b)].first);
    request(polydir.bridge[uz(b)].line, polydir.bridge[uz(b)].second);
  }
  for (const std::string& m : moved)
    report_warning("The cations are numbered heaviest species first, not in the fragment file's order: " + m);
}

// The count of refused trials by cation and reason, after the trials.
void list_refusals(const std::map<std::pair<int, Refusal>, int>& refused, int count, int trials) {
  if (count == 0) return;
  listing_blank();
  listing_line("  Refused trials:" + ff::i(count, 6) + " of" + ff::i(trials, 6));
  for (const auto& [key, n] : refused) {
    const bool cation = key.first > 0, model = key.first == 0 && key.second != Refusal::kNone;
    const std::string who = cation  ? "    cation" + ff::i(key.first, 4) + " " + ff::pad(species_symbol(atomlist.code[uz(key.first)]), 2)
                            : model ? std::string("    model        ")
                                    : std::string("    bridges      ");
    listing_line(who + ff::i(n, 8) + "  " +
                 (cation || model ? refusal_reason_name(key.second) : std::string("bridging of the cation pairs failed")));
  }
}

bool any_special_request() {
  for (int kind = 1; kind <= 2; ++kind)
    for (int r = 1; r <= (kind == 1 ? polydir.ntetra : polydir.nocta); ++r)
      if (request_on_special_position(kind, r)) return true;
  return false;
}

// Configurations that hold the same atoms within 1e-4 (fractional).
bool same_configuration(const PolySlot& s) {
  if (s.natoms != natom()) return false;
  for (int i = 1; i <= s.natoms; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(s.atoms[uz(i)][uz(j)] - atomlist.coord[uz(i)][uz(j)]) > 1e-4f) return false;
  return true;
}

// Trials with the polyhedra built to the sites' symmetry: each starts from
// the cations alone, gives every requested cation without a vertex its
// whole polyhedron in an orientation its site allows (drawn at random; any
// orientation on a general position), completes those that shared
// vertices, and keeps a complete coordination that is not one already
// kept.  Returns the count of configurations kept.
template <typename Refuse, typename Keep>
int site_symmetric_trials(int trials, const PolySlot& start, Refuse&& note_refusal, Keep&& keep) {
  listing_blank();
  listing_line("  No feasible configuration: the polyhedra are built to the symmetry of their cations' sites");
  for (int kind = 1; kind <= 2; ++kind)
    for (int r = 1; r <= (kind == 1 ? polydir.ntetra : polydir.nocta); ++r) {
      const int c = (kind == 1 ? polydir.tetra : polydir.octa)[uz(r)].cation;
      std::string text;
      site_orientations(kind, r, text);
      const PositionSite site = site_of_atom(c, 1);
      listing_line("    cation" + ff::i(c, 4) + " " + species_symbol(atomlist.code[uz(c)]) + "  site order" +
                   ff::i(site.order(), 3) + "  " + (kind == 1 ? "tetrahedron: " : "octahedron: ") +
                   (text.empty() ? std::string("none fits the site") : text));
    }
  int k = 0;
  for (int t = 1; t <= trials && k < kPolySlots; ++t) {
    polystate.trial = t;
    load_slot(start);
    for (int c = 1; c <= kPolyAtoms; ++c) vcount(c) = 0;
    lastrefusal = TrialRefusal{};
    int st = 0;
    for (int kind = 1; kind <= 2 && st == 0; ++kind)
      for (int r = 1; r <= (kind == 1 ? polydir.ntetra : polydir.nocta) && st == 0; ++r) {
        const int c = (kind == 1 ? polydir.tetra : polydir.octa)[uz(r)].cation;
        const int full = kind == 1 ? 4 : 6;
        if (vcount(c) >= full) continue;
        if (vcount(c) == 0)
          place_site_polyhedron(kind, r, st);
        else if (kind == 1)
          place_tetrahedron(r, st);
        else
          place_octahedron(r, st);
      }
    if (st == 0 && !coordination_complete()) st = -1;
    if (st == 0 && !anion_content_fits()) st = -1;
    if (st != 0) {
      note_refusal(t);
      continue;
    }
    bool seen = false;
    for (int j = 1; j <= k && !seen; ++j) seen = same_configuration(polysol.slot[uz(j)]);
    if (seen) continue;
    float f = 0.0f;
    if (profile_fom(f, 1) != 0) continue;
    relabel_atom_range(1, natom());
    keep(++k, f);
  }
  return k;
}

int run(const std::vector<std::string>* lines) {
  // 3. Crystal data, the overall B and the counts.
  if (store_entry(1).present() && load_cell_list() < 0) return -1;
  if (store_entry(2).present() && load_symmetry_list() < 0) return -1;
  setup_cell_metric();
  if (store_entry(3).present() && load_species_list() < 0) return -1;
  float overall_b = 0.0f;
  if (store_entry(7).present()) {
    int nref = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    if (open_reflection_list(nref, w20, w21, pt, value) != 0) return -1;
    overall_b = std::max(0.0f, word_to_real(reflhead.data_words[0]));
    fouropts.default_b = overall_b;
  }
  if (!store_entry(12).present()) return error_box("No counts in direct acces file");

  // 4. The requests.
  int frag = 0, st = 0;
  read_polyhedra_directives(frag, st, lines);
  if (st < 0) return -1;
  if (polydir.ntetra == 0 && polydir.nocta == 0 && polydir.nbridge == 0 && frag == 0)
    return error_box("ERROR in the TETNA procedure directives");

  // 5.
  jobopts.print_level = 0;
  for (int i = 1; i <= fouropts.peaks_kept && i <= kMaxAtoms; ++i) {
    atomlist.coord[uz(i)] = {0, 0, 0, 0, 0};
    atomlist.code[uz(i)] = 0;
  }
  fouropts.fragment_unit = 0;
  fouropts.recycle_count = 0;
  fouropts.model_cycle = 0;
  setup_map_cell();

  // 6. The cations of a fragment file (batch).
  std::vector<FileAtom> file_atoms;
  if (frag != 0 && runstate.gfxwanted == 0) {
    const std::string file_name = io::unit_name(kAuxUnit);
    fragunit = frag;
    if (read_fragment_atoms(frag) < 0) return -1;
    file_atoms = fragment_file_atoms(file_name);
    natom() = mapgrid.peak_count;
    cluster_atom_count = natom();
    const int level = jobopts.print_level;
    jobopts.print_level = level == 0 ? 2 : level;
    // The cations are known atoms while cluster recognition reads them: it
    // would otherwise attach an isolated cation to the image nearest to
    // another one, and the cations must stand where the file put them (the
    // links and every trial are built around those positions).
    const auto known = atomknown;
    std::fill_n(atomknown.begin() + 1, std::min(natom(), kMaxAtoms), 1);
    const int rc = Maincl(4, jobopts.print_level);
    jobopts.print_level = level;
    const int listed = rc == 0 ? structure_listing(1) : 0;
    atomknown = known;
    if (rc != 0 || listed != 0) return -1;
    const int n = natom(), nspec = species.n_species;
    int s_max = 0;
    for (int i = 1; i <= n; ++i)
      if (atomlist.code[uz(i)] != 0) s_max = std::max(s_max, std::abs(atomlist.code[uz(i)]) / 100);
    for (int i = 1; i <= n; ++i) {
      const int code = atomlist.code[uz(i)];
      if (code == 0) {
        peakspec[uz(i)] = -99999;
        continue;
      }
      const int s = std::abs(code) / 100;
      peakspec[uz(i)] = (nspec - s + 1) * 100 + std::abs(code) % 100;
      const float r = s < s_max ? static_cast<float>(s_max) / static_cast<float>(std::max(s, 1)) : 0.9f;
      set_biso(i, std::max(0.5f, overall_b * r));
    }
    save_atom_model(n, 1);
  }

  // 7, 8. The cations.
  int n = natom(), bonds = 0;
  if (restore_atom_model(n, 1, bonds) != 0) {
    if (!store_entry(15).present() || load_coordinates_list(n, 1, bonds) != 0)
      return error_box("No coordinates in direct access file");
  }
  natom() = n;
  mapgrid.peak_count = n;
  modelhead.jobopts_word = 2;
  relabel_atom_range(1, n);
  save_atom_model(n, 1);
  if (jobopts.fourier_present == 0) {
    score = 0.0f;
    set_drawing_flags();
  }

  // 9. The tables, the pattern, the Cheshire cell and the cations' fom.
  alloc_polyhedra_tables(1);
  float fraction = 0.8f;
  fit_loaded = true;
  load_fit_data(fraction, st);
  if (st != 0) return -1;
  alloc_calcfig(1);
  if (prepare_profile_tables(0) != 0) return -1;
  cheshire_cell();
  float fom = 0.0f;
  if (profile_fom(fom, 1) != 0) return -1;
  compare_with_reference(1);

  // 10.
  polysol = PolySol{};
  solstore.nsol = 0;
  solstore.saved_tetrahedra = solstore.saved_octahedra = solstore.saved_atoms = solstore.saved_points = 0;
  clear_vertex_lists();

  // 11.
  auto refuse = [](const std::string& line) {
    listing_blank();
    listing_line(" error in directive : " + fixed_text(line, 80));
    return -1;
  };
  for (int r = 1; r <= polydir.ntetra; ++r)
    if (polydir.tetra[uz(r)].cation > n) return refuse(polydir.tetra[uz(r)].line);
  for (int r = 1; r <= polydir.nocta; ++r)
    if (polydir.octa[uz(r)].cation > n) return refuse(polydir.octa[uz(r)].line);
  for (int b = 1; b <= polydir.nbridge; ++b) {
    const BridgeRequest& q = polydir.bridge[uz(b)];
    if (q.first > n || q.second > n) return refuse(q.line);
  }

  list_request_cations(file_atoms);

  // 12. Geometry and the seeds.
  metric_tensor_2();
  orthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  deorthogonalisation_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  polystate.seed1 = polystate.seed2 = 67543;

  // A polyhedron no orientation of which the cation's site maps onto
  // itself (a tetrahedron about a centre of symmetry or a fourfold axis)
  // can never be built there.
  reset_site_frames();
  for (int kind = 1; kind <= 2; ++kind)
    for (int r = 1; r <= (kind == 1 ? polydir.ntetra : polydir.nocta); ++r) {
      std::string text;
      if (site_orientations(kind, r, text) > 0) continue;
      const PolyRequest& q = (kind == 1 ? polydir.tetra : polydir.octa)[uz(r)];
      refuse(q.line);
      const PositionSite site = site_of_atom(q.cation, 1);
      return error_box("No " + std::string(kind == 1 ? "tetrahedron" : "octahedron") + " fits the site of cation " +
                       std::to_string(q.cation) + " (" + std::string(ff::rtrim(species_symbol(atomlist.code[uz(q.cation)]))) +
                       ", site order " + std::to_string(site.order()) + ")");
    }

  // 13.
  for (int c = 1; c <= kPolyAtoms; ++c) vcount(c) = 0;
  for (int i = n + 1; i <= kPolyAtoms; ++i) atomlist.coord[uz(i)] = {0, 0, 0, 0, 0};
  polystate.evaluations = 0;
  reset_bridge_state();
  show_progress(" ", 0, 0);

  // 14. Bridge mode: the missing cations first.
  const bool bridges = polydir.nbridge > 0;
  // Up to 50 attempts of the bridge builder; between them the counts of
  // the starting model come back.  -1 after 50 failures or when no
  // builder exists.
  auto build_bridges = [&]() {
    for (int attempt = 1; attempt <= 50; ++attempt) {
      const int rc = build_missing_cation_bridges();
      if (rc == kBridgesUnavailable) return -1;
      if (rc == 0) {
        polydir.npairs = 0;
        return 0;
      }
      for (int c = 1; c <= n && c <= kPolyAtoms; ++c) vcount(c) = 0;
      polydir.ntetra = solstore.saved_tetrahedra;
      polydir.nocta = solstore.saved_octahedra;
      natom() = solstore.saved_atoms;
    }
    listing_line("            **** No Reliable Model Found ****");
    listing_line("** Try to modify polyhedral distance or tolerance **");
    return -1;
  };
  if (bridges) {
    fouropts.default_b = std::max(fouropts.default_b, 1.0f);
    polydir.npairs = 0;
    st = 0;
    build_cation_connectivity(st);
    if (st == -1) return -1;
    solstore.saved_tetrahedra = polydir.ntetra;
    solstore.saved_octahedra = polydir.nocta;
    solstore.saved_atoms = n;
    if (build_bridges() != 0) return -1;
  }

  // 15, 16.
  st = 0;
  build_cation_connectivity(st);
  if (st == -1) return -1;
  const int trials = !bridges ? 1000 : polydir.trial_mode == 1 ? 10 : polydir.trial_mode == 2 ? 50 : 20;
  if (bridges) {
    listing_blank();
    listing_line("  The number of atomic bridges to build is:" + ff::i(polydir.nbridge, 3));
  }

  // 17.
  store_slot(polysol.slot[1], 0.0f);
  solstore.nsol = 0;

  // 18. The pairs of the bridge requests.
  for (int b = 1; b <= polydir.nbridge; ++b) {
    const BridgeRequest& q = polydir.bridge[uz(b)];
    listing_blank();
    listing_line("   Bridge #  " + ff::i(b, 3) + "     Input cation :");
    listing_blank();
    listing_line("                     Atom           X         Y         Z    ");
    listing_blank();
    for (int c : {q.first, q.second}) {
      const auto& a = atomlist.coord[uz(c)];
      listing_line(ff::x(20) + ff::i(c, 3) + ")" + ff::x(5) + ff::f(a[0], 10, 3) + ff::f(a[1], 10, 3) +
                   ff::f(a[2], 10, 3));
    }
  }
  // One candidate of bridge mode into the next solstore slot.
  auto store_candidate = [&](int print) {
    restore_snapshot();
    float f = 0.0f;
    if (profile_fom(f, print) != 0) return;
    if (natom() > kPolyAtoms || !store_solution(natom(), f)) return;
    auto& disp = candidate_disp[uz(solstore.nsol)];
    disp.assign(uz(natom()) + 1, 0);
    for (int i = 1; i <= natom(); ++i) disp[uz(i)] = atomlist.disp[uz(i)];
    set_drawing_flags();
    compare_with_reference(1);
  };

  // The refused trials, by cation and reason.
  std::map<std::pair<int, Refusal>, int> refused;
  int refused_trials = 0;
  auto note_refusal = [&](int t) {
    ++refused_trials;
    ++refused[{lastrefusal.cation, lastrefusal.reason}];
    if (polydir.prin == 1) {
      std::string why = lastrefusal.cation > 0 || lastrefusal.reason != Refusal::kNone
                            ? refusal_text(lastrefusal)
                            : std::string("the bridging of the cation pairs failed");
      listing_line("   Trial" + ff::i(t, 5) + " refused: " + why);
    }
  };
  // A feasible configuration (the atom list): kept in slot k and listed.
  auto keep_configuration = [&](int k, float f) {
    store_slot(polysol.slot[uz(k)], f);
    listing_blank();
    listing_blank();
    listing_line(ff::x(15) + " Feasible configuration ");
    listing_blank();
    listing_blank();
    listing_line(" Atom           X         Y         Z       B-iso");
    listing_blank();
    list_atoms();
    modelhead.jobopts_word = 1;
    save_atom_model(natom(), 0);
    score = f;
    modelhead.jobopts_word = 0;
    set_drawing_flags();
    compare_with_reference(1);
  };
  const PolySlot start = polysol.slot[1];

  // 19. The trials.
  int k = 0, failures = 0, stage = 0;
  polystate.trials = trials;
  for (int t = 1; t <= trials; ++t) {
    polystate.trial = t;
    int trial = 0;
    lastrefusal = TrialRefusal{};
    restore_snapshot();
    if (!bridges && polydir.npairs > 0) {
      bridge_trial(t, failures, trial, stage);
      std::string text = " Adding the missing atoms. Trial " + ff::i(t, 5) + " / " + ff::i(trials, 5);
      show_progress(text, t, trials);
      if (stage == -1) return -1;
    }
    // 19.7: the bridges again for the next trial.
    auto next_bridges = [&]() {
      if (!bridges || t >= trials) return 0;
      for (int c = 1; c <= n && c <= kPolyAtoms; ++c) vcount(c) = 0;
      polydir.ntetra = solstore.saved_tetrahedra;
      polydir.nocta = solstore.saved_octahedra;
      natom() = solstore.saved_atoms;
      if (build_bridges() != 0) return -1;
      polydir.npairs = 0;
      int s2 = 0;
      build_cation_connectivity(s2);
      return s2 == -1 ? -1 : 0;
    };
    if (trial != -1 && (polydir.ntetra > 0 || polydir.nocta > 0)) complete_polyhedra_trial(t, trial);
    if (trial != -1 && bridges) store_candidate(0);
    if (trial != -1) {
      const bool refined = !rotgroups.tetra.empty() || !rotgroups.octa.empty();
      if (!rotgroups.tetra.empty()) refine_tetrahedra_orientation(t, trial);
      if (trial != -1 && !rotgroups.octa.empty()) refine_octahedra_orientation(t, trial);
      if (trial != -1 && bridges && refined) {
        solstore.saved_points = npoints;
        store_candidate(1);
      }
    }
    if (bridges) {
      if (next_bridges() != 0) return -1;
      continue;
    }
    if (trial == -1) note_refusal(t);
    if (trial == -1 || k >= kPolySlots) continue;
    // A feasible configuration.
    ++k;
    const float f = polysol.trial_fom;
    restore_snapshot();
    if (natom() > kPolyAtoms) {
      --k;
      continue;
    }
    keep_configuration(k, f);
  }
  list_refusals(refused, refused_trials, trials);

  // None found with the polyhedra placed in the fixed frame: about cations
  // on special positions they are built again to their sites' symmetry.
  if (!bridges && k == 0 && any_special_request()) {
    refused.clear();
    refused_trials = 0;
    k = site_symmetric_trials(trials, start, note_refusal, keep_configuration);
    list_refusals(refused, refused_trials, trials);
  }

  // 21. Bridge mode: the five best candidates.
  if (bridges) {
    list_results(candidate_slots(), solstore.nsol, 5);
    if (solstore.nsol > 0) {
      float r = score;
      groups_parameters_line(r);
    }
    restore_snapshot();
    return solstore.nsol > 0 ? 0 : -1;
  }

  // 20.
  if (k == 0) {
    listing_blank();
    listing_line(" **** No Located Atoms **** ");
    load_slot(polysol.slot[1]);
    save_atom_model(natom(), 1);
    restore_snapshot();
    set_drawing_flags();
    float r = score;
    groups_parameters_line(r);
    return -1;
  }
  list_results(polysol.slot, k, 10);
  // 22.
  restore_snapshot();
  return 0;
}

}  // namespace

std::vector<int> rank_configurations(std::vector<float> fom, int k) {
  // A chosen entry is also marked taken: a value of 1.0E11 or more would
  // otherwise be chosen again and another configuration never listed.
  std::vector<int> order;
  std::vector<bool> taken(uz(k) + 1, false);
  for (int r = 1; r <= k; ++r) {
    int best = 0;
    for (int j = 1; j <= k; ++j)
      if (!taken[uz(j)] && (best == 0 || fom[uz(j)] < fom[uz(best)])) best = j;
    order.push_back(best);
    taken[uz(best)] = true;
    fom[uz(best)] = 1.0e11f;
  }
  return order;
}

float polyhedra_score() { return score; }

void polyhedra_routine(int& status) { polyhedra_routine(status, nullptr); }

void polyhedra_routine(int& status, const std::vector<std::string>* lines) {
  CPUTIME0("INIZIO");
  status = 0;
  score = 0.0f;
  fit_loaded = false;
  polystate = PolyState{};
  clear_vertex_lists();
  const int level = jobopts.print_level;
  banner();
  status = run(lines);
  // Every path: the pattern arrays and the tables freed, npoints back.
  if (fit_loaded) release_fit_data();
  fit_loaded = false;
  alloc_polyhedra_tables(0);
  fragunit = 0;
  jobopts.print_level = level;
  CPUTIME("INIZIO");
}

void register_polyhedra_stage() {
  register_stage(kCmdPolyedra, [](StageArgs&, int& status) { polyhedra_routine(status); });
}

}  // namespace pulx
