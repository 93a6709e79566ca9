#pragma once

namespace pulx {

// Installs the opening, listing and closing of the project store in job
// control's hooks.
void install_project_store();

}  // namespace pulx
