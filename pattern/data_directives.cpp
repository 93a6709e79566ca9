#include "store/crystal_rules.h"
#include "pattern/data_directives.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/plain_number.h"
#include "core/text_utils.h"
#include "pattern/alpha2_stripping.h"
#include "pattern/data_units.h"
#include "pattern/reflection_generation.h"
#include "pattern/pattern_blocks.h"
#include "pattern/crystal_link.h"
#include "profile/profile_blocks.h"
#include "store/rhombohedral_operators.h"
#include "store/space_group_listing.h"
#include "store/cell_blocks.h"
#include "store/store_links.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::vector<void (*)()>& reset_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

constexpr int kMaxIsotopes = 8;

// What the loop collects for the checks after it.
struct Collected {
  bool pattern_job = false;
  bool cell = false;
  std::array<float, 6> cell_values{};
  bool wave = false;
  bool hist = false;
  bool spac = false;
  bool nore = false;
  bool sear = false;
  bool peak = false;
  int isotopes = 0;
  std::array<std::string, kMaxIsotopes> iso_symbol;
  std::array<float, kMaxIsotopes> iso_length{};
  CellContent content;
};

std::string trimmed_copy(const std::string& s) { return std::string(ff::rtrim(s)); }

// "Error in DATA directive : " and the line; a reason, when given, on a
// line of its own.
void directive_error(const std::string& line, int& status, const std::string& why = {}) {
  report_error("Error in DATA directive : " + trimmed_copy(line) + (why.empty() ? std::string() : "\n " + why));
  status = -1;
}

// Bounds of the %data numbers that no check of their own covers.
constexpr float kWidestDoublet = 0.01f;       // alpha2 at most 1 % beyond alpha1
constexpr float kLargestTwoTheta = 180.0f;   // degrees

// The defaults of every setting a %data section can give.
void set_defaults(bool pattern_job) {
  DataOpts& d = dataopts;
  d.sg_mode = -1;
  d.alpha2_request = 0;
  d.alpha2_stripped = 0;
  measuredcounts = MeasuredCounts{};
  cellesd = CellEsd{};
  d.zero_shift = -1.0e-9f;
  d.norm_switch_1 = 0;
  d.norm_switch_2 = 0;
  d.supplied_kind = 1;
  d.refine_peaks = 0;
  d.peak_fit_flag = 1;
  d.idx_switch = 1;
  d.cell_given = 0;
  d.added_state = 0;
  d.search_request = 0;
  d.index_handover = 0;
  d.hist_bars = 3;
  d.input_name = ff::pad(filenames.work[kSlotPow], 80);
  d.input_format = ff::pad(pattern_job ? "(10f8.0)" : "(3i4,4f15.4)", 80);
  d.values_per_record = pattern_job ? 10 : 1;
  d.record_layout = 2;
  d.skip_first = 0;
  d.sg_trial = 0;
  d.sg_next = 1;
  d.sg_runs = 0;

  DataSettings& s = datasets;
  s.wavelength = -1.0f;
  s.alpha2_wavelength = 0.0f;
  s.alpha2_ratio = 0.0f;
  s.neutron_data = 0;
  s.datamode = 0;
  s.peak_profile = 1;
  profcode.code = 1;
  // The profile a new pattern starts from: the store's counts list carries
  // the last fit's scale, asymmetry, range and shape terms to a %recycle,
  // but a %data section reads its pattern afresh, and its extraction must
  // not start from what an earlier job fitted to the store's old pattern
  // (nor a %recycle continue that job's run: the extraction's pass count
  // and interval table go back through the store link).
  extrset.scale = 1.0f;
  extrset.asymmetry = 0.0f;
  extrset.zero = 0.0f;
  extrset.profile_range = 0.0f;
  reset_profpar();
  call_link(storelinks.fresh_counts_head);
  // Nor does a new pattern inherit the reruns of an earlier job: the counts
  // of the prior information (pseudo-translation, probabilistic estimation,
  // Patterson, fragment) that the start-up read from the store's list 6
  // belong to that job's pattern and go back to 0.
  jobopts.pseudo_symmetry = 0;
  jobopts.probabilistic_estimation = 0;
  jobopts.patterson_info = 0;
  jobopts.fragment_info = 0;
  s.overlap_fraction = 0.1f;
  s.rho_max_input = 2.0f;
  s.equipartition = 0;
  s.reference_file = filenames.work[kSlotFc];
  s.reflection_source = -1;
  s.input_unit = pattern_job ? kReflectionUnit : kJobFileUnit;
  s.origin_shift = {0, 0, 0};
  s.shift_given = 0;
  s.supplied_file = std::string(80, ' ');
  s.indexing_value = 0.0f;
  s.new_content = 0;
  s.content_given = 0;
  s.s3_ratio = 0.0f;

  patrange.first_tth() = -0.01f;
  patrange.last_tth() = -0.01f;

  PkSearch& p = pksearch;
  p.supplied_peaks = 0;
  p.min_rel_int = 2.0f;
  p.search_given = 0;
  p.bkg_factor = 2.0f;
  p.search_mode = 0;
  p.plot_word = 0;
  p.view_flag = 0;
  peaklist.npeak = 100;
  peaklist.npeak_keep = 100;

  idxpeaks.stored_switch_1 = 0;
  idxpeaks.stored_switch_2 = 1;
  idxpeaks.fit_r = 0.0f;

  jobopts.print_level = 0;
  jobopts.reference_switch = 0;

  // Settings of the later stages that every %data section starts from.
  reflcnt.count_word = 0;
  reflcnt.norm_value_1 = 1.0f;
  reflcnt.norm_count = 166;
  reflcnt.norm_value_2 = 0.3f;
  reflcnt.norm_value_3 = 2.0f;
  reflcnt.rho_min = 0.0f;
  datahdr.counts_word = 0;
  datahdr.best_index_merit = -99999;
  symblock.sg_special_flag = 0;
  species.n_species = 0;
  for (auto hook : reset_hooks()) hook();
}

