/*
 * Turns the displayed structure into the text of a POV-Ray scene, held as a list of lines. Setup
 * centres and scales the display points and settles the shared radii in `povraywork`; then the
 * palette indices the scene will name are collected, the header declares them, and atoms, bonds
 * and cell edges are appended in that order. The writers add to one `Scene` passed by reference
 * and read the display model, bond list and view options as globals, so setup has to run before
 * them. Sending the lines to the export unit is a separate last step.
 */
#include "model/povray_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/host_services.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {

PovrayWork povraywork;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBaseRadius = 0.2433333;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

using P3 = std::array<double, 3>;

std::string point_text(const P3& p) { return ff::f(p[0], 12, 6) + "," + ff::f(p[1], 12, 6) + "," + ff::f(p[2], 12, 6); }

std::string rgb_text(int colour) {
  std::array<float, 3> rgb{};
  colour_to_rgb(colour, rgb);
  return point_text({rgb[0], rgb[1], rgb[2]});
}

// Color_NN of a palette index: two digits with a leading zero below 10,
// more digits when the index needs them (never asterisks).
std::string colour_name(int colour) {
  // Index 0 gives Color_01 and index 9 gives Color_10, the one-based numbers that `declare_colour`
  // writes. A negative index counts as 0, and `povray_scene_records` clamps the same way when it
  // collects indices, so a name and its declaration agree.
  const int nn = std::max(colour, 0) + 1;
  return std::string("Color_") + (nn < 10 ? "0" : "") + std::to_string(nn);
}

// Takes exactly 8 characters, so the stored label needs no terminator. NULs become blanks to keep
// them out of the text file.
std::string label_text(int i) {
  std::string l(dispmodel.label[ux(i)].data(), 8);
  for (char& c : l)
    if (c == '\0') c = ' ';
  return l;
}
std::string joined_labels(int a, int b) {
  std::string t = label_text(a) + "-" + label_text(b);
  t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
  return t;
}

// The scene being built. `w` and `written` are sized n + 1 by `povray_setup` and indexed from 1
// like the display model; entry 0 is unused.
struct Scene {
  std::vector<std::string> out;
  std::vector<P3> w;  // scene coordinates, 1-based
  std::vector<char> written;
  int style = 3;
  int n = 0;
  void line(std::string s) { out.push_back(std::move(s)); }
  // z changes sign because the header puts the camera at z = -6 looking at the origin: a point
  // with a larger display z must come out nearer the camera.
  P3 pos(int i) const { return {w[ux(i)][0], w[ux(i)][1], -w[ux(i)][2]}; }
};

int source_atom(int i) { return dispmodel.source[ux(i)]; }

