/*
 * Builds text reports and small plots from the program's shared state blocks. The general report
 * is collected as a list of lines and only then written to the auxiliary unit, while the output
 * listing is copied there line by line. The intensity chart first fixes a geometry from the number
 * of shown atoms, then places the bars with it, then draws. Plot windows borrow the shared plot
 * state and hand it back on closing. The remaining routines search and sort atoms, start a Fourier
 * run through an installable hook and read job cards; failures mostly come back as -1 or a status
 * of -1.
 */
#include "model/info_services.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/graphics_start.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/restraints.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/sg_database.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx {

// Holds the card last read by read_drawing_card, padded or cut to 80 characters, with 1-based
// cursor positions.
DrawingCard drawingcard;

namespace {

constexpr int kTablesUnit = 32;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

std::string trimmed(const std::string& s) { return std::string(ff::rtrim(s)); }

// Puts `text` right-aligned so that it ends in column `end` (1-based).
void place(std::string& line, const std::string& text, int end) {
  // Text longer than `end` columns starts at column 1 and runs past `end` instead of being cut.
  // The line must already reach the start column, because replace throws beyond its end.
  const int start = std::max(1, end - static_cast<int>(text.size()) + 1);
  line.replace(ux(start - 1), text.size(), text);
}

}  // namespace

// Each line is built in a blank 120-column buffer, with the running number ending in column 4. The
// count continues through the second pass, which is made only when `centric` is 1.
std::vector<std::string> operator_lines() {
  std::vector<std::string> out;
  const int n = std::clamp(static_cast<int>(symblock.n_sym), 0, kMaxStoredOps);
  const int passes = symblock.centric == 1 ? 2 : 1;
  int count = 0;
  static const char kAxes[] = "xyz";
  for (int p = 1; p <= passes; ++p) {
    const int s = p == 1 ? 1 : -1;
    for (int k = 1; k <= n; ++k) {
      std::string line(120, ' ');
      place(line, ff::i(++count, 3) + ")", 4);
      for (int r = 1; r <= 3; ++r) {
        std::string term;
        const float t = symblock.trn(k, r);
        // The translation goes in front of the axes, and a plus sign is added only when something
        // precedes it. A shift of 0.5 with entries -1, 1, 0 gives "0.500-x+y"; without the shift
        // it gives "-x+y".
        if (t > 0.001f) term = ff::f(t, 5, 3);
        for (int c = 1; c <= 3; ++c) {
          const int e = s * symblock.rot(k, r, c);
          if (e == 0) continue;
          if (e < 0)
            term += "-";
          else if (!term.empty())
            term += "+";
          term += kAxes[c - 1];
        }
        // The three terms end in columns 15, 28 and 41, and the commas stand in columns 17 and 30,
        // so the operators line up below each other.
        place(line, term, 2 + 13 * r);
        if (r < 3) line[ux(2 + 13 * r + 1)] = ',';
      }
      out.push_back(trimmed(line));
    }
  }
  return out;
}

