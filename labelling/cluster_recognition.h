// Cluster recognition: the interpretation of the current peak list (the
// atom list) as chemistry.  `Maincl` is the single entry; the routines
// below are its steps, open for the later stages and the tests.
//
// Status: 0 done, -1 an error (reported with its message; a numbered stop
// of cluster recognition names its code and never ends the program).
#pragma once

#include <array>
#include <vector>

#include "labelling/cluster_blocks.h"

namespace pulx {

// Interprets atom-list entries 1..cluster_atom_count in `mode` (1-5) at
// listing level max(floor of the mode, level).
int Maincl(int mode, int level);

// --- driver (cluster_driver.cpp) ---
// Prepares the work area: cell, symmetry and species lists in `store`,
// the peak records, the working copy (copy_base) and the new bond list
// (bond_base).  atnum(k): atomic number of the k-th species, heaviest
// first.
void cluster_setup(int mode, int neutron, int level, int& copy_base, int& bond_base,
                   std::array<float, 10>& atnum, int& model_flag);
void write_back_peaks(int mode, int copy_base, int bond_base, float inverse_multiplicity,
                      bool old_bonds_cleared);
void oxygen_bond_check(int copy_base, int bond_base);
void oxygen_completion(int copy_base, int bond_base, float inverse_multiplicity);
float peak_xyz(int i, float v[3]);
float metric_length(const float v[3], float& d2);
int block_of_peak(int p);
void block_range(int p, int& first, int& last);
// The neutron flag of the current data (1 neutrons).
int cluster_neutron_flag();

// --- species groups (species_groups.cpp) ---
void species_groups_from_content(float factor, int& nrows, int neutron, const std::array<float, 10>& atnum);
void species_groups_from_labels(int& nrows, int neutron, const std::array<float, 10>& atnum);
int peak_at_count(float target);
// Word w (1-8) of row r of the species parameter table.
inline float species_row_word(int r, int w) {
  return store.r(static_cast<std::size_t>(clusbond.table_start + (r - 1) * clusbond.row_length + (w - 1)));
}
// The symbol of the k-th species (heaviest first) of the list in `store`.
std::string sorted_species_symbol(int k);

// --- symmetry contacts (symmetry_contacts.cpp) ---
struct ContactImages {
  int n = 0;
  std::array<int, kMaxContactImages> code{};
  std::array<float, kMaxContactImages> d2{};
  std::array<std::array<float, 3>, kMaxContactImages> vec{}, pos{}, shift{};
};
struct DecodedPeak {
  int s = 0, dx = 0, dy = 0, dz = 0, j = 0, op = 0, c = 0;
};
// Images of peak |j| around peak i (central point `central` when i <= 0)
// within the contact distances; j < 0 searches all images (j is made
// positive).  bondflag: the bond-list mark of the pair.
void symmetry_contacts(int i, int& j, ContactImages& out, int bondflag, const float* central = nullptr);
DecodedPeak decode_stored_contact(int index);
DecodedPeak decode_peak_code(int code);
int coded_peak(int code);
int encode_peak(int s, int dx, int dy, int dz, int j, int op, int c);
float metric_dot(const float u[3], const float v[3]);
int bond_flag(int i, int j);

// --- bond angles (bond_angles.cpp) ---
float bond_angle_allowed(int i, float angle);
void inconsistent_angle_pairs(int i);
void bond_angle_table();
// The angle (degrees) at a peak between two contact vectors.
float contact_angle(const float v1[3], float d1, const float v2[3], float d2);

// --- accepted contacts (accepted_contacts.cpp) ---
void accepted_contacts(int g, int mode);
// accepted false: the contact lists; true: the accepted lists.
void print_contact_lists(bool accepted);
bool is_neglected(int p);

// --- interpretation pass (interpretation_pass.cpp) ---
int interpret_peaks(int model_flag, int mode, int neutron, int& copy_base, int bond_base,
                    const std::array<float, 10>& atnum, int& known_count, bool rebuild_only);
void conflict_lists(int k, int mode);
// Contact records: peak i's list head and record r (1-based).
inline int contact_count(int i) { return store.i(static_cast<std::size_t>(clusdir.contact_head[static_cast<std::size_t>(i)] + 1)); }
inline int contact_record(int i, int r) { return clusdir.contact_head[static_cast<std::size_t>(i)] + 2 + 5 * (r - 1); }
inline int accepted_count(int k) {
  const int h = clusdir.accepted_head[static_cast<std::size_t>(k)];
  return h == 0 ? 0 : store.i(static_cast<std::size_t>(h + 1));
}
inline int accepted_entry(int k, int e) { return clusdir.accepted_head[static_cast<std::size_t>(k)] + 2 + 3 * (e - 1); }

// Conflict list of peak i (empty when it has none).
std::vector<int> conflict_partners(int i);

// --- fragment assembly (fragment_assembly.cpp) ---
// Peak state words (clusdir.state): 100 free, 200 + f pending, 300 + f
// member of fragment f, -(100 m + f) rejected because of peak m, 0 dropped.
int fragment_of_state(int w);  // |w| mod 100
int state_class(int w);        // w div 100, truncated towards zero
// Grows the fragments from the accepted lists; fills the state words,
// clusdir.nfrag and the fragment counts.
void assemble_fragments(std::array<int, kMaxFragmentCounts + 1>& counts, int nrows, int start,
                        const std::vector<float>& relh);

// --- fragment store and ring cores (fragment_store.cpp) ---
// Writes the fragment records (pointer table per fragment, then records
// [peak, m, 10 * neighbour + image digit ...]) and places the fragments.
void fragment_store(int record_base, int known_count, int model_flag);
// Record index of peak i in the fragment whose pointer table is at
// `table` (0 when the peak has none).
inline int fragment_record(int table, int i) { return store.i(static_cast<std::size_t>(table + i - 1)); }
// Lays out the core degrees (N words) at the free pointer; returns their index.
int ring_core_degrees(int table);
// Census of fragment k: ring peaks, junctions, the fragstat core fields.
// Returns the index of the core degrees (0 for a fragment of one peak or none).
int ring_atoms(int k, std::vector<int>& ring_peaks);

// --- ring walk and peak moves (ring_walk.cpp) ---
struct ImageChoice {
  float pos[3] = {0, 0, 0};
  float dist = 0.0f;
  int code = 0;
  bool found = false;
};
// The image of j nearest to i; 1 when j has to move to it.
int nearest_image(int i, int j, ImageChoice& out);
void move_peak(int i, const float pos[3], int model_flag, int code);
void rotate_peak_words(int i, int code, int flag);
void ring_walk(int k, int degrees, int known_count, int model_flag);
int next_ring_peak(int r, int c, const std::vector<int>& marks, int table, const std::vector<int>& path,
                   int& next);

// --- fragment placement (fragment_placement.cpp) ---
void place_fragments(int record_base, int known_count, int model_flag);

// --- bond listing (bond_listing.cpp) ---
// Fresh working copy (returned in copy_base) with the bond points, the new
// bond list at bond_base, the bond distance list; point_count := N + points.
void bond_listing(int& point_count, int& copy_base, int bond_base, int known_count);

// --- fragment report (fragment_report.cpp) ---
void fragment_report(int& plot_selector, int point_count, int point_base);

// --- fragment statistics (fragment_statistics.cpp) ---
void fragment_statistics(const std::array<int, kMaxFragmentCounts + 1>& counts, int nfrag);
int fragment_bond_table(int k);
void fragment_core_census(int k);
void peak_ring_lists();

// --- whole-cell mode and the connectivity build ---
void Ruzuduzuro();
void BUILD(int mode);

// --- least-squares plane and listing plots (projection_plots.cpp) ---
struct PlaneAxes {
  std::array<float, 3> centroid{};
  std::array<std::array<float, 3>, 3> a{};     // moment matrix
  std::array<float, 3> lambda{};               // ascending
  std::array<std::array<float, 3>, 3> vec{};   // real eigenvectors (row k)
  std::array<std::array<float, 3>, 3> dual{};  // dual eigenvectors (row k)
};
extern PlaneAxes planeaxes;
void matvec3(const float m[9], const float v[3], float u[3]);
void eigen3(const std::array<std::array<float, 3>, 3>& g, const std::array<std::array<float, 3>, 3>& gs,
            const std::array<std::array<float, 3>, 3>& a, PlaneAxes& out);
// Axes of the point records (9 words) at `first`, n of them; centres them in place.
void fragment_plane(int first, int n);
void projection_plots(int& selector, int point_count, int record_base);
void projection_plot(int first_pass, int& selector, int n, int first, int npoints);
void plot_line(std::vector<std::array<float, 2>>& pairs, int n, float scale_cm);

}  // namespace pulx
