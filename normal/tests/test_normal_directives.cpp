/*
 * Feeds short sets of directive lines to the parser and checks the values, the status and the
 * listing that come back. The tests all go through read(), which hands the parser a fresh
 * NormValues, so no reading inherits settings from an earlier one. Tables of single lines probe
 * accepted forms and limits, while longer inputs check that several directives and groups of atoms
 * work side by side. The atom tests first install a space group and a cell in shared program
 * state, because the site factor of an atom given without occupancy depends on its position among
 * the symmetry elements.
 */
#include <gtest/gtest.h>

#include <memory>

#include "listing_capture.h"
#include "normal/normal_directives.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/space_group.h"
#include "store/special_positions.h"

namespace pulx {
namespace {

struct Read {
  // Owned through a pointer, so a Read can be moved but not copied; the values live as long as the
  // Read that holds them.
  std::unique_ptr<NormValues> vals = std::make_unique<NormValues>();
  int status = 0;
  std::string listing;
};

Read read(const std::vector<std::string>& lines) {
  // Must exist before the parser runs, and its text is taken before it goes out of scope at the
  // return.
  testing::ListingCapture cap;
  Read r;
  read_normal_directives(lines, *r.vals, r.status);
  r.listing = cap.text();
  return r;
}

TEST(NormalDirectives, PseudoTranslationNumbers) {
  struct Case {
    const char* line;
    int status, state, count;
    // Room for two conditions of four words each. A row expecting a count of 3 would make the word
    // loop below index past the end, so enlarge this first.
    std::array<int, 8> first_words;
  } cases[] = {
      {"pseu", 0, 0, 0, {}},
      {"pseu 1", 0, -1, 0, {}},
      {"pseu 73", 0, -1, 0, {}},
      {"pseu 2", 0, 2, 0, {}},
      {"PSEUdotranslation 72", 0, 72, 0, {}},
      {"Pseudo 1 0 0 2 0", 0, 74, 1, {1, 0, 0, 2}},
      {"pseu 1 0 0 2 0 1 0 2", 0, 74, 2, {1, 0, 0, 2, 0, 1, 0, 2}},
      {"pseu 0 0 0 0 1 1 0 3", 0, 74, 1, {1, 1, 0, 3}},
      {"pseu 1 0 0", -1, -1, 0, {}},
      {"pseu 1 0 0 2 0 1 0 2 0 0 1 2 5", -1, -1, 0, {}},
      {"pseu 1 x 0 2", -1, -1, 0, {}},
      // Negative moduli count by their size; numbers beyond 99 (the smallest
      // int among them, whose negation overflows) are refused.
      {"pseu 1 0 0 -2", 0, 74, 1, {1, 0, 0, -2}},
      {"pseu 1 0 0 99 0 1 0 -99", 0, 74, 2, {1, 0, 0, 99, 0, 1, 0, -99}},
      {"pseu 1 0 0 -2147483648", -1, -1, 0, {}},
      {"pseu 2 3 -2147483648 2", -1, -1, 0, {}},
      {"pseu 1 0 0 100", -1, -1, 0, {}},
      {"pseu 0 0 0 0 1 1 0 65536 1 0 0 65536", -1, -1, 0, {}},
  };
  // Numbers come in fours, three indices and a modulus. A group of four zeros is dropped: "0 0 0 0
  // 1 1 0 3" leaves count 1 with 1 1 0 3 moved to the front. Explicit conditions give state 74,
  // whereas a lone number from 2 to 72 becomes the state itself.
  for (const Case& c : cases) {
    Read r = read({c.line});
    EXPECT_EQ(r.status, c.status) << c.line;
    if (c.status < 0) {
      EXPECT_NE(r.listing.find("Error in directive: "), std::string::npos) << c.line;
      // The state and count columns of a refused row are not compared; only the status and the
      // message matter there.
      continue;
    }
    EXPECT_EQ(r.vals->pseudo_state, c.state) << c.line;
    EXPECT_EQ(r.vals->pseudo_count, c.count) << c.line;
    for (int w = 0; w < 4 * c.count; ++w)
      EXPECT_EQ(r.vals->pseudo_conditions[static_cast<std::size_t>(w)], c.first_words[static_cast<std::size_t>(w)])
          << c.line << " word " << w;
  }
}

TEST(NormalDirectives, ValuesAndTheirLimits) {
  struct Case {
    const char* line;
    int status;
    // Looked for as a part of the listing, and only when the row expects a failure. An unknown
    // keyword has a different text from a bad value of a known one.
    const char* message;
  } cases[] = {
      {"nref 600", 0, ""},
      {"nzro 80", 0, ""},
      {"npla 30", 0, ""},
      {"npla 0", -1, "Error in directive: npla 0"},
      {"npla 31", -1, "Error in directive: npla 31"},
      {"thrp 1.0", 0, ""},
      {"thrp 0", -1, "Error in directive: thrp 0"},
      {"thrp 1.5", -1, "Error in directive: thrp 1.5"},
      {"nref", -1, "Error in directive: nref"},
      {"nref 100 200", -1, "Error in directive: nref 100 200"},
      {"plan 0 1 0", -1, "Error in directive: plan 0 1 0"},
      {"nops 2", -1, "Error in directive: nops 2"},
      {"wilson 3", -1, "Wrong directive in NORMAL modulus: wilson 3"},
  };
  for (const Case& c : cases) {
    Read r = read({c.line});
    EXPECT_EQ(r.status, c.status) << c.line;
    if (c.status < 0) {
      EXPECT_NE(r.listing.find(c.message), std::string::npos) << c.line << "\n" << r.listing;
    }
  }
}

TEST(NormalDirectives, SettingsReachTheStageValues) {
  // Upper and lower case keywords are mixed on purpose, as both must be recognised.
  Read r = read({"nref 600", "NZRO 80", "bfac 2.5", "rand 0.2", "plan 0 1 0 0.4", "prin 1", "nops", "nopr",
                 "thrp 0.5", "npla 12"});
  ASSERT_EQ(r.status, 0);
  const NormValues& v = *r.vals;
  EXPECT_EQ(v.nref, 600);
  EXPECT_EQ(v.nzro, 80);
  EXPECT_EQ(v.wilson_wanted, 0);
  EXPECT_DOUBLE_EQ(v.b, 2.5);
  EXPECT_EQ(v.random_wanted, 1);
  // 0.2 has no exact binary form, so the tolerance lets the value pass through single precision,
  // whose error here is about 3e-9. 2.5 above is exact and can be compared strictly.
  EXPECT_NEAR(v.random_parameter, 0.2, 1e-7);
  EXPECT_EQ(v.po_plane[1], 1);
  EXPECT_NEAR(v.po_parameter, 0.4, 1e-7);
  EXPECT_EQ(v.print_level, 1);
  EXPECT_EQ(v.pseudo_rerun_flag, 0);
  EXPECT_DOUBLE_EQ(v.po_threshold, 1.0);
  EXPECT_NEAR(v.pseudo_threshold, 0.5, 1e-7);
  EXPECT_EQ(v.po_planes, 12);
}

class Fragments : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so no atom is read without
    // a space group.
    ASSERT_EQ(set_space_group("p 21/c"), 0);
    // Edges first, then angles; only the second angle differs from 90, as a monoclinic cell with b
    // as its unique axis requires.
    const float cell[6] = {10, 12, 14, 90, 100, 90};
    auto image = build_cell_image(cell);
    fill_cellmet(image.data());
    specmet.setup_flag = -1;
    setup_cell_metric();
  }
};