// Sections whose store entry is absent are left out, while the cell and the space group are always
// reported. Status becomes -1 only when the scratch unit cannot be opened; the lines gathered so
// far are then still returned, so callers must test the status.
std::vector<std::string> geninfo_records(int& status) {
  status = 0;
  std::vector<std::string> out;
  auto blank = [&] { out.push_back(" "); };
  // 1. The pattern.
  if (store_entry(12).present()) {
    int npoints = 0;
    if (open_counts_list(npoints) == 0 && npoints > 0) {
      std::array<float, 9> v{};
      float first = 0.0f, last = 0.0f;
      for (int i = 1; i <= npoints; ++i) {
        if (next_counts_record(v) != 0) break;
        if (i == 1) first = v[0];
        last = v[0];
      }
      out.push_back(" Pattern Information:");
      out.push_back(" Nr. of counts =" + ff::i(npoints, 6));
      // The step is the mean spacing: 5 to 65 degrees in 3001 points gives 60 / 3000 = 0.020. A
      // single point has no spacing and prints 0, which avoids a division by zero.
      out.push_back(" 2thetamin =" + ff::f(first, 9, 3) + " 2thetamax =" + ff::f(last, 9, 3) + " step =" +
                    ff::f(npoints > 1 ? (last - first) / static_cast<float>(npoints - 1) : 0.0f, 9, 3));
      if (countshead.last_fit_agreement > 0.0f) out.push_back(" R-p Fit = " + ff::f(countshead.last_fit_agreement, 9, 3));
      blank();
    }
  }
  // 2. The cell.
  out.push_back(" Cell Parameters:");
  out.push_back("     a = " + ff::f(cellmet.a, 9, 3) + "     b = " + ff::f(cellmet.b, 9, 3) + "     c = " +
                ff::f(cellmet.c, 9, 3));
  out.push_back(" alpha = " + ff::f(cellmet.alpha, 9, 3) + "  beta = " + ff::f(cellmet.beta, 9, 3) + " gamma = " +
                ff::f(cellmet.gamma, 9, 3));
  blank();
  // 3. The space group, its operators and the map limits.
  std::string symbol(symblock.sg_symbol, 16);
  // The symbol is a fixed field of 16 bytes without a guaranteed terminator, so it is taken by
  // length and its NULs become blanks before printing.
  for (char& c : symbol)
    if (c == '\0') c = ' ';
  symbol[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(symbol[0])));
  out.push_back(" Space Group Symbol : " + symbol +
                (symblock.centric == 1 ? " (centrosymmetric)" : " (noncentrosymmetric)"));
  for (const std::string& l : operator_lines()) out.push_back(l);
  int iostat = 0;
  // print_map_limits writes to a unit and not to a list, so its output passes through a scratch
  // unit that is rewound and read back line by line.
  if (io::open_unit(kTablesUnit, "", io::Status::Scratch, io::Form::Formatted, io::Access::Sequential) != 0) {
    (void)iostat;
    print_and_show_message("ERROR", " *** open error GenInfo ***  code =" + ff::i(io::kOpenFailed, 5), msgarea.msg_fatal);
    status = -1;
    return out;
  }
  print_map_limits(kTablesUnit);
  io::rewind_unit(kTablesUnit);
  std::string line;
  while (io::read_line(kTablesUnit, line) == io::kOk) out.push_back(line);
  io::close_unit(kTablesUnit, true);
  blank();
  // 4. The cell content.
  if (store_entry(3).present()) {
    out.push_back(" Unit cell contents:");
    std::string head = "    Atom      Symbol   Number in cell   Atomic number   Radius";
    if (jobopts.neutron_flag != 0) head += "   Z-eff.";
    out.push_back(head);
    for (int s = 0; s < std::min(species.n_species, kMaxSpecies); ++s) {
      std::string name(species.species_name[s], 12), sym(species.species_symbol[s], 2);
      for (std::string* t : {&name, &sym})
        for (char& c : *t) c = c == '\0' ? ' ' : c;
      for (char& c : sym) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.push_back("  " + name + "  " + sym + ff::i(species.n_in_cell[s], 13) + ff::i(species.atomic_number[s], 16) +
                    "     " + ff::f(species.species_radius[s], 9, 3));
    }
    blank();
  }
  // 5. Wilson B and the figures of merit of the stored sets.
  if (store_entry(6).present()) {
    // The phase set table below depends on this entry as well as on entry 16, so without entry 6
    // neither it nor the Wilson line appears.
    const float wilson_b = word_to_real(reflhead.data_words[0]);
    if (store_entry(7).present() && reflhead.data_words[0] != 0) {
      out.push_back(" Wilson Thermal Factor B(iso) = " + ff::f(wilson_b, 7, 3));
      blank();
    }
    if (store_entry(16).present()) {
      std::vector<std::int32_t> a(1000), b(1000);
      int nsets = 0;
      if (read_phase_sets(a, b, nsets) == 0 && nsets > 0) {
        out.push_back("                        Figures of Merit");
        out.push_back("   Set  (trial)   mabs  alcomb R(x,y) cphase  cfom   nund");
        // Room for the phases of a set (their number is the list's own).
        const std::size_t room = ux(std::max(invcount.nr, 100000));
        std::vector<float> weights(room);
        std::vector<std::int32_t> codes(room);
        for (int k = 1; k <= nsets; ++k) {
          std::array<std::int32_t, 11> d{};
          if (get_phase_set(k, d, weights, codes) != 0) break;
          // Words 0 to 4 of a set fill the columns mabs to cfom, word 5 fills nund and word 9 the
          // trial number. The first set that cannot be fetched ends the table, but the rows before
          // it stay.
          std::string l = ff::i(k, 6) + "  (" + ff::i(nint(word_to_real(d[9])), 5) + ")";
          for (int w = 0; w < 5; ++w) l += ff::f(word_to_real(d[ux(w)]), 7, 3);
          out.push_back(l + ff::i(nint(word_to_real(d[5])), 6));
        }
        blank();
      }
    }
  }
  // 6. The Fourier state.
  if (store_entry(15).present()) {
    out.push_back(" Fourier Information:");
    out.push_back(" Nr. of atoms in the asymmetric unit =" + ff::i(natom(), 6));
    if (fouropts.model_r > 0.0f) out.push_back(" R-f Fit = " + ff::f(fouropts.model_r, 9, 3));
    blank();
  }
  return out;
}

