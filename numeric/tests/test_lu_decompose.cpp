/*
 * Tests the pivoted LU factorization and its back substitution on small matrices stored by
 * columns. lu_decompose overwrites the matrix with its factors and fills the one-based pivot list
 * indx, the exchange sign d and status; lu_backsubstitute then needs the same array, order,
 * leading dimension and indx to turn b into the solution in place. The cases cover no exchange,
 * one exchange, spare rows and a singular matrix.
 */
#include "numeric/lu_decompose.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/message_box.h"

using pulx::lu_backsubstitute;
using pulx::lu_decompose;

TEST(LuDecompose, IdentityIsLeftAlone) {
  std::vector<float> a = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<float> before = a;
  int indx[3];
  float d = 0;
  int status = 0;
  lu_decompose(a.data(), 3, 3, indx, d, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(a, before);
  EXPECT_EQ(indx[0], 1);
  EXPECT_EQ(indx[1], 2);
  EXPECT_EQ(indx[2], 3);
  EXPECT_EQ(d, 1.0f);
}

TEST(LuDecompose, PivotingSolvesPermutedSystem) {
  // rows (0, 2) and (3, 0), stored by columns; b = (4, 9) gives x = (3, 2)
  std::vector<float> a = {0, 3, 2, 0};
  int indx[2];
  float d = 0;
  int status = 0;
  lu_decompose(a.data(), 2, 2, indx, d, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(d, -1.0f);
  float b[2] = {4, 9};
  lu_backsubstitute(a.data(), 2, 2, indx, b);
  EXPECT_FLOAT_EQ(b[0], 3.0f);
  EXPECT_FLOAT_EQ(b[1], 2.0f);
}

TEST(LuDecompose, LeadingDimensionLargerThanOrder) {
  // 3 x 3 system inside a 5-row array; the spare rows must not be touched.
  const int np = 5;
  // The filler 99 marks rows 3 and 4 of each column, so a loop that ran to np instead of n would
  // show up in the last check.
  std::vector<float> a(np * 3, 99.0f);
  const float m[3][3] = {{4, -2, 1}, {-2, 4, -2}, {1, -2, 4}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i + np * j] = m[i][j];
  float x[3] = {1, 2, 3};
  float b[3];
  for (int i = 0; i < 3; ++i) b[i] = m[i][0] * x[0] + m[i][1] * x[1] + m[i][2] * x[2];
  int indx[3];
  float d;
  int status = 0;
  lu_decompose(a.data(), 3, np, indx, d, status);
  lu_backsubstitute(a.data(), 3, np, indx, b);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], x[i], 1e-5);
  for (int j = 0; j < 3; ++j)
    for (int i = 3; i < np; ++i) EXPECT_EQ(a[i + np * j], 99.0f);
}

TEST(LuDecompose, ZeroRowIsReportedAsSingular) {
  std::vector<float> a = {1, 0, 2, 0};  // second row zero
  int indx[2];
  float d;
  // Cleared first, so the -1 below must come from the call.
  int status = 0;
  testing::internal::CaptureStdout();
  lu_decompose(a.data(), 2, 2, indx, d, status);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("Singular least squares matrix"), std::string::npos);
}
