#include "store/atom_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_links.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx {

namespace {
template <std::size_t N>
std::array<AtomLabel, N> blank_labels() {
  std::array<AtomLabel, N> a;
  for (auto& l : a) l.fill(' ');
  return a;
}
AtomList2 blank_atomlist2() {
  AtomList2 a;
  a.label = blank_labels<kMaxOldAtoms + 1>();
  return a;
}
}  // namespace

AtomList atomlist;
std::array<AtomLabel, kMaxAtoms + 1> atomlabels = blank_labels<kMaxAtoms + 1>();
BondList bondlist;
AtomList2 atomlist2 = blank_atomlist2();
ModelHead modelhead;
ModelSnapshot modelsnap;

namespace {

std::size_t ix(long long i) { return static_cast<std::size_t>(i); }
std::int32_t bits(float v) { return real_to_word(v); }
float real(std::int32_t w) { return word_to_real(w); }

AtomLabel blank_label() {
  AtomLabel l;
  l.fill(' ');
  return l;
}

void clear_model() {
  atomlist = AtomList{};
  atomlabels.fill(blank_label());
}

// Where the parts of an image lie (1-based words).
struct Layout {
  int offset;      // word 6: records start at offset + 1
  bool snapshot;   // snapshot head (view at 26-34, job-option word at 25) or list 15 (view at 25-33)
};
constexpr Layout kSnapshot{34, true};
constexpr Layout kList15{33, false};

// Builds the model image of atoms 1..n (and the bond list with bond_flag 1).
std::vector<std::int32_t> pack_model(int n, int bond_flag, Layout lay) {
  call_link(storelinks.gather_model_head);
  const ModelHead& h = modelhead;
  std::size_t len = ix(lay.offset) + ix(n) * kAtomRecord;
  if (bond_flag == 1) len += 1 + (bondlist.count > 0 ? 3 * ix(bondlist.count) : 0);
  std::vector<std::int32_t> img(len, 0);
  auto word = [&](int k) -> std::int32_t& { return img[ix(k - 1)]; };
  word(6) = bits(static_cast<float>(lay.offset));
  word(7) = bits(static_cast<float>(kAtomRecord));
  word(8) = bits(static_cast<float>(n));
  word(9) = bits(static_cast<float>(h.atom_count));
  word(10) = bits(static_cast<float>(bond_flag));
  for (int k = 0; k < 5; ++k) word(11 + k) = h.recycling[ix(k)];
  word(16) = h.edit_word;
  for (int k = 0; k < 3; ++k) word(22 + k) = h.grid[ix(k)];
  const int view_at = lay.snapshot ? 26 : 25;
  if (lay.snapshot) word(25) = h.jobopts_word;
  for (int k = 0; k < 9; ++k) word(view_at + k) = bits(h.view[ix(k)]);
  std::size_t w = ix(lay.offset);
  for (int i = 1; i <= n; ++i) {
    std::int32_t species = 0, part = 0;
    pack_atom_code(atomlist.code[ix(i)], species, part);
    img[w] = species;
    img[w + 1] = atomlist.serial[ix(i)];
    img[w + 2] = part;
    for (int k = 0; k < 5; ++k) img[w + 3 + ix(k)] = bits(atomlist.coord[ix(i)][ix(k)]);
    img[w + 8] = atomlist.disp[ix(i)];
    std::memcpy(&img[w + 9], atomlabels[ix(i)].data(), 8);
    w += kAtomRecord;
  }
  if (bond_flag == 1) {
    img[w++] = bondlist.count;
    for (int b = 0; b < bondlist.count; ++b)
      for (int k = 0; k < 3; ++k) img[w++] = bondlist.bonds[ix(b)][ix(k)];
  }
  return img;
}

// The largest fractional coordinate a stored model may hold.
constexpr float kLargestStoredCoordinate = 1.0e5f;
// The largest occupancy in size: the bound the atom files hold occupancies
// to (a huge one made the Rietveld intensities infinite and the structure
// factors crash).
constexpr float kLargestStoredOccupancy = 1.0e6f;

struct Unpacked {
  int n = 0;
  int bond_flag = 0;
  int offset = 0;      // records start at offset + 1
  int stride = 0;      // words per atom record
  int atom_count = 0;  // head word 9
};

// The species and part words of an atom record are ones pack_atom_code
// gives: the code they make back fits in 32 bits.
bool atom_code_words_sound(std::int32_t species, std::int32_t part) {
  return species >= 0 && species <= 21474835 && part >= 0 && part <= 99;
}

// Checks an image and reads its head words; false when it does not hold
// together (the caller reports it).  The counts and pointers kept as reals
// go through real_to_count: a NaN or huge word fails, never is cast.
bool read_model_head(const std::int32_t* img, std::size_t len, Layout lay, int first_slot, int max_slot,
                     Unpacked& u) {
  if (len < ix(lay.offset)) return false;
  auto word = [&](int k) { return img[ix(k - 1)]; };
  u.offset = real_to_count(real(word(6)));
  u.stride = real_to_count(real(word(7)));
  u.n = real_to_count(real(word(8)));
  u.atom_count = real_to_count(real(word(9)));
  u.bond_flag = real_to_count(real(word(10)));
  if (u.offset < 24 || u.stride < kAtomRecord || u.n < 0 || first_slot + u.n - 1 > max_slot ||
      u.atom_count == kBadWord || (u.bond_flag != 0 && u.bond_flag != 1))
    return false;
  std::size_t end = ix(u.offset) + ix(u.n) * ix(u.stride);
  if (end > len) return false;
  // The two R values of the recycling words are reals the listings print.
  if (!std::isfinite(real(word(11))) || !std::isfinite(real(word(15)))) return false;
  for (int k = 0; k < u.n; ++k) {
    const std::int32_t* r = img + ix(u.offset) + ix(k) * ix(u.stride);
    if (!atom_code_words_sound(r[0], r[2])) return false;
    // The five reals of the atom are finite, its position is a fraction
    // of the cell of bounded size: the loops that bring a position into
    // the cell step by whole cells (a NaN position also indexed the sine
    // table out of its bounds), and its occupancy is bounded.
    for (int c = 0; c < 5; ++c) {
      const float v = real(r[3 + c]);
      if (!std::isfinite(v) || (c < 3 && std::fabs(v) > kLargestStoredCoordinate) ||
          (c == 4 && std::fabs(v) > kLargestStoredOccupancy))
        return false;
    }
  }
  if (u.bond_flag == 1) {
    if (end + 1 > len) return false;
    const std::int32_t count = img[end];
    if (count > 0 && end + 1 + 3 * ix(count) > len) return false;
  }
  return true;
}

void restore_head_words(const std::int32_t* img, Layout lay, const Unpacked& u) {
  auto word = [&](int k) { return img[ix(k - 1)]; };
  ModelHead& h = modelhead;
  h.atom_count = u.atom_count;
  for (int k = 0; k < 5; ++k) h.recycling[ix(k)] = word(11 + k);
  h.edit_word = word(16);
  for (int k = 0; k < 3; ++k) h.grid[ix(k)] = word(22 + k);
  const int view_at = lay.snapshot ? 26 : 25;
  if (lay.snapshot) h.jobopts_word = word(25);
  for (int k = 0; k < 9; ++k) h.view[ix(k)] = real(word(view_at + k));
  call_link(storelinks.restore_model_head);
}

// Unpacks the atoms (and bonds) of a checked image into the atom list.
void unpack_into_atomlist(const std::int32_t* img, int first_slot, const Unpacked& u) {
  const int offset = u.offset, stride = u.stride;
  for (int k = 1; k <= u.n; ++k) {
    const std::int32_t* r = img + ix(offset) + ix(k - 1) * ix(stride);
    const std::size_t slot = ix(first_slot + k - 1);
    atomlist.code[slot] = unpack_atom_code(r[0], r[2]);
    for (int c = 0; c < 5; ++c) atomlist.coord[slot][ix(c)] = real(r[3 + c]);
    atomlist.disp[slot] = r[8];
    std::memcpy(atomlabels[slot].data(), &r[9], 8);
    // The serial words go to the slots counted from 1.
    atomlist.serial[ix(k)] = r[1];
  }
  if (u.bond_flag == 1) {
    const std::int32_t* b = img + ix(offset) + ix(u.n) * ix(stride);
    bondlist.count = b[0];
    bondlist.bonds.assign(ix(std::max(0, b[0])), {});
    for (int i = 0; i < b[0]; ++i)
      for (int k = 0; k < 3; ++k) bondlist.bonds[ix(i)][ix(k)] = b[1 + 3 * i + k];
  } else {
    bondlist.count = -1;
    bondlist.bonds.clear();
  }
}

int clamp_slot(int first_slot, int max_slot) { return first_slot < 1 || first_slot > max_slot ? 1 : first_slot; }

void report_bad_model(std::string_view where) { report_error(std::string(" The model in ") + std::string(where) + " is damaged"); }

// Atom-index words of restraint record at w (kinds 1-3: words 5..4+n,
// kind 4: words 5+m..4+m+n).
template <class F>
void for_each_restraint_atom(RestrList& r, F f) {
  int w = 1;
  for (int k = 0; k < r.count; ++k) {
    const int len = restraint_record_length(r, w);
    if (len <= 0) return;
    const long kind = std::lround(r.words[ix(w)]);
    const long n = std::lround(r.words[ix(w + 1)]);
    const long m = kind == 4 ? std::lround(r.words[ix(w + 3)]) : 0;
    for (long a = 0; a < n && w + 4 + m + a < w + len; ++a) f(r.words[ix(w + 4 + m + a)]);
    w += len;
  }
}

}  // namespace

