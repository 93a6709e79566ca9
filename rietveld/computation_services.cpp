#include "rietveld/agreement_indices.h"
#include "rietveld/background_curve.h"
#include "rietveld/le_bail.h"
#include "rietveld/limit_checks.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/stage_services.h"

namespace pulx {

void install_rietveld_computations() {
  RietveldServices& s = rietservices;
  s.profile_kernel[1] = pearson7_profile;
  s.profile_kernel[2] = gaussian_profile;
  s.profile_kernel[3] = lorentzian_profile;
  s.profile_kernel[4] = pseudo_voigt_profile;
  s.background_curve = calc_background_curve;
  s.agreement = compute_agreement_indices;
  s.starting_fwhm_check = check_starting_fwhm;
  s.starting_shape_check = check_starting_shape;
  s.structure_r_values = structure_r_values;
}

}  // namespace pulx
