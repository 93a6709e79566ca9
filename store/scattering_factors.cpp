/*
 * Turns the scattering data of the species in a cell into a flat image of 32-bit words, keeps that
 * image as list 3 in the project store, and fills the shared block `species` from it.
 * read_scattering_file builds and stores the image; load_species_list fetches it, checks it, and
 * only then unpacks it. Building scans the file once, sorts the records by atomic number and
 * derives the pair table last, because that table is indexed by sorted position. The two functions
 * that change records held in `store` put listptr.list_index back before they return.
 */
#include "store/scattering_factors.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/plain_number.h"
#include "store/cell_lists.h"
#include "store/sg_database.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx {

Species species{};

// Sets the state of an empty X-ray list. Symbols and names are filled with blanks rather than zero
// bytes, because symbol() and name() view them as texts of fixed length without a terminator.
void reset_species() {
  species = Species{};
  species.species_code_divisor = 100;
  species.radiation_mode = 1;
  for (auto& s : species.species_symbol) std::memset(s, ' ', 4);
  for (auto& s : species.species_name) std::memset(s, ' ', 12);
}

namespace {
// Gives `species` its defaults during static initialisation, so code running from main on need not
// call reset_species first.
struct Init {
  Init() { reset_species(); }
} init;

// A run of separators counts as one, so no empty word comes out. The carriage return is a
// separator too, which keeps it off the last word of a line.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\r') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// strtod must use up the whole word: "1.5x" and an empty word are refused. Forms such as 1e-3 or
// nan do pass here, unlike in read_numbers_in_text.
bool parse_number(const std::string& w, double& v) {
  char* end = nullptr;
  v = std::strtod(w.c_str(), &end);
  return end != w.c_str() && *end == '\0';
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The reader of one file: lines of the auxiliary unit, the current line
// number and the messages of the Part.
struct XenReader {
  std::string path;
  int lineno = 0;
  bool eof = false;
  int error = 0;

  // 0, or -1 at the end of the file / on a read error (message shown for
  // the read error; the caller chooses the end-of-file message).
  int read(std::string& line) {
    const int rc = io::read_line(kAuxUnit, line);
    if (rc == io::kEndOfFile) {
      eof = true;
      return -1;
    }
    if (rc != io::kOk) {
      error = rc;
      print_and_show_message("ERROR", "Read error " + std::to_string(rc) + " on channel " + std::to_string(kAuxUnit),
                             msgarea.msg_error);
      return -1;
    }
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return 0;
  }
};

void corrupted(const std::string& path) {
  const std::string text = " Possible file corrupted. File is " + path;
  listing_line(text);
  print_and_show_message("ERROR", text, msgarea.msg_error);
}

// Reads line `which` of a record and checks its first word; returns its
// numbers after the symbol (count asked), 0 / -1 / 1 as read_species_record.
int record_numbers(XenReader& r, const std::string& symbol, int count, std::vector<double>& out,
                   std::vector<std::string>* words_out = nullptr) {
  // `symbol` must already be lower case, since only the word from the file is converted. Result 1
  // means a message has been shown: read() reports read errors itself, so this function adds its
  // text only at the end of the file. Result -1, a missing or unreadable number, is silent and
  // left to build_species_image to report.
  std::string line;
  if (r.read(line) != 0) {
    if (r.eof) print_and_show_message("ERROR", "Required form factor not found", msgarea.msg_error);
    return 1;
  }
  auto w = words_of(line);
  if (w.empty() || lower(w[0]) != symbol) {
    print_and_show_message("ERROR", "Required form factor not found", msgarea.msg_error);
    return 1;
  }
  // Handed over before any number is parsed, so a call with count 0 can fetch a line of text such
  // as the name.
  if (words_out) *words_out = w;
  out.clear();
  for (int i = 1; i <= count; ++i) {
    double v = 0;
    if (i >= static_cast<int>(w.size()) || !parse_number(w[i], v)) return -1;
    out.push_back(v);
  }
  return 0;
}

// The symbol of a skipped line is not checked; the line count alone keeps the reader in step with
// the records.
int skip_lines(XenReader& r, int n) {
  std::string line;
  for (int i = 0; i < n; ++i)
    if (r.read(line) != 0) {
      if (r.eof) print_and_show_message("ERROR", "Required form factor not found", msgarea.msg_error);
      return 1;
    }
  return 0;
}

// Parses the record of one species (its line 1 already read) into the
// 22-word slot.  0 good, 1 a line was missing, -1 a malformed number.
int read_species_record(XenReader& r, const std::vector<std::string>& line1, const std::string& symbol,
                        float* slot, int mode) {
  // Both branches below must use up exactly the eight lines left of the record, or the scan in
  // build_species_image loses its place: mode 3 takes 6 + 1 + 1, the other modes 3 + 4 + 1. Slot
  // indices count from 0, the word numbers in the remarks from 1.
  double v[4];
  for (int i = 0; i < 4; ++i)
    if (static_cast<int>(line1.size()) <= i + 1 || !parse_number(line1[i + 1], v[i])) return -1;
  slot[13] = static_cast<float>(v[0]);  // word 14: atomic number
  slot[14] = static_cast<float>(v[1]);  // word 15
  slot[15] = static_cast<float>(v[2]);  // word 16: radius
  slot[17] = static_cast<float>(v[3]);  // word 18: display radius
  std::vector<double> n;
  int rc;
  if (mode == 3) {
    if ((rc = skip_lines(r, 6)) != 0) return rc;
    if ((rc = record_numbers(r, symbol, 1, n)) != 0) return rc;
    slot[1] = static_cast<float>(n[0]);
  } else {
    if ((rc = record_numbers(r, symbol, 6, n)) != 0) return rc;
    // The numbers alternate a, b. With a4 and b4 from the next line at indices 9 and 10, the
    // loader finds a at 3 + 2k and b at 4 + 2k for k = 0 to 3.
    for (int i = 0; i < 6; ++i) slot[3 + i] = static_cast<float>(n[i]);  // words 4-9
    if ((rc = record_numbers(r, symbol, 3, n)) != 0) return rc;
    slot[9] = static_cast<float>(n[0]);   // word 10: a4
    slot[10] = static_cast<float>(n[1]);  // word 11: b4
    slot[2] = static_cast<float>(n[2]);   // word 3: c
    if ((rc = record_numbers(r, symbol, 3, n)) != 0) return rc;
    slot[1] = static_cast<float>(n[0]);   // word 2
    slot[11] = static_cast<float>(n[1]);  // word 12
    slot[16] = static_cast<float>(n[2]);  // word 17
    if ((rc = skip_lines(r, 4)) != 0) return rc;
  }
  std::vector<std::string> w;
  if ((rc = record_numbers(r, symbol, 0, n, &w)) != 0) return rc;
  // Padding first keeps the three substr calls valid for a short or absent name; characters after
  // the twelfth are dropped.
  const std::string name = ff::pad(w.size() > 1 ? w[1] : "", 12);
  for (int i = 0; i < 3; ++i) slot[18 + i] = text_word(std::string_view(name).substr(4 * i, 4));
  return 0;
}

}  // namespace

std::string Species::symbol(int i) const { return std::string(ff::rtrim(std::string_view(species_symbol[i], 4))); }
std::string Species::name(int i) const { return std::string(ff::rtrim(std::string_view(species_name[i], 12))); }

// The species fits into the last digit because s is at most 8. Atomic number 8 as species 2 gives
// 80002; a neutron length of -0.374 as species 1 gives 10 x 374 + 1 = 3741, the sign being
// dropped.
double Species::ordering_height(int s) const {
  return radiation_mode == 3 ? 10.0 * std::lround(std::fabs(scat_length[s - 1]) * 1000.0f) + s
                             : 10000.0 * atomic_number[s - 1] + s;
}

// At s2 = 0 the exponentials are 1, so an X-ray factor starts at c plus the four a coefficients.
// Neutron data ignore s2.
float Species::form_factor(int i, float s2) const {
  if (radiation_mode == 3) return scat_length[i];
  float f = scat_length[i];
  for (int k = 0; k < 4; ++k) f += ff_a[i][k] * std::exp(-ff_b[i][k] * s2);
  return f;
}

// Copies the bit pattern, since a numeric conversion would destroy the characters. A text shorter
// than four is filled with blanks on the right, a longer one is cut.
float text_word(std::string_view four) {
  char c[4] = {' ', ' ', ' ', ' '};
  std::memcpy(c, four.data(), std::min<std::size_t>(4, four.size()));
  float w;
  std::memcpy(&w, c, 4);
  return w;
}

std::string word_text(float word) {
  char c[4];
  std::memcpy(c, &word, 4);
  return std::string(c, 4);
}

// Takes the words in pairs and stops at the first fault. `symbols` then holds one entry more than
// `counts`, so neither should be used when n is -1. A blank line gives n = 0 without a fault.
CellContent read_numbers_in_text(std::string_view line) {
  CellContent out;
  auto w = words_of(line);
  std::size_t p = 0;
  while (out.n < kMaxSpecies && p < w.size()) {
    // Four characters are what one list word can hold.
    out.symbols.push_back(w[p].substr(0, 4));
    ++out.n;
    ++p;
    // The number of atoms: a plain decimal number (no exponent, no "nan"),
    // a whole number from 1 to kMaxContentCount; the store keeps whole
    // counts, so a fraction is refused rather than cut.
    double v = 0;
    // p already points past the symbol, so w[p - 1] exists for the message even when the line ends
    // here.
    if (p >= w.size() || !read_plain_number(w[p], v)) {
      out.n = -1;
      out.fault = p >= w.size() ? "the number of atoms of " + w[p - 1] + " is missing"
                                : "\"" + w[p] + "\" is not a number";
      return out;
    }
    // The inner test only picks the wording: 2.5 is reported as not whole, while 0.5 and 100000
    // are reported as outside the range.
    if (v != std::floor(v) || v < 1.0 || v > kMaxContentCount) {
      out.n = -1;
      out.fault = v != std::floor(v) && v >= 1.0 && v <= kMaxContentCount
                      ? "the number of atoms of " + w[p - 1] + ", " + w[p] + ", is not a whole number"
                      : "the number of atoms of " + w[p - 1] + ", " + w[p] + ", lies outside 1 .. " +
                            std::to_string(static_cast<int>(kMaxContentCount));
      return out;
    }
    out.counts.push_back(static_cast<int>(v));
    ++p;
  }
  return out;
}

// Passes with one gap repeat until none of them swaps, then the gap is halved; the last gap of 1
// ensures full order. Eight records use the gaps 4, 2 and 1. Records with equal keys may change
// their relative order, because a wide gap carries a record past its neighbours.
void sort_records(float* array, int start, int n, int record_length, int key_word) {
  if (n <= 1) return;
  const bool descending = key_word < 0;
  // The two signs count words differently: 14 compares index 13 of each record, -14 compares index
  // 12.
  const int key = descending ? -key_word - 1 : key_word;
  // For non-negative reals, such as atomic numbers, the integer order of the bit patterns equals
  // the numeric order; among negative reals it is reversed.
  auto key_of = [&](int rec) {
    std::int32_t k;
    std::memcpy(&k, &array[start + rec * record_length + key - 1], 4);
    return k;
  };
  for (int gap = std::max(1, n / 2);; gap = std::max(1, gap / 2)) {
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (int k = 0; k < n - gap; ++k) {
        // The comparison is strict, so equal keys are not swapped; otherwise the repeat loop would
        // never end.
        const bool out_of_order = descending ? key_of(k) < key_of(k + gap) : key_of(k) > key_of(k + gap);
        if (out_of_order) {
          std::swap_ranges(array + start + k * record_length, array + start + (k + 1) * record_length,
                           array + start + (k + gap) * record_length);
          swapped = true;
        }
      }
    }
    if (gap == 1) break;
  }
}

