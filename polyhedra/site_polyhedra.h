// Polyhedra built to the symmetry of the cation's site.  About a cation on
// a special position, a regular tetrahedron or octahedron placed in an
// arbitrary orientation is not mapped onto itself by the site's operators:
// their images of its anions crowd the cation's window and the coordination
// check refuses every such model.  Here the orientations are those the
// site allows: every site operator maps the set of vertices onto itself.
// They come in families: a discrete orientation (two or more distinct
// symmetry axes fix it), a turn about the one axis of the site (mirror,
// two-, three-, four- or sixfold axis alone), or any orientation (a general
// position, or a centre of symmetry about an octahedron).  Of the vertices
// only the independent ones (no image of an earlier one) become atoms; the
// others are their images and are registered as vertices of the cation.
//
// Lengths in A, Cartesian axes of `orthmat`; the site operators come from
// store/special_positions.h and model/geometry_services.h.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

using SiteVec = std::array<double, 3>;
using SiteMat = std::array<double, 9>;  // row-major

struct SiteFamily {
  SiteMat q{};            // the ideal polyhedron's axes into the cell's Cartesian frame
  int freedom = 0;        // 0 discrete, 1 a turn about `axis`, 3 any orientation
  SiteVec axis{};         // unit vector, for freedom 1
  int independent = 0;    // vertices that become atoms
};

struct SiteFrame {
  int order = 1;                    // operators of the site
  std::vector<SiteMat> ops;         // the site's operators as Cartesian matrices
  std::vector<SiteFamily> families; // empty: no orientation fits the site
  std::string symbol;               // the site's operators counted, for messages
};

// The site frame of a polyhedron of kind 1 (tetrahedron) or 2
// (octahedron) about the fractional position xyz; needs the cell's
// `orthmat` and the space group.
SiteFrame site_frame(int kind, const float xyz[3]);

// The unit vertices of the ideal polyhedron in its own frame.
std::vector<SiteVec> ideal_vertices(int kind);

// The unit vertices of family f turned by uniform numbers u in [0, 1):
// freedom 1 turns by 2 pi u[0] about the axis, freedom 3 by the uniformly
// distributed rotation of u[0..2]; freedom 0 ignores them.
std::vector<SiteVec> family_vertices(int kind, const SiteFamily& f, const double u[3]);

// Indices of the independent vertices of v under the site's operators (the
// first of each set of images), and for every vertex the index of the
// independent vertex it is an image of.
std::vector<int> independent_vertices(const SiteFrame& s, const std::vector<SiteVec>& v, std::vector<int>& owner);

// True when every operator of s maps the vertex set v onto itself.
bool vertices_fit_site(const SiteFrame& s, const std::vector<SiteVec>& v);

}  // namespace pulx
