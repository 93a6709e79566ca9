// A small pattern in the program's own arrays (the counts module arrays,
// `xrefl`, `xdata`, `patrange`) bound to extrlink as the stage binds them,
// with Gaussian peaks of the profile code of the fit, for the tests of the
// end of the extraction.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"

#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/fit_state.h"
#include "extraction/independent_observations.h"
#include "extraction/overlap_clumps.h"
#include "extraction/profile_functions.h"
#include "extraction/stage_end.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/workspace.h"

namespace pulx::testing {

struct LinkedRefl {
  int h, k, l;
  float tth;
  float fwhm;
  float intensity;  // peak area, also the current intensity
  int mult = 1;
  float lp = 1.0f;
};

// Each test works in a folder of its own (the stage writes its files for
// the sibling program into the working folder), with the listing in it.
class LinkedPatternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    if (cwd_.empty()) cwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("pulx_end_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    ASSERT_EQ(io::open_unit(kListingUnit, "listing.out", io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
    reset_extraction_blocks();
    reset_fit_blocks();
    reset_overlapclumps();
    reset_indepobs();
    reset_extrend();
    reset_pattern_blocks();
    reset_module_arrays();
    reset_store_array();
  }
  void TearDown() override {
    reset_module_arrays();
    io::close_all_units();
    std::filesystem::current_path(cwd_);
    std::filesystem::remove_all(dir_);
  }

  // Everything listed so far.
  std::string listing() const {
    io::flush_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // What was listed since the last call.
  std::string listed() {
    const std::string all = listing();
    const std::string part = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return part;
  }

  std::filesystem::path cwd_, dir_;
  std::size_t seen_ = 0;

  // n points from `first` in steps of `step`, flat background `bkg`.
  void make_pattern(float first, float step, int n, float background) {
    npoints = n;
    alloc_conteggi(0);
    alloc_conteggi(1);
    for (int i = 1; i <= n; ++i) {
      tth(i) = first + static_cast<float>(i - 1) * step;
      tth_corr(i) = tth(i);
      obs(i) = background;
      bkg(i) = background;
      bkg_extr(i) = background;
      tth_saved(i) = tth(i);
      obs_saved(i) = obs(i);
    }
    patrange.first_tth() = first;
    patrange.last_tth() = first + static_cast<float>(n - 1) * step;
    patrange.step() = step;
  }

  // Reflections in the given order, Gaussian profile constants with the
  // range factor `range`; their peaks added to the counts when `peaks`.
  void set_reflections(const std::vector<LinkedRefl>& list, float range = 6.0f, bool peaks = true) {
    profcode.code = kGaussian;
    extrset.profile_range = range;
    reflcnt.nref = static_cast<int>(list.size());
    for (int r = 1; r <= reflcnt.nref; ++r) {
      const LinkedRefl& x = list[static_cast<std::size_t>(r - 1)];
      xrefl.i(r, kRflH) = x.h, xrefl.i(r, kRflK) = x.k, xrefl.i(r, kRflL) = x.l;
      xrefl.r(r, kRflTth) = x.tth;
      xrefl.r(r, kRflFwhm) = x.fwhm;
      xrefl.r(r, kRflIntensity) = x.intensity;
      xrefl.i(r, kRflMult) = x.mult;
      xrefl.r(r, kRflLp) = x.lp;
      fill_profile_row(kGaussian, x.fwhm, 0.0, range, profile_constants.c[static_cast<std::size_t>(r)]);
    }
    bind_extraction_link();
    if (!peaks) return;
    for (int r = 1; r <= reflcnt.nref; ++r) {
      const LinkedRefl& x = list[static_cast<std::size_t>(r - 1)];
      for (int i = 1; i <= npoints; ++i) obs(i) += x.intensity * static_cast<float>(profile_at(r, tth(i)));
    }
  }

  // P A of reflection r at 2-theta x.
  static double profile_at(int r, double x) {
    const ProfileRow& row = profile_constants.c[static_cast<std::size_t>(r)];
    const double t = xrefl.rv(r, kRflTth);
    if (std::fabs(x - t) > row[4]) return 0.0;
    return reflection_profile(kGaussian, row, x - t, 0.0, std::tan(0.5 * t * 3.14159265358979 / 180.0), 0.0);
  }

  // One interval (entry 2) over points p1..p2 and reflections r1..r2, the
  // standard peak before it and the whole range after it.
  static void one_interval(int p1, int p2, int r1, int r2) {
    Intervals& iv = intervals;
    iv.count = 3;
    for (int e : {2, 3}) {
      iv.first_point[e] = iv.wide_first_point[e] = p1;
      iv.last_point[e] = iv.wide_last_point[e] = p2;
      iv.first_refl[e] = iv.wide_first_refl[e] = r1;
      iv.last_refl[e] = iv.wide_last_refl[e] = r2;
    }
    extrfit.interval = 2;
  }

  // The calculated profile sum of the current intensities.
  static void calculated_profile() {
    for (int i = 1; i <= npoints; ++i) {
      double s = 0.0;
      for (int r = 1; r <= reflcnt.nref; ++r) s += xrefl.rv(r, kRflIntensity) * profile_at(r, tth(i));
      calc(i) = static_cast<float>(s);
    }
  }
};

}  // namespace pulx::testing
