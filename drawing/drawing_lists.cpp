/*
 * Builds the atom lists of a drawing pass in `store`, each one appended at the free index
 * `listptr.list_index`. `copy_viewer_scene` turns the viewer's display points into records with
 * fractional positions, `default_scene_setup` copies them and turns the copy into the viewing
 * frame, and `prepare_drawing_list` copies that again into the list that `listwalk` describes.
 * They must run in this order, because each step finds its input through `drawlist.first_record`
 * and `drawlist.count`, and the work copy moves `first_record` on to itself. Room is checked
 * before a list is written, and a failure returns -1 at once.
 */
#include "drawing/drawing_lists.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "core/job_services.h"
#include "core/lexer.h"
#include "core/text_utils.h"
#include "core/view_blocks.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_geometry.h"
#include "drawing/drawing_scale.h"
#include "drawing/drawing_store.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "numeric/linear_algebra.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }

int fail_full() {
  report_store_full();
  return -1;
}

// The index is long long so that sums of record counts and lengths can be formed without int
// overflow before they reach the store.
void put_real(long long k, float v) { store.r(uz(k)) = v; }
float get_real(long long k) { return store.r(uz(k)); }

// The 16-character label words of a record, blank-padded.
void put_label(int record, std::string text) {
  // Padding to 16 characters first guarantees that the four 4-character slices below exist.
  text = fixed_text(text, 16);
  for (int k = 0; k < 4; ++k)
    store.i(uz(record + rec::kLabel + k)) = pack_word(std::string_view(text).substr(static_cast<std::size_t>(4 * k), 4));
}

// The true isotropic B of an atom (a flagged word is lowered by 10000).
float true_biso(int s) {
  // A flagged atom holds B - 10000, so a stored -9997.5 stands for 2.5.
  const float b = biso(s);
  return biso_flagged(s) ? b + 10000.0f : b;
}

// The six displacement coefficients the model keeps for every atom
// (b11, b12, b13, b22, b23, b33 with doubled off-diagonal terms).  While
// the viewer holds an atom's ellipsoid as its quadratic form, the model's
// own conversion gives them; the viewer's form is put back afterwards.
std::vector<std::array<float, 6>> displacement_coefficients() {
  // The conversion works in place on the shared table, so the viewer's form is saved first.
  // Leaving between here and the restore would hand the viewer converted values.
  const auto saved = atomextras.aniso;
  ellipsoids_to_coefficients();
  std::vector<std::array<float, 6>> c(uz(kMaxAtoms) + 1);
  for (int i = 1; i <= kMaxAtoms; ++i) {
    const Mat3& m = atomextras.aniso[uz(i)];
    c[uz(i)] = {at(m, 1, 1), at(m, 1, 2), at(m, 1, 3), at(m, 2, 2), at(m, 2, 3), at(m, 3, 3)};
  }
  atomextras.aniso = saved;
  return c;
}

std::string species_symbol(int s) {
  // An index outside the species table gives four blanks, so the symbol word is filled in either
  // case.
  if (s < 1 || s > kMaxSpecies || s > species.n_species) return "    ";
  return std::string(species.species_symbol[s - 1], 4);
}

}  // namespace

// Head and records are cleared in advance, so the code that fills a record needs to write just the
// words that differ from zero. For n = 2 and 55-word records the check asks for 40 + 110 + 1
// words. The free index is not moved here; `copy_viewer_scene` does that once it knows the final
// length.
int init_drawing_atoms_list(int n) {
  const int h = listptr.list_index;
  if (!store_has_room(h, kDrawingHeadWords + static_cast<long long>(n) * rec::kLength + 1)) return fail_full();
  for (int k = 0; k < kDrawingHeadWords; ++k) put_real(h + k, 0.0f);
  static const float head[] = {11111.0f, 5.0f, 1.0f, 0.0f, -100.0f, 27.0f, 1.0f, 4.0f, 40.0f, 55.0f};
  for (int k = 0; k < 10; ++k) put_real(h + k, head[k]);
  put_real(h + 14, 22.0f);
  put_real(h + 15, 6.0f);
  put_real(h + 25, 16.0f);
  put_real(h + 26, 3.0f);
  put_real(h + 27, -1.0f);
  put_real(h + 28, 3.0f);
  // The reset drops pointers left from an earlier pass, such as the bond section and the work
  // copy, before the new ones are set.
  drawlist = DrawList{};
  drawlist.head = h;
  drawlist.first_record = h + kDrawingHeadWords;
  drawlist.params = h + 27;
  drawlist.view_index = h + 16;
  for (long long k = 0; k < static_cast<long long>(n) * rec::kLength + 1; ++k) put_real(drawlist.first_record + k, 0.0f);
  return 0;
}