bool key_is(const std::string& word, const char* key) { return word.compare(0, 4, key) == 0; }

// Numbers of the rest of a directive line; false (reported) on a word
// that is not a number.
struct Numbers {
  std::array<float, kMaxListNumbers> r{};
  std::array<int, kMaxListNumbers> i{};
  int count = 0;
  bool ok = true;
};

Numbers read_numbers(const std::string& rest) {
  Numbers n;
  int want = 0;
  parse_number_list(rest, n.r, n.i, n.count, want);
  n.ok = want != -1;
  return n;
}

// Keys of the first part of the table (they take no number list), in the
// table's order.  Returns true when the word matched a key of this job.
bool text_key(const std::string& word, const std::string& line, const std::string& rest,
              int rest_length, Collected& c, int& status) {
  DataOpts& d = dataopts;
  DataSettings& s = datasets;
  const bool pat = c.pattern_job;
  const bool refl = !c.pattern_job;
  auto rest_as_typed = [&]() { return rest_length > 0 ? trimmed_copy(rest) : std::string(); };
  // A directive that takes no value refuses any word after it (the words
  // used to be dropped without a word).
  auto no_value = [&]() {
    if (rest_length > 0 && status >= 0) directive_error(line, status, "the directive takes no value: " + rest_as_typed());
  };

  if (key_is(word, "cont")) {
    std::string text = lower_case(rest);
    c.content = read_numbers_in_text(text);
    if (c.content.n <= 0) {
      directive_error(line, status, c.content.fault);
      return true;
    }
    s.new_content = 1;
    s.content_given = 1;
    return true;
  }
  if (key_is(word, "isot")) {
    std::string r = rest;
    std::string sym;
    int rl = 0, wl = 0;
    cut_first_word(r, rl, sym, wl);
    Numbers n = read_numbers(r);
    if (wl <= 0 || !n.ok || n.count != 1 || c.isotopes >= kMaxIsotopes) {
      directive_error(line, status);
      return true;
    }
    c.iso_symbol[c.isotopes] = lower_case(sym.substr(0, std::min(wl, 2)));
    c.iso_length[c.isotopes] = n.r[0];
    ++c.isotopes;
    return true;
  }
  if (key_is(word, "equi")) return no_value(), s.equipartition = 1, true;
  if (key_is(word, "know")) {
    jobopts.reference_switch = 1;
    if (rest_length > 0) s.reference_file = rest_as_typed();
    return true;
  }
  if (key_is(word, "neut")) return no_value(), s.neutron_data = 1, true;
  if (key_is(word, "spac")) {
    if (rest_length <= 1) {
      directive_error(line, status);
      return true;
    }
    std::string text = ff::pad(lower_case(rest), 80);
    if (normalize_sg_symbol(text, true) != 0) {
      directive_error(line, status);
      return true;
    }
    for (int k = 0; k < 16; ++k) symblock.sg_symbol[k] = text[static_cast<std::size_t>(k)];
    lowercase_sg_symbol(symblock.sg_symbol);
    d.sg_mode = 0;
    c.spac = true;
    return true;
  }
  if (key_is(word, "form")) {
    std::size_t p = line.find('(');
    if (p == std::string::npos) {
      directive_error(line, status);
      return true;
    }
    std::string fmt = line.substr(p, 40);
    // A FORMAT that cannot be interpreted is refused here, not when the
    // file is read.
    try {
      ff::Format check(ff::rtrim(fmt));
    } catch (const std::invalid_argument&) {
      directive_error(line, status);
      return true;
    }
    d.input_format = ff::pad(fmt, 80);
    return true;
  }
  if (refl && key_is(word, "ref2")) {
    if (rest_length <= 0) {
      directive_error(line, status);
      return true;
    }
    d.input_name = ff::pad(rest_as_typed(), 80);
    s.reflection_source = 1;
    s.input_unit = lower_case(rest).compare(0, 4, "foll") == 0 ? -kJobFileUnit : kReflectionUnit;
    return true;
  }
  if (!pat) return false;
  if (key_is(word, "patt")) {
    if (rest_length <= 0) {
      directive_error(line, status);
      return true;
    }
    d.input_name = ff::pad(rest_as_typed(), 80);
    s.input_unit = kReflectionUnit;
    return true;
  }
  if (key_is(word, "doub")) return no_value(), d.record_layout = 1, true;
  if (key_is(word, "broo")) return no_value(), s.datamode = 1, d.record_layout = -1, true;
  if (key_is(word, "alph")) return no_value(), d.alpha2_request = 1, true;
  if (key_is(word, "jump")) return no_value(), d.skip_first = 1, true;
  if (key_is(word, "sync")) return no_value(), s.datamode = 1, true;
  if (key_is(word, "peak")) return no_value(), d.refine_peaks = 1, d.search_request = 1, c.peak = true, true;
  if (key_is(word, "more")) return no_value(), d.added_state = 1, true;
  if (key_is(word, "exte")) {
    if (rest_length <= 0) {
      directive_error(line, status);
      return true;
    }
    s.supplied_file = ff::pad(rest_as_typed(), 80);
    pksearch.supplied_peaks = 1;
    return true;
  }
  // The choice also sets the stage-wide profile code that the peak
  // refinement and the extraction read.
  if (key_is(word, "pear")) return no_value(), s.peak_profile = profcode.code = 1, true;
  if (key_is(word, "gaus")) return no_value(), s.peak_profile = profcode.code = 2, true;
  if (key_is(word, "2-th")) return no_value(), d.supplied_kind = 2, true;
  if (key_is(word, "nore")) return no_value(), c.nore = true, true;
  if (key_is(word, "novi")) return no_value(), idxpeaks.stored_switch_1 = 0, idxpeaks.stored_switch_2 = 0, true;
  if (word.compare(0, 5, "finds") == 0) return no_value(), d.sg_mode = 1, d.sg_trial = 1, true;
  return false;
}