// The table is symmetric and n is its row length, so a reader must use the same n as the writer.
// Radii 0.77 and 0.66 give d = 1.43 and the range 1.001 to 1.859; radius 0.77 with hydrogen gives
// 0.95 and 0.855 to 1.045.
void pair_distance_ranges(const float* records, int n, float* table) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float* ri = records + i * kSpeciesRecord;
      const float* rj = records + j * kSpeciesRecord;
      const bool hi = std::lround(ri[13]) == 1, hj = std::lround(rj[13]) == 1;
      const float radi = hi ? 0.18f : ri[15];
      const float radj = hj ? 0.18f : rj[15];
      const float d = (hi && hj) ? 0.64f : radi + radj;
      const float t = (hi || hj) ? 0.1f : 0.3f;
      table[(i * n + j) * 2] = d - t * d;
      table[(i * n + j) * 2 + 1] = d + t * d;
    }
}

SpeciesImage build_species_image(const std::string& path, const CellContent& content, int neutron,
                                 float wavelength, int& status) {
  // Stays -1 until the image is complete, so every early return reports failure along with an
  // empty image.
  status = -1;
  const int mode = neutron == 1 ? 3 : 1;
  const int n = std::max(0, std::min(content.n, kMaxSpecies));
  const int rc = io::open_unit(kAuxUnit, path, io::Status::Old, io::Form::Formatted, io::Access::Sequential);
  if (rc != io::kOk) {
    print_and_show_message("ERROR", " File not found, file is " + path, msgarea.msg_error);
    return {};
  }
  // The head has room for the largest pair table: from index 21, 8 x 8 x 2 = 128 words end at
  // index 148. The zero fill also leaves the form-factor words at zero for neutron data.
  SpeciesImage image(kSpeciesHead + kSpeciesRecord * n, 0.0f);
  image[0] = 11111.0f;
  image[1] = 3.0f;
  image[2] = 1.0f;
  image[4] = 1.0f;
  // load_species_from_image finds its way by indices 5, 6, 7 and 9: species count, index of the
  // first record, record length and mode. The literals 150 and 22 repeat kSpeciesHead and
  // kSpeciesRecord and must change with them.
  image[5] = static_cast<float>(n);
  image[6] = 150.0f;
  image[7] = 22.0f;
  image[8] = 1.0f;
  image[9] = static_cast<float>(mode);
  image[10] = wavelength;
  image[11] = 12.16f;
  image[12] = 21.0f;

  XenReader r{path};
  std::string line;
  io::rewind_unit(kAuxUnit);
  // The extra message is for the end of the file or a bad head line; a plain read error has
  // already been shown by read().
  auto fail = [&](bool corrupt_message) {
    if (corrupt_message) print_and_show_message("ERROR", "Possible form factor file corrupted!!!", msgarea.msg_error);
    io::close_unit(kAuxUnit);
    return SpeciesImage{};
  };
  // The content of the first line is ignored. The second must begin with 9, the number of lines
  // per record on which the scan below relies.
  if (r.read(line) != 0) return fail(r.eof);
  if (r.read(line) != 0) return fail(r.eof);
  {
    auto w = words_of(line);
    double v = 0;
    if (w.empty() || !parse_number(w[0], v) || static_cast<int>(v) != kXenLinesPerRecord) return fail(true);
  }
  std::vector<bool> found(n, false);
  int found_count = 0;
  int slots = 0;
  // Each turn starts on the first line of a record and uses up all nine, by parsing or by
  // skipping. The file is passed once in its own order, so reaching its end means that a wanted
  // species is not there.
  while (found_count < n) {
    if (r.read(line) != 0) {
      if (r.eof) print_and_show_message("ERROR", "Required form factor not found", msgarea.msg_error);
      io::close_unit(kAuxUnit);
      return {};
    }
    auto w = words_of(line);
    const std::string first = w.empty() ? std::string() : lower(w[0]);
    int which = -1;
    // A record led by "#" matches no species and is skipped whole. Each content entry takes one
    // record, so a symbol given twice needs two records in the file.
    if (first != "#")
      for (int i = 0; i < n; ++i)
        if (!found[i] && lower(content.symbols[i]) == first) {
          which = i;
          break;
        }
    if (which < 0) {
      if (skip_lines(r, kXenLinesPerRecord - 1) != 0) {
        io::close_unit(kAuxUnit);
        return {};
      }
      continue;
    }
    float* slot = &image[kSpeciesHead + kSpeciesRecord * slots];
    std::fill(slot, slot + kSpeciesRecord, 0.0f);
    // Keeps the spelling of the content; lower case serves only for the comparison.
    slot[0] = text_word(content.symbols[which]);
    slot[12] = static_cast<float>(content.counts[which]);
    const int st = read_species_record(r, w, first, slot, mode);
    // Only -1 still lacks a message; for 1 the reading functions have shown theirs.
    if (st == -1) {
      corrupted(path);
      io::close_unit(kAuxUnit);
      return {};
    }
    if (st != 0) {
      io::close_unit(kAuxUnit);
      return {};
    }
    found[which] = true;
    ++found_count;
    ++slots;
  }
  io::close_unit(kAuxUnit);
  // Word 14 is the atomic number, so light species come first whatever the order of the file.
  sort_records(image.data(), kSpeciesHead, n, kSpeciesRecord, 14);
  pair_distance_ranges(&image[kSpeciesHead], n, &image[21]);
  status = 0;
  return image;
}

