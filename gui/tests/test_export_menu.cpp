// File > Export from the menu: Shelx writes the model's .res file through
// the science side's export; PostScript in a plot style the viewer cannot
// export shows the warning and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/colour_table.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "gui/menu_bar.h"
#include "gui/menu_table.h"
#include "gui/testkit/gui_test.h"
#include "gui/view_bridges.h"
#include "model/display_model.h"
#include "model/export_structure.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/reflection_list.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::GuiTest;

class ExportMenuTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    dir_ = fs::path(config_folder_) / "export";
    fs::create_directories(dir_);
    const testkit::ModelFixture fx = testkit::menu5_fixture();
    std::string error;
    ASSERT_TRUE(testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    reflhead.wavelength = static_cast<float>(fx.wavelength);
    reflhead.data_words[0] = real_to_word(static_cast<float>(fx.overall_b));
    reset_display_model();
    apply_object_colours(builtin_object_colours());
    reset_atom_extras();
    load_structure_model(0);
    build_draw_bonds(1);
    filenames.work[kSlotBin] = (dir_ / "menu5.bin").string();
    export_hooks().export_structure = [](int code, int choice) { return export_structure(code, choice); };
  }
  void TearDown() override {
    export_hooks() = ExportHooks{};
    reset_filenames();
    GuiTest::TearDown();
  }
  fs::path dir_;
};

TEST_F(ExportMenuTest, ShelxWritesTheResFile) {
  ASSERT_FALSE(fs::exists(dir_ / "menu5.res"));
  click(menu_item("Shelx (*.res)"));
  pump();
  ASSERT_TRUE(fs::exists(dir_ / "menu5.res"));
  const std::string res = testkit::read_file((dir_ / "menu5.res").string());
  EXPECT_NE(res.find("CELL"), std::string::npos) << res;
  EXPECT_EQ(exportstate.file, (dir_ / "menu5.res").string());
}

TEST_F(ExportMenuTest, PostScriptInANonExportableStyleIsRefused) {
  int exports = 0;
  export_hooks().export_structure = [&](int, int) { return ++exports, 0; };
  viewopt.plot_style = 6;
  export_hooks().style_not_exportable = [](int style) { return style == 6; };
  std::string text;
  testkit::later(50, [&] {
    GtkWidget* box = testkit::shown_window("Warning");
    if (!box) return;
    text = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "button1")));
  });
  click(menu_item("Postscript (*.ps)"));
  pump();
  EXPECT_NE(text.find("Export not supported for this plot style"), std::string::npos) << text;
  EXPECT_EQ(exports, 0);
  EXPECT_FALSE(fs::exists(dir_ / "menu5.ps"));
}

// Each export item's filter names the file its export writes: the label's
// "(*.ext)" is the extension the export gives the file.
TEST_F(ExportMenuTest, EachFilterMatchesTheFileWritten) {
  int items = 0;
  for (const MenuRecord& r : menu_table()) {
    if (!r.handler || std::string(r.handler) != "export_menu_handler") continue;
    ++items;
    const std::string label = r.label;
    SCOPED_TRACE(label);
    const auto open = label.find("(*."), close = label.rfind(')');
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(label.substr(open + 3, close - open - 3), export_extension(r.code)) << "code " << r.code;
  }
  EXPECT_EQ(items, 8);
}

}  // namespace
}  // namespace pulx
