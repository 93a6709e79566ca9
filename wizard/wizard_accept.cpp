// Accepting a page: its widgets read and checked, packed into the
// section string and handed to the page's writer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/plain_number.h"
#include "core/user_config.h"
#include "gui/dialog_helpers.h"
#include "gui/interface_utils.h"
#include "gui/list_routines.h"
#include "gui/message_boxes.h"
#include "store/crystal_rules.h"
#include "wizard/job_writer.h"
#include "wizard/wizard.h"
#include "wizard/wizard_widgets.h"

namespace pulx {
namespace {

struct Section {
  std::string s;
  void add(const std::string& field) { s += field + "@"; }
};

// A field of a widget: its text, or "nAv" while it is not available.
std::string available_text(const char* name, bool trim = false) {
  if (!widget_available(name)) return "nAv";
  return trim ? trimmed_entry(name) : entry_text(name);
}

std::string word_if(const char* toggle, const char* word) { return toggle_on(toggle) ? word : "nAv"; }

int missing_value(const char* what) {
  message_box("Warning", what, 117);
  return -2;
}

// A job line naming a file must fit the 80 columns the card reader reads:
// a longer one would name another file.
bool fits_job_line(const std::string& keyword, const std::string& file) {
  if (keyword.size() + file.size() <= static_cast<std::size_t>(kJobLineColumns)) return true;
  message_box("Warning",
              "The file name " + file + " makes the job line \"" + keyword + "...\" longer than the " +
                  std::to_string(kJobLineColumns) + " columns a job line may have. Move the file into the working "
                  "folder or give it a shorter path.",
              7);
  return false;
}

// The structure name names the job, the listing and the project store:
// the rule the run-file names of GO follow (letters, digits, "+", "-",
// ".", "_"), so that a name GO would refuse is refused on its page.
bool structure_name_accepted(const std::string& name) {
  if (is_valid_file_name(name.c_str())) return true;
  message_box("Warning",
              "Incorrect structure name \"" + name + "\": use only letters, digits and the characters + - . _",
              7);
  return false;
}

// The cell values in the ranges the %data stage takes (store/crystal_rules.h).
bool cell_accepted(const float* cell) {
  switch (check_cell_values(cell)) {
    case CellCheck::Valid:
      return true;
    case CellCheck::EdgeOutOfRange:
      message_box("Warning", "Incorrect cell: the cell edges must lie from 0.5 to 1000 A", 7);
      return false;
    case CellCheck::NoCell:
      break;
  }
  message_box("Warning",
              "Incorrect cell: the edges must be positive and the angles lie between 0 and 180 degrees and "
              "close a cell",
              7);
  return false;
}

int accept_general() {
  const std::string folder = trim_blanks(entry_text_label("userwdir"));
  if (change_directory(folder) != 0) {
    message_box("Warning", folder, 57);
    return -1;
  }
  wizardjob.working_folder = current_dir_no_slash();
  foldernames.working_folder = wizardjob.working_folder;
  for (const char* f : {"nkaldotmp.pvx", "nkaldotmp.out", "nkaldotmp.bin"}) std::remove(f);
  const std::string name = trimmed_entry("structnam");
  if (name.empty()) {
    message_box("Warning", " ", 67);
    return -2;
  }
  if (!structure_name_accepted(name)) return -2;
  gtk_window_set_title(GTK_WINDOW(wizardstate.window), ("New Project: " + name).c_str());
  if (GtkWidget* rpc = wizard_widget("rpc_file")) {
    const std::string cur = gtk_entry_get_text(GTK_ENTRY(rpc));
    const auto dir = folder_of_path(cur.c_str());
    const std::string preset = dir ? *dir + "/" + name + ".pow" : wizardjob.working_folder + "/" + name + ".pow";
    gtk_entry_set_text(GTK_ENTRY(rpc), preset.c_str());
  }
  wizardjob.job_file_name = name + ".pvx";
  wizardjob.job_output_name = name + ".out";
  const std::string title = trimmed_entry("job");
  if (title.empty()) {
    message_box("Warning", " ", 87);
    return -2;
  }
  return write_job_header(name, title, wizardstate.start_module == 1);
}

int accept_data() {
  Section sec;
  const std::string file = entry_text("rpc_file");
  if (base_file_name(file).size() < 2) {
    message_box("Warning", " filename", 97);
    return -2;
  }
  if (file_access_ok(file, 'r') != 1) {
    message_box("Warning", file, 17);
    return -2;
  }
  const bool reflections = toggle_on("refl_rb");
  const std::string job_file = job_path_for(file, wizardjob.working_folder);
  if (!fits_job_line(reflections ? "ref2    " : "pattern ", job_file)) return -2;
  sec.add(job_file);
  sec.add(entry_text("format"));
  wizardjob.pattern_mode = reflections ? 0 : 1;
  if (!reflections) {
    sec.add(available_text("record"));
    sec.add(word_if("profilejump", "jump"));
    sec.add(word_if("profiledouble", "double"));
    if (toggle_on("alpha2")) {
      sec.add("alpha");
      const std::string h = trimmed_entry("alpha2histogram");
      sec.add(h.empty() ? "nAv" : h);
    } else {
      sec.add("nAv");
    }
    for (const char* n : {"thmin", "thmax", "step"}) {
      const std::string v = trimmed_entry(n);
      if (v.empty()) return missing_value(n);
      sec.add(v);
    }
  }
  if (widget_available("space_group")) {
    const std::string sg = trimmed_entry("space_group");
    if (sg.empty()) return missing_value("space group");
    sec.add(sg);
  } else {
    sec.add("find");
  }
  float cell[6] = {};
  int k = 0;
  for (const char* n : {"a:", "b:", "c:", "alpha:", "beta:", "gamma:"}) {
    const std::string v = trimmed_entry(n);
    if (v.empty()) return missing_value(n);
    // A value that does not read as a number is said, not passed on: the
    // %data stage reads the cell line with the same number reader.
    double value = 0.0;
    if (text_reads_as_number(v) < 0 || !read_plain_number(v, value)) {
      message_box("Warning", n, 197);
      return -2;
    }
    cell[k++] = static_cast<float>(value);
    sec.add(v);
  }
  // The cell the %data stage would refuse is refused on its page.
  if (!cell_accepted(cell)) return -2;
  GtkWidget* list = wizard_widget("lista_elements");
  const int rows = list ? clist_row_count(list) : 0;
  if (rows == 0) return missing_value("cell content");
  sec.add(std::to_string(rows));
  for (int r = 0; r < rows; ++r) {
    sec.add(clist_text(list, r, 0));
    sec.add(clist_text(list, r, 1));
  }
  sec.add(toggle_on("xrays") ? "xrays" : toggle_on("neutron") ? "neutron" : "synch");
  const std::string wave = trimmed_entry("wavelength");
  if (wave.empty()) return missing_value("wavelength");
  sec.add(wave);
  return write_data_section(sec.s, wizardjob.pattern_mode);
}

int accept_extraction() {
  Section sec;
  sec.add(widget_available("sb_interval") ? std::to_string(spin_value("sb_interval")) : "1");
  sec.add(std::to_string(spin_value("sb_polinomial")));
  sec.add(entry_text("zp_entry"));
  sec.add(entry_text("w_entry"));
  sec.add(word_if("skip1", "nosingle"));
  sec.add(word_if("skip2", "nocell"));
  sec.add(std::to_string(spin_value("sb_ncycles")));
  sec.add(entry_text("d_entry"));
  const char* profile = toggle_on("rb_pearson")    ? "pearson"
                        : toggle_on("rb_gaussian") ? "gaussian"
                        : toggle_on("rb_lorent")   ? "lorentzian"
                        : toggle_on("rb_pseudo")   ? "pvoigt"
                        : toggle_on("rb_best1")    ? "standard"
                        : toggle_on("rb_best2")    ? "first"
                                                   : "all";
  sec.add(profile);
  sec.add(toggle_on("rb_default") ? "default" : toggle_on("rb_fast") ? "fast" : "slow");
  return write_extraction_section(sec.s);
}

// The map limits: each must read as v with 0 < v <= 1.
bool add_map_fields(Section& sec, const std::string& prefix, const std::string& frame) {
  if (!widget_available(frame.c_str())) {
    sec.add("nAv");
    return true;
  }
  sec.add("map");
  for (int k = 1; k <= 3; ++k) {
    const std::string t = entry_text((prefix + "lim_en" + std::to_string(k)).c_str());
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || trim_blanks(end).size() != 0 || !(v > 0 && v <= 1)) {
      message_box("Error", t, 368);
      return false;
    }
    sec.add(trim_blanks(t));
  }
  sec.add(word_if((prefix + "lx_cb").c_str(), "layx"));
  sec.add(word_if((prefix + "ly_cb").c_str(), "layy"));
  sec.add(word_if((prefix + "lz_cb").c_str(), "layz"));
  return true;
}

int accept_normal() {
  Section sec;
  for (const char* n : {"refl_entry", "nzro_entry", "tf_entry"}) {
    const std::string v = trimmed_entry(n);
    sec.add(v.empty() ? "nAv" : v);
  }
  if (toggle_on("rb_preferred_auto")) {
    sec.add("pref_auto");
  } else if (toggle_on("rb_no_preferred")) {
    sec.add("NOPREFERRED");
  } else {
    sec.add("pref_udef");
    sec.add(std::to_string(spin_value("sb_nplanes")));
    for (int k = 0; k < 4; ++k) {
      const std::string v = trimmed_entry(("pent" + std::to_string(k)).c_str());
      if (v.empty()) return missing_value("Plane");
      sec.add(v);
    }
  }
  if (toggle_on("rb_pseudo_auto")) {
    sec.add("pseudo_auto");
  } else {
    sec.add("pseudo_udef");
    const std::string v = trimmed_entry("pseudo_entry");
    if (v.empty()) return missing_value("Pseudotranslational");
    sec.add(v);
  }
  sec.add(toggle_on("no_pseudo") ? "no_pseudo_on" : "no_pseudo_off");
  if (toggle_on("patterson_cb")) {
    sec.add("Patterson");
    const std::string peaks = entry_text("patt_pea_entry");
    sec.add(peaks.empty() ? "nAv" : peaks);
    std::string coefficient = "f**2";
    for (int k = 1; k <= 3; ++k) {
      GtkWidget* r = wizard_widget(("patters_rb" + std::to_string(k)).c_str());
      if (r && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(r))) coefficient = gtk_widget_get_name(r);
    }
    sec.add(coefficient);
    if (!add_map_fields(sec, "patt_", "patt_map_frame")) return -2;
  } else {
    sec.add("nAv");
  }
  write_normal_section(sec.s);
  if (wizardjob.stop_after) return wizard_go() > 0 ? 1 : -1;
  return 0;
}

