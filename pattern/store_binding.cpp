#include "pattern/store_binding.h"

#include <functional>
#include <span>

#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/cell_blocks.h"
#include "store/pattern_lists.h"
#include "store/store_links.h"

namespace pulx {
namespace {

std::function<void()> chain(std::function<void()> ours, std::function<void()> earlier) {
  if (!earlier) return ours;
  return [ours, earlier]() {
    ours();
    earlier();
  };
}

void gather_counts() {
  CountsHead& h = countshead;
  h.tth_first = patrange.first_tth();
  h.tth_last = patrange.last_tth();
  h.tth_step = patrange.step();
  h.astar = cellpar.astar;
  h.bstar = cellpar.bstar;
  h.cstar = cellpar.cstar;
  h.cos_alpha_star = cellpar.cos_alphastar;
  h.cos_beta_star = cellpar.cos_betastar;
  h.cos_gamma_star = cellpar.cos_gammastar;
  h.view_first = pksearch.view_first;
  h.view_last = pksearch.view_last;
  h.mfsp_fraction = datahdr.mfsp_fraction;
  for (int k = 0; k < 6; ++k) {
    h.saved_cell[static_cast<std::size_t>(k)] = sgdet.cell[static_cast<std::size_t>(k)];
    h.saved_cell[static_cast<std::size_t>(k + 6)] = sgdet.metric[static_cast<std::size_t>(k)];
  }
  h.nprof = nprof;
  h.last_fit_agreement = idxpeaks.fit_r;
}

void restore_counts() {
  const CountsHead& h = countshead;
  patrange.first_tth() = h.tth_first;
  patrange.last_tth() = h.tth_last;
  patrange.step() = h.tth_step;
  cellpar.astar = h.astar;
  cellpar.bstar = h.bstar;
  cellpar.cstar = h.cstar;
  cellpar.cos_alphastar = h.cos_alpha_star;
  cellpar.cos_betastar = h.cos_beta_star;
  cellpar.cos_gammastar = h.cos_gamma_star;
  pksearch.view_first = h.view_first;
  pksearch.view_last = h.view_last;
  datahdr.mfsp_fraction = h.mfsp_fraction;
  for (int k = 0; k < 6; ++k) {
    sgdet.cell[static_cast<std::size_t>(k)] = h.saved_cell[static_cast<std::size_t>(k)];
    sgdet.metric[static_cast<std::size_t>(k)] = h.saved_cell[static_cast<std::size_t>(k + 6)];
  }
  nprof = h.nprof;
  idxpeaks.fit_r = h.last_fit_agreement;
}

bool counts_columns(CountsColumns& c) {
  if (!counts.allocated() || !backgr.allocated() || counts.rows() < npoints) return false;
  const std::size_t n = static_cast<std::size_t>(std::max(npoints, 0));
  auto col = [&](int k) { return std::span<const float>(counts.column(k), n); };
  c.tth = col(kTth);
  c.obs = col(kObs);
  c.calc = col(kCalc);
  c.tth_corr = col(kTthCorr);
  c.obs_saved = col(kObsSaved);
  c.tth_saved = col(kTthSaved);
  c.bkg_extr = std::span<const float>(backgr.column(kBkgExtr), n);
  return true;
}

void gather_extrinfo() {
  ExtrInfoHead& h = extrinfohead;
  for (int k = 0; k < 4; ++k) h.trial_words[static_cast<std::size_t>(k)] = sgdet.list6_words[static_cast<std::size_t>(k)];
  h.wavelength = datasets.wavelength;
}

void restore_extrinfo() {
  const ExtrInfoHead& h = extrinfohead;
  for (int k = 0; k < 4; ++k) sgdet.list6_words[static_cast<std::size_t>(k)] = h.trial_words[static_cast<std::size_t>(k)];
}

bool refl_table(ReflTable& t) {
  t.nref = reflcnt.nref;
  const std::size_t n = static_cast<std::size_t>(std::max(reflcnt.nref, 0));
  for (int c = 1; c <= 16; ++c)
    t.col[static_cast<std::size_t>(c)] = std::span<const std::int32_t>(xrefl.col[static_cast<std::size_t>(c)].data() + 1, n);
  return true;
}

}  // namespace

void bind_pattern_store_links() {
  StoreLinks& s = storelinks;
  // Bound already (our column provider is in place)?
  using ColumnsFn = bool (*)(CountsColumns&);
  if (const ColumnsFn* f = s.counts_columns.target<ColumnsFn>(); f && *f == counts_columns) return;
  s.gather_counts_head = chain(gather_counts, s.gather_counts_head);
  s.restore_counts_head = chain(restore_counts, s.restore_counts_head);
  s.counts_columns = counts_columns;
  s.gather_extrinfo_head = chain(gather_extrinfo, s.gather_extrinfo_head);
  s.restore_extrinfo_head = chain(restore_extrinfo, s.restore_extrinfo_head);
  s.refl_table = refl_table;
}

}  // namespace pulx
