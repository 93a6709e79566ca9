// The space-group data base (".spg"): the asymmetric units of the Fourier
// and Patterson maps of each space group, turned into list 14 of the
// project store with a map grid derived from the cell, and the map-limits
// block the map stages read.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pulx {

inline constexpr int kSgDatabaseUnit = 42;

// Paths of the configuration folder's two crystallographic data files.
// Left empty, the paths of the start-up's data-file table are used.
struct CrystDataFiles {
  std::string spg;
  std::string xen;
};
extern CrystDataFiles cryst_data_files;
std::string sg_database_path();
std::string scattering_file_path();

// One limit line converted: the six limits 1/d (0 for d = 0), then per
// limit its condition count c and c groups of (cx, cy, cz, 1/q, constant).
// Returns the number of values appended (12 + 5 per condition), -1 when
// the line cannot be read.
int convert_limit_line(std::string_view line, std::vector<float>& values);

// The search key of a symbol: runs of blanks collapsed (a leading one
// dropped), padded to 16 characters.
std::string sg_search_key(std::string_view symbol);

// Searches the data base for the key; on success `values` holds the
// Fourier line's values followed by the Patterson line's, and `number` the
// space-group number of the record.  Returns 1 found, 0 not.
int read_sg_data_base(const std::string& path, std::string_view key, std::vector<float>& values, int& number);

// The map-limits block: per section (0 Fourier, 1 Patterson) and axis the
// limits in grid units, the grid step and the number of grid points, and
// per axis and limit its conditions (five values each).
struct MapLimits {
  struct Axis {
    float lower, upper, step;
    int points;
    std::vector<std::array<float, 5>> conditions[2];  // lower, upper
  };
  Axis axis[2][3];
  bool found;           // the data base held the symbol
  int space_group_number;
};
extern MapLimits maplimits;

// The centring vectors of the lattice of the loaded symmetry list (the
// first zero) into t[vector][axis]; their count also goes to symptr.
void centring_translations(float t[4][3]);

// Builds list 14 for the current symmetry and cell lists (loaded into
// `store` first) from the data base and stores it.  status 0.
void lookup_space_group(int& status);
// Fetches list 14 and fills maplimits (and copies the image to `store`).
int load_space_group_list();
// The Fourier and Patterson limits on a unit (6: the listing); nothing
// when the data base did not hold the symbol.
void print_map_limits(int unit = 6);
// The space-group number list 14 holds (0 when none).
int space_group_number();

}  // namespace pulx
