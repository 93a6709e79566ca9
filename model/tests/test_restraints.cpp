// The restraint listing and the hand-over to the restraints dialog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "model/display_model.h"
#include "model/restraints.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

class ListingFile {
 public:
  ListingFile() : path_(fs::temp_directory_path() / ("pulx_restr_" + std::to_string(::getpid()) + ".out")) {
    io::open_unit(kListingUnit, path_.string(), io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  }
  ~ListingFile() {
    io::close_unit(kListingUnit);
    fs::remove(path_);
  }
  std::vector<std::string> lines() {
    io::flush_unit(kListingUnit);
    std::ifstream in(path_);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
  }

 private:
  fs::path path_;
};

void label_points(int n) {
  reset_display_model();
  dispmodel.ndisp = n;
  for (int i = 1; i <= n; ++i) {
    const std::string l = "A" + std::to_string(i);
    dispmodel.label[ux(i)].fill(' ');
    std::memcpy(dispmodel.label[ux(i)].data(), l.data(), l.size());
  }
}

std::string lab(int i) {
  std::string l = "A" + std::to_string(i);
  l.resize(8, ' ');
  return l;
}

// Entered as angle, distance, plane, sum; stored and printed as distance,
// angle, plane, sum with each record's own labels; six labels wrap.
TEST(RestraintList, GroupedByKindWithTheirOwnLabels) {
  label_points(12);
  natom() = 12;
  reset_restrlist();
  reset_restraint_blocks();
  const std::vector<float> words = {2, 3, 0.5f, 109.5f, 4, 5, 6,           // angle
                                    1, 2, 0.01f, 1.54f, 7, 8,              // distance
                                    3, 6, 0.02f, 0, 12, 3, 1, 2, 9, 10,    // plane over six atoms
                                    4, 2, 0.001f, 2, 1, 2, 11, 3,          // sum of X and Y
                                    3, 12, 0.05f, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // all atoms
  for (std::size_t k = 0; k < words.size(); ++k) restrlist.words[k + 1] = words[k];
  restrlist.count = 5;
  print_restraints_list(2);
  ListingFile listing;
  print_restraints_list(1);
  const std::vector<std::string> l = listing.lines();
  const std::vector<std::string> want = {
      "",
      "",
      " List of restraints ",
      "",
      " on Distance  ESD    Distance   Atoms",
      "            0.01000   1.540     " + lab(7) + lab(8),
      "",
      " on Angle     ESD    Angle      Atoms",
      "            0.50000 109.500     " + lab(4) + lab(5) + lab(6),
      "",
      " on Plane     ESD               Atoms",
      "            0.02000             " + lab(1) + lab(2) + lab(3) + lab(9) + lab(10),
      std::string(32, ' ') + lab(12),
      "            0.05000             All Atoms",
      "",
      " on Sum       ESD    Parameters Atoms",
      "            0.00100  X Y        " + lab(3) + lab(11),
      "",
  };
  EXPECT_EQ(l, want);
  // Stored in the printed order, plane atoms sorted.
  const std::vector<float> stored = {1, 2, 0.01f, 1.54f, 7, 8, 2, 3, 0.5f, 109.5f, 4, 5, 6, 3, 6, 0.02f, 0, 1, 2, 3, 9, 10, 12};
  for (std::size_t k = 0; k < stored.size(); ++k) EXPECT_FLOAT_EQ(restrlist.words[k + 1], stored[k]) << k;
  EXPECT_EQ(restrlist.count, 5);
}

// A sum over more parameters than fit in 12 characters: the whole text,
// then the labels from column 33 on the next line.
TEST(RestraintList, LongSumTextPutsLabelsOnTheNextLine) {
  label_points(3);
  natom() = 3;
  reset_restrlist();
  reset_restraint_blocks();
  const std::vector<float> words = {4, 2, 0.001f, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2, 3, 2};
  for (std::size_t k = 0; k < words.size(); ++k) restrlist.words[k + 1] = words[k];
  restrlist.count = 1;
  print_restraints_list(2);
  ListingFile listing;
  print_restraints_list(1);
  const std::vector<std::string> l = listing.lines();
  ASSERT_GE(l.size(), 8u);
  EXPECT_EQ(l[5], "            0.00100  X Y Z B[iso] 11 12 13 22 23 33 Occ Occ1 Occ2 Occ3 Occ4 X Y");
  EXPECT_EQ(l[6], std::string(32, ' ') + lab(2) + lab(3));
}

// The hand-over: labels trimmed into the dialog's table with its end
// entry; a display of more than 500 points is refused.
TEST(RestraintView, HandOverAndLimit) {
  label_points(3);
  reset_restrlist();
  reset_restraint_blocks();
  restrlist.count = 1;
  restrlist.words[1] = 1;
  restrlist.words[2] = 2;
  ASSERT_EQ(lsq_view_begin(), 0);
  EXPECT_EQ(restrgui.count, 1);
  EXPECT_EQ(restrgui.atom_count, 3);
  EXPECT_EQ(std::string(restrgui.labels[2].data(), 8), lab(2));
  EXPECT_EQ(restrgui.labels[4][0], '\0');
  restrgui.count = 0;
  lsq_view_end();
  EXPECT_EQ(restrlist.count, 0);

  label_points(600);
  restrgui.atom_count = 0;
  EXPECT_EQ(lsq_view_begin(), -1);
  EXPECT_EQ(restrgui.atom_count, 0);
  EXPECT_EQ(restrgui.labels[501][0], ' ');
}

}  // namespace
}  // namespace pulx