void povray_setup(Scene& sc) {
  const DispModel& d = dispmodel;
  PovrayWork& pw = povraywork;
  sc.style = viewopt.plot_style;
  // The cell box points sit directly after the `ndisp` display points and count only when the cell
  // is shown, so they then take part in the centring and the extents as well.
  sc.n = d.ndisp + (viewopt.cell != 0 ? d.nboxpt : 0);
  sc.n = std::clamp(sc.n, 0, kMaxDisplay);
  sc.w.assign(ux(sc.n + 1), P3{});
  sc.written.assign(ux(sc.n + 1), 0);
  P3 centre{};
  int count = 0;
  for (int i = 1; i <= sc.n; ++i) {
    // Only points with a positive radius move the centre. The extents further down also admit
    // radius zero and leave out just the negative ones, which are not drawn.
    if (d.radius[ux(i)] <= 0.0f) continue;
    for (std::size_t k = 0; k < 3; ++k) centre[k] += d.xyz[ux(i)][k];
    ++count;
  }
  if (count > 0)
    for (double& c : centre) c /= count;
  double xmin = 1e30, xmax = -1e30, ymin = 1e30, ymax = -1e30, zmin = 1e30, zmax = -1e30;
  for (int i = 1; i <= sc.n; ++i) {
    for (std::size_t k = 0; k < 3; ++k) sc.w[ux(i)][k] = d.xyz[ux(i)][k] - centre[k];
    if (d.radius[ux(i)] < 0.0f) continue;
    xmin = std::min(xmin, sc.w[ux(i)][0]);
    xmax = std::max(xmax, sc.w[ux(i)][0]);
    ymin = std::min(ymin, sc.w[ux(i)][1]);
    ymax = std::max(ymax, sc.w[ux(i)][1]);
    zmin = std::min(zmin, static_cast<double>(d.xyz[ux(i)][2]));
    zmax = std::max(zmax, static_cast<double>(d.xyz[ux(i)][2]));
  }
  // The larger of the x and y widths is mapped to 4.5 scene units: a structure 18 wide gets scale
  // 0.25. With no visible point, or all of them on one spot in x and y, the scale stays 1 instead
  // of dividing by zero.
  const double extent = xmax >= xmin ? std::max(xmax - xmin, ymax - ymin) : 0.0;
  pw.scale = extent > 1e-6 ? 4.5 / extent : 1.0;
  for (int i = 1; i <= sc.n; ++i)
    for (double& c : sc.w[ux(i)]) c *= pw.scale;
  // Without a visible point the z limits still hold their 1e30 start values; collapsing them to 0
  // keeps `dz` small and positive.
  if (zmax < zmin) zmin = zmax = 0.0;
  // Depth is cut into 11 equal bands over the unshifted, unscaled display z, padded by 0.01 at
  // both ends. For z from 0 to 10, `dz` is about 0.911, so the lowest point gives 1.01 (band 1)
  // and the highest 11.99 (band 11); without the padding the highest would fall into band 12, and
  // a flat structure would make `dz` zero.
  pw.z0 = zmin - 0.01;
  pw.dz = (zmax + 0.01 - pw.z0) / 11.0;
  // Radius mode 2: the mean height of the source atoms; with no
  // qualifying point the mode falls back to 1 (no division by zero).
  pw.radius_mode = viewopt.radius_mode;
  pw.mean_height = 0.0;
  if (pw.radius_mode == 2) {
    double sum = 0.0;
    int m = 0;
    for (int i = 1; i <= d.ndisp; ++i) {
      const int s = source_atom(i);
      if (s < 1 || s > d.ndisp || d.species[ux(s)] == 0 || d.radius[ux(s)] <= 0.0f) continue;
      // The sum runs over display points, not atoms, so an atom drawn several times weighs in once
      // for each of its images.
      sum += atomlist.coord[ux(s)][3];
      ++m;
    }
    pw.mean_height = m > 0 ? sum / m : 0.0;
    if (pw.mean_height == 0.0) pw.radius_mode = 1;
  }
  // Mean length, already in scene units, of the bonds whose two ends both have a positive radius.
  // The index tests come first because the end numbers are used as subscripts right after.
  double lb = 0.0;
  int nb = 0;
  for (int b = 1; b <= drawbonds.nbond; ++b) {
    const auto& t = drawbonds.bond[ux(b)];
    if (t[2] <= 0 || t[0] < 1 || t[1] < 1 || t[0] > d.ndisp || t[1] > d.ndisp) continue;
    if (d.radius[ux(t[0])] <= 0.0f || d.radius[ux(t[1])] <= 0.0f) continue;
    const P3& p = sc.w[ux(t[0])];
    const P3& q = sc.w[ux(t[1])];
    lb += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
    ++nb;
  }
  const double base = pw.scale * kBaseRadius / 3.0;
  // A sixth of the mean bond length, so the balls follow the size of the structure: a mean of 0.6
  // gives spheres of 0.1 and, in style 3, cylinders of 0.05. Without bonds the fixed base radius,
  // scaled, takes its place.
  const double q = nb > 0 ? lb / nb / 6.0 : base;
  pw.wire = 0.02;
  // `RadiusSph` is named only by the spheres of styles 1 to 3; the other styles write a radius for
  // each atom. `RadiusCyl` serves the bonds of every style that draws them, which style 7 does
  // not.
  switch (sc.style) {
    case 1: pw.radius_sph = pw.radius_cyl = 0.02; break;
    case 2: pw.radius_sph = pw.radius_cyl = q; break;
    case 3: pw.radius_sph = q; pw.radius_cyl = q / 2.0; break;
    case 7: pw.radius_sph = 1.7 * pw.scale; pw.radius_cyl = base; break;
    default:
      pw.radius_sph = q;
      pw.radius_cyl = sc.style == 5 ? 2.0 * base : base;
      break;
  }
}

