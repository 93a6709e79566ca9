/*
 * Runs an extraction again inside the current job, with the present model as prior information. It
 * saves the model, regenerates the commands, stores the fragment values and executes the commands
 * at once; a negative status from the regeneration or the storing ends it early. The steps
 * communicate through `jobcards` and `jobopts`, so they must stay in this order.
 */
#include "fourier/recycle_fragment.h"

#include <string>

#include "core/executor.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "fourier/prior_information_files.h"
#include "fourier/rerun_generators.h"
#include "model/new_peaks.h"
#include "model/restraints.h"

namespace pulx {

int recycle_fragment_in_extraction() {
  JobCards& j = jobcards;
  // 1.
  if (j.ipos == 0) {
    // Position 0 gets a minimal list, menu then end. The later decrement takes `ipos` from 2 back
    // to 1.
    j.cmd.fill(0);
    j.ndir.fill(0);
    j.cmd[1] = kCmdMenu;
    j.cmd[2] = kCmdEnd;
    j.ncmd = 2;
    j.ipos = 2;
  }
  // 2.
  int status = 0;
  save_structure_model(status);
  j.ipos -= 1;
  // 3.
  status = 0;
  rerun_extraction_fragment(status);
  if (status < 0) return status;
  // 4.
  jobopts.fragment_info += 1;
  // On success this sets the fragment code, so it must come before `prior_info` is summed below.
  if (write_fragment_fc_file() < 0) return -1;
  // 5.
  listing_blank();
  listing_line(std::string(15, ' ') + "***   Fragment information will be used as   ***");
  listing_line(std::string(15, ' ') + "***        prior information in Zolta        ***");
  // 6.
  extrstate.prior_info =
      jobopts.pseudo_symmetry + jobopts.patterson_info + jobopts.probabilistic_estimation + jobopts.fragment_info;
  int created = 0, end_flag = 0;
  status = 0;
  execute_commands(created, end_flag, status);
  return status;
}

int call_final_results(int& mode) {
  print_final_results(mode);
  return mode;
}

}  // namespace pulx
