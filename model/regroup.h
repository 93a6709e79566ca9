// ReGroup and the species-pair distance ranges: cluster recognition run
// again on the current atom list (through the service the labelling
// library installs, since it builds on this library), the new codes from
// its species words, and the widening of the pair ranges to the drawn
// bonds.  Also the final-results rule of the new-peaks step.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace pulx {

// Cluster recognition as the model calls it: `recognise`(mode, print
// level) runs it on atoms 1..NATOM and returns 0 or -1; `peakspec` is its
// species word per atom (element 0 unused).  Installed by the program
// (app/); empty in a build without cluster recognition.
struct ClusterService {
  std::function<int(int mode, int level)> recognise;
  std::span<std::int32_t> peakspec;
};
extern ClusterService clusterservice;

// The regroup's code from a species word v with n species (code
// multiplier 100): v >= 0 gives species n + 1 - v / 100 with serial part
// v mod 100; v < 0 the same species with serial part 0 and a negative
// code, or 0 when |v| / 100 lies beyond the species.
int regroup_code_rule(int v, int n);
// The final results' code: 0 when |v| / 100 exceeds n, else
// s ((n - q + 1) 100 + e) with s = +1, e = v mod 100 for v >= 0 and
// s = -1, e = 0 for v < 0.
int final_code_rule(int v, int n);

// Runs cluster recognition (mode 4) and takes the new codes, saves the
// snapshot with the bond list, reloads the model and centres the picture.
// Returns 0, or -1 (codes and bonds untouched) when cluster recognition
// is not available or failed.
int regroup_core();
// The viewer's ReGroup: commit, `regroup_core`, the display cut back to
// the asymmetric unit and its bonds rebuilt.  Returns `regroup_core`'s.
int regroup_atoms();

// Widens the species-pair ranges of `species` to the length of every
// drawn bond between display points of species 1..8 and stores the
// species list again (`update_species_list`) when a range grew.  Returns 1
// when it changed a range, 0 otherwise, -1 when storing failed.
int widen_pair_ranges();

}  // namespace pulx
