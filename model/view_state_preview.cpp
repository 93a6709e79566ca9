// The viewer state save, the plot-style preview and the restore (see
// view_state_preview.h).  The save keeps whole copies of the blocks the
// preview overwrites (display model, pixels, drawing bonds, cell axes,
// view, plot window, viewer options) and the atom words of the first
// three atoms, so that Cancel gives the picture back exactly.
#include "model/view_state_preview.h"

#include <cmath>
#include <memory>

#include "core/gfx_gateway.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/view_commands.h"
#include "store/atom_model.h"

namespace pulx {

const int kPolyhedronPreviewPoints[8][2] = {{10, 55}, {72, 36}, {52, 79}, {58, 92},
                                            {127, 1}, {168, 50}, {115, 65}, {118, 77}};
// A B C D E F G H = 0 .. 7.
const PreviewTriangle kPolyhedronPreview[7] = {{0, 1, 2, 12}, {0, 3, 2, 44}, {3, 1, 2, 12}, {4, 1, 6, 42},
                                               {4, 5, 6, 10}, {5, 6, 7, 42}, {1, 6, 7, 42}};

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

struct SavedView {
  DispModel disp;
  ScreenPts screen;
  DrawBonds bonds;
  CellAxes axes;
  ViewXform xform;
  PlotWin win;
  ViewOpt opt;
  int winwidth = 0, winheight = 0;
  std::array<std::array<float, 5>, 4> coord{};
  std::array<std::int32_t, 4> code{}, disp_word{};
  std::array<AtomLabel, 4> label{};
  std::array<std::array<float, 9>, 4> aniso{}, dirs{};
  std::array<std::array<float, 3>, 4> ax{};
  std::array<float, 4> bsave{};
  // The preview's own view box and the dialog settings.
  std::array<float, 4> preview_box{}, preview_window{};
  Mat3 preview_matrix{};
  PlotStyleRecord settings;
};
std::unique_ptr<SavedView> g_saved;
PlotStyleRecord g_settings;  // the dialog settings kept between openings

AtomLabel make_label(const char* t) {
  AtomLabel l;
  l.fill(' ');
  for (std::size_t k = 0; k < l.size() && t[k]; ++k) l[k] = t[k];
  return l;
}

void isotropic_ellipsoid(int i, float b) {
  float u = b / 78.956835f;  // 8 pi^2
  if (u <= 1e-7f) u = dispmodel.radius[ux(i)] * dispmodel.radius[ux(i)];
  Mat3 m{};
  at(m, 1, 1) = at(m, 2, 2) = at(m, 3, 3) = 1.0f / u;
  atomextras.aniso[ux(i)] = m;
  atomextras.dirs[ux(i)] = identity_3x3();
  const float r = std::sqrt(u);
  atomextras.axes[ux(i)] = {r, r, r};
}

void scale_display_matrices(int n, float factor) {
  for (int i = 1; i <= std::min(n, kMaxAtoms); ++i)
    for (float& x : atomextras.aniso[ux(i)]) x *= factor;
}

}  // namespace

bool view_state_saved() { return g_saved != nullptr; }

