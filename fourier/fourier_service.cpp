#include "fourier/fourier_service.h"

#include <algorithm>
#include <string>

#include "core/job_cards.h"
#include "fourier/fourier_routine.h"
#include "model/info_services.h"

namespace pulx {

int run_fourier_for_trial(int trial, int cycles) {
  const JobCards saved = jobcards;
  // The dialog's directives stand as those of the next executor position,
  // in the buffer lines right after the ones already consumed.
  const int pos = std::clamp(jobcards.ipos + 1, 1, kMaxCommands + 1);
  const int at = std::clamp(jobcards.idir, 0, kDirectiveBuffer - 2);
  jobcards.ipos = pos;
  jobcards.cmd[static_cast<std::size_t>(pos)] = kCmdFourier;
  jobcards.ndir[static_cast<std::size_t>(pos)] = 2;
  jobcards.idir = at;
  jobcards.buffer[static_cast<std::size_t>(at + 1)] = "set " + std::to_string(trial);
  jobcards.buffer[static_cast<std::size_t>(at + 2)] = "recycle " + std::to_string(cycles);
  int status = 0;
  fourier_routine(status);
  jobcards = saved;
  return status;
}

void install_fourier_service() { fourierservice.run = &run_fourier_for_trial; }

}  // namespace pulx
