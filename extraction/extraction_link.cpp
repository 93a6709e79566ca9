/*
 * Joins the extraction's shared blocks to the pattern arrays, the reflection list and the heads of
 * the stored lists. bind_extraction_link fills extrlink with pointers into storage it does not own
 * and with scalars copied at the time of the call, so both go stale when their sources change. The
 * gather and restore functions are mirror images that move words between the blocks and the list
 * heads; bind_extraction_store_links hangs them, and the plot's view of the interval table, on
 * hooks for other modules to call.
 */
#include "extraction/extraction_link.h"

#include <cstddef>
#include <functional>

#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "pattern/later_module_arrays.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "store/cell_blocks.h"
#include "store/pattern_lists.h"
#include "store/store_links.h"
#include "store/symblock.h"
#include "store/workspace.h"

namespace pulx {
namespace {

// The reflection columns are stored as integers; real-valued ones are read through the same words
// without conversion. Element 0 is skipped, as rows count from 1.
extr_real* refl_reals(int column) {
  return reinterpret_cast<extr_real*>(xrefl.col[static_cast<std::size_t>(column)].data() + 1);
}
extr_real* data_reals(int column) { return store.reals(XData::word(1, column)); }

// Crystal family of the cell constraints: the system of the space group,
// rhombohedral axes treated without constraints between a, b, c.
int cell_family() {
  const int s = symblock.crystal_system;
  if (s >= 1 && s <= 6) return s;
  // Codes outside 1 to 6 are treated as family 1, so a code of 7 leaves the cell unconstrained.
  return 1;
}

// The new function runs first, then the one already in the hook, which is captured by copy and so
// survives the overwriting of the hook. An empty hook must not be called, hence the early return.
// Binding twice without a reset makes each function run twice.
std::function<void()> chain(std::function<void()> ours, std::function<void()> earlier) {
  if (!earlier) return ours;
  return [ours, earlier] {
    ours();
    earlier();
  };
}

void gather_counts() {
  CountsHead& h = countshead;
  h.asymmetry = extrset.asymmetry;
  h.profile_code = profcode.code;
  // The shared parameters count from 1 and the head's from 0, so p[1] goes to profile[0]; the
  // interval slots below are shifted in the same way.
  for (int k = 0; k < 6; ++k) h.profile[static_cast<std::size_t>(k)] = profpar.p[static_cast<std::size_t>(k + 1)];
  h.peak_range = extrset.profile_range;
  h.scale = extrset.scale;
  h.pass_count = extrswitch.pass_count;
  h.interval_count = intervals.count;
  const Intervals& t = intervals;
  for (int e = 1; e <= kIntervalSlots; ++e) {
    IntervalSlot& s = h.slots[static_cast<std::size_t>(e - 1)];
    const auto k = static_cast<std::size_t>(e);
    // The values are matched to the slot's fields by position, so their order must follow the
    // declaration. A word added here needs its counterpart in restore_counts.
    s = IntervalSlot{t.start[k], t.end[k], t.first_point[k], t.last_point[k], t.first_refl[k], t.last_refl[k],
                     t.max_count[k], t.wide_start[k], t.wide_end[k], t.wide_first_point[k], t.wide_last_point[k],
                     t.wide_first_refl[k], t.wide_last_refl[k], extrbgpoly.origin[k]};
  }
}

void restore_counts() {
  const CountsHead& h = countshead;
  extrset.asymmetry = h.asymmetry;
  profcode.code = h.profile_code;
  for (int k = 0; k < 6; ++k) profpar.p[static_cast<std::size_t>(k + 1)] = h.profile[static_cast<std::size_t>(k)];
  extrset.profile_range = h.peak_range;
  extrset.scale = h.scale;
  extrswitch.pass_count = h.pass_count;
  Intervals& t = intervals;
  t.count = h.interval_count;
  // All slots are copied back, not just the first count entries, so those of an earlier pattern
  // are overwritten.
  for (int e = 1; e <= kIntervalSlots; ++e) {
    const IntervalSlot& s = h.slots[static_cast<std::size_t>(e - 1)];
    const auto k = static_cast<std::size_t>(e);
    t.start[k] = s.start, t.end[k] = s.end;
    t.first_point[k] = s.first_point, t.last_point[k] = s.last_point;
    t.first_refl[k] = s.first_refl, t.last_refl[k] = s.last_refl;
    t.max_count[k] = s.max_count;
    t.wide_start[k] = s.wide_start, t.wide_end[k] = s.wide_end;
    t.wide_first_point[k] = s.wide_first_point, t.wide_last_point[k] = s.wide_last_point;
    t.wide_first_refl[k] = s.wide_first_refl, t.wide_last_refl[k] = s.wide_last_refl;
    extrbgpoly.origin[k] = s.background_origin;
  }
}

// A new pattern: no run of it to continue and no interval table yet.
void fresh_counts() {
  // Profile parameters, asymmetry and scale are not touched and keep their present values.
  extrswitch.pass_count = 0;
  reset_intervals();
  extrbgpoly.origin.fill(0.0f);
}

// The four prior-information flags of list 6, in the order the store's
// opening reads them back.
void gather_extrinfo() {
  ExtrInfoHead& h = extrinfohead;
  h.info_counts = {jobopts.pseudo_symmetry, jobopts.probabilistic_estimation, jobopts.patterson_info,
                   jobopts.fragment_info};
}

// extraction_setup adds these four flags up to prior_info, so what is restored here decides
// whether a run counts as one with prior information.
void restore_extrinfo() {
  const ExtrInfoHead& h = extrinfohead;
  jobopts.pseudo_symmetry = h.info_counts[0];
  jobopts.probabilistic_estimation = h.info_counts[1];
  jobopts.patterson_info = h.info_counts[2];
  jobopts.fragment_info = h.info_counts[3];
}

}  // namespace

void bind_extraction_link() {
  ExtrLink& L = extrlink;
  L.npoints = npoints;
  L.patrange = patrange.data();
  // Both arrays must exist; if either is missing, all columns taken from them become null even
  // though npoints may be above 0.
  const bool pattern = counts.allocated() && backgr.allocated();
  auto pc = [&](int c) { return Column<float>{pattern ? counts.column(c) : nullptr}; };
  L.tth = pc(kTth);
  L.obs = pc(kObs);
  L.calc = pc(kCalc);
  L.obs_read = pc(kObsSaved);
  L.tth_corr = pc(kTthCorr);
  L.bkg = Column<float>{pattern ? backgr.column(kBkg) : nullptr};
  L.bkg_extr = Column<float>{pattern ? backgr.column(kBkgExtr) : nullptr};
  L.nref = reflcnt.nref;
  L.h = Column<int>{xrefl.col[kRflH].data() + 1};
  L.k = Column<int>{xrefl.col[kRflK].data() + 1};
  L.l = Column<int>{xrefl.col[kRflL].data() + 1};
  L.refl_tth = Column<float>{refl_reals(kRflTth)};
  L.lp = Column<float>{refl_reals(kRflLp)};
  L.intensity = Column<float>{refl_reals(kRflIntensity)};
  L.carried = Column<float>{data_reals(kXdCarried)};
  L.source = Column<float>{data_reals(kXdSource)};
  L.prior_weight = Column<float>{data_reals(kXdPriorWeight)};
  L.prior_e = Column<float>{data_reals(kXdPriorE)};
  // The same storage as L.source: a write through one is seen through the other.
  L.prior_f = Column<float>{data_reals(kXdPriorF)};
  L.carried_copy = Column<float>{data_reals(kXdCarriedCopy)};
  L.mult = Column<int>{xrefl.col[kRflMult].data() + 1};
  L.ref_modulus = Column<float>{refl_reals(kRflRefValue)};
  L.dif_intensity = Column<float>{refl_reals(kRflDifInt)};
  L.dif1_intensity = Column<float>{refl_reals(kRflDif1Int)};
  L.dif_sum = pc(kWork);
  L.mark = Column<float>{point_mark.allocated() ? point_mark.column(1) : nullptr};
  L.metric = cellmet.metric;
  // Points at the first reciprocal constant, so any index beyond 0 relies on the order and layout
  // of the members that follow it in CellPar.
  L.recip = &cellpar.astar;
  L.family = cell_family();
  L.wavelength = datasets.wavelength;
  L.datamode = datasets.datamode;
  L.neutron = datasets.neutron_data;
  L.print_level = jobopts.print_level;
  L.deriv = graphic_app.allocated() ? graphic_app.column(1) : nullptr;
  L.deriv_rows = graphic_app.allocated() ? graphic_app.rows() : 0;
}

void bind_extraction_store_links() {
  StoreLinks& s = storelinks;
  s.gather_counts_head = chain(gather_counts, s.gather_counts_head);
  s.restore_counts_head = chain(restore_counts, s.restore_counts_head);
  s.fresh_counts_head = chain(fresh_counts, s.fresh_counts_head);
  s.gather_extrinfo_head = chain(gather_extrinfo, s.gather_extrinfo_head);
  s.restore_extrinfo_head = chain(restore_extrinfo, s.restore_extrinfo_head);

  PlotHooks& p = plothooks;
  p.interval_count = [] { return intervals.count; };
  p.interval_points = [](int entry, int& first, int& last) {
    // An entry out of range leaves first and last as the caller set them, so the caller must give
    // them starting values.
    if (entry < 1 || entry > kIntervalEntries) return;
    first = intervals.first_point[static_cast<std::size_t>(entry)];
    last = intervals.last_point[static_cast<std::size_t>(entry)];
  };
  p.smoothed_background = [] { return extrswitch.smoo == 1; };
  // A graphics test already in place is kept, while the three hooks above are replaced.
  if (!p.graphics_wanted) p.graphics_wanted = [] { return runstate.gfxwanted == 1; };
}

// With pseudo symmetry at 1, prior_pass is 1 against a final_pass of 2 and nothing is listed; at 2
// both agree and the listing appears. Patterson and fragment information do not enter prior_pass,
// so alone they do not silence it.
bool extraction_listing_enabled() {
  return extrstate.prior_pass == 0 || extrstate.prior_pass == extrstate.final_pass;
}

}  // namespace pulx
