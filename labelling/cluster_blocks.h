// Shared blocks of cluster recognition: the work-area directory (`clusdir`),
// the options (`clusopts`), the species groups and bond tables
// (`clusbond`), the fragment statistics (`fragstat`), the per-peak words
// `peakspec` and `peakheights`, the known-atom flags beside the atom list,
// and the words of the `store` work area (words 161001 to 350000).
//
// Peak records: 24 words per peak in `store` (word 1 the species symbol,
// 2 the serial as a real, 3-5 x y z, 6 B, 7 occupancy, 8 height).
// Species numbers: the species code of an atom counts species in list-3
// order (ascending atomic number); `peakspec`, the species rows and the
// groups count them from the end of the list (r = nspec - s + 1, 1 the
// heaviest); `species_row_of` and `species_of_row` turn one into the other.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/atom_model.h"
#include "store/workspace.h"

namespace pulx {

inline constexpr int kClusterAreaStart = 161001;
inline constexpr int kClusterAreaLimit = 350000;
inline constexpr int kPeakRecord = 24;
inline constexpr int kMaxGroups = 9;
inline constexpr int kMaxCodedPeak = 499;       // peak numbers the coded number can hold
inline constexpr int kMaxContactImages = 200;
inline constexpr int kMaxInconsistentPairs = 75000;
inline constexpr int kMaxBlockTriples = 9000;
inline constexpr int kMaxUsedBlocks = 100;
inline constexpr int kMaxConditions = 10;
inline constexpr int kNeglected = -99999;
inline constexpr int kCodeImage = 245000;  // packing constants of the coded peak number
inline constexpr int kCodePeak = 490;
inline constexpr int kCodeOp = 10;
inline constexpr int kMaxFragments = 99;        // two decimal digits of the peak state word
inline constexpr int kMaxFragmentCounts = 200;
inline constexpr int kMaxCandidates = 30;       // neighbours compared in one expansion
inline constexpr int kMaxRecordEntries = 19;    // neighbour entries of a fragment record
inline constexpr int kMaxBondPointPeaks = 200;  // bond points are made up to this many peaks

// A numbered stop of cluster recognition: `Maincl` ends with status -1 and
// a message that names the code; the program goes on.
struct ClusterStop : std::runtime_error {
  int code;
  ClusterStop(int c, const std::string& what) : std::runtime_error(what), code(c) {}
};

// `peakspec`: per atom-list entry r * 100 + fragment (negative outside
// every fragment, -99999 a neglected peak).  `peakheights`: the signed
// height of each peak (negative for a peak of the negated map).
extern std::array<std::int32_t, kMaxAtoms + 1> peakspec;
extern std::array<float, kMaxAtoms + 1> peakheights;
// Known-atom flags beside the atom list: 1 for an atom taken from a
// fragment file or fixed by an earlier stage, 0 for a map peak.
extern std::array<std::int32_t, kMaxAtoms + 1> atomknown;
// The number of atom-list entries (peaks and atoms) cluster recognition reads.
extern int cluster_atom_count;

// The "edmo" switch of the Fourier stage: while 1, the interpretation
// listings of cluster recognition are not written.
extern int edm_mode;
// The fragment-file unit word: nonzero while a fragment file is in use.
extern int fragunit;
// Residual R of the current recycled model (the Fourier recycling sets it).
extern float cluster_model_residual;

// Both directions of the reversed species numbering.
int species_row_of(int species, int nspec);  // nspec - s + 1
int species_of_row(int row, int nspec);      // the same map, inverted
int make_peakspec(int row, int fragment);    // row * 100 + fragment
int peakspec_row(int word);                  // |word| / 100 (0 for -99999)
int peakspec_fragment(int word);             // |word| mod 100

struct ClusOpts {
  std::array<std::array<float, 4>, 3> centring{};  // T(axis, vector)
  float inverse_multiplicity = 1.0f;
  int condition_count = 0;
  std::array<std::string, kMaxConditions> condition_symbol{};  // 4 characters, lower case
  std::array<float, kMaxConditions> condition_min{};
  std::array<float, kMaxConditions> condition_max{};
  std::array<int, kMaxConditions> condition_kind{};
  std::array<int, kMaxConditions> condition_species{};
  int first_pass = 0;
  float user_max_distance = 0.0f;
  std::array<float, 9> user_radius{-1, -1, -1, -1, -1, -1, -1, -1, -1};  // per list species 1..8 (index 1..8)
  int whole_cell_request = 0;
  int whole_cell_mode = 0;
  int whole_cell_list_present = 0;
  int block_count = 0;
  std::vector<int> block_end;  // 1-based
};
extern ClusOpts clusopts;
extern int block_mode;  // 1 after the whole-cell expansion

// The work-area directory.
struct ClusDir {
  int peak_base = 0;  // index of word 1 of peak 1
  int record_length = kPeakRecord;
  int npeaks = 0;
  int current_ptr = kClusterAreaStart;
  int free_ptr = kClusterAreaStart;
  int start = kClusterAreaStart;
  int limit = kClusterAreaLimit;
  int code_image = kCodeImage, code_peak = kCodePeak, code_op = kCodeOp;
  float dmax2 = 0.0f, dmin2 = 0.0f;
  std::array<std::array<float, 3>, 3> g{};   // direct metric tensor (A^2)
  std::array<std::array<float, 3>, 3> gs{};  // reciprocal metric tensor
  float pi = 0, twopi = 0, rad_to_deg = 0, deg_to_rad = 0;
  int listing_level = 0;
  // Symmetry of the loaded list.
  int first_op = 0, n_ops = 1, centric = 0, n_centring = 1, lattice_code = 1;
  float lattice_factor = 1.0f;
  // Species list in `store`.
  int species_first = 0, species_length = 22, nspec = 0, nspec_list = 0;
  // Groups (written by the species-group routines).
  int ngroups = 0, nheavy = 0, heavy_peak_limit = 1;
  // Interpretation pass.
  std::vector<int> state;         // peak state word per peak (1-based)
  std::vector<int> contact_head;  // store index of each peak's contact-list head
  std::vector<int> conflict_head; // store index of each peak's conflict list (its count word)
  std::vector<int> accepted_head; // store index of each peak's accepted list (0: none)
  std::vector<int> neglected;     // neglected peak numbers
  std::vector<std::array<int, 2>> inconsistent;  // (peak, partner)
  std::vector<std::array<int, 3>> block_triples; // impossible (central, first, second) blocks
  int angle_first = 0, angle_end = 0;  // store range of the bond-angle records
  int max_contacts = 0, max_accepted = 0;
  std::vector<float> relative_height;  // 1-based
  float relative_height_sq = 0.0f;
  // Fragments of the pass.
  int nfrag = 0;                         // number of fragments
  std::array<int, kMaxFragmentCounts + 1> fragment_count{};  // peaks of fragment k
  std::array<int, kMaxFragments + 2> fragment_start{};       // pointer table of fragment k in `store`
  int junction_count = 0;                // branch points of the last ring census
  int junction_first = 0;                // store index of the junction list
  int bond_base = 0;                     // store index of the new bond list
};
extern ClusDir clusdir;

// Species groups and bond tables.
struct ClusBond {
  std::array<float, kMaxGroups + 1> radius_min{}, radius_max{};
  std::array<std::array<float, kMaxGroups + 1>, kMaxGroups + 1> lower{}, upper{};
  std::array<float, 4> angle_min{0, 55, 85, 55}, angle_max{0, 180, 180, 180};
  int table_start = 0;  // species parameter table in `store`
  int row_length = 8;
  int nrows = 0;
  std::array<int, kMaxGroups + 1> kind{}, first_species{}, last_species{}, first_peak{}, last_peak{};
  std::array<int, 10> membership{};  // per species row: sum of 10^(g-1)
  std::array<int, kMaxAtoms + 1> group{};  // group of each peak, 0 none
  std::array<int, kMaxGroups + 1> owner{};  // species row whose condition applies to the group
  std::array<float, 10> boundary_u{};       // U remembered per heavy row
  std::array<int, 10> boundary_peak{};
  bool user_radius_row[10] = {};
};
extern ClusBond clusbond;

// Fragment statistics of the last interpretation.
struct FragStat {
  int fragment_count = 0;
  std::array<int, 501> size{}, core_bonds{}, branch_points{}, core_peaks{};
  std::array<int, kMaxAtoms + 1> peak_fragment{}, core_flag{};
  std::array<int, 21> histogram{};
};
extern FragStat fragstat;

// `peakparent`: the peak each atom-list entry stems from (the identity
// outside whole-cell mode; the parent of every copy after the expansion).
extern std::array<std::int32_t, kMaxAtoms + 1> peakparent;

// The bond distance list of the last interpretation: per bond the two
// serial numbers (as reals) and the length in A.
struct BondDistances {
  std::vector<std::array<float, 3>> bonds;
};
extern BondDistances bonddist;

// Save area of `Maincl`.
struct ClusSave {
  std::vector<std::array<float, 5>> coord;
  std::vector<int> known, code;
};
extern ClusSave clussave;

void reset_cluster_blocks();  // every block above back to its start

// Peak-record words in `store` (peak i, word w, both 1-based).
inline int rec_index(int base, int i, int w) { return base + (i - 1) * kPeakRecord + (w - 1); }
inline float peak_word(int i, int w) { return store.r(static_cast<std::size_t>(rec_index(clusdir.peak_base, i, w))); }
std::string peak_symbol(int base, int i);               // word 1 as 4 characters
void set_peak_symbol(int base, int i, const std::string& s);
std::int32_t symbol_word(const std::string& s);          // 4 characters, blank padded
std::string word_symbol(std::int32_t w);

// Throws ClusterStop 1115 unless words [first, first + n) lie in the area.
void require_area(long long first, long long n, const char* what);

// Listing of cluster recognition: written when the level is above `above`
// and `edm_mode` is off.
bool cluster_lists(int above);

}  // namespace pulx