int accept_invariants() {
  Section sec;
  sec.add(toggle_on("P10") ? "p10" : "cochran");
  for (int k = 0; k < 3; ++k) {
    const std::string name = "inv_ent" + std::to_string(k);
    const std::string t = trimmed_entry(name.c_str());
    if (!t.empty()) {
      char* end = nullptr;
      const double v = std::strtod(t.c_str(), &end);
      bool ok = end && *end == '\0';
      if (k == 0) ok = ok && v > 0 && v == static_cast<double>(static_cast<long>(v));
      if (k == 1) ok = ok && v >= 0;
      if (k == 2) ok = ok && v >= 0.0001;
      if (!ok) {
        message_box("Error", t, 378);
        return -2;
      }
    }
    sec.add(entry_text(name.c_str()));
  }
  sec.add(toggle_on("equart") ? "nAv" : "nquartets");
  if (widget_available("psi0_frame")) {
    for (int k = 1; k <= 3; ++k) {
      const std::string v = trimmed_entry(("psi_e" + std::to_string(k)).c_str());
      if (v.empty()) return missing_value("psi-0 search data");
      sec.add(v);
    }
  } else {
    sec.add("nAv");
  }
  return write_invariants_section(sec.s);
}

int accept_phase() {
  Section sec;
  for (int i = 1; i <= 3; ++i) {
    const std::string n = trimmed_entry(("or_ent" + std::to_string(i) + "1").c_str());
    const std::string phi = trimmed_entry(("or_ent" + std::to_string(i) + "2").c_str());
    if (n.empty() != phi.empty()) return missing_value("origin data");
    sec.add(n);
    sec.add(phi);
  }
  for (const char* name : {"random_entry", "seed_entry", "maxtrials_entry"}) sec.add(available_text(name));
  sec.add(widget_available("sym_sb") ? std::to_string(spin_value("sym_sb")) : "nAv");
  sec.add(available_text("permute_entry"));
  sec.add(widget_available("spec_sb") ? std::to_string(spin_value("spec_sb")) : "nAv");
  sec.add(available_text("min_entry1"));
  sec.add(available_text("min_entry2"));
  sec.add(word_if("yneg_cb", "yneg"));
  sec.add(word_if("yngq_cb", "yngq"));
  return write_phase_section(sec.s);
}

int accept_fourier() {
  Section sec;
  sec.add(std::to_string(spin_value("set_sb")));
  sec.add(entry_text("pea_entry"));
  sec.add(entry_text("fwh_entry"));
  sec.add(std::to_string(spin_value("recycle_sb")));
  if (!add_map_fields(sec, "", "map_frame")) return -2;
  if (write_fourier_section(sec.s) != 0) return -1;
  return wizard_go() > 0 ? 1 : -1;
}

}  // namespace

std::string entry_text_label(const char* name) {
  GtkWidget* l = wizard_widget(name);
  return l && GTK_IS_LABEL(l) ? gtk_label_get_text(GTK_LABEL(l)) : std::string();
}

int accept_wizard_page(int kind) {
  switch (kind) {
    case 1: return accept_general();
    case 2: return accept_data();
    case 3: return accept_extraction();
    case 4: return accept_normal();
    case 5: return accept_invariants();
    case 6: return accept_phase();
    case 7: return accept_fourier();
    default: return -1;
  }
}

}  // namespace pulx
