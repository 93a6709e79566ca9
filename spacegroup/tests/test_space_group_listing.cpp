#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spacegroup/space_group_listing.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

TEST(SpaceGroupListing, OperatorAndTranslationTexts) {
  struct Case {
    int r1, r2, r3;
    const char* text;
  } rows[] = {{1, 0, 0, "   x"}, {0, 1, 0, "   y"}, {0, 0, 1, "   z"}, {-1, 0, 0, "  -x"},
              {0, -1, 0, "  -y"}, {0, 0, -1, "  -z"}, {1, -1, 0, " x-y"}, {-1, 1, 0, " y-x"}};
  for (const Case& c : rows) EXPECT_EQ(rotation_text(c.r1, c.r2, c.r3), c.text);
  EXPECT_EQ(translation_text(1.0f / 3.0f), "+1/3");
  EXPECT_EQ(translation_text(0.5f), "+1/2");
  EXPECT_EQ(translation_text(0.75f), "+3/4");
  EXPECT_EQ(translation_text(0.005f), "    ");
}

TEST(SpaceGroupListing, CentricGroupListsTheInvertedOperatorsToo) {
  reset_symblock();
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  std::vector<std::string> lines = space_group_lines(14);
  int ops_lines = 0;
  bool centric = false, number = false, half = false;
  for (const std::string& l : lines) {
    if (l.find("Space group (centrosymmetric)") != std::string::npos) {
      centric = true;
      EXPECT_NE(l.find(":  P 21/c"), std::string::npos) << l;
    }
    if (l.find("   1) ") == 0 || l.find("   3) ") == 0) {
      ++ops_lines;
      EXPECT_EQ(l.size(), 78u);
    }
    if (l == " Space Group Number =  14") number = true;
    if (l.find("   y+1/2") != std::string::npos) half = true;
  }
  EXPECT_TRUE(centric);
  EXPECT_EQ(ops_lines, 2);  // four operators, two per line
  EXPECT_TRUE(number);
  EXPECT_TRUE(half);
  EXPECT_NE(std::find(lines.begin(), lines.end(), " Crystal family" + std::string(29, ' ') + ":  monoclinic  "),
            lines.end());
}

TEST(SpaceGroupListing, RhombohedralSettingNeedsEqualEdgesAndAngles) {
  const float rhombohedral[6] = {5, 5, 5, 80, 80, 80};
  const float hexagonal[6] = {5, 5, 12, 90, 90, 120};
  int flag = 0;
  is_rhombohedral_setting("R -3 m", rhombohedral, flag);
  EXPECT_EQ(flag, 1);
  flag = 0;
  is_rhombohedral_setting("r -3 m", hexagonal, flag);
  EXPECT_EQ(flag, 0);
  flag = 7;
  is_rhombohedral_setting("p 1", rhombohedral, flag);
  EXPECT_EQ(flag, 7);
}

}  // namespace
}  // namespace pulx
