// Helpers of the peak-search tests: synthetic patterns of Gaussian and
// Pearson VII peaks on the pattern arrays, a fixture with a listing file
// and a project store, and the measured patterns of ../shared/data/real.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "profile/profile_blocks.h"
#include "pattern/data_units.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/pattern_reader.h"
#include "pattern/peak_refinement.h"
#include "pattern/plot_state.h"
#include "pattern/store_binding.h"
#include "pattern/tests/pattern_test_support.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/store_links.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx::testing_support {

enum class Shape { Gaussian, PearsonVII };

// One simulated peak: position, height above background, FWHM, and the
// Pearson VII exponent (ignored for a Gaussian).
struct SimPeak {
  double tth, height, fwhm;
  double m = 1.8;
};

inline double peak_value(Shape shape, const SimPeak& p, double x) {
  const double d = (x - p.tth) / p.fwhm;
  if (shape == Shape::Gaussian) return p.height * std::exp(-4.0 * std::log(2.0) * d * d);
  const double k = std::pow(2.0, 1.0 / p.m) - 1.0;
  return p.height * std::pow(1.0 + 4.0 * k * d * d, -p.m);
}

// Fills the pattern arrays: first, step, n points; a flat or sloping
// background b0 + b1 (tth - first); the peaks.  With a seed, a
// deterministic +-sqrt(counts) noise is added.
inline void make_pattern(float first, float step, int n, Shape shape, const std::vector<SimPeak>& peaks,
                         double b0 = 100.0, double b1 = 0.0, unsigned seed = 0) {
  reset_module_arrays();
  npoints = n;
  alloc_conteggi(1);
  patrange.first_tth() = first;
  patrange.step() = step;
  patrange.last_tth() = first + static_cast<float>(n - 1) * step;
  unsigned state = seed * 2654435761u + 12345u;
  auto uniform = [&]() {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0;
  };
  for (int i = 1; i <= n; ++i) {
    const double x = first + static_cast<double>(i - 1) * step;
    double y = b0 + b1 * (x - first);
    for (const SimPeak& p : peaks) y += peak_value(shape, p, x);
    if (seed != 0) y += std::sqrt(y) * (uniform() + uniform() + uniform() - 1.5) * 2.0;
    tth(i) = static_cast<float>(x);
    tth_corr(i) = tth(i);
    obs(i) = static_cast<float>(std::round(y));
  }
}

// The measured patterns of the shared data folder.
inline std::string real_data(const std::string& name) {
  return std::string(PULX_SOURCE_DIR) + "/../shared/data/real/" + name;
}
inline bool real_data_present(const std::string& name) { return std::filesystem::exists(real_data(name)); }

// Every block of the peak steps at its start, graphics off, the listing
// in a file and a new project store (for lists 12 and 39).
class PeakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_pattern_blocks();
    reset_peaklist();
    reset_peakfit();
    reset_plotstate();
    reset_module_arrays();
    reset_profile_blocks();
    reset_runstate();
    reset_jobflags();
    reset_iounits();
    install_headless_interface();
    runstate.gfxwanted = 0;
    runstate.stagedigit = 4;
    datasets.wavelength = 1.5406f;
    listing_ = std::make_unique<ListingCapture>(dir_);
    reset_listdir();
    reset_bufpool();
    reset_discio();
    reset_workspace();
    reset_store_array();
    reset_storelinks();
    bind_pattern_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store(dir_.file("peaks.bin"), 0, created), 0);
  }
  void TearDown() override {
    close_structure_file();
    listing_.reset();
    io::close_all_units();
    reset_storelinks();
    reset_module_arrays();
  }

  std::string listing() { return listing_->text(); }
  bool listed(const std::string& part) { return listing_->has(part); }

  TempDir dir_;
  std::unique_ptr<ListingCapture> listing_;
};

// Reads a measured pattern file (first line a header, then ten counts of
// eight columns per line) with the %data reader.
inline bool read_measured_pattern(const std::string& path, float first, float last, float step) {
  reset_module_arrays();
  patrange.first_tth() = first;
  patrange.last_tth() = last;
  patrange.step() = step;
  datasets.input_unit = kReflectionUnit;
  std::string fmt = ff::pad("(10f8.0)", 80);
  int skip = 1, count = 0, status = 0;
  count_pattern_points(path, fmt, 10, 2, skip, count, status);
  if (status < 0 || count < 10) return false;
  npoints = count;
  alloc_conteggi(1);
  skip = 1;
  fmt = ff::pad("(10f8.0)", 80);
  read_pattern_counts(path, fmt, 10, 2, skip, status);
  return status >= 0;
}

}  // namespace pulx::testing_support
