// A simulated powder job for the tests of the extraction's set-up: a cell
// and space group, reflections of the pattern range, a pattern of Gaussian
// peaks on a sloping background (with an optional zero error), put either
// into the shared blocks alone or, through the project store, into the
// lists the stage reads (1 cell, 2 symmetry, 3 species, 6 extraction
// information, 12 counts, 39 peaks).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/job_cards.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/pseudo_translation.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/store_links.h"
#include "store/symblock.h"
#include "store/symmetry_tables.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {

struct SimJob {
  std::array<float, 6> cell{9.0f, 10.0f, 16.0f, 90.0f, 90.0f, 90.0f};
  std::string symbol = "p b c a";
  float wavelength = 1.5406f;
  float first = 10.0f, last = 100.0f, step = 0.02f;
  float zero_error = 0.0f;  // added to every peak position (degrees 2-theta)
  // Background and FWHM (degrees) as functions of 2-theta.
  std::function<float(float)> background = [](float t) { return 200.0f + 0.5f * (t - 10.0f); };
  std::function<float(float)> fwhm = [](float t) {
    const double th = t / 2.0 * M_PI / 180.0, x = std::tan(th);
    return static_cast<float>(std::sqrt(0.004 + 0.002 * x + 0.003 * x * x));
  };
  // Only reflections inside these limits get a peak (all by default).
  float peaks_from = -1.0f, peaks_to = 1e9f;
  std::string content = "c 16 n 16 o 16";
};

// Deterministic peak area of a reflection, 2000 to 20000.
inline float sim_area(int h, int k, int l) {
  const double s = std::sin(h * 12.9898 + k * 78.233 + l * 37.719) * 43758.5453;
  return static_cast<float>(2000.0 + 18000.0 * (s - std::floor(s)));
}

class ExtractionTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reset_extraction_blocks();
    reset_pattern_blocks();
    reset_module_arrays();
    reset_later_module_arrays();
    reset_pattern_list_blocks();
    reset_peaklist();
    reset_storelinks();
    reset_symblock();
    reset_species();
    reset_cellmet();
    reset_cellpar();
    reset_jobopts();
    reset_jobcards();
    reset_pseudotr();
    bind_pattern_store_links();
    bind_extraction_store_links();
    // The stage writes its files for the sibling program into the working
    // folder: the test's own folder.
    if (cwd_.empty()) cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(cwd_);
    reset_storelinks();
    reset_module_arrays();
    reset_later_module_arrays();
    StoreTest::TearDown();
  }

  fs::path cwd_;

  // Cell, group and radiation in the blocks; the reflections of the range
  // in `xrefl` sorted by 2-theta (orthorhombic and higher Laue classes
  // with h, k, l >= 0), the pattern in the counts arrays.
  void make_blocks(const SimJob& j) {
    job = j;
    filenames.data_path[kDataSpg] = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.spg";
    ASSERT_EQ(set_space_group(j.symbol), 0);
    auto image = build_cell_image(j.cell.data());
    fill_cellmet(image.data());
    datasets.wavelength = j.wavelength;
    patrange.first_tth() = j.first;
    patrange.last_tth() = j.last;
    patrange.step() = j.step;
    struct R {
      int h, k, l, m;
      float t;
    };
    std::vector<R> refl;
    const double smax = std::sin((j.last + 2.0) / 2.0 * M_PI / 180.0) / j.wavelength;
    for (int h = 0; h <= 20; ++h)
      for (int k = 0; k <= 20; ++k)
        for (int l = 0; l <= 30; ++l) {
          if (h + k + l == 0 || is_systematically_absent(h, k, l)) continue;
          const double q = h * h * cellmet.metric[0] + k * k * cellmet.metric[1] + l * l * cellmet.metric[2];
          if (std::sqrt(q) > smax) continue;
          const float t = static_cast<float>(2.0 * std::asin(j.wavelength * std::sqrt(q)) * 180.0 / M_PI);
          if (t < j.first - 2.0f) continue;
          const int m = (h ? 2 : 1) * (k ? 2 : 1) * (l ? 2 : 1);
          refl.push_back({h, k, l, m, t});
        }
    std::stable_sort(refl.begin(), refl.end(), [](const R& a, const R& b) { return a.t < b.t; });
    ASSERT_LE(static_cast<int>(refl.size()), kUser);
    reset_xrefl();
    reflcnt.nref = static_cast<int>(refl.size());
    for (int i = 1; i <= reflcnt.nref; ++i) {
      const R& r = refl[static_cast<std::size_t>(i - 1)];
      xrefl.i(i, kRflH) = r.h, xrefl.i(i, kRflK) = r.k, xrefl.i(i, kRflL) = r.l;
      xrefl.i(i, kRflMult) = r.m;
      xrefl.r(i, kRflTth) = r.t;
    }
    npoints = static_cast<int>(std::lround((j.last - j.first) / j.step)) + 1;
    alloc_conteggi(0);
    alloc_conteggi(1);
    for (int i = 1; i <= npoints; ++i) {
      const float t = j.first + static_cast<float>(i - 1) * j.step;
      float y = j.background(t);
      for (const R& r : refl) {
        if (r.t < j.peaks_from || r.t > j.peaks_to) continue;
        const float c = r.t + j.zero_error, f = j.fwhm(c), d = t - c;
        if (std::fabs(d) > 6.0f * f) continue;
        y += sim_area(r.h, r.k, r.l) * 0.9394373f / f * std::exp(-2.7725887f * d * d / (f * f));
      }
      tth(i) = t;
      obs(i) = std::round(y);
      tth_saved(i) = t;
      obs_saved(i) = obs(i);
      tth_corr(i) = t;
    }
  }

  // The same through the project store: lists 2, 1, 3, 6 and 12.
  void make_store(const SimJob& j, const std::string& store_name = "test.bin") {
    make_blocks(j);
    new_store(store_name);
    ASSERT_EQ(store_symmetry_list(), 0);
    ASSERT_EQ(store_cell_list(job.cell.data()), 0);
    filenames.data_path[kDataXen] = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen";
    filenames.data_path[kDataSpg] = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.spg";
    int status = 0;
    read_scattering_file(read_numbers_in_text(j.content), 0, j.wavelength, status);
    ASSERT_EQ(status, 0);
    std::vector<float> weights(static_cast<std::size_t>(reflcnt.nref), 1.0f);
    ASSERT_EQ(create_extraction_info_list(std::span<const float>(weights)), 0);
    for (int k = 0; k < 6; ++k) {
      sgdet.cell[static_cast<std::size_t>(k)] = job.cell[static_cast<std::size_t>(k)];
      sgdet.metric[static_cast<std::size_t>(k)] = cellmet.metric[k];
    }
    ASSERT_EQ(create_counts_list(npoints), 0);
  }

  // The peaks of the reflections whose profile stands alone (no other
  // reflection within 3 FWHM), as a peak search would find them, as list 39.
  void store_isolated_peaks(int max_peaks = 30) {
    peaklist.npeak = 0;
    for (int i = 1; i <= reflcnt.nref && peaklist.npeak < max_peaks; ++i) {
      const float t = xrefl.rv(i, kRflTth), f = job.fwhm(t);
      if (t < job.peaks_from || t > job.peaks_to || t < job.first + 1.0f) continue;
      bool alone = true;
      for (int k = 1; k <= reflcnt.nref; ++k)
        if (k != i && std::fabs(xrefl.rv(k, kRflTth) - t) < 3.0f * f) alone = false;
      if (!alone) continue;
      const int p = ++peaklist.npeak;
      peaklist.peak_flag[static_cast<std::size_t>(p)] = 1;
      peaklist.peak_tth[static_cast<std::size_t>(p)] = t + job.zero_error;
      peaklist.peak_fwhm[static_cast<std::size_t>(p)] = f;
      peaklist.peak_height[static_cast<std::size_t>(p)] = 1000.0f;
    }
    peaklist.npeak_keep = peaklist.npeak;
    ASSERT_EQ(store_peak_list_5(), 0);
  }

  // The texts of the message boxes in the listing after `from` characters,
  // their lines joined, every run of blanks made one.
  std::string boxes(std::size_t from = 0) {
    const std::string all = listing_since(from);
    std::string text;
    std::size_t p = 0;
    while (p < all.size()) {
      std::size_t e = all.find('\n', p);
      if (e == std::string::npos) e = all.size();
      std::string line = all.substr(p, e - p);
      p = e + 1;
      const std::size_t a = line.find('*'), b = line.rfind('*');
      if (a == std::string::npos || b <= a + 1) continue;
      const std::string inner = line.substr(a + 1, b - a - 1);
      if (inner.find_first_not_of('*') == std::string::npos) continue;
      text += " " + inner + " ";
    }
    return squeeze(text);
  }
  static std::string squeeze(const std::string& t) {
    std::string out;
    for (char c : t)
      if (!(c == ' ' && (out.empty() || out.back() == ' '))) out += c;
    return out;
  }
  bool box_has(const std::string& text, std::size_t from = 0) {
    return boxes(from).find(squeeze(text)) != std::string::npos;
  }

  SimJob job;
};

}  // namespace pulx::testing
