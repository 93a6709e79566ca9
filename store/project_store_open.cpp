#include "store/project_store_open.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/host_services.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/project_store.h"
#include "core/run_blocks.h"
#include "core/run_hooks.h"
#include "core/text_utils.h"
#include "core/view_blocks.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/store_file.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx {

namespace {

namespace fs = std::filesystem;

std::map<int, ListLoader>& loaders() {
  static std::map<int, ListLoader> m;
  return m;
}
std::function<int()>& set_number_provider() {
  static std::function<int()> f;
  return f;
}
std::string renamed_to;

// What the last opening loaded, for the listing.
struct Loaded {
  int points = 0;    // list 12
  int atoms = 0;     // list 15
  int bond_flag = 0;
};
Loaded loaded;

// Word k (1-based) of the image of list t, as a real; 0 when absent.
float head_real(int t, int k) {
  DirEntry e = store_entry(t);
  if (!e.present()) return 0.0f;
  float v = 0.0f;
  if (get_words(e.start + k - 1, &v, 1) != 0) return 0.0f;
  return v;
}

bool present(int t) { return store_entry(t).present(); }

// Word k of the image of list t read as a count for the listing: 0 when the
// word is not a count (NaN, negative or past the range of an int), as a
// damaged head may hold; the list's own reader reports the damage.
int head_count(int t, int k) {
  const float v = head_real(t, k);
  if (!(v >= 0.0f) || v >= 2147483648.0f) return 0;
  return static_cast<int>(v);
}

int invariant_count(int t) {
  int r = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  std::vector<std::int32_t> none;
  // -1 when the list fails its checks (reported); the listing then counts 0.
  if (read_invariant_list(-1, t, r, c1, c2, c3, c4, none) != 0) return -1;
  return r;
}

int phase_set_count() {
  // The head's per-set tables: enough room for the largest head.
  std::vector<std::int32_t> a(5000), b(5000);
  int n = 0;
  if (load_phase_sets(a, b, n) != 0) return -1;
  return n;
}

// False when the list failed its checks (and has been reported).
bool load_coordinates() {
  int n = 0, bond_flag = 0;
  if (load_coordinates_list(n, 1, bond_flag) != 0) return false;
  loaded.atoms = n;
  loaded.bond_flag = bond_flag;
  return true;
}

void load_extraction_flags() {
  int nref = 0;
  if (open_extraction_info_list(nref) != 0) return;
  jobopts.pseudo_symmetry = extrinfohead.info_counts[0];
  jobopts.probabilistic_estimation = extrinfohead.info_counts[1];
  jobopts.patterson_info = extrinfohead.info_counts[2];
  jobopts.fragment_info = extrinfohead.info_counts[3];
}

// A file named as the store that holds no store is kept under a free name
// with ".bad" added.  False when it could not be moved aside.
bool move_invalid_store(const std::string& path) {
  std::error_code ec;
  std::string target = path + ".bad";
  for (int k = 2; fs::exists(target, ec) && k < 1000; ++k) target = path + ".bad." + std::to_string(k);
  fs::rename(path, target, ec);
  if (ec) {
    print_and_show_message("ERROR",
                           " The file " + path + " is not a binary structure file and cannot be renamed: " +
                               ec.message(),
                           msgarea.msg_error);
    return false;
  }
  renamed_to = target;
  print_and_show_message("Warning",
                         " The file " + path + " is not a binary structure file.\n It has been renamed " + target +
                             "; a new structure file is created.",
                         msgarea.msg_warning);
  return true;
}

std::string in_use_text(const std::string& path) {
  return " The structure file " + path +
         " is in use by another job (it is locked): this job ends here. Run it again when the other"
         " job has finished.";
}

// Takes the store's lock; false after reporting why it cannot be had.
bool lock_store(const std::string& path) {
  std::string why;
  const int rc = lock_project_store(path, why);
  if (rc == -1) {
    report_error(in_use_text(path));
  } else if (rc == -2) {
    report_error(" The structure file " + path + " cannot be opened: " + why + ". The job ends here.");
  }
  return rc == 0;
}

// The lock taken at the start of the run, before the log and the listing
// are written: only "in use" counts there; a store that cannot be opened
// is reported by the opening, in the listing.
int lock_store_at_start(const std::string& path, std::string& message) {
  std::string why;
  const int rc = lock_project_store(path, why);
  if (rc == -1) {
    message = in_use_text(path);
    return -1;
  }
  return 0;
}

}  // namespace

