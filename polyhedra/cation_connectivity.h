// The cation connectivity table: for every requested cation, the atoms of
// the list whose images lie at a plausible cation-cation distance, with the
// operator, centring, image position and a distance value of each link
// (polyhedra/polyhedra_blocks.h holds the table).
#pragma once

#include <array>
#include <vector>

namespace pulx {

// The work state of a build: the image list of the duplicate test, the
// self-link flags and the compaction map of bridge mode.
struct LinkWork {
  bool duplicate_test = false;  // switched on by the caller for one partner
  int image_count = 0;          // n: the next image is stored as image n
  bool accept = true;
  int partner = 0;
  std::vector<std::array<float, 3>> images;  // 1-based, one per operator and centring
  std::vector<int> self_link;                // per atom 1..n
  std::vector<int> old_number;               // compaction: new atom number -> old
};
extern LinkWork linkwork;

// B := the image of B under operator k and centring t (see
// apply_operator_and_centring), moved next to A axis by axis (|delta| <=
// 0.5; no shift at all while bridge requests exist); d := its distance
// from A through G.  With the duplicate test on, the image is stored as
// image n (n >= 1) and compared with images 1..n-1: one within 0.00001 in
// every coordinate clears the accept flag; n grows by one.
void image_link_distance(int k, int t, const float g[9], const float a[3], float b[3], float& d);

// Appends the rows of the requested cations to the table from `npairs` on
// (the caller sets npairs to 0 for a new table).  A link: an image of a
// coded atom (the centre itself first, then atoms 1..n in order) at
// 2.5 <= d <= 1.65 (R_centre + R_partner), R the species' covalent radii,
// one per distinct image.  Centres whose images of themselves are no links
// come first, each group in atom order; rows are ordered by their length
// (+1 for a row headed by an image of the centre itself).  Bridge mode
// (bridge requests) works on the requested cations alone, their codes
// carried with their coordinates, and prints nothing; otherwise the table
// is printed ("           CATION CONNECTIVITY TABLE"), or, with no link
// at all, "                  **** No Links ****" and status := -1 (status is
// otherwise left as it was).  A row takes 19 partners: a further one is
// not recorded (" Cation   n: more than 19 links, the further ones are not
// used", once a row).  The tables must be allocated
// (alloc_polyhedra_tables).
void build_cation_connectivity(int& status);

}  // namespace pulx