// Keys that read the rest of the line as numbers.  Returns false when the
// word is none of them.
bool number_key(const std::string& word, const std::string& line, const Numbers& n, Collected& c,
                int& status) {
  DataOpts& d = dataopts;
  DataSettings& s = datasets;
  const bool pat = c.pattern_job;
  auto fail = [&]() {
    directive_error(line, status);
    return true;
  };
  auto within01 = [](float v) { return v >= 0.0f && v <= 1.0f; };
  auto why = [&](const std::string& reason) {
    directive_error(line, status, reason);
    return true;
  };

  if (pat && key_is(word, "sear")) {
    if (n.count != 4) return fail();
    // A window of two-theta angles, a number of peaks the peak list holds
    // (the store keeps room for kMaxPeaks) and a relative intensity from 0
    // to 100 per cent.
    if (!(n.r[0] >= 0.0f && n.r[1] > n.r[0] && n.r[1] < kLargestTwoTheta))
      return why("the search window must be two angles 0 <= first < last < 180");
    if (static_cast<float>(n.i[2]) != n.r[2] || n.i[2] < 1 || n.i[2] > kMaxPeaks)
      return why("the number of peaks must be a whole number from 1 to " + std::to_string(kMaxPeaks));
    if (!(n.r[3] >= 0.0f && n.r[3] <= 100.0f)) return why("the relative intensity must lie from 0 to 100");
    pksearch.search_min_tth = n.r[0];
    pksearch.search_max_tth = n.r[1];
    peaklist.npeak = n.i[2];
    peaklist.npeak_keep = n.i[2];
    pksearch.min_rel_int = n.r[3];
    d.search_request = 1;
    pksearch.search_given = 1;
    d.refine_peaks = 1;
    c.sear = true;
    return true;
  }
  if (pat && key_is(word, "rang")) {
    if (n.count != 3) return fail();
    float first = n.r[0], last = n.r[1], step = n.r[2];
    if (!(step > 0.0f) || first < 0.0f || !(last > first)) return fail();
    // The step the counts list accepts, and angles of a diffraction pattern.
    if (step < kSmallestPatternStep) return why("the step must be at least 0.00001 degrees");
    if (last >= kLargestTwoTheta) return why("the last two-theta must lie below 180 degrees");
    patrange.first_tth() = first;
    patrange.last_tth() = last;
    patrange.step() = step;
    return true;
  }
  if (pat && key_is(word, "hist")) {
    if (n.count != 1) return fail();
    int bars = static_cast<int>(n.r[0]);
    if (static_cast<float>(bars) != n.r[0] || (bars != 3 && bars != 5 && bars != 7)) {
      report_error("Error in DATA directive :\n(histogram bar number can be 3 or 5 or 7)\n" +
                   trimmed_copy(line));
      status = -1;
      return true;
    }
    d.hist_bars = bars;
    c.hist = true;
    return true;
  }
  if (pat && key_is(word, "zero")) {
    if (n.count != 1) return fail();
    d.zero_shift = n.r[0];
    return true;
  }
  if (pat && key_is(word, "thco")) {
    if (n.count != 1) return fail();
    s.indexing_value = n.r[0];
    return true;
  }
  if (key_is(word, "fwhm")) {
    if (n.count != 1 || !within01(n.r[0])) return fail();
    s.overlap_fraction = n.r[0];
    return true;
  }
  if (key_is(word, "rhom")) {
    if (n.count != 1 || !within01(n.r[0])) return fail();
    s.rho_max_input = n.r[0];
    return true;
  }
  if (key_is(word, "wave")) {
    if (n.count != 1 && n.count != 3) return fail();
    if (n.count == 3 && !within01(n.r[2])) return fail();
    // A wavelength must be positive (0 would give an infinite rho), and
    // the alpha2 line lies above alpha1.
    if (!(n.r[0] > 0.0f) || (n.count == 3 && !(n.r[1] > n.r[0]))) return fail();
    // The second line of a doublet lies within 1 % of the first (Ka2 of
    // every anode within 0.3 %); a wider one is a typing slip that the
    // stages using the doublet would take as a wavelength.
    if (n.count == 3 && n.r[1] > n.r[0] * (1.0f + kWidestDoublet))
      return why("the second wavelength of \"wave\" must lie within 1 % of the first");
    s.wavelength = n.r[0];
    s.alpha2_wavelength = n.count == 3 ? n.r[1] : 0.0f;
    s.alpha2_ratio = n.count == 3 ? n.r[2] : 0.0f;
    if (n.count == 3) d.alpha2_request = 1;
    c.wave = true;
    return true;
  }
  if (key_is(word, "cell")) {
    if (n.count != 6) return fail();
    for (int k = 0; k < 6; ++k) c.cell_values[static_cast<std::size_t>(k)] = n.r[k];
    // A cell the metric cannot be built from is refused here; edges a
    // crystal can have (0.0001 A gave a cell of 0.01 A^3 that the
    // extraction fitted and stored).
    const CellCheck check = check_cell_values(n.r.data());
    if (check == CellCheck::EdgeOutOfRange) return why("the cell edges must lie from 0.5 to 1000 A");
    if (check != CellCheck::Valid) return fail();
    d.cell_given = 1;
    c.cell = true;
    if (data_store_cell(c.cell_values.data()) < 0) status = -1;
    return true;
  }
  if (key_is(word, "prin")) {
    if (n.count != 1) return fail();
    jobopts.print_level = n.i[0];
    return true;
  }
  if (key_is(word, "reco")) {
    if (n.count != 1) return fail();
    if (n.i[0] > 10) {
      report_error("Error in DATA directive :\n(maximum record value must be 10)\n" + trimmed_copy(line));
      status = -1;
      return true;
    }
    if (n.i[0] < 1) return fail();
    d.values_per_record = n.i[0];
    return true;
  }
  if (key_is(word, "shif")) {
    if (n.count != 3) return fail();
    for (int k = 0; k < 3; ++k) {
      if (static_cast<float>(n.i[k]) != n.r[k]) return fail();
      if (n.i[k] != 0 && 24 % std::abs(n.i[k]) != 0) {
        listing_blank();
        listing_blank();
        listing_blank();
        listing_line(" origin shift components must be integral multiples of 1/24 ");
        return fail();
      }
    }
    for (int k = 0; k < 3; ++k) s.origin_shift[static_cast<std::size_t>(k)] = n.i[k];
    s.shift_given = 1;
    return true;
  }
  return false;
}