// Points are taken back from picture coordinates to fractional ones by undoing the view rotation,
// the viewer's shift and the cell matrix, in that order. `number` then links display points to the
// records they became, which the bonds need afterwards.
int copy_viewer_scene(int code) {
  const DispModel& d = dispmodel;
  const int ndisp = std::clamp(d.ndisp, 0, kMaxDisplay);
  const bool label_road = code == -1;

  // The viewer's bonds between model points.
  std::vector<std::array<int, 2>> bonds;
  for (int b = 1; b <= std::clamp(drawbonds.nbond, 0, kMaxDisplay); ++b)
    bonds.push_back({drawbonds.bond[uz(b)][0], drawbonds.bond[uz(b)][1]});

  const Mat3 v = drawing_view_matrix();
  Mat3 vinv = v;
  float det = 0.0f, dummy[3] = {0, 0, 0};
  // A view matrix that cannot be inverted is replaced by the identity, so the positions below stay
  // computable.
  if (gauss_jordan_invert(vinv.data(), 3, dummy, 0, det) != 0) vinv = identity_3x3();

  // Fractional position of a display point.  The viewer keeps its points
  // shifted by the fit of the picture; the shift is recovered from a point
  // that stands on its own atom.
  Vec3 offset{0.0f, 0.0f, 0.0f};
  for (int i = 1; i <= ndisp; ++i) {
    const int s = d.source[uz(i)];
    // The first point with operation 1 and a valid source atom is used. If the atom's Cartesian x
    // is 2.0 and the point turned back gives 0.5, the offset is 1.5 for all points. Without such a
    // point the offset stays zero.
    if (d.symop[uz(i)] != 1 || s < 1 || s > kMaxAtoms) continue;
    const auto& f = atomlist.coord[uz(s)];
    const Vec3 cart = apply_3x3(cellaxes.mo, {f[0], f[1], f[2]});
    const Vec3 seen = apply_3x3(vinv, d.xyz[uz(i)]);
    offset = {cart[0] - seen[0], cart[1] - seen[1], cart[2] - seen[2]};
    break;
  }
  auto fractional = [&](int i) {
    const Vec3 p = apply_3x3(vinv, d.xyz[uz(i)]);
    return apply_3x3(cellaxes.moinv, {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]});
  };
  Vec3 origin{0.0f, 0.0f, 0.0f};
  // Box point 4 becomes the origin when the cell is shown. It matches corner 4 of
  // `add_cell_corners`, which is (0, 0, 0), so atoms and corners share one origin. The index test
  // keeps the read inside the display table.
  if (viewopt.cell == 1 && d.nboxpt >= 8 && ndisp + 4 <= kMaxDisplay) origin = fractional(ndisp + 4);

  // Room is taken for all display points, although fewer may be kept.
  if (init_drawing_atoms_list(ndisp) != 0) return -1;
  const int h = drawlist.head;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) put_real(drawlist.view_index + 3 * (r - 1) + (c - 1), at(v, r, c));

  const auto coef = displacement_coefficients();
  // Entry i is the 1-based record number of display point i, and 0 means that the point was left
  // out.
  std::vector<int> number(uz(ndisp) + 1, 0);
  int n = 0;
  double bsum = 0.0;
  for (int i = 1; i <= ndisp; ++i) {
    const int s = d.source[uz(i)];
    const bool atom = s >= 1 && s <= kMaxAtoms;
    const int code_s = atom ? atomlist.code[uz(s)] : 0;
    // On the label road nothing is skipped, so record numbers equal display point numbers there.
    if (!label_road && !(d.radius[uz(i)] > 0.0f && code_s != 0)) continue;
    number[uz(i)] = ++n;
    const int r = drawlist.first_record + (n - 1) * rec::kLength;
    // The atom code packs the species in the hundreds and a serial below it, with the sign
    // ignored: -205 gives species 2 and serial 5. Species 0 is taken as 1.
    int sp = std::abs(code_s) / 100;
    if (sp == 0) sp = 1;
    store.i(uz(r + rec::kSymbol)) = pack_word(species_symbol(sp));
    put_real(r + rec::kSerial, static_cast<float>(std::abs(code_s) % 100));
    const float b = atom ? true_biso(s) : 0.0f;
    // The floor keeps the radius word above zero for points without an atom or with B at or below
    // zero.
    put_real(r + rec::kRadius, std::max(b, 0.001f));
    const Vec3 f = fractional(i);
    for (int k = 0; k < 3; ++k) put_real(r + rec::kPosition + k, f[uz(k)] - origin[uz(k)]);
    std::string label(d.label[uz(i)].data(), 8);
    for (char& ch : label)
      if (ch == '\0') ch = ' ';
    const std::string low = lower_case(label);
    // A label of just "h" gets no tensor, so its tensor words stay zero; "h1" does not match.
    const bool bare_hydrogen = low[0] == 'h' && low[1] == ' ';
    if (atom && !bare_hydrogen)
      for (int k = 0; k < 6; ++k) put_real(r + rec::kTensor + k, coef[uz(s)][uz(k)]);
    put_label(r, low);
    put_real(r + rec::kHeight, atom ? atomlist.coord[uz(s)][3] : 0.0f);
    put_real(r + rec::kColour, static_cast<float>(std::max(0, d.colour[uz(i)])));
    put_real(r + rec::kPoint, static_cast<float>(i));
    // Minus one marks a species as not found until the lookup below sets the index.
    put_real(r + rec::kSpecies, -1.0f);
    bsum += b;
  }
  if (get_real(h + 28) <= 0.001f && n > 0) put_real(h + 28, static_cast<float>(bsum / n));
  put_real(h + 10, static_cast<float>(n));
  drawlist.count = n;

  // Species indices (the species section is loaded after the records and
  // is overwritten by the bond section: the driver's own copy stays).
  drawstate.species_count = 0;
  if (n > 0) {
    // The lookup loads its section at the free end of the store. Putting the pointers back
    // afterwards frees that space, and the bond section may then overwrite it, so the indices are
    // read from the records and not from the section.
    const SpeciesPtr saved = specptr;
    const int list_index = listptr.list_index;
    int status = 0;
    find_species_form_factor(drawlist.first_record, n, rec::kLength, status);
    specptr = saved;
    listptr.list_index = list_index;
    // Indices count from 0, so the highest plus one is the count; if no species was found, -1
    // gives 0.
    int highest = -1;
    for (int k = 0; k < n; ++k)
      highest = std::max(highest, static_cast<int>(get_real(drawlist.first_record + k * rec::kLength + rec::kSpecies)));
    drawstate.species_count = highest + 1;
  }

  // Bonds: on the plot road renumbered, a bond to a left-out point dropped.
  std::vector<std::array<int, 2>> kept;
  // If point 2 of three was left out, `number` holds 1, 0, 2: the bond 1-3 becomes 1-2 and the
  // bond 1-2 is dropped.
  for (const auto& b : bonds) {
    const int i = b[0], j = b[1];
    if (i < 1 || j < 1 || i > ndisp || j > ndisp) continue;
    const int a = label_road ? i : number[uz(i)];
    const int c = label_road ? j : number[uz(j)];
    if (a > 0 && c > 0) kept.push_back({a, c});
  }
  const long long end = drawlist.first_record + static_cast<long long>(n) * rec::kLength;
  drawlist.bond_section = 0;
  if (!kept.empty()) {
    // One count word is followed by three words per bond, so two bonds take 7 words from `end`.
    if (!store_has_room(end, 1 + 3 * static_cast<long long>(kept.size()))) return fail_full();
    store.i(uz(end)) = static_cast<std::int32_t>(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
      store.i(uz(end + 1 + 3 * static_cast<long long>(k))) = kept[k][0];
      store.i(uz(end + 2 + 3 * static_cast<long long>(k))) = kept[k][1];
      store.i(uz(end + 3 + 3 * static_cast<long long>(k))) = 1;
    }
    // This head word tells `copy_scene_to_work` that a bond section follows.
    put_real(h + 11, 1.0f);
    drawlist.bond_section = static_cast<int>(end);
  }
  // The index of the last word in use: `end` + 6 with two bonds, or the last record word when
  // there are none.
  const long long last = kept.empty() ? end - 1 : end + 3 * static_cast<long long>(kept.size());
  drawlist.length = static_cast<int>(last - h + 1);
  listptr.list_index = static_cast<int>(last + 1);
  return 0;
}