void reset_atom_model() {
  clear_model();
  bondlist = BondList{};
  atomlist2 = blank_atomlist2();
  modelhead = ModelHead{};
  modelsnap = ModelSnapshot{};
}

void pack_atom_code(std::int32_t code, std::int32_t& species, std::int32_t& part) {
  if (code >= 0) {
    species = code / 100;
    part = code % 100;
  } else {
    species = -code / 100;
    part = 0;
  }
}

std::int32_t unpack_atom_code(std::int32_t species, std::int32_t part) {
  if (part != 0) return species * 100 + part;
  return species >= 1 ? -(species * 100) : species * 100;
}

namespace {

bool model_can_be_packed(int n, int bond_flag) {
  if (n < 0 || n > kMaxAtoms) {
    report_error(" A model of" + ff::i(n, 6) + " atoms cannot be kept");
    return false;
  }
  if (bond_flag == 1 && bondlist.count > 0 && ix(bondlist.count) > bondlist.bonds.size()) {
    report_error(" The bond list holds fewer bonds than its count");
    return false;
  }
  return true;
}

}  // namespace

int save_atom_model(int n, int bond_flag) {
  if (!model_can_be_packed(n, bond_flag)) return -1;
  std::vector<std::int32_t> img = pack_model(n, bond_flag, kSnapshot);
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ix(base) + img.size());
  std::memcpy(workspace.at(ix(base)), img.data(), 4 * img.size());
  modelsnap.first = std::move(img);
  modelsnap.first_length = static_cast<std::int32_t>(modelsnap.first.size());
  listloaded.flag[15] = 1;
  return 0;
}

