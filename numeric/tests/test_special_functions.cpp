/*
 * Checks gamma_function and digamma against a table of reference values, and digamma also against
 * identities that need no table. load_table turns each data line into a Row, and each table test
 * reads the file afresh, so the tests share no state. Agreement is judged by the ratio to the
 * reference, except where that reference overflows or lies next to zero.
 */
#include "numeric/special_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
  std::string text;
  double x, gamma, psi;
};

// Reference values of Gamma and psi at 40 digits, made by
// tools/oracles/gamma_digamma_table.py.
std::vector<Row> load_table() {
  std::ifstream in(PULX_SOURCE_DIR "/numeric/tests/data/gamma_digamma.txt");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Row r;
    std::string g, p;
    s >> r.text >> g >> p;
    r.x = std::strtod(r.text.c_str(), nullptr);
    r.gamma = std::strtod(g.c_str(), nullptr);  // overflows to inf beyond double
    r.psi = std::strtod(p.c_str(), nullptr);
    rows.push_back(r);
  }
  return rows;
}

}  // namespace

TEST(SpecialFunctions, GammaAgainstTable) {
  auto rows = load_table();
  // A file that cannot be opened yields an empty vector and no error, so without this count the
  // loop would pass having compared nothing.
  ASSERT_GT(rows.size(), 30u) << "reference table missing";
  for (const Row& r : rows) {
    double g = pulx::gamma_function(r.x);
    if (std::isinf(r.gamma)) {
      EXPECT_TRUE(std::isinf(g)) << "x = " << r.text;
      continue;
    }
    EXPECT_NEAR(g / r.gamma, 1.0, 1e-10) << "x = " << r.text;
  }
}

TEST(SpecialFunctions, DigammaAgainstTable) {
  for (const Row& r : load_table()) {
    double p = pulx::digamma(r.x);
    if (std::fabs(r.psi) < 1e-6)  // the positive root: relative error is meaningless
      EXPECT_NEAR(p, r.psi, 1e-14) << "x = " << r.text;
    else
      EXPECT_NEAR(p / r.psi, 1.0, 1e-10) << "x = " << r.text;
  }
}

TEST(SpecialFunctions, DigammaPolesAndIdentities) {
  for (double pole : {0.0, -1.0, -2.0, -7.0}) EXPECT_TRUE(std::isnan(pulx::digamma(pole)));
  // psi(x + 1) = psi(x) + 1/x across the switch to the asymptotic series
  for (double x : {0.3, 4.9, 9.5, 9.999, 10.0, 10.5, 37.0}) {
    // The tolerance grows with psi: at x = 0.3, psi is about -3.5, which allows about 4.5e-13.
    EXPECT_NEAR(pulx::digamma(x + 1.0), pulx::digamma(x) + 1.0 / x, 1e-13 * (1 + std::fabs(pulx::digamma(x))))
        << "x = " << x;
  }
  // psi(1/2) = -gamma_E - 2 ln 2
  EXPECT_NEAR(pulx::digamma(0.5), -0.57721566490153286 - 2.0 * std::log(2.0), 1e-14);
}
