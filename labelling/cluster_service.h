// Installs cluster recognition as the structure model's cluster service
// (model/regroup.h), which the ReGroup and the final results of the
// new-peaks step call: the model library cannot call `Maincl` itself,
// since this library builds on it.
#pragma once

namespace pulx {

void install_cluster_service();

}  // namespace pulx
