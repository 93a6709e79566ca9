// A small in-memory pattern, reflection list and cell bound to extrlink,
// for the extraction tests.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "extraction/extraction_blocks.h"

namespace pulx::testing {

// Builds an artificial pattern, reflection list and cell in its own vectors and points the global
// `extrlink` at them, so code that works through `extrlink` sees this data without a project
// store. The constructor makes and binds the pattern; `set_reflections` sizes the reflection
// columns and binds again, while `set_cell` fills the reciprocal cell and metric in place. Nothing
// is copied on binding, so the fixture must stay alive and unmoved while `extrlink` is in use.
struct Hkl {
  int h, k, l;
};

class PatternFixture {
 public:
  // Pattern of equally spaced points from `first` with `step`.
  PatternFixture(float first, float step, int npoints) { make_pattern(first, step, npoints); }

  void make_pattern(float first, float step, int npoints) {
    n = npoints;
    // The same n + 2 is handed over as `deriv_rows` in `bind`, so the two must change together.
    const int rows = n + 2;
    for (auto* c : {&tth, &obs, &calc, &tth_corr, &bkg, &bkg_extr, &dif_sum, &mark}) c->assign(rows, 0.0f);
    for (int i = 0; i < n; ++i) {
      // Computed from the index rather than summed, so rounding does not build up along the
      // pattern; point 1 sits in element 0.
      tth[i] = first + i * step;
      tth_corr[i] = tth[i];
    }
    patrange[0] = first;
    patrange[1] = first + (n - 1) * step;
    patrange[2] = step;
    patrange[3] = 0.0f;
    deriv.assign(static_cast<std::size_t>(rows) * 14, 0.0f);
    bind();
  }

  // Orthogonal or general cell from direct constants (degrees); fills the
  // reciprocal cell and the quarter metric.
  void set_cell(double a, double b, double c, double al, double be, double ga, int family) {
    const double r = std::numbers::pi / 180.0;
    const double ca = std::cos(al * r), cb = std::cos(be * r), cg = std::cos(ga * r);
    const double sa = std::sin(al * r), sb = std::sin(be * r), sg = std::sin(ga * r);
    const double v = a * b * c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
    // The angles must close a cell, or the root above is not a number. For a = b = c = 10 and
    // right angles v is 1000 and each reciprocal edge 100 / 1000 = 0.1.
    recip_d = {b * c * sa / v, a * c * sb / v, a * b * sg / v, (cb * cg - ca) / (sb * sg),
               (ca * cg - cb) / (sa * sg), (ca * cb - cg) / (sa * sb)};
    for (int j = 0; j < 6; ++j) recip[j] = static_cast<float>(recip_d[j]);
    update_metric();
    extrlink.family = family;
  }

  // Reads the float `recip`, so call it again after changing that by hand. The cross terms go hk,
  // hl, kl and so take cos gamma*, cos beta*, cos alpha*. With a* = 0.1 `metric[0]` is 0.0025, and
  // reflection 2 0 0 gives 4 * 0.0025 = 0.01 = 1 / (4 d^2) for d = 5.
  void update_metric() {
    metric[0] = recip[0] * recip[0] / 4;
    metric[1] = recip[1] * recip[1] / 4;
    metric[2] = recip[2] * recip[2] / 4;
    metric[3] = 2 * recip[0] * recip[1] * recip[5] / 4;
    metric[4] = 2 * recip[0] * recip[2] * recip[4] / 4;
    metric[5] = 2 * recip[1] * recip[2] * recip[3] / 4;
  }

  // Reflections in the order given (callers give them sorted by 2-theta).
  void set_reflections(const std::vector<Hkl>& list) {
    nref = static_cast<int>(list.size());
    h.assign(nref + 1, 0);
    k.assign(nref + 1, 0);
    l.assign(nref + 1, 0);
    for (auto* c : {&refl_tth, &lp, &intensity, &carried, &source, &ref_modulus, &dif_intensity, &dif1_intensity})
      c->assign(nref + 1, 0.0f);
    // Multiplicity starts at 1, but the columns above, 2-theta included, stay 0 until the caller
    // fills them.
    mult.assign(nref + 1, 1);
    for (int i = 0; i < nref; ++i) {
      h[i] = list[i].h;
      k[i] = list[i].k;
      l[i] = list[i].l;
    }
    // The assignments may have moved the vectors, which would leave the earlier pointers dangling.
    bind();
  }

  // Needed again after anything that resizes a vector; writing elements in place needs no new
  // call. Reflection columns are null until `set_reflections` has run.
  void bind() {
    ExtrLink& L = extrlink;
    L.npoints = n;
    L.patrange = patrange;
    L.tth.base = tth.data();
    L.obs.base = obs.data();
    L.calc.base = calc.data();
    L.tth_corr.base = tth_corr.data();
    L.bkg.base = bkg.data();
    L.bkg_extr.base = bkg_extr.data();
    L.nref = nref;
    L.h.base = h.empty() ? nullptr : h.data();
    L.k.base = k.empty() ? nullptr : k.data();
    L.l.base = l.empty() ? nullptr : l.data();
    L.refl_tth.base = refl_tth.empty() ? nullptr : refl_tth.data();
    L.lp.base = lp.empty() ? nullptr : lp.data();
    L.intensity.base = intensity.empty() ? nullptr : intensity.data();
    L.carried.base = carried.empty() ? nullptr : carried.data();
    L.source.base = source.empty() ? nullptr : source.data();
    L.dif_sum.base = dif_sum.data();
    L.mark.base = mark.data();
    L.mult.base = mult.empty() ? nullptr : mult.data();
    L.ref_modulus.base = ref_modulus.empty() ? nullptr : ref_modulus.data();
    L.dif_intensity.base = dif_intensity.empty() ? nullptr : dif_intensity.data();
    L.dif1_intensity.base = dif1_intensity.empty() ? nullptr : dif1_intensity.data();
    L.metric = metric;
    L.recip = recip;
    L.deriv = deriv.data();
    L.deriv_rows = n + 2;
  }

  // 1-based accessors.
  float& x(int i) { return tth[i - 1]; }
  float& y(int i) { return obs[i - 1]; }

  int n = 0;
  float patrange[4] = {};
  std::vector<float> tth, obs, calc, tth_corr, bkg, bkg_extr, dif_sum, mark, deriv;
  int nref = 0;
  std::vector<int> h, k, l, mult;
  std::vector<float> refl_tth, lp, intensity, carried, source, ref_modulus, dif_intensity, dif1_intensity;
  float metric[6] = {};
  float recip[6] = {};
  // Double-precision values from `set_cell`; later edits of `recip` do not reach them.
  std::vector<double> recip_d = std::vector<double>(6, 0.0);
};

}  // namespace pulx::testing