TEST_F(Fragments, GroupsOfAtomsEndAtTheNextKeyword) {
  Read r = read({"part", "c 0.1 0.2 0.3", "C 0.4 0.5 0.6 0.5", "part", "o 0.0 0.0 0.0", "nref 120"});
  ASSERT_EQ(r.status, 0) << r.listing;
  const NormValues& v = *r.vals;
  EXPECT_EQ(v.partial_mode, -1);
  EXPECT_EQ(v.group_count, 2);
  // Groups and atoms are counted from 1. The second "part" closes the first group, and "nref"
  // closes the second and still takes effect as a directive.
  EXPECT_EQ(v.group_atoms[1], 2);
  EXPECT_EQ(v.group_atoms[2], 1);
  EXPECT_EQ(v.atom_count, 3);
  EXPECT_EQ(v.atoms[1].symbol, "c ");
  EXPECT_EQ(v.atoms[2].symbol, "c ");
  EXPECT_NEAR(v.atoms[1].site_factor, 1.0, 1e-6);   // general position
  EXPECT_NEAR(v.atoms[2].site_factor, 0.5, 1e-6);   // occupancy given
  // The origin has 2 equivalent positions in the cell against 4 for a general one, hence 2 / 4 =
  // 0.5.
  EXPECT_NEAR(v.atoms[3].site_factor, 0.5, 1e-6);   // on an inversion centre of P 21/c
  EXPECT_EQ(v.nref, 120);
}

TEST_F(Fragments, BadAtomLineIsAnError) {
  Read r = read({"part", "c 0.1 0.2", "nref 120"});
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.listing.find("Error in directive: c 0.1 0.2"), std::string::npos) << r.listing;
}

TEST_F(Fragments, AtMostFiveHundredAtoms) {
  std::vector<std::string> lines = {"part"};
  for (int i = 0; i < 500; ++i) lines.push_back("c 0.1 0.2 0.3 1.0");
  Read ok = read(lines);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.vals->atom_count, 500);
  // The extra atom opens a second group, which shows that the limit holds for the total and not
  // for each group.
  lines.push_back("part");
  lines.push_back("c 0.3 0.2 0.1 1.0");
  Read refused = read(lines);
  EXPECT_EQ(refused.status, -1);
  EXPECT_NE(refused.listing.find("more than 500 atoms"), std::string::npos);
  // The refused atom is not counted, so the total stays at the limit.
  EXPECT_EQ(refused.vals->atom_count, 500);
}

}  // namespace
}  // namespace pulx
