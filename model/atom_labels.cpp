/*
 * Builds atom labels from an element symbol and a running number, drawing on one shared set of
 * counters. Each label advances a counter, so the order of calls decides the numbers, and
 * relabelling a range starts by clearing them all.
 */
#include "model/atom_labels.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {

LabelCounters labelcounters;
void reset_label_counters() { labelcounters = LabelCounters{}; }

std::string make_atom_label(int i, int mode, int species) {
  std::string text(6, ' ');
  // Peaks and species outside 1..8 share counter 9.
  int counter = 9;
  if (species == 0) {
    text[0] = 'Q';
  } else if (species >= 1 && species <= 8) {
    counter = species;
    const char* sym = pulx::species.species_symbol[species - 1];
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sym[0])));
    text[1] = sym[1] == '\0' ? ' ' : sym[1];
  }
  // Advances even when the number is then taken from another atom's serial.
  ++labelcounters.count[static_cast<std::size_t>(counter)];
  int number = labelcounters.count[static_cast<std::size_t>(counter)];
  if (mode <= 0) {
    if (i >= 1 && i <= kMaxAtoms) atomlist.serial[static_cast<std::size_t>(i)] = number;
  } else if (mode <= kMaxAtoms) {
    number = atomlist.serial[static_cast<std::size_t>(mode)];
  }
  // Keeps the number within four characters; species "c" with number 12 gives "C  12", then "C12".
  number = std::clamp(number, -999, 9999);
  std::string digits = std::to_string(number);
  digits = std::string(4 - std::min<std::size_t>(4, digits.size()), ' ') + digits;
  const std::size_t at = text[1] != ' ' ? 2 : 1;
  std::string full = text.substr(0, at) + digits;
  std::string label;
  for (char c : full)
    if (c != ' ') label.push_back(c);
  return label.substr(0, 8);
}

void relabel_atom_range(int first, int last) {
  reset_label_counters();
  first = std::max(first, 1);
  last = std::min(last, kMaxAtoms);
  for (int i = first; i <= last; ++i) {
    const int sp = std::abs(atomlist.code[static_cast<std::size_t>(i)]) / 100;
    // Mode -1 makes the call store the new serial too.
    const std::string label = make_atom_label(i, -1, sp);
    AtomLabel& l = atomlabels[static_cast<std::size_t>(i)];
    l.fill(' ');
    std::memcpy(l.data(), label.data(), label.size());
  }
}

}  // namespace pulx
