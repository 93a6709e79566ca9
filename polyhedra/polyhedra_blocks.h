// The shared blocks of the polyhedra procedure: the requests of a run
// (`polydir`, `bridgeat`, `npairs`), the dialog's selection table
// (`polygui`), the vertex lists of the cations (`vcount`, `addflag`, and
// `VERTXYZ` / `VERTAT` in the Tenta tables), the cation connectivity table
// (`NLINK`, `LINKORD`, `FIRSTLINK`, and `LINKAT`, `LINKD`, `LINKXYZ`,
// `LINKOP`, `LINKCE` in the Tenta tables), the groups the orientation
// search turns (`rotgroups`), the configurations of the run (`polysol`)
// and the state of the run (seeds, evaluation counter).
//
// All tables are 1-based as the procedure speaks of them.  The procedure
// holds at most kPolyAtoms atoms: the vertex lists have a slot for every
// atom number up to it, and no placement appends an atom beyond it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pattern/later_module_arrays.h"

namespace pulx {

inline constexpr int kPolyAtoms = 500;        // atoms the procedure holds
inline constexpr int kPolyRequests = 500;     // tetrahedron (octahedron) requests
inline constexpr int kBridgeRequests = 10;    // "miss" requests
inline constexpr int kGuiRows = 100;          // rows of a page of the dialog's table
inline constexpr int kLinkEntries = 20;       // a connectivity row: the centre and 19 partners
inline constexpr int kVertexSlots = 6;        // vertices of a cation (octahedron)
inline constexpr int kExtraBridgeRows = 10;   // connectivity rows kept for bridge cations
inline constexpr int kPolySlots = 150;        // configurations kept by the stage

// One tetrahedron or octahedron request.
struct PolyRequest {
  int cation = 0;
  float distance = 0.0f;
  float tol1 = 0.2f;  // distance tolerance: (1 - t1) d .. (1 + t1) d
  float tol2 = 0.0f;  // angle tolerance, relative
  std::string line;   // the directive line, 80 characters
};

// One "miss" request: a bridging cation between two located ones.
struct BridgeRequest {
  int first = 0, second = 0;
  int kind = 0;            // 1 tetrahedral, 2 octahedral
  float distance = 0.0f;
  std::string species = "    ";  // two characters, blank-padded to four
  float tol1 = 0.3f, tol2 = 0.3f;
  std::string line;
};

// `polydir`.
struct PolyDir {
  int tetra_switch = 0, ntetra = 0;
  std::array<PolyRequest, kPolyRequests + 1> tetra{};
  int octa_switch = 0, nocta = 0;
  std::array<PolyRequest, kPolyRequests + 1> octa{};
  int nbridge = 0;
  std::array<BridgeRequest, kBridgeRequests + 1> bridge{};
  int prin = 0;
  int trial_mode = 0;  // 0 default, 1 "smon", 2 "fmon"
  // `bridgeat`(b, 1..3): atom numbers of the missing cation M and of its
  // two bridging anions O1 and O2 of bridge request b.
  std::array<std::array<int, 3>, kBridgeRequests + 1> bridgeat{};
  int npairs = 0;  // rows of the connectivity table in use
};
extern PolyDir polydir;
void reset_polydir();  // the values of a fresh run (tolerance defaults included)

// `polygui`: the selection table of the polyhedra dialog (rows 1-based).
struct PolyGui {
  int run_from_dialog = 0;  // set around the stage by the dialog's run command
  int npoly = 0;
  std::array<int, kGuiRows + 1> cation{}, kind{};
  std::array<float, kGuiRows + 1> distance{}, tol1{}, tol2{};
  int nbridge = 0;
  std::array<int, kGuiRows + 1> first{}, second{}, species{}, bridge_kind{};
  std::array<float, kGuiRows + 1> bridge_distance{}, bridge_tol1{}, bridge_tol2{};
  int trial_mode = 0;
};
extern PolyGui polygui;
void reset_polygui();

// `vcount` and `addflag` per atom 1..500; `VERTXYZ` and `VERTAT` live in the
// Tenta tables (alloc_polyhedra_tables).
struct VertexLists {
  std::array<int, kPolyAtoms + 1> vcount{};
  std::array<int, kPolyAtoms + 1> addflag{};
};
extern VertexLists vertexlists;
inline int& vcount(int c) { return vertexlists.vcount[static_cast<std::size_t>(c)]; }
inline int& addflag(int i) { return vertexlists.addflag[static_cast<std::size_t>(i)]; }
// Coordinate i (1..3) of vertex k (1..6) of cation c; the atom number of
// that vertex.
inline float& VERTXYZ(int i, int k, int c) { return tenta_6(i, k, c); }
inline std::int32_t& VERTAT(int c, int k) { return tenta_7(c, k); }
// The three coordinates of vertex k of cation c.
std::array<float, 3> vertex_position(int c, int k);
// Clears vcount, addflag and every vertex slot.
void clear_vertex_lists();

// The cation connectivity table: NLINK, LINKORD and FIRSTLINK sized with
// the rows; LINKAT, LINKD, LINKXYZ, LINKOP, LINKCE in the Tenta tables.
struct FirstLink {
  int op = 0, centring = 0, centre = 0, partner = 0;
};
struct CationLinks {
  int rows = 0;                // capacity
  std::vector<int> nlink;      // NLINK(r), 1..rows
  std::vector<int> order;      // LINKORD(r)
  std::vector<FirstLink> first;  // FIRSTLINK(r)
};
extern CationLinks cationlinks;
inline int& NLINK(int r) { return cationlinks.nlink[static_cast<std::size_t>(r)]; }
inline int& LINKORD(int r) { return cationlinks.order[static_cast<std::size_t>(r)]; }
inline std::int32_t& LINKAT(int e, int r) { return tenta_1(e, r); }
inline float& LINKD(int e, int r) { return tenta_2(e, r); }
inline float& LINKXYZ(int i, int e, int r) { return tenta_3(i, e, r); }
inline std::int32_t& LINKOP(int e, int r) { return tenta_4(e, r); }
inline std::int32_t& LINKCE(int e, int r) { return tenta_5(e, r); }

// The rows the procedure's tables need: every requested cation plus ten
// bridge cations, and at least the project's atom allowance.
int polyhedra_table_rows();
// Allocates (flag 1) or frees (any other flag) the Tenta tables with those
// rows, 20 entries a row and vertex slots for atoms 1..500, and sizes
// NLINK, LINKORD and FIRSTLINK alike.
void alloc_polyhedra_tables(int flag);

// `rotgroups`: per polyhedron built by one placement call, the cation, the
// atom of its first vertex, the first and last atom the call added and the
// complete mark (the entry's own index when the call added the whole
// polyhedron, else 0).
struct RotGroup {
  int cation = 0, axis_atom = 0, first_atom = 0, last_atom = 0, complete = 0;
};
struct RotGroups {
  std::vector<RotGroup> tetra, octa;
};
extern RotGroups rotgroups;

// `polysol`: the configurations of a run without bridges, and the figure of
// merit and evaluation counter of the current trial.
struct PolySlot {
  std::vector<std::array<float, 5>> atoms;  // x, y, z, height, occupancy
  std::vector<std::int32_t> codes;
  int natoms = 0;
  float fom = 0.0f;
};
struct PolySol {
  std::array<PolySlot, kPolySlots + 1> slot{};
  float trial_fom = 0.0f;
  int trial_evaluation = 0;
};
extern PolySol polysol;

// The state of a run: the seed pair of `random_uniform` (67543 at the start
// of every run), the figure-of-merit evaluation counter, whether the first
// evaluation of the stage has been made, and whether the 500-atom limit and
// a cell content without oxygen have been reported (once a run).
struct PolyState {
  std::int32_t seed1 = 67543, seed2 = 67543;
  int evaluations = 0;
  bool evaluated = false;
  bool atom_limit_reported = false;
  bool no_oxygen_reported = false;
};
extern PolyState polystate;

// Every block above back to a fresh run (the Tenta tables freed).
void reset_polyhedra_blocks();

}  // namespace pulx
