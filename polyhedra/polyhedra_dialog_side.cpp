#include "polyhedra/polyhedra_dialog_side.h"

#include <algorithm>
#include <cstdio>

#include "core/graphics_start.h"
#include "core/message_box.h"
#include "core/text_utils.h"
#include "polyhedra/polyhedra_blocks.h"
#include "model/structure_model.h"
#include "polyhedra/polyhedra_routine.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {

DialogAtoms dlgatoms;
void reset_dlgatoms() { dlgatoms = DialogAtoms{}; }

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

void box(const char* title, const std::string& text, int kind) {
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message(title, text, kind);
}

const char* kind_word(int kind) { return kind == 1 ? "tetrahedron" : "octahedron"; }

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string label_of(int atom) {
  return atom >= 1 && uz(atom) <= dlgatoms.labels.size() ? dlgatoms.labels[uz(atom - 1)] : std::to_string(atom);
}

}  // namespace

std::string polyhedra_page1_row_text(int kind, const std::string& label, float d, float tol1, float tol2) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "Build %-12s around %-3s with distance = %.2f (tol1 = %.2f, tol2 = %.2f)\n",
                kind_word(kind), label.c_str(), d, tol1, tol2);
  return buf;
}

std::string polyhedra_page2_row_text(int kind, const std::string& first, const std::string& second,
                                     const std::string& species, float d, float tol1, float tol2) {
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "Build %-12s between cations %-3s and %-3s in %-11s with distance = %.2f (tol1 = %.2f, tol2 = %.2f)\n",
                kind_word(kind), first.c_str(), second.c_str(), species.c_str(), d, tol1, tol2);
  return buf;
}

bool set_polyhedra_dialog_labels(const std::string& joined, int n) {
  dlgatoms.labels.clear();
  dlgatoms.used.clear();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < joined.size()) {
    const std::size_t at = joined.find('@', start);
    const std::string part = trim(joined.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (!part.empty()) parts.push_back(part);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (n >= 0 && static_cast<std::size_t>(n) < parts.size()) parts.resize(uz(n));
  if (parts.size() > static_cast<std::size_t>(kDialogLabels)) {
    box("ERROR", "The polyhedra dialog lists at most 500 atoms", msgarea.msg_error);
    return false;
  }
  dlgatoms.labels = parts;
  dlgatoms.used.assign(parts.size(), false);
  return true;
}

bool add_polyhedra_page1_row(int cation, int kind, float d, float tol1, float tol2, std::string& text) {
  text.clear();
  if (dlgatoms.page1_rows >= kGuiRows) {
    box("WARNING", "At most 100 polyhedra can be selected", msgarea.msg_warning);
    return false;
  }
  if (cation < 1 || uz(cation) > dlgatoms.labels.size() || dlgatoms.used[uz(cation - 1)]) {
    box("WARNING", "This atom cannot be selected", msgarea.msg_warning);
    return false;
  }
  dlgatoms.used[uz(cation - 1)] = true;
  const int r = ++dlgatoms.page1_rows;
  polygui.cation[uz(r)] = cation;
  polygui.kind[uz(r)] = kind;
  polygui.distance[uz(r)] = d;
  polygui.tol1[uz(r)] = tol1;
  polygui.tol2[uz(r)] = tol2;
  text = polyhedra_page1_row_text(kind, label_of(cation), d, tol1, tol2);
  return true;
}

bool add_polyhedra_page2_row(int first, int second, int sp, int kind, float d, float tol1, float tol2,
                             std::string& text) {
  text.clear();
  if (dlgatoms.page2_rows >= kGuiRows) {
    box("WARNING", "At most 100 missing cations can be selected", msgarea.msg_warning);
    return false;
  }
  const int r = ++dlgatoms.page2_rows;
  polygui.first[uz(r)] = first;
  polygui.second[uz(r)] = second;
  polygui.species[uz(r)] = sp;
  polygui.bridge_kind[uz(r)] = kind;
  polygui.bridge_distance[uz(r)] = d;
  polygui.bridge_tol1[uz(r)] = tol1;
  polygui.bridge_tol2[uz(r)] = tol2;
  const std::string name = sp >= 1 && sp <= species.n_species ? species.symbol(sp - 1) : "";
  text = polyhedra_page2_row_text(kind, label_of(first), label_of(second), name, d, tol1, tol2);
  return true;
}

int polyhedra_dialog_ok() {
  if (dlgatoms.page1_rows == 0 && dlgatoms.page2_rows == 0) {
    box("WARNING", " No selection! ", msgarea.msg_warning);
    return -1;
  }
  polygui.npoly = dlgatoms.page1_rows;
  polygui.nbridge = dlgatoms.page2_rows;
  return run_polyhedra_from_gui();
}

int run_polyhedra_from_gui() {
  struct Switch {
    Switch() { polygui.run_from_dialog = 1; }
    ~Switch() { polygui.run_from_dialog = 0; }
  };
  int status = 0;
  {
    Switch on;
    polyhedra_routine(status);
  }
  show_progress(" ", 0, 0);
  if (status < 0) box("Error", " Programming error in polyedra\n Check output", msgarea.msg_error);
  return status;
}

std::function<void(const std::string&, int)>& polyhedra_dialog_opener() {
  static std::function<void(const std::string&, int)> f;
  return f;
}

int start_polyhedra_procedure() {
  bool oxygen = false;
  for (int s = 0; s < std::min(species.n_species, kMaxSpecies); ++s)
    if (species.atomic_number[s] == 8) oxygen = true;
  if (!oxygen) {
    box("ERROR", "Error: The TENTA procedure can be used for oxigen completion. No oxigen is in the unit cell content.",
        msgarea.msg_error);
    return -1;
  }
  std::string joined;
  for (int i = 1; i <= natom(); ++i) {
    const AtomLabel& l = atomlabels[uz(i)];
    joined += trim(std::string(l.data(), l.size()).c_str()) + "@";
  }
  if (polyhedra_dialog_opener()) polyhedra_dialog_opener()(joined, natom());
  return 0;
}

}  // namespace pulx
