/*
 * Copies values between the pattern stages' shared blocks and the heads of stored lists, and
 * offers the block and store columns as spans. Each gather function fills a head from the blocks,
 * and its restore partner copies values back. bind_pattern_store_links puts these functions into
 * refllinks and storelinks, through which they are reached. The column providers copy nothing:
 * their spans look into the live arrays, so they must be used before those arrays are freed or
 * resized.
 */
#include "pattern/store_binding.h"

#include <functional>
#include <span>

#include "core/message_box.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/cell_blocks.h"
#include "core/run_blocks.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"
#include "store/workspace.h"
#include "store/store_links.h"

namespace pulx {
namespace {

// Both callables are captured by value, because the caller overwrites the very member that held
// `earlier`. `ours` runs first, so where both set the same field the earlier binding's value is
// the one that remains.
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
  // The twelve words of saved_cell hold the cell in 0 to 5 and the metric in 6 to 11; k = 2 fills
  // words 2 and 8.
  for (int k = 0; k < 6; ++k) {
    h.saved_cell[static_cast<std::size_t>(k)] = sgdet.cell[static_cast<std::size_t>(k)];
    h.saved_cell[static_cast<std::size_t>(k + 6)] = sgdet.metric[static_cast<std::size_t>(k)];
  }
  h.nprof = nprof;
  h.last_fit_agreement = idxpeaks.fit_r;
}

// Mirror of gather_counts, field by field: a field added to one must be added to the other, with
// the same split of saved_cell.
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

// On false no span has been set, and only the Rietveld case reports a message.
bool counts_columns(CountsColumns& c) {
  if (counts_in_rietveld_shape) {
    report_error(" The pattern arrays hold the Rietveld stage's counts (weights in column 4, not the saved"
                 " 2-theta): the counts list is not written from them");
    return false;
  }
  // Fewer rows than npoints would let the spans below run past the end of a column.
  if (!counts.allocated() || !backgr.allocated() || counts.rows() < npoints) return false;
  // A negative npoints becomes 0 before the unsigned conversion, giving empty spans instead of a
  // huge length.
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

// Brings back the four trial words only; datasets.wavelength keeps its present value although the
// head carries one.
void restore_extrinfo() {
  const ExtrInfoHead& h = extrinfohead;
  for (int k = 0; k < 4; ++k) sgdet.list6_words[static_cast<std::size_t>(k)] = h.trial_words[static_cast<std::size_t>(k)];
}

// Columns are numbered from 1, so t.col[0] is not set. Adding 1 to data() skips element 0: with
// nref = 3 each span covers elements 1 to 3.
bool refl_table(ReflTable& t) {
  t.nref = reflcnt.nref;
  const std::size_t n = static_cast<std::size_t>(std::max(reflcnt.nref, 0));
  for (int c = 1; c <= 16; ++c)
    t.col[static_cast<std::size_t>(c)] = std::span<const std::int32_t>(xrefl.col[static_cast<std::size_t>(c)].data() + 1, n);
  return true;
}

// Some head fields are integer words that carry reals: what passes through bits() when gathered
// must pass through real() when restored.
std::int32_t bits(float v) { return real_to_word(v); }
float real(std::int32_t w) { return word_to_real(w); }

// Head of list 7: the words of the pattern stages and of the job options.
void gather_reflections() {
  ReflHead& h = reflhead;
  h.hmax = jobopts.hmax;
  h.kmax = jobopts.kmax;
  h.lmax = jobopts.lmax;
  h.fragment_info = jobopts.fragment_info;
  h.reference_switch = jobopts.reference_switch;
  h.refl_count_word = reflcnt.count_word;
  h.refl_count_word2 = reflcnt.norm_count;
  h.content_ratio = {bits(datasets.s3_ratio_setup), bits(datasets.s3_ratio_copy)};
  h.wavelength = datasets.wavelength;
  h.datamode = datasets.datamode;
  h.data_int34 = datasets.neutron_data;
  h.data_word29 = datasets.reflection_source;
  h.data_word35 = bits(datasets.overlap_fraction);
}

void restore_reflections() {
  const ReflHead& h = reflhead;
  jobopts.hmax = h.hmax;
  jobopts.kmax = h.kmax;
  jobopts.lmax = h.lmax;
  jobopts.fragment_info = h.fragment_info;
  jobopts.reference_switch = h.reference_switch;
  reflcnt.count_word = h.refl_count_word;
  reflcnt.norm_count = h.refl_count_word2;
  datasets.s3_ratio_setup = real(h.content_ratio[0]);
  datasets.s3_ratio_copy = real(h.content_ratio[1]);
  datasets.wavelength = h.wavelength;
  datasets.datamode = h.datamode;
  datasets.neutron_data = h.data_int34;
  datasets.reflection_source = h.data_word29;
  datasets.overlap_fraction = real(h.data_word35);
  // gather_reflections does not set h.nref, so this count must have reached the head by another
  // way. reflection_columns takes its length from the value set here.
  reflcnt.nref = h.nref;
}

// Unlike refl_table, which reads xrefl, this looks straight into the store, from row 1 of each
// column over nref consecutive words. Columns 5 and 6 are viewed as floats, the others as
// integers.
bool reflection_columns(ReflColumns& c) {
  const std::size_t n = static_cast<std::size_t>(std::max(reflcnt.nref, 0));
  auto ints = [&](int col) { return std::span<const std::int32_t>(store.at(XData::word(1, col)), n); };
  auto reals = [&](int col) {
    return std::span<const float>(reinterpret_cast<const float*>(store.reals(XData::word(1, col))), n);
  };
  c.col1 = ints(1);
  c.col2 = ints(2);
  c.col3 = ints(3);
  c.col4 = ints(4);
  c.col8 = ints(8);
  c.col10 = ints(10);
  c.col5 = reals(5);
  c.col6 = reals(6);
  return true;
}

}  // namespace

// The three refllinks members are simply set again on each call; the storelinks part is chained,
// so it must not be repeated while our binding is in place.
void bind_pattern_store_links() {
  refllinks.gather_head = gather_reflections;
  refllinks.restore_head = restore_reflections;
  refllinks.columns = reflection_columns;
  StoreLinks& s = storelinks;
  // Bound already (our column provider is in place)?
  using ColumnsFn = bool (*)(CountsColumns&);
  // target() gives null when the member is empty or holds another kind of callable, and then
  // binding goes on. Without this return a second call would chain gather_counts in front of
  // itself and run it twice.
  if (const ColumnsFn* f = s.counts_columns.target<ColumnsFn>(); f && *f == counts_columns) return;
  s.gather_counts_head = chain(gather_counts, s.gather_counts_head);
  s.restore_counts_head = chain(restore_counts, s.restore_counts_head);
  // The providers are replaced, not chained, and this one doubles as the mark tested above.
  s.counts_columns = counts_columns;
  s.gather_extrinfo_head = chain(gather_extrinfo, s.gather_extrinfo_head);
  s.restore_extrinfo_head = chain(restore_extrinfo, s.restore_extrinfo_head);
  s.refl_table = refl_table;
}

}  // namespace pulx
