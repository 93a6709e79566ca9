#include "extraction/sibling_output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/fit_state.h"
#include "extraction/independent_observations.h"
#include "extraction/profile_agreement.h"
#include "extraction/reflection_order.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_generation.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {
namespace {

constexpr float kRadToDeg = 57.29577951f;
constexpr int kFColumn = 3;   // F of `xdata`: the extracted intensity, then its square root
constexpr int kRawColumn = 2;  // the extracted intensity kept beside it
constexpr int kSortedIc = 13;  // corrected intensities in the sorted order

// Writes the lines to `name` on `unit` from the file's start, ends the
// file after the last line (a longer file of an earlier run is cut) and
// releases the unit, so that the file is complete on disk when this
// returns.  false after an open or write error, which is reported.
bool write_file(int unit, const std::string& name, const std::vector<std::string>& lines) {
  int iostat = 0;
  if (open_sequential(unit, name, iounits.record_length, 3, kFormatted, iostat) != 0) {
    report_error("Open error, code =" + ff::i(iostat, 5) + " file is " + name);
    return false;
  }
  int rc = io::kOk;
  for (const std::string& line : lines)
    if ((rc = io::write_line(unit, line)) != io::kOk) break;
  if (rc == io::kOk) rc = io::end_file(unit);
  const int closed = io::close_unit(unit);
  if (rc == io::kOk) rc = closed;
  if (rc != io::kOk) {
    report_error("Write error, code =" + ff::i(rc, 5) + " file is " + name);
    return false;
  }
  return true;
}

std::string job_title_76() { return ff::pad(iounits.job_title, 76); }

// The record of reflection r in the layout of `v92` and `calc`.
std::string record(int r) {
  const ExtrLink& L = extrlink;
  const int h = xrefl.iv(r, kRflH), k = xrefl.iv(r, kRflK), l = xrefl.iv(r, kRflL);
  const float fwhm = xrefl.rv(r, kRflFwhm);
  const float ic = xrefl.rv(r, kRflIntensity);
  const float fr = xrefl.rv(r, kRflRefValue);
  const float after_fr = xrefl.rv(r, kRflRefLow);
  const bool calc = extrctl.calc != 0;
  std::string s = ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4);
  if (extrset.v92 == 0) {
    s += ff::f(fwhm, 15, 4) + ff::f(ic, 15, 4);
    if (calc) s += ff::f(static_cast<double>(fr) * fr, 15, 4) + ff::f(after_fr, 15, 4);
    return s;
  }
  const float stl = hkl_dstar(L.metric, h, k, l);
  s += ff::i(xrefl.iv(r, kRflMult), 8) + ff::f(stl, 10, 5) + ff::f(xrefl.rv(r, kRflTth), 10, 4) +
       ff::f(fwhm, 10, 4) + ff::f(100.0 * ic, 10, 0) + ff::f(indepobs.fraction[static_cast<std::size_t>(r)], 10, 5) +
       ff::f(profile_constants.c[static_cast<std::size_t>(r)][2], 10, 4) + ff::f(extrset.asymmetry, 10, 4);
  if (calc) s += ff::x(2) + ff::f(after_fr, 8, 2);
  return s;
}