int restore_atom_model(int& n, int first_slot, int& bond_flag) {
  if (modelsnap.first_length <= 0) return 1;
  const std::vector<std::int32_t>& img = modelsnap.first;
  first_slot = clamp_slot(first_slot, 500);
  Unpacked u;
  if (!read_model_head(img.data(), ix(modelsnap.first_length), kSnapshot, first_slot, kMaxAtoms, u)) {
    report_bad_model("the model snapshot");
    return -1;
  }
  workspace.reserve_words(img.size());
  std::memcpy(workspace.at(1), img.data(), 4 * img.size());
  unpack_into_atomlist(img.data(), first_slot, u);
  restore_head_words(img.data(), kSnapshot, u);
  n = u.n;
  bond_flag = u.bond_flag;
  return 0;
}

int store_coordinates_list(int n, int bond_flag) {
  if (!model_can_be_packed(n, bond_flag)) return -1;
  std::vector<std::int32_t> img = pack_model(n, bond_flag, kList15);
  // The list keeps at least 5000 words, and grows to hold a larger model
  // whole.
  const std::size_t size = std::max<std::size_t>(kCoordinatesListWords, img.size());
  img.resize(size, 0);
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  workspace.reserve_words(ix(base) + size);
  std::memcpy(workspace.at(ix(base)), img.data(), 4 * size);
  put_list_head(workspace, base, 15);
  int status = store_put_list(15, static_cast<int>(size));
  if (flush_buffers() != 0) status = -1;
  return status;
}