void list_cell(const float* cell) {
  listing_blank();
  listing_line(" Direct cell    a =" + ff::f(cell[0], 8, 3) + "   b =" + ff::f(cell[1], 8, 3) +
               "   c =" + ff::f(cell[2], 8, 3));
  listing_line("            alpha =" + ff::f(cell[3], 8, 3) + " beta =" + ff::f(cell[4], 8, 3) +
               " gamma =" + ff::f(cell[5], 8, 3));
  listing_blank();
}

std::string listing_symbol(const std::string& code) {
  std::string s = ff::pad(code, 2);
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

void list_content(bool neutron) {
  const Species& sp = species;
  listing_blank();
  listing_line(" Unit cell contents and scattering factor constants");
  listing_blank();
  listing_line(neutron ? " Atom          Symbol  Number in cell   Atomic number    f  "
                       : " Atom          Symbol  Number in cell   Atomic number");
  for (int i = 0; i < sp.n_species; ++i) {
    std::string row = " " + ff::pad(sp.name(i), 12) + "   " + listing_symbol(sp.symbol(i)) +
                      ff::i(sp.n_in_cell[i], 13) + ff::i(sp.atomic_number[i], 16);
    if (neutron) row += ff::f(sp.scat_length[i], 8, 3);
    listing_line(row);
  }
  if (neutron) return;
  listing_blank();
  listing_line(" f = sum (  a(i) * exp(-b(i)*s2)  )  i=1,4 + c ");
  listing_blank();
  listing_line("       a(1)    b(1)    a(2)    b(2)    a(3)    b(3)    a(4)    b(4)     c");
  for (int i = 0; i < sp.n_species; ++i) {
    std::string row = " " + listing_symbol(sp.symbol(i));
    for (int k = 0; k < 4; ++k) row += ff::f(sp.ff_a[i][k], 8, 3) + ff::f(sp.ff_b[i][k], 8, 3);
    row += ff::f(sp.scat_length[i], 8, 3);
    listing_line(row);
  }
}

}  // namespace