void register_list_loader(int list_type, ListLoader loader) { loaders()[list_type] = std::move(loader); }
void clear_list_loaders() { loaders().clear(); }
void register_coordinates_set_number(std::function<int()> provider) {
  set_number_provider() = std::move(provider);
}
const std::string& last_renamed_store() { return renamed_to; }

void open_structure_file_in_store(int initialise, int& created, int& status) {
  clear_list_loaded_flags();
  status = 0;
  created = 0;
  renamed_to.clear();
  loaded = Loaded{};
  bind_job_title(&iounits.job_title);
  std::string path = filenames.work[kSlotBin];
  // Any earlier store of the run is written back and closed first.
  close_structure_file();
  // One job per store: the lock comes before anything reads the file.
  if (!lock_store(path)) {
    status = -2;
    return;
  }
  const int state = structure_file_state(path);
  if (state == -2) {
    report_error(" The structure file " + path + " cannot be read: an input/output error. The job ends here.");
    status = -2;
    return;
  }
  if (state == -1) {
    if (!move_invalid_store(path)) {
      status = -2;
      return;
    }
    // The name now gives a new file: the lock goes with it.
    if (!lock_store(path)) {
      status = -2;
      return;
    }
  }
  plotwin.new_project_flag = 1;
  int rc = open_project_store(path, initialise, created);
  if (rc == 0 && created == 0) rc = check_store_directory(path);
  if (rc != 0) {
    status = rc;
    return;
  }
  if (created == 0) {
    // The store gives back the title it was created with.
    clean_left_adjust(iounits.job_title);
    iounits.job_title = fixed_text(iounits.job_title, kTitleLength);
    if (runstate.gfxwanted) gfx_window_title(iounits.job_title);
    // A list that fails its loader's checks has been reported as damaged:
    // the job ends in error rather than go on without it.
    for (int t : {1, 2, 3}) {
      if (!present(t)) continue;
      auto it = loaders().find(t);
      if (it != loaders().end() && it->second && it->second() != 0) status = -1;
    }
    // Every stored invariant list is read once here: one that cannot be
    // read ends the job before any stage, whichever stage would need it.
    for (int t : {8, 9, 10, 11, 18, 20, 21, 22, 23, 24}) {
      if (present(t) && invariant_count(t) < 0) status = -1;
    }
    if (present(12)) {
      int n = 0;
      if (open_counts_list(n) == 0)
        loaded.points = n;
      else
        status = -1;
    }
    if (present(6)) {
      int nref = 0;
      if (open_extraction_info_list(nref) != 0) status = -1;
    }
    if (present(15) && !load_coordinates()) status = -1;
    if (present(16) && phase_set_count() < 0) status = -1;
  }
}