// All or nothing: a failed report writes no line at all. Unlike show_output_listing, this leaves
// the auxiliary unit positioned after the last line, so a reader must rewind it.
void write_geninfo() {
  int status = 0;
  const std::vector<std::string> r = geninfo_records(status);
  if (status != 0) return;
  for (const std::string& l : r) io::write_line(iounits.aux_unit, l);
}

void show_output_listing(int& status) {
  // The name is fetched while the unit is still open, since reopening the listing further down
  // needs it.
  const std::string name = io::is_open(kListingUnit) ? io::unit_name(kListingUnit) : "";
  if (trimmed(name).empty()) {
    print_and_show_message("ERROR", "No output file at the moment, try later.", msgarea.msg_error);
    status = -1;
    return;
  }
  status = 0;
  // Pending output is flushed before the rewind so that the copy also contains the latest lines.
  io::flush_unit(kListingUnit);
  io::rewind_unit(kListingUnit);
  std::string line;
  while (io::read_line(kListingUnit, line) == io::kOk) io::write_line(iounits.aux_unit, trimmed(line));
  // The listing is opened again for appending: it keeps every line and
  // later output follows them.
  io::close_unit(kListingUnit);
  // If this fails the copy is already complete and the auxiliary unit is still rewound, but status
  // is -1 and the listing stays closed.
  if (io::open_unit(kListingUnit, name, io::Status::Unknown, io::Form::Formatted, io::Access::Append) != 0) {
    print_and_show_message("ERROR", " Open error #" + ff::i(io::kOpenFailed, 5) + " on file:" + trimmed(name),
                           msgarea.msg_fatal);
    status = -1;
  }
  io::rewind_unit(iounits.aux_unit);
}

// Sizes are in pixels. Ten atoms with x0 = 0 and x1 = 800 give width 500, height 325, one row with
// its base at 320, slots of 50 and bars of 37. With no atoms the default geometry is returned,
// which callers recognise by its width of 0.
BarChartGeometry bar_chart_geometry(int atoms, int x0, int y0, int x1) {
  BarChartGeometry g;
  if (atoms <= 0) return g;
  g.width = std::min(x1, 50 * atoms);
  g.height = static_cast<int>(0.65 * g.width);
  g.rows = 1;
  g.slot = (g.width - x0) / atoms;
  g.first_row = g.height - 5;
  // Two rows only when each holds at least one atom.
  if (g.slot < 10 && atoms >= 2) {
    g.rows = 2;
    g.slot = (g.width - x0) / (atoms / 2);
    g.first_row = (g.height - y0 - 60) / 2;
  }
  g.bar = static_cast<int>(0.75 * g.slot);
  if (g.bar == g.slot) g.bar = g.slot - 1;
  return g;
}

