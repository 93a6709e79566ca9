// %patterson: Patterson maps of the reflections list with /E/**2, /F/**2
// or /F/*/E/ coefficients, their peaks, the cycles of Patterson and
// inverse Patterson that re-share the intensity of overlapping
// reflections, and the rerun of the extraction with that information.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "normal/patterson_directives.h"

namespace pulx {

// One peak of a Patterson map as the stage lists it.
struct PattersonPeak {
  float x = 0, y = 0, z = 0;
  float height = 0;
  float occupancy = 0;
};

// What the stage needs of the map side.  The Fourier stage installs them;
// while one is missing the stage stops at its first map with a clear
// "not available in this build" error.
struct PattersonMapServices {
  // Map defaults, the cell on the map side and the peak search set up
  // from the (Laue) space group, with the grid step and peak count of the
  // directives.
  std::function<void(const PattersonSettings&, int& status)> map_setup;
  // The map of the current coefficients (cycle 1 from the reflections
  // list, later cycles from `pattrefl`) written to the map section file,
  // and its peaks.
  std::function<void(std::vector<PattersonPeak>& peaks, int& status)> map_and_peaks;
  // The peaks of the modified map, found by the inverse transform's peak
  // interpretation.
  std::function<void(std::vector<PattersonPeak>& peaks)> modified_map_peaks;
};
extern PattersonMapServices patterson_map_services;
void reset_patterson_map_services();

// The stage (command code 22); status -1 on an error.
void patterson_routine(int& status);

// Asks whether the Patterson information is to be used by the extraction
// (in batch: yes, when the store holds the counts list) and generates the
// rerun "%extract", "fvel", "fast", the job's first %extract lines,
// "%normal" and its first %normal lines.  answer 1 yes, 0 no.
void patterson_prior_rerun(int& answer, int& status);

// On yes: the Patterson-information count of the list-6 head goes up by
// one and list 6 is written with the re-shared intensities of the last
// cycle (rows of the pattern reflection list).  status -1 when list 6
// cannot be written.
void store_patterson_information(int& status);

// The lines the rerun generates for the job in `jobcards`.
std::vector<std::string> patterson_rerun_lines();

// Registers %patterson with the command executor.
void register_patterson_stage();

}  // namespace pulx
