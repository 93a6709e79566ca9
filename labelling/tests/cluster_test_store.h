// Test helpers of cluster recognition: a project store holding lists 1, 2
// and 3 for a cell, a space group and a content; peaks put into the atom
// list; the listing sent to a file; the fixtures of
// tools/oracles/cluster_fixtures.py.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace pulx::clustertest {

struct Peak {
  std::string symbol;  // species symbol of the content ("" for an uncoded peak)
  double x = 0, y = 0, z = 0;
  double height = 0, occupancy = 1.0, b = 3.0;
  int known = 0;
};

// A fresh store in `dir` with the cell, the space group and the content
// (symbol, atoms in the cell); list 3 read from data/Pulvixan.xen.  False
// with a message.
bool make_cluster_store(const std::filesystem::path& dir, const std::array<double, 6>& cell,
                        const std::string& symbol, const std::vector<std::pair<std::string, int>>& content,
                        int neutron, std::string& error);
void close_cluster_store();

// Puts the peaks into the atom list (codes: species x 100 + serial in the
// list order of the stored content, 0 for ""), `cluster_atom_count`, the
// known-atom flags; the bond list is emptied.
void put_peaks(const std::vector<Peak>& peaks);

// The same for map peaks: every code 1 (species 1), as the map stages
// leave them for modes 1 to 3.
void put_map_peaks(const std::vector<Peak>& peaks);

// Species number (list order) of a content symbol; 0 when absent.
int species_number(const std::string& symbol);

struct F0 {
  std::array<double, 6> cell{};
  std::vector<Peak> atoms;  // published positions, heights by species
  struct Moved {
    int atom, op, sign, t[3];
    double x, y, z;
  };
  std::vector<Moved> moved;
  struct Contact {
    int i, j;
    double d;
  };
  std::vector<Contact> contacts;
};
bool read_f0(F0& f0, std::string& error);
// The F0 content: C 40, N 4, O 12 in the cell.
std::vector<std::pair<std::string, int>> f0_content();
// F0's atoms with the moved ones at their symmetry images.
std::vector<Peak> moved_atoms(const F0& f0);
// A fresh store in `dir` (the old store closed, the folder emptied) with
// F0's group and content, in F0's cell or in the cell doubled along each
// axis; false with a message in `error`.
bool make_f0_store(const std::filesystem::path& dir, const F0& f0, bool doubled, std::string& error);

class Listing {
 public:
  Listing();
  ~Listing();
  std::string text();

 private:
  std::filesystem::path path_;
};

// The lines of `text` after the first line holding `marker`.
std::vector<std::string> lines_after(const std::string& text, const std::string& marker);

}  // namespace pulx::clustertest