void save_view_state(int& width, int& height, PlotStyleRecord& settings) {
  if (!g_saved) g_saved = std::make_unique<SavedView>();
  SavedView& s = *g_saved;
  s.disp = dispmodel;
  s.screen = screenpts;
  s.bonds = drawbonds;
  s.axes = cellaxes;
  s.xform = viewxform;
  s.win = plotwin;
  s.opt = viewopt;
  s.winwidth = runstate.winwidth;
  s.winheight = runstate.winheight;
  for (int i = 1; i <= 3; ++i) {
    s.coord[ux(i)] = atomlist.coord[ux(i)];
    s.code[ux(i)] = atomlist.code[ux(i)];
    s.disp_word[ux(i)] = atomlist.disp[ux(i)];
    s.label[ux(i)] = atomlabels[ux(i)];
    s.aniso[ux(i)] = atomextras.aniso[ux(i)];
    s.dirs[ux(i)] = atomextras.dirs[ux(i)];
    s.ax[ux(i)] = atomextras.axes[ux(i)];
    s.bsave[ux(i)] = atomextras.bsave[ux(i)];
  }
  // The current settings: style, labels, depth cue, radius mode,
  // probability code.
  g_settings.style = viewopt.plot_style;
  g_settings.view_word1 = viewopt.labels;
  g_settings.view_word2 = viewopt.depth_cue;
  g_settings.radius_mode = viewopt.radius_mode;
  g_settings.probability = probability_code(viewopt.ellipsoid_probability);
  s.settings = g_settings;

  // The preview molecule.
  DispModel& d = dispmodel;
  struct Atom {
    const char* label;
    float x, y, z;
    int species, code, colour;
    float height, b;
  };
  const Atom atoms[3] = {{"C1", 1.01392f, 0.40199f, -1.01396f, 2, 200, 4, 10666.0f, 4.12f},
                         {"O2", -0.14474f, 0.17748f, -0.17748f, 3, 300, 6, 13811.0f, 4.04f},
                         {"C3", 0.58782f, -0.54296f, -0.61630f, 2, 200, 4, 7773.0f, -1.0f}};
  for (int i = 1; i <= 3; ++i) {
    const Atom& a = atoms[i - 1];
    d.xyz[ux(i)] = {a.x, a.y, a.z};
    d.label[ux(i)] = make_label(a.label);
    d.radius[ux(i)] = 0.2433f;
    d.work[ux(i)] = 0;
    d.colour[ux(i)] = a.colour;
    d.order[ux(i)] = i;
    d.source[ux(i)] = i;
    d.symop[ux(i)] = 1;
    d.species[ux(i)] = a.species;
    atomlist.coord[ux(i)][3] = a.height;
    atomlist.code[ux(i)] = a.code;
    if (a.b > 0.0f) set_biso(i, a.b);
    screenpts.labpos[ux(i)] = {0, 0};
  }
  d.ndisp = 3;
  d.nboxpt = 0;
  drawbonds.bond[1] = {1, 2, 1};
  drawbonds.bond[2] = {2, 3, 1};
  drawbonds.nbond = 2;
  drawbonds.nboxb = 0;
  plotwin.mean_pixel_radius = 11.8f;
  viewopt.perspective_distance = 9e33f;
  viewxform.matrix.fill(101.0f);
  plotwin.rect = {1, 1, kPreviewWidth, kPreviewHeight};
  viewxform.window = {1, 1, kPreviewWidth, kPreviewHeight};
  viewxform.width = kPreviewWidth - 1;
  viewxform.height = kPreviewHeight - 1;
  principal_axes_3x3(1);
  viewxform.matrix = identity_3x3();
  set_view_axis(0.0f, 0.0f, 1.0f);
  Mat3 m{};
  orient_view(m, 0, 1);
  for (int i = 1; i <= 3; ++i) isotropic_ellipsoid(i, biso(i));
  apply_view_and_fit();
  s.preview_box = viewxform.view_box;
  s.preview_window = viewxform.plot_window;
  s.preview_matrix = viewxform.matrix;
  width = kPreviewWidth;
  height = kPreviewHeight;
  settings = g_settings;
}