std::vector<std::string> job_lines() {
  std::vector<std::string> out;
  const std::string& work = filenames.work[1];
  const std::size_t dot = work.find('.');
  const std::string base = dot == std::string::npos ? std::string() : work.substr(0, dot);
  out.push_back("%structure" + ff::x(3) + ff::pad(base, 50));
  out.push_back("%window");
  out.push_back("%job input for VELPDR by ZOLTA");
  out.push_back("%init");
  out.push_back("%data");
  CellPar& c = cellpar;
  if (extrswitch.pass_count == 0) {
    // A first run holds the angles in radians since its set-up.
    c.alpha *= kRadToDeg;
    c.beta *= kRadToDeg;
    c.gamma *= kRadToDeg;
  }
  out.push_back("cell" + ff::x(3) + ff::f(c.a, 10, 4) + ff::f(c.b, 10, 4) + ff::f(c.c, 10, 4) +
                ff::f(c.alpha, 10, 4) + ff::f(c.beta, 10, 4) + ff::f(c.gamma, 10, 4));
  out.push_back("ref2" + ff::x(3) + ff::pad(kZoltaReflections, 50));
  out.push_back("wavelength" + ff::x(3) + ff::f(datasets.wavelength, 10, 3));
  if (datasets.neutron_data == 1) out.push_back("neutron");
  std::string symbol(symblock.sg_symbol, symblock.sg_symbol + 16);
  for (char& ch : symbol)
    if (ch == '\0') ch = ' ';
  if (!symbol.empty()) symbol[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(symbol[0])));
  out.push_back("space" + ff::x(3) + symbol);
  std::string content = "content";
  const Species& sp = species;
  for (int i = 0; i < std::min(sp.n_species, 8); ++i) content += ff::x(2) + ff::pad(sp.symbol(i), 2) + ff::i(sp.n_in_cell[i], 13);
  out.push_back(content);
  out.push_back("%continue");
  return out;
}

}  // namespace

void write_extraction_job(const std::string& status_text, int cycle, const std::string& /*name1*/,
                          const std::string& /*name2*/, int& status) {
  const ExtrLink& L = extrlink;
  const int last = intervals.count;
  const int r1 = std::max(1, intervals.first_refl[static_cast<std::size_t>(last)]);
  const int r2 = std::min(L.nref, intervals.last_refl[static_cast<std::size_t>(last)]);
  const bool dif = extrset.dif_mode != 0;

  // 1. Corrected intensities.
  for (int r = r1; r <= r2; ++r) {
    if (dif) xdata.r(r, kFColumn) = L.dif_intensity ? static_cast<float>(L.dif_intensity(r)) : 0.0f;
    float I = xdata.rv(r, kFColumn);
    if (I < 0.0f) I = 0.0f;
    xdata.r(r, kFColumn) = I;
    xrefl.i(r, kRflOverlap) = 1;
    xrefl.r(r, kRflFwhm) = profile_constants.c[static_cast<std::size_t>(r)][5];
    xdata.r(r, kRawColumn) = I;
    const double mlp = (L.mult ? L.mult(r) : 1) * static_cast<double>(L.lp(r));
    xrefl.r(r, kRflIntensity) = mlp != 0.0 ? static_cast<float>(I / mlp) : 0.0f;
  }

  // 2. Ascending 2-theta; every value of a reflection moves with it.
  sort_reflections_by_two_theta(L.nref);
  for (int r = 1; r <= L.nref; ++r) xdata.r(r, kSortedIc) = xrefl.rv(r, kRflIntensity);

  // 3. The agreement of the preferred-orientation option works on the
  // extracted intensities themselves: they are in the intensity column
  // while it runs.
  if (extrctl.pror_given != 0) {
    listing_blank();
    listing_line(std::string("    ***** Preferred orientation correction") + " has been applied  *****   ");
    listing_blank();
    for (int r = r1; r <= r2; ++r) std::swap(xrefl.i(r, kRflIntensity), xdata.i(r, kRawColumn));
    int state = 0;
    float rp = 0.0f;
    profile_agreement(cycle, last, state, 2, rp);
    for (int r = r1; r <= r2; ++r) std::swap(xrefl.i(r, kRflIntensity), xdata.i(r, kRawColumn));
    if (!status_text.empty()) show_status_text(status_text);
  }
  for (int r = r1; r <= r2; ++r) xdata.r(r, kFColumn) = std::sqrt(std::max(0.0f, xrefl.rv(r, kRflIntensity)));

  // 4. The reflection file.
  std::vector<std::string> lines;
  const std::string title = ">   " + job_title_76();
  lines.push_back(title);
  if (extrset.v92 != 0) lines.push_back(title);
  for (int r = r1; r <= r2; ++r) lines.push_back(record(r));
  if (!write_file(iounits.export_unit, kZoltaReflections, lines)) {
    status = -1;
    return;
  }

  // 5. The job file.
  if (!write_file(iounits.spare_unit, kZoltaJob, job_lines())) status = -1;
}

}  // namespace pulx