// The geometry must come from the same number of shown atoms, or the slots will not match. Atoms
// keep their display order, and in two rows the first n / 2 go to the upper one.
std::vector<ChartBar> bar_chart_bars(const BarChartGeometry& g, int x0) {
  std::vector<ChartBar> bars;
  if (g.width == 0) return bars;
  std::vector<int> atoms;
  float hmax = -999.0f;
  for (int i = 1; i <= dispmodel.nmodel; ++i) {
    // A radius of -10 or less takes an atom out of the chart. intensity_bar_chart counts with the
    // same limit, and the two tests must stay alike.
    if (dispmodel.radius[ux(i)] <= -10.0f) continue;
    atoms.push_back(i);
    hmax = std::max(hmax, atomlist.coord[ux(i)][3]);
  }
  // When the largest value is practically zero, 1 stands in as the divisor.
  if (std::fabs(hmax) <= 0.0001f) hmax = 1.0f;
  const int n = static_cast<int>(atoms.size());
  const int first_row = g.rows == 2 ? n / 2 : n;
  const int second_base = g.height - 5;
  for (int k = 0; k < n; ++k) {
    const bool second = k >= first_row;
    const int base = g.rows == 2 && !second ? g.first_row : (g.rows == 2 ? second_base : g.first_row);
    const int slot = second ? k - first_row : k;
    const int i = atoms[ux(k)];
    // The largest value fills the base less 10 pixels: with the base at 320 it is 310 high, and
    // half that value gives 155.
    int h = nint(std::fabs(atomlist.coord[ux(i)][3]) / hmax * static_cast<float>(base - 10));
    // A bar that rounds to nothing gets 3 percent of the full height, 9 pixels for a base of 320,
    // so the atom still shows.
    if (h == 0) h = nint(0.03 * (base - 10));
    bars.push_back({x0 + slot * g.slot, base, g.bar, h, dispmodel.colour[ux(i)]});
  }
  return bars;
}

void intensity_bar_chart() {
  // The chart is drawn in a window of its own: nothing to do without one.
  if (runstate.guiactive != 1) return;
  int atoms = 0;
  for (int i = 1; i <= dispmodel.nmodel; ++i) atoms += dispmodel.radius[ux(i)] > -10.0f;
  const int x0 = plotwin.rect[0], y0 = plotwin.rect[1];
  const BarChartGeometry g = bar_chart_geometry(atoms, x0, y0, plotwin.rect[2]);
  if (g.width == 0) return;
  gfx_viewer_request(1, g.width, g.height, "Intensities Histograms");
  std::vector<int> bases{g.first_row};
  if (g.rows == 2) bases.push_back(g.height - 5);
  for (std::size_t r = 0; r < bases.size(); ++r) {
    // The base line and a dashed scale of 5-pixel steps up to the row's top.
    const int b = bases[r], top = r == 0 ? 10 : bases[0] + 10;
    gfx_line(0, b, g.width, b, viewopt.marker_colour);
    for (int y = b - 5; y > top; y -= 5) gfx_dashed_line(0, y, 4, y, viewopt.marker_colour);
  }
  for (const ChartBar& bar : bar_chart_bars(g, x0))
    gfx_box(bar.x, bar.base - bar.height, bar.x + bar.width, bar.base, bar.colour, 1);
  gfx_flush();
  gfx_viewer_request(3, 0, 0, " ");
}

namespace {
// Keeps a single level of plot state. A second open before the close would overwrite the saved
// main state with that of the first plot.
struct PlotWindowSave {
  PlotWin main{};
  bool saved = false;
};
PlotWindowSave plotsave;
}  // namespace

// Works on the current plot state, so it belongs after open_plot_window; called earlier, its scale
// would be saved as the main one. For x from 10 to 60 over 500 pixels the scale is 10 and the
// shift -10. Equal limits keep the previous scale instead of dividing by zero, though the shift
// still changes.
void set_plot_scale(float xmin, float ymin, float xmax, float ymax, int width, int height) {
  if (runstate.guiactive != 1) return;
  if (xmax != xmin) plotwin.scale_x = static_cast<float>(width) / (xmax - xmin);
  if (ymax != ymin) plotwin.scale_y = static_cast<float>(height) / (ymax - ymin);
  plotwin.shift_x = -xmin;
  plotwin.shift_y = -ymin;
}

void open_plot_window(int x0, int y0, int x1, int y1, const std::string& title) {
  if (runstate.guiactive != 1) return;
  plotsave.main = plotwin;
  plotsave.saved = true;
  plotwin.rect = {x0, y0, x1, y1};
  gfx_viewer_request(1, x1, y1, title);
}

