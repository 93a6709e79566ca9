// The principal ellipses of the thermal ellipsoids: inside its outline
// every ellipsoid except hydrogen shows its three principal sections (the
// sections by the planes through its centre normal to its principal
// axes), each without its back half (hidden by the ellipsoid itself),
// without the parts covered by bonds in front of it and without the parts
// inside the outlines of nearer atoms.  A section whose plane holds the
// viewing direction is seen edge-on and drawn as a segment through the
// centre; a section that coincides with the outline is not drawn again.
//
// Three steps handle principal ellipse k (1, 2, 3): the bond step builds
// the section list (the back half and the bond-hidden parts), the atom step
// the section hiding list (the parts inside nearer atoms), and the drawing
// step ("Filling ellipsoids") draws what is left and releases both lists.
//
// Section list and section hiding list (in `store`, `drawptr.section_*`):
// per atom, in ellipse-list order, the atom number, a kind and a count k,
// then k values: pairs of polar angles (hidden arcs) of an ellipse, pairs
// of segment parameters (hidden pieces) of an edge-on section.  Kinds: 0
// ellipse, 1 edge-on, 2 the outline itself (nothing to draw), -10 (hiding
// list) the section lies wholly inside a nearer atom's outline.
#pragma once

namespace pulx {

inline constexpr int kSectionEllipse = 0;
inline constexpr int kSectionSegment = 1;
inline constexpr int kSectionOutline = 2;
inline constexpr int kSectionHidden = -10;

// Principal ellipse k: the bond step (bonds take part unless the bond flag
// is -1), the atom step and the drawing step (pass 1 the plot file,
// otherwise the screen).  The two list steps return 0, or -1 after " no
// more room in store!!!".
int section_bond_step(int k, int style, int bond_flag);
int section_atom_step(int k, int style);
void section_drawing_step(int k, int style, int pass);

int SAE4(int style, int bond_flag);
int SAE5(int style, int bond_flag);
int SAE6(int style, int bond_flag);
int SAE41(int style);
int SAE51(int style);
int SAE61(int style);
void SAE42(int style, int pass);
void SAE52(int style, int pass);
void SAE62(int style, int pass);

}  // namespace pulx