// The divisor is not part of the image and is therefore carried across the reset. An image shorter
// than the head leaves `species` empty.
void load_species_from_image(const SpeciesImage& image) {
  const int divisor = species.species_code_divisor;
  reset_species();
  species.species_code_divisor = divisor;
  if (image.size() < static_cast<std::size_t>(kSpeciesHead)) return;
  const int n = std::min(kMaxSpecies, static_cast<int>(image[5]));
  // Start and length come from the image rather than from the constants, so records longer than 22
  // words are stepped over correctly.
  const int start = static_cast<int>(image[6]);
  const int len = static_cast<int>(image[7]);
  const bool neutron = std::lround(image[9]) == 3;
  species.radiation_mode = neutron ? 3 : 1;
  for (int i = 0; i < n; ++i) {
    const float* rec = &image[start + i * len];
    if (start + (i + 1) * len > static_cast<int>(image.size())) break;
    std::memcpy(species.species_symbol[i], &rec[0], 4);
    species.n_in_cell[i] = static_cast<int>(std::lround(rec[12]));
    species.atomic_number[i] = static_cast<int>(std::lround(rec[13]));
    species.species_radius[i] = rec[15];
    species.display_radius[i] = rec[17];
    std::memcpy(species.species_name[i], &rec[18], 12);
    species.scat_length[i] = neutron ? rec[1] : rec[2];
    for (int k = 0; k < 4; ++k) {
      species.ff_a[i][k] = rec[3 + 2 * k];
      species.ff_b[i][k] = rec[4 + 2 * k];
    }
    // With 12 carbon and 24 hydrogen atoms in the cell the total is 12 for X-rays and 36 for
    // neutrons.
    if (neutron || species.atomic_number[i] >= 2) species.n_atoms_total += species.n_in_cell[i];
    for (int j = 0; j < n; ++j) {
      species.pair_range[i][j][0] = image[21 + (i * n + j) * 2];
      species.pair_range[i][j][1] = image[21 + (i * n + j) * 2 + 1];
    }
  }
  species.n_species = n;
}

}  // namespace pulx

