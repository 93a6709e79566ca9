#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/atom_labels.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

std::string label_of(int i) {
  return std::string(atomlabels[static_cast<std::size_t>(i)].data(), 8).substr(
      0, std::string(atomlabels[static_cast<std::size_t>(i)].data(), 8).find(' '));
}

class AtomLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_atom_model();
    reset_species();
    reset_label_counters();
    species.n_species = 3;
    std::memcpy(species.species_symbol[0], "c   ", 4);
    std::memcpy(species.species_symbol[1], "o   ", 4);
    std::memcpy(species.species_symbol[2], "cl  ", 4);
  }
};

// Species 1, 1, 2, 0, 1, 9, 3: every species counts on its own, peaks and
// species 9 share one counter, and the serials follow the labels.
TEST_F(AtomLabels, RelabellingNumbersEachSpeciesInListOrder) {
  const int codes[] = {101, 102, 201, 0, -103, 901, 301};
  for (int i = 1; i <= 7; ++i) atomlist.code[static_cast<std::size_t>(i)] = codes[i - 1];
  relabel_atom_range(1, 7);
  const char* labels[] = {"C1", "C2", "O1", "Q1", "C3", "2", "Cl1"};
  const int serials[] = {1, 2, 1, 1, 3, 2, 1};
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(label_of(i), labels[i - 1]) << "atom " << i;
    EXPECT_EQ(atomlist.serial[static_cast<std::size_t>(i)], serials[i - 1]) << "atom " << i;
    EXPECT_EQ(atomlist.code[static_cast<std::size_t>(i)], codes[i - 1]) << "codes stay";
  }
}

// Mode >= 1 keeps the serial of the named atom while the counter advances.
TEST_F(AtomLabels, ModeNamesTheAtomWhoseNumberIsKept) {
  atomlist.serial[4] = 17;
  EXPECT_EQ(make_atom_label(1, 4, 2), "O17");
  EXPECT_EQ(make_atom_label(2, -1, 2), "O2");
  EXPECT_EQ(atomlist.serial[2], 2);
}

}  // namespace
}  // namespace pulx
