// A model fixture put into the program's blocks, saved as the atom list
// and shown in the structure viewer: the start of the viewer's window
// tests (run it under ASSERT_NO_FATAL_FAILURE).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/gui_run.h"
#include "model/display_model.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"

namespace pulx::testkit {

// `bond_flag` as save_atom_model takes it.
inline void show_fixture_in_viewer(const ModelFixture& fx, int bond_flag = 0) {
  std::string error;
  ASSERT_TRUE(set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
  reset_display_model();
  reset_atom_extras();
  ASSERT_EQ(save_atom_model(natom(), bond_flag), 0);
  guirun.window_mode = 1;
  show_structure_in_viewer(3);
}

}  // namespace pulx::testkit