// The corners must directly follow the copied records, because the walks step from `first_record`
// by a fixed length over `count` records. They are therefore added before the work bonds. Their
// positions are fractional and are turned together with the atoms.
int add_cell_corners() {
  static const float corner[8][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0},
                                     {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  for (int k = 1; k <= 8; ++k) {
    const int r = listptr.list_index;
    if (!store_has_room(r, rec::kLength)) return fail_full();
    for (int w = 0; w < rec::kLength; ++w) put_real(r + w, 0.0f);
    store.i(uz(r + rec::kSymbol)) = pack_word("V");
    put_real(r + rec::kSerial, static_cast<float>(k));
    for (int a = 0; a < 3; ++a) put_real(r + rec::kPosition + a, corner[k - 1][a]);
    // This is a B value like those of the atoms; `default_scene_setup` makes it 3 / 78.96 = 0.038,
    // a radius of about 0.19.
    put_real(r + rec::kRadius, 3.0f);
    put_real(r + rec::kStatus, 1.0f);
    put_real(r + rec::kSpecies, -1.0f);
    std::vector<std::int32_t> words{pack_word("V")};
    int count = 0;
    append_index_suffix(words, static_cast<float>(k), count);
    std::string label;
    for (int w = 0; w < count && w < 4; ++w) label += unpack_to_text(words[uz(w)]);
    put_label(r, label);
    listptr.list_index += rec::kLength;
    listwalk.cursor += rec::kLength;
    ++drawlist.count;
  }
  drawlist.corners = 8;
  return 0;
}

// The list from the viewer stays unchanged, while `first_record` moves to the copy. The source
// must be read before that pointer changes.
int copy_scene_to_work(int cell_edges) {
  const int n = drawlist.count;
  const int first = listptr.list_index;
  if (!store_has_room(first, static_cast<long long>(n) * rec::kLength)) return fail_full();
  // Copying through the integer view moves the words bit for bit, which suits both the packed text
  // and the reals in a record.
  for (long long k = 0; k < static_cast<long long>(n) * rec::kLength; ++k)
    store.i(uz(first + k)) = store.i(uz(drawlist.first_record + k));
  listptr.list_index = first + n * rec::kLength;
  listwalk.cursor = listptr.list_index;
  drawlist.first_record = first;
  drawlist.corners = 0;
  if (cell_edges != 0 && add_cell_corners() != 0) return -1;
  drawlist.work_bonds = 0;
  if (get_real(drawlist.head + 11) > 0.0f && drawlist.bond_section > 0) {
    const int nb = store.i(uz(drawlist.bond_section));
    const int at = listptr.list_index;
    if (!store_has_room(at, 1 + 3LL * nb)) return fail_full();
    store.i(uz(at)) = nb;
    for (int k = 0; k < nb; ++k) {
      store.i(uz(at + 1 + 3 * k)) = store.i(uz(drawlist.bond_section + 1 + 3 * k));
      store.i(uz(at + 2 + 3 * k)) = store.i(uz(drawlist.bond_section + 2 + 3 * k));
      store.i(uz(at + 3 + 3 * k)) = 0;
    }
    drawlist.work_bonds = at;
    listptr.list_index = at + 1 + 3 * nb;
  }
  // These remember the work copy, with the corners counted in.
  drawlist.work_first = drawlist.first_record;
  drawlist.work_count = drawlist.count;
  return 0;
}

int default_scene_setup(int stereo, float separation, int packing, int cell_edges) {
  drawpar.stereo = stereo;
  drawpar.stereo_separation = separation;
  drawpar.packing = packing;
  if (copy_scene_to_work(cell_edges) != 0) return -1;
  // R combines both turns, so one product takes a fractional position straight to the viewing
  // frame.
  const Mat3 r = multiply_3x3(drawing_view_matrix(), cellaxes.mo);
  int record = drawlist.first_record;
  for (int k = 0; k < drawlist.count; ++k, record += rec::kLength) {
    const Vec3 p = apply_3x3(r, get_atom_point(record));
    put_atom_position(p[0], p[1], p[2], record);
    float b = 0.0f;
    Mat3 t{};
    get_atom_tensor(record, b, t);
    // The first tensor word decides whether an atom counts as anisotropic; a zero tensor passes
    // through unchanged.
    if (get_real(record + rec::kTensor) > 1e-5f) {
      for (float& e : t) e /= kTwoPiSquared;
      similarity_transform_3x3(r, t);
    }
    put_atom_tensor(b / (4.0f * kTwoPiSquared), t, record);
  }
  return 0;
}

// A second copy is made because the scaling overwrites positions and tensors, and the work copy
// must keep its unscaled values.
int prepare_drawing_list() {
  const int n = drawlist.count;
  const int first = listptr.list_index;
  if (!store_has_room(first, static_cast<long long>(n) * rec::kLength)) return fail_full();
  for (long long k = 0; k < static_cast<long long>(n) * rec::kLength; ++k)
    store.i(uz(first + k)) = store.i(uz(drawlist.first_record + k));
  // The walk has to be set before `scene_box` is called, since that routine reads its atoms
  // through `listwalk`.
  listwalk = ListWalk{first, first, rec::kLength, n};
  listptr.list_index = first + n * rec::kLength;
  drawpar.view_centre = {0.0f, 0.0f, 0.0f};
  const SceneBox b = scene_box();
  drawpar.depth = b.extent[2];
  drawpar.depth_set = 1.0f;
  return 0;
}

}  // namespace pulx