// The saved state is restored whole, including rectangle, scale and shift, and only once per open.
// Mode 1 also sends the viewer request 3; other modes restore the state alone.
void close_plot_window(int mode) {
  if (runstate.guiactive != 1) return;
  if (plotsave.saved) plotwin = plotsave.main;
  plotsave.saved = false;
  if (mode == 1) gfx_viewer_request(3, 0, 0, " ");
}

// Sends the viewer request without restoring the plot state, so close_plot_window is still needed
// for that.
void plot_window_to_main() {
  if (runstate.guiactive != 1) return;
  gfx_viewer_request(3, 0, 0, " ");
}

// The first 8 characters typed are stripped of blanks and recased, so "c 12A" looks for "C12a".
// Stored labels are compared as they are, apart from padding. Every match gets a cross when the
// interface is active, so duplicate labels are all marked.
bool find_atom_by_label(const std::string& typed) {
  std::string name = typed.substr(0, std::min<std::size_t>(8, typed.size()));
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  if (name.empty()) return false;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  bool found = false;
  for (int i = 1; i <= dispmodel.ndisp; ++i) {
    std::string l(dispmodel.label[ux(i)].data(), 8);
    for (char& c : l)
      if (c == '\0') c = ' ';
    if (trimmed(l) != name) continue;
    found = true;
    if (runstate.guiactive == 1) {
      // A cross of +-6 pixels on the point.
      const int x = screenpts.screen[ux(i)][0], y = screenpts.screen[ux(i)][1];
      gfx_line(x - 6, y, x + 6, y, viewopt.marker_colour);
      gfx_line(x, y - 6, x, y + 6, viewopt.marker_colour);
      gfx_flush();
    }
  }
  if (!found) {
    print_and_show_message("Finding Atoms", "Atom " + trimmed(typed) + " does not exist !!!", msgarea.msg_warning);
  }
  return found;
}

// The order matters: the model is committed before the stored list is reordered, and loaded again
// before the view and bonds are rebuilt from it. A failed reorder returns -1 without reloading
// anything.
int sort_atoms_by_species() {
  commit_structure_model(0);
  if (reorder_atoms_by_species() != 0) return -1;
  timed_warning("Atom list has been sorted respect to atomic species and serial number.");
  load_structure_model(1);
  apply_view_and_fit();
  build_draw_bonds(1);
  if (viewopt.refit == 1) fit_view();
  return 0;
}

// Holds the hook that performs the Fourier recycling. It may be empty, which restart checks before
// calling it; a negative result means failure.
FourierService fourierservice;

// The heading goes to the listing before the hook is tested, so a trial that is refused or fails
// still leaves its title there.
int restart(int trial, int cycles) {
  listing_blank();
  listing_blank();
  listing_blank();
  listing_line(" " + std::string(78, '+'));
  listing_blank();
  listing_blank();
  listing_line(" Fourier for trial no." + ff::i(trial, 5) + " with " + ff::i(cycles, 5) + " cycles");
  listing_blank();
  listing_blank();
  if (!fourierservice.run) {
    print_and_show_message("Error", " The Fourier recycling is not available in this build: the trial is not restarted",
                           msgarea.msg_error);
    return -1;
  }
  if (fourierservice.run(trial, cycles) < 0) {
    print_and_show_message("Error", " Programming error in restart", msgarea.msg_error);
    return -1;
  }
  float r = 0.0f;
  groups_parameters_line(r);
  return 0;
}

// Returns -1 both at a failed read and at a card starting with "##". The text tells them apart: it
// is blank after a failed read but holds the "##" card otherwise. In both cases the cursor and
// length keep their previous values.
int read_drawing_card() {
  drawingcard.text.assign(80, ' ');
  std::string card;
  if (io::read_line(iounits.job_unit, card) != io::kOk) return -1;
  card.resize(80, ' ');
  for (char& c : card) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  drawingcard.text = card;
  if (card.rfind("##", 0) == 0) return -1;
  drawingcard.cursor = drawingcard.token_start = 1;
  drawingcard.length = 80;
  return 0;
}

}  // namespace pulx
