#include "rietveld/stage_services.h"

#include <string>

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "rietveld/rietveld_blocks.h"

namespace pulx {

RietveldServices rietservices;

void reset_rietveld_services() { rietservices = RietveldServices{}; }

namespace {

void missing(const std::string& what) {
  ++rietservices.missing_calls;
  report_error("The Rietveld stage's " + what + " is not available in this build");
}

template <class F, class... A>
void call(const F& f, const std::string& what, A... args) {
  if (f)
    f(args...);
  else
    missing(what);
}

}  // namespace

void run_profile_kernel(int phase) {
  const int code = phase >= 1 && phase <= kRietPhases ? rietglob.profile_code(phase) : 0;
  if (code < 1 || code > 4) {
    ++rietservices.missing_calls;
    report_error("Phase" + ff::i(phase, 3) + " has the profile code" + ff::i(code, 3) +
                 ": its profile cannot be computed");
    return;
  }
  call(rietservices.profile_kernel[static_cast<std::size_t>(code)], "profile kernel of code" + ff::i(code, 2),
       phase);
}

void run_background_curve() { call(rietservices.background_curve, "background curve"); }

void run_agreement_indices(int n_refined) {
  call(rietservices.agreement, "agreement-index calculation", n_refined);
}

void run_starting_checks(int phase) {
  call(rietservices.starting_fwhm_check, "starting FWHM check", phase);
  call(rietservices.starting_shape_check, "starting shape check", phase);
}

void run_structure_r_values() { call(rietservices.structure_r_values, "structure R values"); }

void run_restraint_setup(int phase) { call(rietservices.restraint_setup, "restraint set-up", phase); }

void run_save_previous_parameters() {
  call(rietservices.save_previous_parameters, "saving of the previous parameters");
}

}  // namespace pulx