// Radius of one atom in scene units. Style 7 takes the species' display radius and overrides the
// radius mode; otherwise mode 2 or 3 replaces the point's own radius if it has a source atom.
// Scaling comes after that choice, and style 5 enlarges the result by half.
double povray_atom_radius(const Scene& sc, int i) {
  const DispModel& d = dispmodel;
  const PovrayWork& pw = povraywork;
  double r = std::fabs(d.radius[ux(i)]);
  const int s = source_atom(i);
  if (sc.style == 7) {
    const int sp = d.species[ux(i)];
    r = sp >= 1 && sp <= species.n_species && sp <= kMaxSpecies ? species.display_radius[sp - 1] : r;
  } else if (pw.radius_mode == 2 && s >= 1) {
    // The first display point's radius is the reference, multiplied by this atom's value over the
    // mean. The division is sound because setup changes mode 2 to 1 when the mean is 0.
    r = std::fabs(d.radius[1]) * atomlist.coord[ux(s)][3] / pw.mean_height;
  } else if (pw.radius_mode == 3 && s >= 1) {
    // Root mean square displacement from B = 8 pi^2 U: a B of 3.16 gives about 0.2. A negative B
    // counts by its magnitude, and the floor of 0.01 keeps the sphere from vanishing.
    r = std::sqrt(std::max(std::fabs(static_cast<double>(biso(s))), 0.01) / (8.0 * kPi * kPi));
  }
  r *= pw.scale;
  if (sc.style == 5) r *= 1.5;
  return r;
}

// Closes three blocks: its own finish, the texture and the enclosing object. A caller must
// therefore leave exactly the texture and the object open.
const char* kSurface = "finish { Surface } } } ";

// With `fixed_radius` the sphere names the declared `RadiusSph` and `r` is ignored, so changing
// that one declaration in the written file resizes all such spheres.
void povray_sphere(Scene& sc, int i, const P3& p, double r, bool fixed_radius) {
  sc.line("// Atom " + label_text(i));
  sc.line("sphere{ <" + point_text(p) + (fixed_radius ? ">, RadiusSph             " : ">, " + ff::f(r, 5, 3)));
  sc.line(std::string(7, ' ') + "texture { pigment { color " + colour_name(dispmodel.colour[ux(i)]) + " } " + kSurface);
}

// A glass sphere: the fourth rgbf value filters 75 percent of the light through. The closing
// string ends finish, texture and sphere together, so it has to stay last.
void povray_bubble(Scene& sc, const P3& p, double r) {
  sc.line("sphere { ");
  sc.line(std::string(7, ' ') + "<" + point_text(p) + ">," + ff::f(r, 5, 3));
  for (const char* t : {"texture {", "pigment { rgbf <0.98, 1.0, 0.99, 0.75> }", "finish {", "   ambient 0.1",
                        "   diffuse 0.1", "   reflection .25", "   specular 1", "   roughness .001", "#if (version<3.1)",
                        " ior 1.5", "#end", "}}}"})
    sc.line(t);
}

void povray_ellipsoid(Scene& sc, int i, const P3& p, int colour) {
  const int s = source_atom(i);
  std::array<float, 3> a{0, 0, 0};
  // A source number outside the atom table leaves the axes at zero, which leads into the
  // plain-sphere branch below.
  if (s >= 1 && s <= kMaxAtoms) a = atomextras.axes[ux(s)];
  const double m = std::min({static_cast<double>(a[0]), static_cast<double>(a[1]), static_cast<double>(a[2]), 9999.0});
  if (!(m > 0.0)) {
    // No ellipsoid to draw (a zero or negative axis): a sphere of the
    // point's radius instead of a division by zero.
    povray_sphere(sc, i, p, std::fabs(dispmodel.radius[ux(i)]) * povraywork.scale, false);
    return;
  }
  sc.line("// Atom " + label_text(i));
  // The sphere takes the smallest axis as its radius and is then stretched by each axis over that
  // minimum. Axes 0.1, 0.2 and 0.3 give radius 0.1 times the scene scale and stretch factors 1, 2
  // and 3.
  sc.line("sphere{ <0, 0, 0 >," + ff::f(m * povraywork.scale, 5, 3));
  sc.line("   scale <" + ff::f(a[0] / m, 12, 6) + "," + ff::f(a[1] / m, 12, 6) + "," + ff::f(a[2] / m, 12, 6) +
          ">      ");
  const auto& v = viewxform.matrix;
  // POV-Ray's matrix takes twelve numbers: nine for the rotation, here the view matrix, then three
  // for the translation. The sphere is made and stretched at the origin first, because a stretch
  // applied after the move would shift its centre too.
  const std::array<double, 12> e{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], p[0], p[1], p[2]};
  for (int r = 0; r < 4; ++r) {
    std::string l = r == 0 ? "   matrix <" : std::string(11, ' ');
    for (int k = 0; k < 3; ++k) {
      l += ff::f(e[ux(3 * r + k)], 12, 6);
      l += (r == 3 && k == 2) ? ">      " : ",";
    }
    sc.line(l);
  }
  sc.line("   texture { pigment {                            ");
  sc.line("          color rgb <" + rgb_text(colour) + ">  }   ");
  sc.line("          finish { ambient < 0.5 0.5 0.5 >        ");
  sc.line("          phong 1 phong_size 10 }}");
  sc.line("   }");
  sc.line("");
}

