// The preferred-orientation section of the normalisation.  Crystallites
// lying with one lattice plane p parallel to the sample surface make the
// reflections whose planes are nearly parallel to p too strong (or too
// weak).  With A the doubled acute angle between the normals of h and p,
// the mean E^2 at A is modelled as exp(G cos A).  The section fits G for
// the planes of the first reflections, lists the candidates, decides
// (asking the user when graphics is on) whether to correct, and corrects
// |F| and E^2 of every reflection in place.  Plane, G, the correction flag
// and the preferred-orientation count travel in the head of the
// extraction information list from run to run.
#pragma once

#include <array>
#include <vector>

#include "normal/normal_records.h"
#include "normal/normal_state.h"

namespace pulx {

// Reciprocal metric G11, G22, G33, G12, G13, G23 (a*^2, ..., b* c* cos alpha*).
using ReciprocalMetric = std::array<double, 6>;
// From the cell metric of the job.
ReciprocalMetric job_reciprocal_metric();

// The doubled acute angle between the normals of planes p and q, in whole
// degrees (0 .. 180, always even).
int angle_between_planes(const ReciprocalMetric& g, const std::array<int, 3>& p, const std::array<int, 3>& q);

// The three indices divided by their common divisor (signs kept).
std::array<int, 3> reduce_plane_indices(const std::array<int, 3>& in);

// G of exp(G cos A) fitted to a profile of nine 20-degree bins of A by
// Gauss-Newton steps from 0.
double fit_po_parameter(const std::array<double, 9>& y);

// The nine-bin profile of E^2 against the doubled angle to `plane` over
// the distinct listed equivalents of records 1..n, each bin pooled with
// the next.
std::array<double, 9> po_profile(const NormRecords& rec, int n, const ReciprocalMetric& g,
                                 const std::array<int, 3>& plane);

// Asks whether to correct with `plane` and G; answer 1 on yes, unchanged
// otherwise.  f is the correction flag (1: yes is the default).
void ask_po_plane(const std::array<int, 3>& plane, double g, int f, int& answer);

// Corrects |F| and E^2 of records 1..n for `plane` and G: divided by the
// mean of exp(G cos A) over each reflection's distinct equivalents, then
// E^2 brought to a mean of 1.  factor[i] receives the factor applied to
// the intensity of record i (1 when none).
void apply_po_correction(NormRecords& rec, int n, const ReciprocalMetric& g, const std::array<int, 3>& plane,
                         double G, std::vector<double>& factor);

// One candidate plane of the section.
struct PoCandidate {
  std::array<int, 3> plane{};
  double g = 0.0;
  int angle = 0;       // doubled angle to the plane of the first row
  double fom = 0.0;    // sum over the rows j of cos(A_ij) G_j
};

// What the last run of the section decided (for the driver and tests).
struct PoOutcome {
  std::vector<PoCandidate> candidates;  // sorted by descending G
  std::array<int, 3> plane{};           // the stage plane
  double g = 0.0;
  bool corrected = false;
  std::vector<double> factor;           // per record (1-based, [0] unused): intensity factor applied
};
extern PoOutcome pooutcome;

// The section on records 1..n (ordinary pass, after <E^2> = 1).  Reads and
// writes the preferred-orientation values of the list-6 head (count, flag,
// plane, G).  status -1 when the flag asks for a plane the candidate table
// does not have.
void preferred_orientation_section(NormRecords& rec, int n, NormValues& vals, int& status);

// Rewrites the extraction information list with its intensities times the
// factors of the last correction (the stored intensities when none was
// applied), keeping the preferred-orientation values of the head.
int rewrite_po_intensities();

}  // namespace pulx