void list_structure_file_in_store() {
  const std::string b16(16, ' '), b22(22, ' ');
  auto count_line = [&](int n, const char* text) { listing_line(b16 + ff::i(n, 6) + text); };
  if (present(1)) listing_line(b22 + " cell parameters ");
  if (present(2)) count_line(head_count(2, 8), " symmetry operators ");
  if (present(12)) {
    int n = 0;
    if (open_counts_list(n) == 0) loaded.points = n;
    listing_line(std::string(14, ' ') + ff::i(loaded.points, 8) + " counts ");
  }
  if (present(7)) {
    if (head_real(7, 16) > 0.0f) listing_line(b22 + " fragment information");
    if (head_real(7, 25) > 0.0f) listing_line(b22 + " pseudotranslational information");
    count_line(head_count(7, 8), " reflections ");
  }
  if (present(6)) {
    load_extraction_flags();
    if (jobopts.pseudo_symmetry > 0) listing_line(b22 + " pseudo symmetry used in Zolta");
    if (jobopts.patterson_info > 0) listing_line(b22 + " Patterson information used in Zolta");
    if (jobopts.probabilistic_estimation > 0) listing_line(b22 + " Probabilistic estimation used in Zolta");
    if (jobopts.fragment_info > 0) listing_line(b22 + " Fragment information used in Zolta");
  }
  if (present(3)) count_line(head_count(3, 6), " atomic species");
  const std::pair<int, const char*> invariants[] = {
      {22, " one phase seminvariants "}, {23, " two phase seminvariants"}, {9, " psi-zero triplets "},
      {24, " psi-e triplets"},           {8, " positive triplets"},
      {11, " enantiomorph sensitive triplets"}, {10, " negative triplets"},
      {20, " negative quartets "},       {21, " enantiomorph sensitive quartets "},
      {18, " estimated quartets "}};
  for (const auto& [t, text] : invariants)
    if (present(t)) count_line(std::max(0, invariant_count(t)), text);
  if (present(16)) count_line(std::max(0, phase_set_count()), " sets of phases");
  if (present(15)) {
    load_coordinates();
    int set = set_number_provider() ? set_number_provider()() : 0;
    if (set < 1)
      count_line(loaded.atoms, " Patterson's peaks");
    else
      listing_line(b16 + ff::i(loaded.atoms, 6) + " coordinates related to set no." + ff::i(set, 4));
  }
  if (present(31) && load_restraint_list() == 0 && restrlist.count >= 1)
    count_line(restrlist.count, " restraint conditions");
}

void close_structure_file_in_store() {
  close_structure_file();
  unlock_project_store();
}

void install_project_store() {
  ProjectStoreHooks& h = project_store_hooks();
  h.open_structure_file = open_structure_file_in_store;
  h.list_structure_file = list_structure_file_in_store;
  h.close_structure_file = close_structure_file_in_store;
  h.clear_loaded_flags = clear_list_loaded_flags;
  h.lock_structure_file = lock_store_at_start;
  bind_job_title(&iounits.job_title);
}

void report_loaded_data(std::string_view bin_name, std::string_view listing_name, int& status) {
  filenames.work[kSlotBin] = std::string(trimmed(bin_name));
  std::string name = filenames.work[kSlotBin];
  const std::size_t slash = name.find_last_of('/');
  std::size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
  std::string before = dot == std::string::npos ? name : name.substr(0, dot);
  std::string tod = time_of_day_text();
  runstate.titleline = fixed_text((tod.empty() ? std::string() : tod + " ") + prodname.name +
                                      " starts on: " + " " + before,
                                  kTitleLength);
  if (trimmed_length(listing_name) > 0) {
    int rc = io::open_unit(iounits.listing_unit, trimmed(listing_name), io::Status::Unknown,
                           io::Form::Formatted, io::Access::Sequential);
    if (rc != io::kOk) {
      status = -1;
      listing_line(fmt::format(" *** error ***  open error, code ={:5d} file is {}", rc, trimmed(listing_name)));
    }
  }
  int created = 0;
  open_structure_file_in_store(0, created, status);
  if (status < 0) return;
  listing_line(" " + std::string(78, '*'));
  listing_line(" " + std::string(trimmed(iounits.job_title)));
  listing_blank();
  listing_blank();
  print_run_banner();
  listing_line("      Direct access structure file actually contains:");
  listing_blank();
  list_structure_file_in_store();
  if (listloaded.flag[15] == 1) {
    show_status_text(("Data loaded from " + std::string(trimmed(bin_name))).substr(0, 63));
    // The loaded model in the viewer, in the user's style.
    show_structure(viewopt.plot_style);
    save_atom_model(loaded.atoms, loaded.bond_flag);
  }
}

}  // namespace pulx