void povray_atom(Scene& sc, int i) {
  const int colour = viewopt.depth_cue == 1
                         ? 132 + static_cast<int>((dispmodel.xyz[ux(i)][2] - povraywork.z0) / povraywork.dz + 1.0)
                         : dispmodel.colour[ux(i)];
  const P3 p = sc.pos(i);
  // Styles 1 to 3 pass a radius of 0.0 that is never written, since they use the declared one.
  // Styles without a case of their own get a plain sphere with a computed radius.
  switch (sc.style) {
    case 1: case 2: case 3: povray_sphere(sc, i, p, 0.0, true); break;
    case 5: povray_bubble(sc, p, povray_atom_radius(sc, i)); break;
    case 8: povray_ellipsoid(sc, i, p, colour); break;
    default: povray_sphere(sc, i, p, povray_atom_radius(sc, i), false); break;
  }
}

void povray_bond_cylinder(Scene& sc, const std::string& t, const P3& a, const P3& b, const std::string& colour) {
  sc.line("// Bond " + t);
  sc.line("cylinder{ <" + point_text(a) + ">,                      ");
  sc.line("          <" + point_text(b) + ">, RadiusCyl            ");
  sc.line(std::string(7, ' ') + "texture { pigment { color " + colour + " } " + kSurface);
}

// A glass tube with both end spheres cut out of it, so that no tube wall shows inside the bubbles.
// The radii must equal those of the drawn bubbles; `povray_bond` gets them from the same function
// as `povray_atom`.
void povray_bubble_bond(Scene& sc, const P3& p1, const P3& p2, double r1, double r2) {
  sc.line("difference {                          ");
  sc.line("         cylinder{                    ");
  sc.line(std::string(12, ' ') + "<" + point_text(p1) + ">,");
  sc.line(std::string(12, ' ') + "<" + point_text(p2) + ">, RadiusCyl");
  for (const char* t : {"            texture {                 ", "               pigment { rgbf <0.98, 1.0, 0.99, 0.75> }",
                        "               finish {               ", "                 ambient 0.1          ",
                        "                 diffuse 0.1          ", "                 reflection .25       ",
                        "                 specular 1           ", "                 roughness .001       ",
                        "#if (version<3.1)                     ", " ior 1.5                              ",
                        "#end                                  ", "               }                      ",
                        "            }                         ", "         }                            "})
    sc.line(t);
  sc.line("         sphere { <" + point_text(p1) + ">," + ff::f(r1, 5, 3) + " }");
  sc.line("         sphere { <" + point_text(p2) + ">," + ff::f(r2, 5, 3) + " }");
  sc.line("         pigment { rgbf <0.98, 1.0, 0.99, 0.75> }");
  sc.line("}");
}

void povray_bond(Scene& sc, int a, int b) {
  const P3 p1 = sc.pos(a), p2 = sc.pos(b);
  switch (sc.style) {
    case 1: case 2: case 3: {
      // The bond is split at its midpoint and each half takes the colour of its own atom. The
      // second half runs from the other end, hence the swapped label.
      const P3 m{(p1[0] + p2[0]) / 2, (p1[1] + p2[1]) / 2, (p1[2] + p2[2]) / 2};
      povray_bond_cylinder(sc, joined_labels(a, b), p1, m, colour_name(dispmodel.colour[ux(a)]));
      povray_bond_cylinder(sc, joined_labels(b, a), p2, m, colour_name(dispmodel.colour[ux(b)]));
      break;
    }
    case 4: case 6: case 8: povray_bond_cylinder(sc, joined_labels(a, b), p1, p2, "Color_Bond "); break;
    case 5: povray_bubble_bond(sc, p1, p2, povray_atom_radius(sc, a), povray_atom_radius(sc, b)); break;
    default: break;
  }
}

