// The drawing lists of one pass, all in `store`: the drawing atoms list
// (list 5: a 40-word head, 55-word atom records and a bond section) copied
// from the viewer's scene, its work copy turned into the viewing frame
// (with the eight cell corners "V(k)" when the cell edges are shown), and
// the walked list the pipeline steps process.
//
// Every routine returns 0, or -1 after " no more room in store!!!" when
// its list does not fit below the store's limit (nothing is written past
// it).
#pragma once

namespace pulx {

// List 5 from `dispmodel`, `drawbonds`, `atomlist` and the view: on the
// label road (code -1) every display point and every bond, otherwise the
// points with RADIUS > 0 whose atom's code is not 0, with the bonds
// renumbered.  Looks up every record's species index (word 26, -1 when
// the species is not in list 3) and sets `drawstate.species_count`.
int copy_viewer_scene(int code);
// The empty head of list 5 at the free index, room for n records cleared.
int init_drawing_atoms_list(int n);
// The work copy, turned into the viewing frame: positions R x with
// R = V A (V the view, A the fractional-to-Cartesian matrix), radius word
// B / 8 pi^2, anisotropic tensors divided by 2 pi^2 and turned by R.
int default_scene_setup(int stereo, float separation, int packing, int cell_edges);
int copy_scene_to_work(int cell_edges);
int add_cell_corners();
// The walked list (`listwalk`) copied from the work copy; the depth extent
// of `drawpar` from the scene box.
int prepare_drawing_list();

}  // namespace pulx