// ---------------------------------------------------------------------------
// List 3 in the project store.

namespace pulx {

namespace {
std::size_t uz(int k) { return static_cast<std::size_t>(k); }

}  // namespace

// The words of the species records the stages compute with: the number
// of atoms and the atomic number are whole counts, the radii lie within
// 10 A, the scattering factors and lengths are finite and moderate, the
// pair distance ranges lie within 100 A (a radius of NaN reached the
// listing, a huge one hung the cluster search).
bool species_values_sound(const float* image, int ns, int start, int len) {
  // NaN fails both comparisons and so is refused without a test of its own. Indices are not
  // checked in this function: the caller must know that the records and the pair table lie inside
  // the image.
  auto within = [](float v, float low, float high) { return v >= low && v <= high; };
  auto whole = [&](float v, float high) { return within(v, 0.0f, high) && v == std::trunc(v); };
  bool sound = within(image[9], -1000.0f, 1000.0f);
  for (int i = 0; i < ns && sound; ++i) {
    const float* rec = image + start + i * len;
    sound = whole(rec[12], static_cast<float>(kMaxContentCount)) && whole(rec[13], 200.0f) &&
            within(rec[15], 0.0f, 10.0f) && within(rec[17], 0.0f, 10.0f) && within(rec[1], -1000.0f, 1000.0f) &&
            within(rec[2], -1000.0f, 1000.0f);
    for (int k = 3; k <= 10 && sound; ++k) sound = within(rec[k], -1.0e4f, 1.0e4f);
  }
  for (long long k = 0; k < 2LL * ns * ns && sound; ++k) sound = within(image[21 + k], 0.0f, 100.0f);
  return sound;
}

void read_scattering_file(const CellContent& content, int neutron, float wavelength, int& status) {
  // The image is finished before the workspace is touched, so a missing file or species leaves the
  // stored list as it was.
  const SpeciesImage image = build_species_image(scattering_file_path(), content, neutron, wavelength, status);
  if (status != 0) return;
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(uz(base + static_cast<int>(image.size())));
  for (std::size_t k = 0; k < image.size(); ++k) workspace.r(uz(base) + k) = image[k];
  if (store_put_list(3, static_cast<int>(image.size())) != 0) status = -1;
}

// Bounds are checked before values, because species_values_sound indexes without checks. `species`
// changes only after both pass, so a damaged list leaves its earlier contents in place.
int load_species_list() {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  int count = 0, length = 0;
  if (store_fetch_list(3, count, base, length) != 0) return -1;
  // The length may come back negative; its magnitude is the number of words.
  const int n = length < 0 ? -length : length;
  SpeciesImage image(uz(n));
  for (int k = 0; k < n; ++k) image[uz(k)] = workspace.r(uz(base + k));
  // The species count, the record start and length must fit the image.
  const long long ns = n >= kSpeciesHead ? real_to_count(image[5]) : -1;
  const long long start = n >= kSpeciesHead ? real_to_count(image[6]) : -1;
  const long long len = n >= kSpeciesHead ? real_to_count(image[7]) : -1;
  // Three species with start 150 and length 22 need 150 + 66 = 216 words. A list too short for the
  // head has -1 in all three values and fails the first test.
  if (ns < 0 || ns > kMaxSpecies || 21 + 2 * ns * ns > n || start < 0 || len < kSpeciesRecord ||
      start + ns * len > n) {
    report_damaged_list(3, "its species count or records are out of range.");
    return -1;
  }
  if (!species_values_sound(image.data(), static_cast<int>(ns), static_cast<int>(start), static_cast<int>(len))) {
    report_damaged_list(3, "a count, a radius or a scattering factor of a species is out of range.");
    return -1;
  }
  load_species_from_image(image);
  return 0;
}

// Writes each value both to `species` and to the words in `store`, so that the two agree, then
// stores the list with its length unchanged. When list 3 cannot be loaded, neither the radii nor
// the ranges are applied.
int update_species_list(const float ranges[kMaxSpecies][kMaxSpecies][2], const float radii[2 * kMaxSpecies]) {
  const int saved = listptr.list_index;
  if (load_species_into_store() != 0) {
    listptr.list_index = saved;
    return -1;
  }
  const int c = specptr.first;
  const int n = std::min(specptr.count, kMaxSpecies);
  for (int i = 0; i < n; ++i) {
    species.species_radius[i] = radii[i];
    species.display_radius[i] = radii[kMaxSpecies + i];
    const int rec = specptr.first_record + i * specptr.record_length;
    store.r(uz(rec + 15)) = radii[i];
    store.r(uz(rec + 17)) = radii[kMaxSpecies + i];
    for (int j = 0; j < n; ++j) {
      species.pair_range[i][j][0] = ranges[i][j][0];
      species.pair_range[i][j][1] = ranges[i][j][1];
      store.r(uz(c + 21 + (i * n + j) * 2)) = ranges[i][j][0];
      store.r(uz(c + 21 + (i * n + j) * 2 + 1)) = ranges[i][j][1];
    }
  }
  // list_index has to point at the first word of list 3 for the store call; the caller's value is
  // restored whatever the status.
  listptr.list_index = c;
  const int status = store_put_store_list(3, specptr.length);
  listptr.list_index = saved;
  return status;
}

// status is written only on failure, so the caller sets it beforehand. With list 3 in the order H,
// C, O and the atoms C, O, C the records receive 1, 2, 1 and the result is 2. Without atoms the
// result is 0.
int find_species_form_factor(int first, int n, int record_length, int& status) {
  const int saved = listptr.list_index;
  // Moves the load position behind the atom records, so that list 3 does not land on top of them.
  listptr.list_index = first + n * record_length + 1;
  if (load_species_into_store() != 0) {
    listptr.list_index = saved;
    status = -1;
    return -1;
  }
  int largest = 0;
  int result = 0;
  for (int a = 0; a < n; ++a) {
    const int rec = first + a * record_length;
    std::string sym(4, ' ');
    std::int32_t w = store.i(uz(rec));
    std::memcpy(sym.data(), &w, 4);
    sym = lower(sym);
    int found = -1;
    for (int s = 0; s < specptr.count && found < 0; ++s) {
      std::string t(4, ' ');
      std::int32_t v = store.i(uz(specptr.first_record + s * specptr.record_length));
      std::memcpy(t.data(), &v, 4);
      if (lower(t) == sym) found = s;
    }
    if (found < 0) {
      listing_line(" Warning! form factor [" + std::string(ff::rtrim(sym)) + "] for the atom #" +
                   std::to_string(a + 1) + " not in list 3");
      status = -1;
      result = -1;
      // Goes on with the next atom, so one call lists every atom that lacks a form factor.
      continue;
    }
    // Shorter records have no word 27; they are matched but not marked.
    if (record_length >= 27) store.r(uz(rec + 26)) = static_cast<float>(found);
    largest = std::max(largest, found);
  }
  listptr.list_index = saved;
  return result < 0 ? -1 : largest;
}

}  // namespace pulx