void povray_cell_edges(Scene& sc) {
  const int first = dispmodel.ndisp;
  // All eight corners must lie within the points that setup transformed; otherwise `pos` would
  // read past the end of `w`.
  if (dispmodel.nboxpt < 8 || first + 8 > sc.n) return;
  // Corner pairs, 1-based within the box points. Corners 1, 2, 3 and 8 each join three of the
  // corners 4 to 7, which gives the twelve edges once each; the table depends on the order in
  // which the box points are stored.
  static const int kEdges[12][2] = {{1, 4}, {1, 5}, {1, 6}, {2, 4}, {2, 5}, {2, 7},
                                    {3, 4}, {3, 6}, {3, 7}, {8, 5}, {8, 6}, {8, 7}};
  const std::string rgb = rgb_text(viewopt.cell_colour);
  for (const auto& e : kEdges) {
    sc.line("cylinder{                                         ");
    sc.line(std::string(7, ' ') + "<" + point_text(sc.pos(first + e[0])) + ">,");
    sc.line(std::string(7, ' ') + "<" + point_text(sc.pos(first + e[1])) + ">, Wire ");
    sc.line("       texture { pigment {                        ");
    sc.line(std::string(7, ' ') + "color rgb <" + rgb + ">  }");
    sc.line(std::string(" finish { ambient < 0.5 0.5 0.5 >     ") + " phong 1 phong_size 10}}");
    sc.line("      }                                           ");
  }
  // Spheres of the wire's own radius round off the corners where the open cylinder ends meet.
  for (int c = 1; c <= 8; ++c) {
    sc.line("sphere{                                         ");
    sc.line("       <" + point_text(sc.pos(first + c)) + ">, Wire           ");
    sc.line("       texture { pigment {                      ");
    sc.line("       color rgb <" + rgb + ">  }    ");
    sc.line("       finish { ambient < 0.5 0.5 0.5 >         ");
    sc.line("       phong 1 phong_size 10 }}                 ");
    sc.line("      }                                         ");
  }
}

// `k` is the one-based number in the name, so the colour comes from palette index k - 1: Color_01
// holds index 0.
std::string declare_colour(int k) {
  std::array<float, 3> rgb{};
  colour_to_rgb(k - 1, rgb);
  return std::string("#declare Color_") + (k < 10 ? "0" : "") + std::to_string(k) + "      = rgb < " +
         ff::f(rgb[0], 6, 4) + ", " + ff::f(rgb[1], 6, 4) + ", " + ff::f(rgb[2], 6, 4) + " >;";
}

std::string colour_decl(const char* name, int colour) {
  std::array<float, 3> rgb{};
  colour_to_rgb(colour, rgb);
  return std::string(name) + ff::f(rgb[0], 6, 4) + ", " + ff::f(rgb[1], 6, 4) + ", " + ff::f(rgb[2], 6, 4) + " >;";
}

std::string printable_title() {
  std::string t = iounits.job_title;
  // The title ends up behind a comment mark in the scene. A line break inside it would end that
  // comment and leave the rest to be parsed as scene code, so everything outside printable ASCII
  // becomes a blank.
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
  const auto b = t.find_first_not_of(' ');
  t = b == std::string::npos ? "" : t.substr(b);
  return std::string(ff::rtrim(t));
}

