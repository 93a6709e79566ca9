// The settings of a %sdirect command: `sdirsw`, the switches and file
// names of the direct-space search, and `varyic`, the internal coordinates
// (distances, angles, torsions) the annealing may vary.  The directive
// reader (dspace/search/sdirect_directives.h) fills both; the annealing,
// its moves, the internal-coordinate description, the model import and,
// through `import_model`, the Fourier stage read them.
#pragma once

#include <array>
#include <string>

namespace pulx {

inline constexpr int kMaxModelFiles = 10;  // modlf and modle directives of one command
inline constexpr int kMaxLinks = 10;       // link directives of one command
inline constexpr int kLinkNumbers = 8;     // numbers of one link directive
inline constexpr int kMaxVaried = 10;      // vard, vara, vart directives of one command each
inline constexpr int kMaxVariedGroups = 10;  // the main group and nine "with" groups
inline constexpr int kNameLength = 80;

struct SdirSw {
  int import_model = 0;  // 1: a model is imported from model files
  int nmodlf = 0;
  int nmodle = 0;
  int modp_read = 0;
  int modp_mode = 0;  // 1 once a modp directive was read (never reset)
  std::array<int, kMaxModelFiles> model_atoms{};  // atoms read from each model file
  // Slot k (0-based here) holds the name of the (k+1)-th modlf or modle
  // directive; 80 characters, blank padded.
  std::array<std::string, kMaxModelFiles> model_files;
  std::string modp_file;
  int nlink = 0;
  // link_atoms[n - 1][k - 1]: number n (1..8) of link directive k (1..10),
  // laid out by columns as the table is declared (10, 8).
  std::array<std::array<int, kMaxLinks>, kLinkNumbers> link_atoms{};
  int roat_number = 0, roat_flag = 0;
  int roas_flag = 0, roas_first = 0, roas_second = 0;
  int notr = 0;
  int noro = 0;
  int auto_flag = 0;
  int auto_mode = 0;  // -3: three annealing runs
  int auto_second = 0;

  SdirSw();
  // Number n (1..8) of link directive k (1..10).
  int& link(int k, int n) { return link_atoms[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(k - 1)]; }
  int link(int k, int n) const { return link_atoms[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(k - 1)]; }
};
extern SdirSw sdirsw;
// Everything to its start, modp_mode and the names included (tests).
void reset_sdirsw();

// The three kinds of varied internal coordinates: m = 2, 3 or 4 atoms.
enum VariedKind { kVariedDistance = 0, kVariedAngle = 1, kVariedTorsion = 2 };

struct VaryIc {
  // Per kind: the second and the first value of each directive as read.
  std::array<std::array<float, kMaxVaried>, 3> second{};
  std::array<std::array<float, kMaxVaried>, 3> first{};
  std::array<int, 3> count{};  // directives read per kind
  // 1 + the number of "with" groups of each directive.
  std::array<std::array<int, kMaxVaried>, 3> groups{};
  // atoms[kind][directive][group][atom] (0-based): model atom numbers;
  // group 0 is the directive's own atoms, 1..9 the "with" groups.  A
  // distance uses atoms 0-1, an angle 0-2, a torsion 0-3.
  std::array<std::array<std::array<std::array<int, 4>, kMaxVariedGroups>, kMaxVaried>, 3> atoms{};

  // 1-based views: atom a of group g of directive k of a kind.
  int& atom(int kind, int a, int k, int g) {
    return atoms[static_cast<std::size_t>(kind)][static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(g - 1)]
                [static_cast<std::size_t>(a - 1)];
  }
  int atom(int kind, int a, int k, int g) const {
    return atoms[static_cast<std::size_t>(kind)][static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(g - 1)]
                [static_cast<std::size_t>(a - 1)];
  }
};
extern VaryIc varyic;
void reset_varyic();

}  // namespace pulx