void register_data_reset(void (*hook)()) {
  if (hook && std::find(reset_hooks().begin(), reset_hooks().end(), hook) == reset_hooks().end())
    reset_hooks().push_back(hook);
}

void lowercase_sg_symbol(char sg_symbol[16]) {
  std::string t(sg_symbol, 16);
  for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (t[4] == '-' && t[5] == '3') t = t.substr(0, 4) + t.substr(5) + " ";
  for (int k = 0; k < 16; ++k) sg_symbol[k] = t[static_cast<std::size_t>(k)];
}

void order_species_by_length() { data_order_species_by_length(); }

void update_cell_content_list() { data_store_species_radii(); }

void check_data_directives(int new_store, const std::vector<std::string>& lines, int& status) {
  status = 0;
  Collected c;
  c.pattern_job = runstate.stagedigit == 4;
  set_defaults(c.pattern_job);

  // Stored data.
  if (new_store != 1) {
    data_load_stored_lists();
    if (species.n_species > 0) datasets.content_given = 1;
  }

  // Directive loop.
  for (const std::string& typed : lines) {
    std::string line = ff::pad(typed, 80);
    std::string work = line;
    std::string word;
    int rest_length = 0, word_length = 0;
    cut_first_word(work, rest_length, word, word_length);
    if (word_length <= 0) continue;
    word = lower_case(word.substr(0, static_cast<std::size_t>(word_length)));
    const std::string rest = work;
    if (text_key(word, line, rest, rest_length, c, status)) {
      if (status < 0) return;
      continue;
    }
    Numbers n = read_numbers(rest);
    if (!n.ok) {
      // The word that is not a number is named on a line of its own.
      report_error("Error in DATA directive : " + trimmed_copy(line) + number_fault_note(rest));
      status = -1;
      return;
    }
    if (number_key(word, line, n, c, status)) {
      if (status < 0) return;
      continue;
    }
    report_error("Wrong directive in DATA modulus: " + trimmed_copy(line));
    status = -1;
    return;
  }

  DataOpts& d = dataopts;
  DataSettings& s = datasets;
  const bool indexing_job = pksearch.supplied_peaks == 1 || d.search_request == 1;
  auto fail = [&](const std::string& text) {
    report_error(text);
    status = -1;
  };

  // 1. R groups used on rhombohedral axes.
  {
    std::array<float, 6> cell{};
    if (c.cell) cell = c.cell_values;
    else cell = {cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma};
    std::string sym(symblock.sg_symbol, 16);
    int flag = symblock.sg_special_flag;
    is_rhombohedral_setting(sym, cell.data(), flag);
    symblock.sg_special_flag = flag;
    if (c.cell && data_store_cell(c.cell_values.data()) < 0) {
      status = -1;
      return;
    }
  }
  if (s.neutron_data == 1 && s.datamode == 1) return fail("Ambiguous radiation (neutron/syncrothron)");
  if (c.pattern_job && patrange.first_tth() < 0.0f && patrange.last_tth() < 0.0f)
    return fail("Range directive has not been supplied ");
  if (c.pattern_job && !c.wave) return fail("Wavelenght directive has not been supplied ");
  if (c.pattern_job && c.hist && d.alpha2_request == 0)
    return fail("Alpha2 stripping request is not in input while the number of bars\n"
                "of the histogram for the alpha2 correction is given");
  {
    // Stripping needs the doublet: from the two wavelengths of "wave", or
    // from the anode the wavelength belongs to.
    Alpha2Line line;
    if (c.pattern_job && d.alpha2_request == 1 &&
        !alpha2_line_for(s.wavelength, s.alpha2_wavelength, s.alpha2_ratio, line))
      return fail("Alpha2 stripping needs the alpha2 wavelength: " + ff::f(s.wavelength, 10, 5).substr(
                                                                          ff::f(s.wavelength, 10, 5).find_first_not_of(' ')) +
                  " A is the K-alpha1 line of none of the anodes " + anode_names() +
                  ".\nGive both wavelengths and their intensity ratio: wave lambda1 lambda2 ratio");
  }
  if (pksearch.supplied_peaks == 1 && d.search_request == 1)
    return fail("Directives concerning peak positions for indexing are' in clash");
  if (d.sg_mode == 1 && d.search_request == 1)
    return fail("Directives concerning peak search and space group 'determination are in clash");
  if (c.nore && d.added_state == 1) return fail("Directives 'morepeaks' and 'norefine' are in clash ");

  // 10. Cell.
  if (!c.cell) {
    if (!indexing_job) return fail("No cell parameters supplied");
  } else {
    if (data_load_cell() < 0) {
      status = -1;
      return;
    }
    list_cell(c.cell_values.data());
  }

  // 11. Space group.
  if (c.spac && d.sg_mode == 1) {
    d.sg_mode = -1;
    return fail("Directives regarding space group are in clash");
  }
  if (!c.spac && d.sg_mode != 1 && !indexing_job) return fail("No space group symbol supplied");
  if (c.spac) {
    int st = 0;
    interpret_sg_symbol(s.shift_given, s.origin_shift.data(), st);
    if (st < 0) {
      status = -1;
      return;
    }
    if (data_store_symmetry() < 0) {
      status = -1;
      return;
    }
    if (d.sg_mode == 0 && !indexing_job) {
      if (data_lookup_space_group() < 0) {
        status = -1;
        return;
      }
      setup_cell_metric();
      print_space_group(kListingUnit);
    }
  }

  // 12. Content.
  if (!s.content_given && !indexing_job) {
    report_error("No cell content supplied");
    status = -1;
  }
  if (s.new_content == 1 && status >= 0) {
    if (data_read_scattering_factors(c.content, s.neutron_data, s.wavelength) < 0) status = -1;
  }
  flush_buffers();
  if (c.pattern_job && s.wavelength < 0.0f) {
    report_error("No wavelenght or a negative value supplied");
    status = -1;
  }
  if (status < 0) return;

  // 16-17. Isotopes.
  if (c.isotopes > 0 && s.neutron_data != 1)
    return fail(" The ISOTOPE directive must be used with the NEUTRON directive");
  if (s.neutron_data == 1 && s.new_content == 1) {
    std::vector<std::string> symbols(c.iso_symbol.begin(), c.iso_symbol.begin() + c.isotopes);
    std::vector<float> lengths(c.iso_length.begin(), c.iso_length.begin() + c.isotopes);
    std::string unmatched;
    if (c.isotopes > 0 && data_set_isotopes(symbols, lengths, unmatched) < 0) {
      if (!unmatched.empty()) return fail("Atom type " + unmatched + " not expected.\n Check isotope directive");
      status = -1;
      return;
    }
    order_species_by_length();
  }

  // 19-20. Content listing and the ratio S3 / S2^1.5.
  if (s.new_content == 1) {
    list_content(s.neutron_data == 1);
    const Species& sp = species;
    double s2 = 0.0, s3 = 0.0;
    for (int i = 0; i < sp.n_species; ++i) {
      double x = s.neutron_data == 1 ? sp.scat_length[i] : sp.atomic_number[i];
      s2 += sp.n_in_cell[i] * x * x;
      s3 += sp.n_in_cell[i] * x * x * x;
    }
    s.s3_ratio = s2 > 0.0 ? static_cast<float>(s3 / std::pow(s2, 1.5)) : 0.0f;
    if (std::fabs(s.s3_ratio) < 0.0001f)
      listing_line(" Sigma(3) / sigma(2)**1.5 = " + ff::f(s.s3_ratio, 10, 3));
  }

  // 21. A requested peak search works on the pattern window; a batch run
  // uses the automatic search instead (its peaks go to the indexing).
  if (runstate.gfxwanted != 1 && d.search_request == 1) {
    listing_line("      ********************************************************");
    listing_line("      Without the pattern window the automatic peak search   ");
    listing_line("      is used: its peaks are handed to the indexing          ");
    listing_line("      ********************************************************");
    listing_blank();
    d.search_request = 0;
    d.index_handover = 1;
  }

  // 22-24. Peak-search window and thresholds.
  if (c.pattern_job && !c.sear) {
    float first = patrange.first_tth(), last = patrange.last_tth();
    pksearch.search_min_tth = first;
    float top = s.neutron_data == 1 ? 70.0f : 50.0f;
    pksearch.search_max_tth = std::min(first + 0.5f * last, top);
    if (s.neutron_data == 1) pksearch.bkg_factor = 1.0f;
    if (last <= 40.0f) pksearch.search_max_tth = 40.0f;
  }
  if (c.pattern_job && s.neutron_data == 1 && !c.peak && !c.sear) {
    pksearch.min_rel_int = 0.0f;
    pksearch.bkg_factor = 1.0f;
  }
  if (c.pattern_job && c.nore) d.refine_peaks = 0;
}

}  // namespace pulx
