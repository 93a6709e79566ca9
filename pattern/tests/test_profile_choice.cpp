// "pear" and "gaus" choose the profile both for the peak search and for the
// stage-wide profile code that the peak refinement and the extraction read.
#include <gtest/gtest.h>

#include "core/run_blocks.h"
#include "profile/profile_blocks.h"
#include "pattern/data_directives.h"
#include "pattern/pattern_blocks.h"
#include "store/tests/store_fixture.h"

namespace pulx {
namespace {

class ProfileChoice : public testing::StoreTest {};

TEST_F(ProfileChoice, DirectiveSetsPeakSearchAndProfileCode) {
  struct Case {
    const char* directive;  // nullptr: the default
    int code;
  } cases[] = {{nullptr, 1}, {"gaus", 2}, {"pear", 1}};
  new_store();
  for (const Case& c : cases) {
    profcode.code = 4;  // a value the directives never give
    std::vector<std::string> lines = {"cell 5.43 5.43 5.43 90 90 90", "spac p 1", "wave 1.5406",
                                      "rang 10 20 0.02"};
    if (c.directive) lines.push_back(c.directive);
    runstate.stagedigit = 4;
    int status = 0;
    check_data_directives(1, lines, status);
    EXPECT_EQ(datasets.peak_profile, c.code) << (c.directive ? c.directive : "default");
    EXPECT_EQ(profcode.code, c.code) << (c.directive ? c.directive : "default");
  }
}

}  // namespace
}  // namespace pulx
