/*
 * Fills two hooks: a callback that refreshes cluster_atom_count from natom() before Maincl runs,
 * and a span viewing peakspec in place.
 */
#include "labelling/cluster_service.h"

#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/regroup.h"
#include "model/structure_model.h"

namespace pulx {

void install_cluster_service() {
  clusterservice.recognise = [](int mode, int level) {
    cluster_atom_count = natom();
    return Maincl(mode, level);
  };
  clusterservice.peakspec = std::span<std::int32_t>(peakspec);
}

}  // namespace pulx
