// Probabilistic |E| estimation for a rerun of the extraction.
//
// In a powder pattern the intensity of overlapping reflections is known
// only as a sum.  Each reflection's |E| is estimated from the triplets it
// forms with the other reflections,
//     est_i = <(E_j^2 - 1)(E_k^2 - 1)> x^2 / 2 times the mean number of partners,
// calibrated on the estimate expected for |E| = 0.1; the summed |E| of
// each overlap group is then shared among its members in proportion to
// their estimates, the shared moduli are brought to the theoretical |E|
// distribution by histogram matching, and the result goes back to
// intensities with the normalisation's scale, temperature factor and
// scattering power.  The intensities are left for the list-6 rewrite
// that goes with the rerun.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "normal/scattering_power.h"
#include "phasing/invariant_reflections.h"

namespace pulx {

// One reflection of the all-reflection table (list order, descending |E|).
struct EstimationReflection {
  int h = 0, k = 0, l = 0;
  double e = 0.0;        // |E| of the normalisation
  int restriction = 1;   // phase restriction code: 1 any, 2..13 restricted
  int m = 1;             // multiplicity
  double eps = 1.0;      // epsilon
  double two_theta = 0.0;
  double f = 0.0;        // |F| as extracted
  double e_ref = 0.0;    // |E| of a reference structure (0 without one)
  // Working values.
  double sum = 0.0;      // sum of (E_j^2 - 1)(E_k^2 - 1) over the partners
  int count = 0;         // number of partners
  double est = 0.0;      // raw estimate
  double v = 0.0;        // estimated |E|
  double e_rep = 0.0;    // |E| after the repartition of the group sums
  double matched = 0.0;  // after the histogram matching
  double f_est = 0.0, f_rep = 0.0, f_fin = 0.0, f_ref = 0.0;
  int record = 0;        // paired record of the extraction information list (0 none)
};

// One record of the extraction information list (increasing two-theta).
struct EstimationRecord {
  int h = 0, k = 0, l = 0;
  double intensity = 0.0;
  double width = 0.0;     // peak width (FWHM)
  double position = 0.0;  // peak position (two-theta)
  int reflection = 0;     // paired reflection of the table (0 none)
};

struct EstimationData {
  std::vector<EstimationReflection> r;  // 1..n
  std::vector<EstimationRecord> rec;    // 1..nrec
  double x = 0.0;                       // concentration scale
  bool centric = false;
  double b = 0.0, scale = 1.0, lattice = 1.0;  // Wilson B (not doubled), scale, lattice points
  int reference = 0;                    // reference-structure switch
  int reruns = 0;                       // estimation reruns done so far
  int print = 0;
  bool histogram = true;
  ScatteringPower power;
  // Results.
  int average_count = 0;
  int inconsistent = 0;
  int q = 0;             // position of the reference estimate from the small end
  double est_q = 0.0;
  bool calibrated = true;
  bool matched = false;
  std::vector<int> flags;            // overlap group flag per record (1-based)
  std::vector<float> intensity;      // the new intensity per record (1-based)
};
extern EstimationData estdata;
void reset_estdata();

// Reads what the estimation needs from the store: the reflections list
// (every record, with the extracted |F| and the reference |E|), the
// extraction information list, the normalisation's B and scale, the cell
// content's scattering power; fills the super-index constants for the
// reflections of `in`.  Status -1 (reported) when the super-index table
// is too small or a list is missing.
void setup_estimation_reflections(const InvInput& in, int& status);

// The triplet search over every reflection of the table: sums and counts.
void estimate_e_moduli(EstimationData& d);
// Everything after the search: estimates, overlap groups, repartition,
// matching, back to intensities (d.intensity).
void estimate_intensities(EstimationData& d, double fwhm);

// Overlap groups of the records in their order: a record joins the group
// of the record before it when the positions differ by at most fwhm times
// the width of the record before.  Flags: the group size on the first
// member (negated when an intensity of the group is below -0.001), 0 on
// the others, 1 for a single (-1 below -0.001).
std::vector<int> find_overlap_groups(const std::vector<EstimationRecord>& rec, double fwhm);

// The scattering power of the cell content at s^2 = (sin theta/lambda)^2
// (three-node interpolation of the table; computed directly beyond it).
double estimation_scattering_power(const ScatteringPower& p, double s2);

// R = 100 sum |k x - ref| / sum ref with k = sum ref / sum x (0 when a sum is 0).
double r_factor(const std::vector<double>& x, const std::vector<double>& ref, double& scale);
double correlation_coefficient(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace pulx