int load_coordinates_list(int& n, int first_slot, int& bond_flag) {
  wsptr.free_ptr = wsptr.base;
  int count = 0, first = 0, last = 0;
  if (store_load_list(15, count, first, last) != 0) return -1;
  const std::int32_t* img = workspace.at(ix(first));
  first_slot = clamp_slot(first_slot, 500);
  Unpacked u;
  if (!read_model_head(img, ix(last - first + 1), kList15, first_slot, kMaxAtoms, u)) {
    report_damaged_list(15,
                        "its atom count, record pointers, atom codes, positions, occupancies or R values are out of "
                        "range.");
    return -1;
  }
  clear_model();
  unpack_into_atomlist(img, first_slot, u);
  restore_head_words(img, kList15, u);
  listloaded.flag[15] = 1;
  n = u.n;
  bond_flag = u.bond_flag;
  return save_atom_model(n, bond_flag);
}

int save_restraint_block() {
  const int length = restraint_words_used(restrlist);
  if (restrlist.count > 0 && length < 0) {
    report_error(" A restraint record of an unknown kind: restraints not saved");
    return -1;
  }
  ModelSnapshot& s = modelsnap;
  s.second.assign(s.first.begin(), s.first.begin() + std::max(0, s.first_length));
  s.second_length = s.first_length;
  s.second.push_back(restrlist.count);
  if (restrlist.count > 0) {
    s.second.push_back(restrlist.saved_count);
    for (int k = 1; k <= length; ++k) s.second.push_back(bits(restrlist.words[ix(k)]));
  }
  return 0;
}

namespace {

// Restores the restraint block that follows the image in the second buffer.
int restore_restraints_from_second() {
  const ModelSnapshot& s = modelsnap;
  const std::size_t at = ix(s.second_length);
  if (s.second.size() < at + 1) {
    report_bad_model("the second snapshot buffer");
    return -1;
  }
  RestrList r;
  r.count = s.second[at];
  if (r.count > 0) {
    if (s.second.size() < at + 2) {
      report_bad_model("the second snapshot buffer");
      return -1;
    }
    r.saved_count = s.second[at + 1];
    const std::size_t words = std::min<std::size_t>(s.second.size() - at - 2, kRestraintWords);
    for (std::size_t k = 0; k < words; ++k) r.words[k + 1] = real(s.second[at + 2 + k]);
    if (restraint_words_used(r) < 0 || ix(restraint_words_used(r)) > words) {
      report_bad_model("the second snapshot buffer");
      return -1;
    }
    restrlist.count = r.count;
    restrlist.saved_count = r.saved_count;
    std::copy(r.words.begin() + 1, r.words.begin() + 1 + restraint_words_used(r), restrlist.words.begin() + 1);
  } else {
    restrlist.count = r.count;
  }
  return 0;
}

}  // namespace