void povray_header(Scene& sc, const std::set<int>& used_colours) {
  const PovrayWork& pw = povraywork;
  sc.line("//");
  sc.line("// On " + date_text());
  sc.line("// PovRay input file produced by " + filenames.config_folder + " for:");
  sc.line("// " + printable_title());
  sc.line("//");
  // The renderer wants its version first and the gamma of the colours
  // stated (either missing draws a warning).
  sc.line("#version 3.7;");
  sc.line("global_settings { assumed_gamma 1.0 }");
  sc.line(ff::pad("#include \"colors.inc\"", 30));
  sc.line(ff::pad("#include \"stones.inc\"", 30));
  // The 20 palette entries, then every further index the scene uses (an
  // undeclared identifier stops the renderer).
  std::set<int> declare;
  for (int k = 1; k <= 20; ++k) declare.insert(k);
  for (int c : used_colours) declare.insert(c + 1);
  for (int k : declare) sc.line(declare_colour(k));
  sc.line(colour_decl("#declare Color_Wire    = rgb < ", viewopt.cell_colour));
  const int background_index = std::clamp(viewopt.background_colour, 0, 1);
  sc.line(colour_decl("#declare Color_Bond    = rgb < ",
                      viewopt.marker_colour + 16 * static_cast<int>(0.7 * background_index)));
  for (const char* t : {"#declare Surface =                               ", " finish {                                ",
                        "         ambient < 0.5 0.5 0.5 >        ", "         phong 1 phong_size 10          ",
                        "        }                                "})
    sc.line(t);
  sc.line("#declare RadiusSph = " + ff::f(pw.radius_sph, 10, 3) + ";   // Radius of the Sphere");
  sc.line("#declare RadiusCyl = " + ff::f(pw.radius_cyl, 10, 3) + ";   // Radius of the Cylinder");
  sc.line("#declare Wire      = " + ff::f(pw.wire, 10, 3) + ";   // Wire thickness");
  sc.line("");
  sc.line(viewopt.background_colour == 0 || sc.style == 5 ? "background { color Black }"
                                                            : "background { color White }");
  // Blanks in place of the keyword leave POV-Ray's default camera, which is a perspective one.
  sc.line(std::string("camera { ") + (viewopt.perspective == 0 ? "orthographic" : std::string(12, ' ')) +
          std::string(15, ' '));
  sc.line("        location <0, 0, -6>    ");
  sc.line("        look_at  <0, 0,  0>    ");
  sc.line("        }                      ");
  sc.line("light_source {                ");
  sc.line(sc.style == 2 ? "              <3, 0, -3>      " : "              <-2, 4, -3>     ");
  sc.line("              color White     ");
  sc.line("             }                ");
  // The camera looks along +z, so a plane at z = 30 lies behind the structure and gives the glass
  // something to show through it. Its texture comes from the stones.inc included above.
  if (sc.style == 5) {
    for (const char* t : {"plane { z, 30 ", "       texture {     ", "                T_Stone7      ",
                          "                pigment {     ", "                         octaves 3  ",
                          "                         rotate 90*z", "                        }    ",
                          "                finish { reflection 0.10 }", "                }", "      }"})
      sc.line(t);
  }
}

}  // namespace

std::vector<std::string> povray_scene_records() {
  Scene sc;
  povray_setup(sc);
  const DispModel& d = dispmodel;
  const int nd = std::min(d.ndisp, sc.n);
  // The palette indices the spheres and half bonds name.
  std::set<int> used;
  // Styles 5 and 8 are left out because glass has a fixed pigment and ellipsoids write their
  // colour as numbers, so neither names a palette entry.
  if (sc.style != 5 && sc.style != 8)
    for (int i = 1; i <= nd; ++i)
      if (d.radius[ux(i)] >= 0.0f) used.insert(std::max(d.colour[ux(i)], 0));
  if (sc.style == 8)
    for (int i = 1; i <= nd; ++i) {
      const int s = source_atom(i);
      // Mirrors the test by which `povray_ellipsoid` falls back to a sphere, the one case in style
      // 8 that names a palette colour. The two must stay in step, or a scene could use a colour
      // that was never declared.
      const bool sphere = s < 1 || s > kMaxAtoms || !(std::min({atomextras.axes[ux(s)][0], atomextras.axes[ux(s)][1],
                                                               atomextras.axes[ux(s)][2]}) > 0.0f);
      if (d.radius[ux(i)] >= 0.0f && sphere) used.insert(std::max(d.colour[ux(i)], 0));
    }
  povray_header(sc, used);
  for (int i = 1; i <= nd; ++i) {
    if (d.radius[ux(i)] < 0.0f) continue;
    povray_atom(sc, i);
    // Remembered so that the bond loop can drop a bond with an undrawn end.
    sc.written[ux(i)] = 1;
  }
  for (int b = 1; b <= drawbonds.nbond; ++b) {
    const auto& t = drawbonds.bond[ux(b)];
    if (t[2] <= 0 || t[0] < 1 || t[1] < 1 || t[0] > nd || t[1] > nd) continue;
    if (!sc.written[ux(t[0])] || !sc.written[ux(t[1])]) continue;
    povray_bond(sc, t[0], t[1]);
  }
  if (viewopt.cell != 0) povray_cell_edges(sc);
  return sc.out;
}

int write_povray_scene() {
  int rc = 0;
  // A failed write does not stop the loop; the remaining lines are still tried and the result is
  // -1.
  for (const std::string& r : povray_scene_records())
    if (io::write_line(iounits.export_unit, r) != 0) rc = -1;
  return rc;
}

}  // namespace pulx