void preview_plot_style(const PlotStyleRecord& settings) {
  if (!g_saved) return;
  SavedView& s = *g_saved;
  viewxform.view_box = s.preview_box;
  viewxform.plot_window = s.preview_window;
  viewopt.plot_style = settings.style;
  viewopt.radius_mode = settings.radius_mode;
  const float p = static_cast<float>(probability_of_code(settings.probability));
  const float s_new = ellipsoid_scale(p);
  const float s_old = viewopt.ellipsoid_scale;
  if (s_new > 0.0f) scale_display_matrices(dispmodel.ndisp, (s_old / s_new) * (s_old / s_new));
  const float keep_distance = viewopt.perspective_distance;
  viewopt.perspective_distance = 60.06f;
  viewopt.refit = 1;
  viewopt.ellipsoid_scale = s_new;
  if (settings.style == kStylePolyhedra) {
    gfx_box(1, 1, kPreviewWidth, kPreviewHeight, viewopt.background_colour, viewopt.background_colour);
    for (const PreviewTriangle& t : kPolyhedronPreview) {
      const int c[3] = {t.a, t.b, t.c};
      for (int k = 0; k < 3; ++k) {
        gfxpts.x[ux(k + 1)] = kPolyhedronPreviewPoints[c[k]][0];
        gfxpts.y[ux(k + 1)] = kPolyhedronPreviewPoints[c[k]][1];
      }
      gfx_polygon(3, t.colour, 1);
      for (int k = 0; k < 3; ++k) {
        gfxpts.x[ux(k + 1)] = kPolyhedronPreviewPoints[c[k]][0];
        gfxpts.y[ux(k + 1)] = kPolyhedronPreviewPoints[c[k]][1];
      }
      gfx_polygon(3, viewopt.outline_colour, 0);
    }
    gfx_flush();
  } else {
    const int keep_restraints = viewopt.restraints;
    viewopt.restraints = 0;
    draw_structure(1);
    viewopt.restraints = keep_restraints;
  }
  viewopt.perspective_distance = keep_distance;
}

void restore_view_state(int accept, const PlotStyleRecord& settings) {
  if (!g_saved) return;
  SavedView& s = *g_saved;
  dispmodel = s.disp;
  screenpts = s.screen;
  drawbonds = s.bonds;
  cellaxes = s.axes;
  viewxform = s.xform;
  plotwin = s.win;
  viewopt = s.opt;
  runstate.winwidth = s.winwidth;
  runstate.winheight = s.winheight;
  for (int i = 1; i <= 3; ++i) {
    atomlist.coord[ux(i)] = s.coord[ux(i)];
    atomlist.code[ux(i)] = s.code[ux(i)];
    atomlist.disp[ux(i)] = s.disp_word[ux(i)];
    atomlabels[ux(i)] = s.label[ux(i)];
    atomextras.aniso[ux(i)] = s.aniso[ux(i)];
    atomextras.dirs[ux(i)] = s.dirs[ux(i)];
    atomextras.axes[ux(i)] = s.ax[ux(i)];
    atomextras.bsave[ux(i)] = s.bsave[ux(i)];
  }
  const float saved_p = s.opt.ellipsoid_probability;
  const float saved_scale = s.opt.ellipsoid_scale;
  const int saved_style = s.opt.plot_style;
  g_saved.reset();
  if (accept == 1) g_settings = settings;
  viewopt.plot_style = g_settings.style;
  viewopt.radius_mode = g_settings.radius_mode;
  const float p = static_cast<float>(probability_of_code(g_settings.probability));
  if (std::fabs(p - saved_p) > 1e-6f) {
    const float s_new = ellipsoid_scale(p);
    viewopt.ellipsoid_scale = s_new;
    if (s_new > 0.0f) scale_display_matrices(dispmodel.ndisp, (saved_scale / s_new) * (saved_scale / s_new));
  }
  viewopt.ellipsoid_probability = p;
  if (g_settings.style == kStylePolyhedra) {
    // The polyhedra mode starts; the model is drawn in Simple with the
    // polyhedra over it.
    const int back = saved_style == kStylePolyhedra ? kStyleSimple : saved_style;
    enter_polyhedra_mode(0, back);
  } else if (accept == 1) {
    rescale_view(runstate.winwidth, runstate.winheight, 1);
  } else {
    // Cancel: the picture from before, on the mapping it was drawn with
    // (a refit would widen the view box again).
    draw_structure(0);
  }
  gfx_flush();
}

}  // namespace pulx