int restore_restraint_block() {
  if (restore_restraints_from_second() != 0) return -1;
  modelsnap.first.assign(modelsnap.second.begin(), modelsnap.second.begin() + modelsnap.second_length);
  modelsnap.first_length = modelsnap.second_length;
  return 0;
}

int restore_model_copy(int& n, int first_slot, int& atom_count, int& bond_flag) {
  const ModelSnapshot& s = modelsnap;
  first_slot = clamp_slot(first_slot, kMaxOldAtoms);
  Unpacked u;
  if (s.second_length <= 0 ||
      !read_model_head(s.second.data(), ix(s.second_length), kSnapshot, first_slot, kMaxOldAtoms, u)) {
    report_bad_model("the second snapshot buffer");
    return -1;
  }
  const std::int32_t* img = s.second.data();
  const int offset = u.offset, stride = u.stride;
  for (int k = 1; k <= u.n; ++k) {
    const std::int32_t* r = img + ix(offset) + ix(k - 1) * ix(stride);
    const std::size_t slot = ix(first_slot + k - 1);
    atomlist2.code[slot] = unpack_atom_code(r[0], r[2]);
    for (int c = 0; c < 5; ++c) atomlist2.coord[slot][ix(c)] = real(r[3 + c]);
    atomlist2.disp[slot] = r[8];
    std::memcpy(atomlist2.label[slot].data(), &r[9], 8);
  }
  n = u.n;
  atom_count = u.atom_count;
  bond_flag = u.bond_flag;
  return restore_restraints_from_second();
}

int reorder_atoms_by_species() {
  call_link(storelinks.gather_model_head);
  const int n = modelhead.atom_count;
  if (n < 0 || n > kMaxAtoms) {
    report_error(" A model of" + ff::i(n, 6) + " atoms cannot be reordered");
    return -1;
  }
  std::vector<long long> key(ix(n) + 1);
  for (int i = 1; i <= n; ++i)
    key[ix(i)] = static_cast<long long>(std::abs(atomlist.code[ix(i)]) / 100) * 1000 + (500 - atomlist.serial[ix(i)]);
  // p[j] = old index of the atom that goes to slot j: keys descending, ties
  // in their old order.
  std::vector<int> p(ix(n) + 1);
  std::iota(p.begin(), p.end(), 0);
  std::stable_sort(p.begin() + 1, p.end(), [&](int a, int b) { return key[ix(a)] > key[ix(b)]; });
  std::vector<int> new_slot(ix(n) + 1);
  for (int j = 1; j <= n; ++j) new_slot[ix(p[ix(j)])] = j;
  const AtomList old = atomlist;
  const auto old_labels = atomlabels;
  for (int j = 1; j <= n; ++j) {
    const std::size_t from = ix(p[ix(j)]);
    atomlist.coord[ix(j)] = old.coord[from];
    atomlist.code[ix(j)] = old.code[from];
    atomlist.serial[ix(j)] = old.serial[from];
    atomlist.disp[ix(j)] = old.disp[from];
    atomlabels[ix(j)] = old_labels[from];
  }
  auto renumber = [&](std::int32_t atom) { return atom >= 1 && atom <= n ? new_slot[ix(atom)] : atom; };
  for (int b = 0; b < bondlist.count && ix(b) < bondlist.bonds.size(); ++b) {
    bondlist.bonds[ix(b)][0] = renumber(bondlist.bonds[ix(b)][0]);
    bondlist.bonds[ix(b)][1] = renumber(bondlist.bonds[ix(b)][1]);
  }
  if (save_atom_model(n, 1) != 0) return -1;
  if (restrlist.count > 0) {
    for_each_restraint_atom(restrlist, [&](float& atom) {
      atom = static_cast<float>(renumber(static_cast<std::int32_t>(std::lround(atom))));
    });
    return store_restraint_list();
  }
  return 0;
}

}  // namespace pulx
