// The inverse half of the cycles of Patterson and inverse Patterson: the
// set-up of the cycle coefficients, the two map readers that modify the
// Patterson map on its way to the inverse transform (negative density
// removed, origin damped, optional squaring, histogram threshold T2 and
// statistical threshold T1), the agreement of each cycle and the
// re-sharing of the intensity of overlapping reflections.
//
// Map files: the map section file (unit 32, written by the forward map
// transform) holds ny sections along y, each of nz records (rows along z)
// of nx 32-bit integers (x).  Between the two readers the map passes
// through a private scratch file of this run on unit 49 with the same
// records, deleted when it is closed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

inline constexpr int kPattMapUnit = 49;
inline constexpr int kPattBlockPoints = 350000;  // map points per block
inline constexpr int kPattBins = 200;
inline constexpr double kOriginDamping = 0.7;
inline constexpr double kOriginRadius = 2.0;     // angstrom

// The direct cell for the origin damping: edges and the cosines of the
// angles alpha, beta, gamma.
struct PattMapCell {
  double a = 1, b = 1, c = 1;
  double cos_alpha = 0, cos_beta = 0, cos_gamma = 0;
};

// The map statistics of the current cycle and the work arrays of the
// re-sharing.
struct PattWork {
  PattMapCell cell;
  bool neutron = false;
  // Statistics of the first pass.
  double sum = 0, sum_sq = 0;
  long long points = 0;
  double sd = 0, t1 = 0, t2 = 0;
  double m_raw = 0;  // map maximum as the forward transform left it
  std::array<long long, kPattBins + 1> hist{};  // 1-based
  // Re-sharing, one value per pattern reflection row (1-based): the
  // re-shared intensity per equivalent reflection, kept from cycle to
  // cycle and from run to run, and the Patterson information values.
  std::vector<float> reshared = std::vector<float>(1, 0.0f);
  std::vector<float> info = std::vector<float>(1, 0.0f);
  // Reference moduli per reflection of the reflections list (1-based).
  std::vector<float> ref_moduli = std::vector<float>(1, 0.0f);
  double rf_before_after = 0;  // the last " RF before and after" value
};
extern PattWork pattwork;
void reset_pattwork();

// Fills `pattrefl` from the reflections list (list 7) for the coefficient
// kind of `pattopts` and reads list 6 into the pattern reflection list.
// status -1 with a message when a list cannot be read.
void inverse_patterson_setup(int& status);
// Before the inverse transform of cycle n: npref, and for n above 1 the
// cycle's observed coefficients from the re-shared intensities.
void inverse_patterson_cycle_start(int cycle);

// Reads `count` sections (nz records of nx words) from `unit` into `work`
// and modifies them: mode -1 first pass (statistics, negatives to 0,
// origin damping, squaring mode 2; `first_section` is the 0-based index
// of the block's first section), mode 1 second pass (threshold).  Returns
// the I/O code of the read (0, or io::kEndOfFile, or an error code).
int map_block_modify(std::vector<float>& work, int nz, int nx, int count, int mode, int unit,
                     int first_section, int ny, double threshold);
// Writes `count` sections of `work` to `unit` as rounded integers.
int write_map_block(const std::vector<float>& work, int nz, int nx, int count, int unit);
// Histogram of the positive values (mode 0 first block, 1 further
// blocks); mode 2 gives T2 for `fraction`.
void map_histogram(const std::vector<float>& work, int nz, int nx, int count, int mode, double fraction);

// The two map readers the inverse transform runs (hooks of
// `inverse_map_services`).  The first copies the map section file into the
// private map file while modifying it and gives T1; the second copies it
// back through the thresholds and deletes the map file.  status -1 with
// "End of the file in FFT-1" or "Reading Error in FFT-1" when a map file
// ends early or cannot be read.
void patterson_map_read(double fraction, double& t1, int& status);
void patterson_map_threshold(double t1, int& status);
// Installs the two readers in `inverse_map_services`.
void install_patterson_map_readers();

// After the inverse transform of cycle n: agreement, scale, re-sharing.
void inverse_patterson_cycle_end(int cycle, int& status);
// The reflection closest to reflection j in 1/d among those with a
// positive coefficient (the first of equal ones); jn unchanged when none.
void nearest_positive_reflection(int j, int& jn);
// Re-shares the group intensities over the pattern reflection rows in
// proportion to the inverse-Patterson coefficients; returns the sum of the
// square roots of the new coefficients.  status -1 when list 6 cannot be
// read.
double repartition_overlaps(int cycle, int& status);
// The re-sharing itself over rows 1..rows of `xrefl` (indices, overlap
// code, multiplicity, intensity, two-theta and FWHM as list 6 gives them):
// regroups them with the overlap tolerance of `datasets` and fills
// `pnext` and the Patterson information values.
double reshare_pattern_rows(int rows, int cycle);
// Reads list 6 into the pattern reflection list (`xrefl`), one row per
// record; returns the number of rows or -1.
int load_pattern_rows();

}  // namespace pulx
