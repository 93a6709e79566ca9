// The New Project wizard under a display: the test drives its real
// widgets by name, the job runner is a recorder, and the job file the
// wizard writes is then run by the built program in batch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "gui/file_dialog.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/run_job.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "wizard/job_writer.h"
#include "wizard/wizard.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::GuiTest;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs fn with the window of that title once it shows: polled every 40 ms
// (a loaded machine maps windows late), for at most 15 s.
void when_shown(const std::string& title, std::function<void(GtkWidget*)> fn, int ms = 40, int tries = 375) {
  testkit::later(ms, [title, fn, tries] {
    GtkWidget* win = testkit::shown_window(title);
    if (win && win != mainwin.window && win != wizardstate.window && gtk_widget_get_mapped(win)) {
      fn(win);
      return;
    }
    if (tries > 0) when_shown(title, fn, 40, tries - 1);
  });
}

struct RunCall {
  std::string job, listing, kind, text;
};

class WizardTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    old_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "pulx_wizard_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    work_ = fs::canonical(buf.data());
    fs::current_path(work_);
    reset_wizard_state();
    install_wizard();
    wizardjob.run_job = [this](const std::string& j, const std::string& l, const std::string& k) {
      calls_.push_back({j, l, k, slurp(j)});
      return 0;
    };
  }
  void TearDown() override {
    if (!old_.empty()) fs::current_path(old_);
    GuiTest::TearDown();
    reset_wizard_state();
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }

  static GtkWidget* w(const char* name) {
    GtkWidget* x = wizard_widget(name);
    EXPECT_NE(x, nullptr) << name;
    return x;
  }
  static std::string text(const char* name) {
    GtkWidget* x = w(name);
    if (GTK_IS_LABEL(x)) return gtk_label_get_text(GTK_LABEL(x));
    return gtk_entry_get_text(GTK_ENTRY(x));
  }
  static bool sensitive(const char* name) { return gtk_widget_is_sensitive(w(name)); }
  static bool tab_sensitive(int page) {
    GtkNotebook* nb = GTK_NOTEBOOK(wizardstate.notebook);
    return gtk_widget_get_sensitive(gtk_notebook_get_tab_label(nb, gtk_notebook_get_nth_page(nb, page)));
  }
  static int current_page() { return gtk_notebook_get_current_page(GTK_NOTEBOOK(wizardstate.notebook)); }
  static void set(const char* name, const std::string& value) { set_value(w(name), value); }
  static void accept(int page) { click(w(("accept" + std::to_string(page)).c_str())); }
  static void enter(const char* name) {
    g_signal_emit_by_name(w(name), "activate");
    pump();
  }
  void open() {
    click(toolbar_item(find("toolbar_main"), "New"));
    ASSERT_TRUE(wizardstate.wizard_open);
  }
  // Answers the next message box (any title but the main window's) and
  // keeps its text.
  void answer_box(std::string& into, int ms = 40, int tries = 375) {
    testkit::later(ms, [this, &into, tries] {
      for (const char* title : {"Warning", "Error", "Pulvixan", "ERROR"}) {
        GtkWidget* box = testkit::shown_window(title);
        if (!box || box == mainwin.window || box == wizardstate.window) continue;
        auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "label"));
        if (!label) continue;
        into = gtk_label_get_text(GTK_LABEL(label));
        std::replace(into.begin(), into.end(), '\n', ' ');
        click(widget_by_name(box, "button1"));
        return;
      }
      if (tries > 0) answer_box(into, 40, tries - 1);
    });
  }
  // Fills General with a name and title and accepts it.
  void general(const std::string& name = "pbso4", const std::string& title = "PbSO4 from the wizard") {
    set("structnam", name);
    set("job", title);
    accept(0);
  }
  // A small pattern in the working folder and the Data page filled with it.
  void fill_data(const std::string& file = "pbso4-xray.dat") {
    if (!fs::exists(work_ / file)) std::ofstream(work_ / file) << "10.0 0.025 160.0 test\n 1 2 3\n";
    gtk_entry_set_text(GTK_ENTRY(w("rpc_file")), (work_ / file).string().c_str());
    set("thmin", "10");
    set("thmax", "160");
    set("step", "0.025");
    set("space_group", "p n m a");
    enter("space_group");
    set("a:", "8.482");
    set("b:", "5.398");
    set("c:", "6.959");
    add_element("Pb", "4");
    add_element("S", "4");
    add_element("O", "16");
    set("wavelength", "1.5406");
  }
  static void add_element(const char* el, const char* n) {
    set("Element", el);
    set("N.in cell", n);
    click(w("button_add"));
  }
  // Presses OK in "Select filenames" when it shows (saving its picture
  // when asked).
  void confirm_names(int ms = 40, bool shot = false) {
    when_shown("Select filenames", [this, shot](GtkWidget* d) {
      if (shot) shot_when_drawn(d, "select_filenames");
      click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "ok")));
    }, ms);
  }

  fs::path old_, work_;
  std::vector<RunCall> calls_;
};

// The headline: the wizard writes the job, the batch program runs it on
// the measured pattern to the end.
TEST_F(WizardTest, TheWizardWritesAJobTheBatchProgramRunsOnMeasuredPbSO4) {
  const fs::path measured = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(measured)) GTEST_SKIP() << "the measured data are not here (" << measured.string() << ")";
  fs::create_directory(work_ / "project");
  fs::copy_file(measured, work_ / "project" / "pbso4-xray.dat");
  open();
  // The working folder through the folder list: a double click on its row.
  GtkWidget* dirs = w("dirsel");
  int row = -1;
  for (int r = 0; r < clist_row_count(dirs); ++r)
    if (clist_text(dirs, r) == "project/") row = r;
  ASSERT_GE(row, 0);
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_view_row_activated(GTK_TREE_VIEW(dirs), path, gtk_tree_view_get_column(GTK_TREE_VIEW(dirs), 0));
  gtk_tree_path_free(path);
  pump();
  EXPECT_EQ(text("userwdir"), (work_ / "project").string() + "/");
  shot_when_drawn(wizardstate.window, "page0_general");
  general();
  EXPECT_EQ(current_page(), 1);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(wizardstate.window))), "New Project: pbso4");
  // The pattern through the file dialog: "All files", the file, OK.
  std::string dialog_code;
  when_shown("Choose Profile Counts file", [this, &dialog_code](GtkWidget* d) {
    dialog_code = std::to_string(filedialog.code);
    set_value(widget_by_name(d, "combo_txt"), "All files");
    GtkWidget* files = widget_by_name(d, "filsel");
    for (int r = 0; r < clist_row_count(files); ++r)
      if (clist_text(files, r) == "pbso4-xray.dat") clist_select_row(files, r);
    shot_when_drawn(d, "file_dialog");
    click(widget_by_name(d, "ok_filesel"));
  });
  click(w("rpc_file_browse"));
  EXPECT_EQ(dialog_code, "5");
  EXPECT_EQ(text("rpc_file"), (work_ / "project" / "pbso4-xray.dat").string());
  EXPECT_TRUE(gtk_widget_is_sensitive(wizardstate.window));
  set("profilejump", "1");
  set("alpha2", "1");
  set("thmin", "10");
  set("thmax", "160");
  set("step", "0.025");
  set("space_group", "p n m a");
  enter("space_group");
  for (const char* angle : {"alpha:", "beta:", "gamma:"}) {
    EXPECT_EQ(text(angle), "90.0000") << angle;
    EXPECT_FALSE(sensitive(angle)) << angle;
  }
  set("a:", "8.482");
  set("b:", "5.398");
  set("c:", "6.959");
  add_element("Pb", "4");
  add_element("S", "4");
  add_element("O", "16");
  set("xrays", "1");
  set("wavelength", "1.5406");
  shot_when_drawn(wizardstate.window, "page1_data");
  accept(1);
  for (int page = 2; page <= 5; ++page) {
    EXPECT_EQ(current_page(), page);
    shot_when_drawn(wizardstate.window, "page" + std::to_string(page));
    accept(page);
  }
  EXPECT_EQ(current_page(), 6);
  shot_when_drawn(wizardstate.window, "page6_fourier");
  confirm_names(80, true);
  accept(6);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].job, "pbso4.pvx");
  EXPECT_EQ(calls_[0].listing, "pbso4.out");
  EXPECT_EQ(calls_[0].kind, "n3o");
  EXPECT_FALSE(wizardstate.wizard_open);
  EXPECT_FALSE(gtk_widget_get_visible(wizardstate.window));
  const std::vector<std::string> expected = {
      "%structure pbso4", "%job PbSO4 from the wizard", "%init", "%data", "pattern pbso4-xray.dat", "jump", "alpha",
      "range 10 160 0.025 ", "space p n m a", "cell 8.482 5.398 6.959 90.0000 90.0000 90.0000 ",
      "content Pb 4 S 4 O 16 ", "wave 1.5406", "%extract", "ncycle 60", "%normal", "%invar", "gmin 0.6", "emin 1.0",
      "%phase", "%fourier", "recycle 20", "%continue"};
  const std::string job = slurp(work_ / "project" / "pbso4.pvx");
  EXPECT_EQ(lines_of(job), expected) << job;

  // The batch program runs that file beside the pattern, without a display.
  testkit::RunOptions opts;
  opts.job_name = "pbso4.pvx";
  opts.files["pbso4-xray.dat"] = slurp(measured);
  const testkit::JobRun r = testkit::run_job(job, opts);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends ok      ");
  int at = 0;
  for (const char* banner : {"Pulvixan  : data routine", "Pulvixan : Intensities eXtraction routine",
                             "Pulvixan  : Normalization routine", "Pulvixan  : Invariants routine",
                             "Pulvixan  : Phase routine", "Pulvixan  : Fourier/Least-Squares routine",
                             "Pulvixan  : Menu routine"}) {
    const int found = r.find_listing(banner, at);
    EXPECT_GE(found, at) << banner << " after line " << at;
    if (found >= 0) at = found + 1;
  }
  EXPECT_GE(r.find_listing("E-map interpretation"), 0) << r.listing_text();
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

TEST_F(WizardTest, AFreshOpeningShowsTheGeneralPageAndItsDefaultsElsewhere) {
  open();
  EXPECT_EQ(current_page(), 0);
  for (int p = 1; p < kWizardPages; ++p) EXPECT_FALSE(tab_sensitive(p)) << p;
  EXPECT_TRUE(tab_sensitive(0));
  for (int p = 1; p < kWizardPages; ++p) EXPECT_FALSE(sensitive(("vbox" + std::to_string(p)).c_str())) << p;
  // GTK 3 would switch to an insensitive tab: the switch is refused.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(wizardstate.notebook), 3);
  pump();
  EXPECT_EQ(current_page(), 0);
  EXPECT_EQ(text("homedir"), config_folder_);
  EXPECT_EQ(text("userwdir"), work_.string() + "/");
  EXPECT_EQ(text("format"), "(10F8.0)");
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(w("sb_ncycles"))), 60);
  EXPECT_EQ(text("d_entry"), "0.1");
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w("rb_pearson"))));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w("inverse_cb"))));
  EXPECT_EQ(text("inv_ent1"), "0.6");
  EXPECT_EQ(text("inv_ent2"), "1.0");
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w("PermutButton"))));
  EXPECT_EQ(text("seed_entry"), "67543");
  EXPECT_EQ(text("min_entry1"), "1.00");
  EXPECT_EQ(text("fwh_entry"), "0.9");
  GtkAdjustment* adj = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(w("recycle_sb")));
  EXPECT_EQ(gtk_adjustment_get_upper(adj), 20);
  EXPECT_EQ(gtk_adjustment_get_page_size(adj), 0);
  EXPECT_TRUE(testkit::image_shows(gtk_bin_get_child(GTK_BIN(w("accept6"))), "gobutt.xpm"));
  EXPECT_TRUE(testkit::image_shows(gtk_bin_get_child(GTK_BIN(w("accept0"))), "accept.xpm"));
  // The space-group list: the data base's 525 settings, "p 1" first.
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(w("space_group_list")));
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 525);
  GtkTreeIter it;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &it));
  gchar* first = nullptr;
  gtk_tree_model_get(model, &it, 0, &first, -1);
  EXPECT_STREQ(first, "p 1");
  g_free(first);
  for (bool ok = true; ok; ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* s = nullptr;
    gtk_tree_model_get(model, &it, 0, &s, -1);
    const std::string sym = s ? s : "";
    g_free(s);
    EXPECT_TRUE(!sym.empty() && sym[0] != '#' && sym[0] != ' ' && sym.find(':') == std::string::npos) << sym;
  }
  shot_when_drawn(wizardstate.window, "general");
}

TEST_F(WizardTest, TheSpaceGroupListSkipsCommentsKeysAndContinuations) {
  const fs::path spg = work_ / "x.spg";
  std::ofstream(spg) << "# a comment\np 1           1 1\n         0.0 2.0\nr 3:r   1 146\np 21/c        1 14\n$$$$\n";
  EXPECT_EQ(space_group_symbols(spg.string()), (std::vector<std::string>{"p 1", "p 21/c"}));
  EXPECT_TRUE(space_group_symbols((work_ / "none.spg").string()).empty());
}

TEST_F(WizardTest, TheStartModuleLeadsFromGeneralToItsPage) {
  open();
  set("start_module_list", "Phase");
  EXPECT_EQ(wizardstate.start_module, 5);
  // A typed text that matches no item keeps the start module.
  gtk_entry_set_text(GTK_ENTRY(w("start_module")), "Phasing");
  pump();
  EXPECT_EQ(wizardstate.start_module, 5);
  general();
  EXPECT_EQ(current_page(), 5);
  for (int p = 1; p <= 4; ++p) EXPECT_FALSE(tab_sensitive(p)) << p;
  EXPECT_TRUE(tab_sensitive(5));
  EXPECT_TRUE(sensitive("vbox5"));
  // "%init" only for a start with the data.
  EXPECT_EQ(wizardjob.slots[0], "%structure pbso4\n%job PbSO4 from the wizard\n");
}

TEST_F(WizardTest, ReflectionsAndProfileCountsSwitchTheFileAndFormat) {
  open();
  general();
  gtk_entry_set_text(GTK_ENTRY(w("rpc_file")), "/data/run.2/quartz.pow");
  set("refl_rb", "1");
  EXPECT_EQ(text("rpc_file"), "/data/run.hkl");
  gtk_entry_set_text(GTK_ENTRY(w("rpc_file")), "/data/quartz.pow");
  set("counts_rb", "1");
  set("refl_rb", "1");
  EXPECT_EQ(text("rpc_file"), "/data/quartz.hkl");
  EXPECT_EQ(text("format"), "(3I4,2F15.4)");
  EXPECT_EQ(text("fn_label"), " Reflections filename: ");
  EXPECT_FALSE(tab_sensitive(2));
  for (const char* f : {"alpha2_frame", "range_frame", "skip_frame", "record"}) EXPECT_FALSE(sensitive(f)) << f;
  set("counts_rb", "1");
  EXPECT_EQ(text("rpc_file"), "/data/quartz.pow");
  EXPECT_EQ(text("format"), "(10F8.0)");
  for (const char* f : {"alpha2_frame", "range_frame", "skip_frame"}) EXPECT_TRUE(sensitive(f)) << f;
  // Another format asks for the record length; the default one does not.
  set("format", "(8F10.0)");
  EXPECT_TRUE(sensitive("record"));
  set("format", "(10f8.0)");
  EXPECT_FALSE(sensitive("record"));
  // Alpha2 and the peaks file follow their controls.
  EXPECT_FALSE(sensitive("alpha2histogram"));
  set("alpha2", "1");
  EXPECT_TRUE(sensitive("alpha2histogram"));
  EXPECT_FALSE(sensitive("peaks_entry"));
  set("peak_source", "External file");
  EXPECT_TRUE(sensitive("peaks_entry"));
  EXPECT_EQ(wizardstate.peak_search_mode, 0);
  shot_when_drawn(wizardstate.window, "data");
}

TEST_F(WizardTest, DataWithReflectionsPassesOverTheExtractionPage) {
  open();
  general();
  std::ofstream(work_ / "quartz.hkl") << "   1   0   0      10.0000       1.0000\n";
  set("refl_rb", "1");
  gtk_entry_set_text(GTK_ENTRY(w("rpc_file")), (work_ / "quartz.hkl").string().c_str());
  set("space_group", "p 31 2 1");
  enter("space_group");
  set("a:", "4.91");
  set("b:", "4.91");
  set("c:", "5.40");
  add_element("Si", "3");
  add_element("O", "6");
  set("wavelength", "1.5406");
  accept(1);
  EXPECT_EQ(current_page(), 3);
  EXPECT_FALSE(tab_sensitive(2));
  EXPECT_EQ(wizardjob.slots[1],
            "%data\nref2    quartz.hkl\nspace p 31 2 1\ncell 4.91 4.91 5.40 90.0000 90.0000 120.0000 \n"
            "content Si 3 O 6 \nwave 1.5406\n");
}

TEST_F(WizardTest, AChangeOnDataClosesTheLaterPagesAgain) {
  open();
  general();
  fill_data();
  accept(1);
  accept(2);
  EXPECT_EQ(current_page(), 3);
  EXPECT_TRUE(tab_sensitive(2));
  EXPECT_TRUE(tab_sensitive(3));
  set("wavelength", "1.54");
  EXPECT_FALSE(tab_sensitive(2));
  EXPECT_FALSE(tab_sensitive(3));
  EXPECT_FALSE(sensitive("vbox3"));
  EXPECT_EQ(wizardstate.furthest_page, 1);
  accept(1);
  EXPECT_EQ(current_page(), 2);
  EXPECT_NE(wizardjob.slots[1].find("wave 1.54\n"), std::string::npos);
}

TEST_F(WizardTest, ContinueOnExtractionWritesTheFirstSlotsAndRuns) {
  open();
  general();
  fill_data();
  accept(1);
  set("continue2", "1");
  EXPECT_TRUE(testkit::image_shows(gtk_bin_get_child(GTK_BIN(w("accept2"))), "gobutt.xpm"));
  confirm_names();
  accept(2);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].kind, "n3o");
  const std::vector<std::string> l = lines_of(calls_[0].text);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l.front(), "%structure pbso4");
  EXPECT_NE(calls_[0].text.find("%data\n"), std::string::npos);
  EXPECT_NE(calls_[0].text.find("%extract\nncycle 60\n%continue\n"), std::string::npos) << calls_[0].text;
  EXPECT_EQ(calls_[0].text.find("%normal"), std::string::npos);
  EXPECT_FALSE(wizardstate.wizard_open);
  set("continue2", "0");
  EXPECT_TRUE(testkit::image_shows(gtk_bin_get_child(GTK_BIN(w("accept2"))), "accept.xpm"));
}

TEST_F(WizardTest, PattersonWithoutInverseEndsTheJobAndRunsAtOnce) {
  open();
  general();
  fill_data();
  accept(1);
  accept(2);
  set("patterson_cb", "1");
  EXPECT_TRUE(sensitive("patt_pea_entry"));
  set("inverse_cb", "0");
  EXPECT_FALSE(gtk_widget_get_visible(w("continue3")));
  EXPECT_TRUE(wizardjob.stop_after);
  confirm_names();
  accept(3);
  ASSERT_EQ(calls_.size(), 1u);
  const std::string& job = calls_[0].text;
  EXPECT_NE(job.find("%normal\n%Patterson\nf**2\n%end\n"), std::string::npos) << job;
  EXPECT_EQ(job.find("%continue"), std::string::npos) << job;
  EXPECT_EQ(job.substr(job.size() - 5), "%end\n");
  set("inverse_cb", "1");
  EXPECT_TRUE(gtk_widget_get_visible(w("continue3")));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w("continue3"))));
  EXPECT_FALSE(wizardjob.stop_after);
}

TEST_F(WizardTest, CancelDeletesTheTemporariesAndReopeningResetsTheNames) {
  open();
  general();
  fill_data();
  set("sb_ncycles", "30");
  set("fs_check", "1");
  EXPECT_FALSE(sensitive("space_group"));
  for (const char* f : {"nkaldotmp.pvx", "nkaldotmp.bin", "nkaldotmp.out", "nkaldotmp.new"}) std::ofstream(work_ / f) << "x";
  click(w("cancbut"));
  EXPECT_FALSE(wizardstate.wizard_open);
  EXPECT_FALSE(gtk_widget_get_visible(wizardstate.window));
  for (const char* f : {"nkaldotmp.pvx", "nkaldotmp.bin", "nkaldotmp.out", "nkaldotmp.new"})
    EXPECT_FALSE(fs::exists(work_ / f)) << f;
  open();
  for (const char* e : {"structnam", "job", "a:", "b:", "c:", "thmin", "thmax", "step", "wavelength"})
    EXPECT_EQ(text(e), "") << e;
  EXPECT_EQ(clist_row_count(w("lista_elements")), 0);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(w("sb_ncycles"))), 30);
  EXPECT_EQ(current_page(), 0);
  // Closing the window is Cancel.
  std::ofstream(work_ / "nkaldotmp.pvx") << "x";
  testkit::close_window(wizardstate.window);
  pump();
  EXPECT_FALSE(wizardstate.wizard_open);
  EXPECT_FALSE(fs::exists(work_ / "nkaldotmp.pvx"));
  ASSERT_NE(wizardstate.window, nullptr);
}

TEST_F(WizardTest, ASymbolLocksTheAnglesOfItsSystem) {
  open();
  general();
  struct Case {
    const char* symbol;
    const char* angles[3];  // nullptr: editable
  };
  const Case cases[] = {
      {"p 21/c", {"90.0000", nullptr, "90.0000"}},
      {"p 63/m m c", {"90.0000", "90.0000", "120.0000"}},
      {"p 1", {nullptr, nullptr, nullptr}},
      {"f m 3 m", {"90.0000", "90.0000", "90.0000"}},
  };
  const char* names[3] = {"alpha:", "beta:", "gamma:"};
  for (const auto& c : cases) {
    for (const char* n : names) set(n, "");
    set("space_group", c.symbol);
    enter("space_group");
    for (int k = 0; k < 3; ++k) {
      if (c.angles[k]) {
        EXPECT_EQ(text(names[k]), c.angles[k]) << c.symbol << " " << names[k];
        EXPECT_FALSE(sensitive(names[k])) << c.symbol << " " << names[k];
      } else {
        EXPECT_TRUE(sensitive(names[k])) << c.symbol << " " << names[k];
        EXPECT_TRUE(gtk_editable_get_editable(GTK_EDITABLE(w(names[k])))) << c.symbol << " " << names[k];
      }
    }
    for (const char* n : {"a:", "b:", "c:"}) EXPECT_TRUE(sensitive(n)) << c.symbol << " " << n;
  }
  // A symbol picked from the list acts as a typed one.
  set("space_group_list", "p 6/m");
  EXPECT_EQ(text("gamma:"), "120.0000");
  EXPECT_FALSE(sensitive("gamma:"));
  // A wrong symbol is said; the angles keep what the last good one fixed.
  std::string box;
  answer_box(box);
  set("space_group", "p q");
  enter("space_group");
  EXPECT_NE(box.find("Error in Space Group Symbol: p q"), std::string::npos) << box;
  EXPECT_EQ(text("gamma:"), "120.0000");
  EXPECT_FALSE(sensitive("gamma:"));
}

TEST_F(WizardTest, TheContentListTakesEightNumericRows) {
  open();
  general();
  std::string box;
  answer_box(box);
  add_element("C", "8x");
  EXPECT_EQ(box, "You must specify a numeric value for N.in cell");
  EXPECT_EQ(clist_row_count(w("lista_elements")), 0);
  // An empty number adds nothing and says nothing.
  set("N.in cell", "");
  set("Element", "C");
  click(w("button_add"));
  EXPECT_EQ(clist_row_count(w("lista_elements")), 0);
  const char* els[8] = {"C", "H", "N", "O", "S", "Cl", "Br", "I"};
  for (int k = 0; k < 8; ++k) add_element(els[k], std::to_string(k + 1).c_str());
  GtkWidget* list = w("lista_elements");
  EXPECT_EQ(clist_row_count(list), 8);
  EXPECT_FALSE(sensitive("button_add"));
  add_element("F", "2");
  EXPECT_EQ(clist_row_count(list), 8);
  clist_select_row(list, 2);
  click(w("button_remove"));
  EXPECT_EQ(clist_row_count(list), 7);
  EXPECT_TRUE(sensitive("button_add"));
  EXPECT_EQ(clist_text(list, 2), "O");
  // Modify takes a row out and Add puts it back at its place.
  clist_unselect_all(list);
  clist_select_row(list, 1);
  click(w("button_edit"));
  EXPECT_EQ(text("Element"), "H");
  EXPECT_EQ(clist_row_count(list), 6);
  set("N.in cell", "12");
  click(w("button_add"));
  EXPECT_EQ(clist_text(list, 1, 0), "H");
  EXPECT_EQ(clist_text(list, 1, 1), "12");
  EXPECT_EQ(clist_row_count(list), 7);
}

TEST_F(WizardTest, RefusedPagesSayWhyAndStay) {
  open();
  std::string box;
  answer_box(box);
  set("job", "t");
  accept(0);
  EXPECT_EQ(box, "You must specify a structure name! ");
  EXPECT_EQ(current_page(), 0);
  EXPECT_FALSE(tab_sensitive(1));
  general();
  fill_data();
  // A pattern that cannot be read.
  gtk_entry_set_text(GTK_ENTRY(w("rpc_file")), (work_ / "missing.dat").string().c_str());
  answer_box(box);
  accept(1);
  EXPECT_EQ(box, "Error in open file: " + (work_ / "missing.dat").string());
  EXPECT_EQ(current_page(), 1);
  // A pattern outside the working folder whose job line would pass 80
  // columns.
  const fs::path far = fs::temp_directory_path() / (std::string("pulx_wizard_far_") + std::string(70, 'x'));
  fs::create_directories(far);
  std::ofstream(far / "p.dat") << "1\n";
  gtk_entry_set_text(GTK_ENTRY(w("rpc_file")), (far / "p.dat").string().c_str());
  answer_box(box);
  accept(1);
  EXPECT_NE(box.find("80 columns"), std::string::npos) << box;
  EXPECT_NE(box.find((far / "p.dat").string()), std::string::npos) << box;
  EXPECT_EQ(current_page(), 1);
  fs::remove_all(far);
  // A cell value that is not a number is said.
  gtk_entry_set_text(GTK_ENTRY(w("rpc_file")), (work_ / "pbso4-xray.dat").string().c_str());
  set("b:", "5.398x");
  answer_box(box);
  accept(1);
  EXPECT_EQ(box, "You must specify a numeric value for b:");
  EXPECT_EQ(current_page(), 1);
  set("b:", "5.398");
  set("thmax", " ");
  answer_box(box);
  accept(1);
  EXPECT_EQ(box, "You must specify a value for thmax");
  set("thmax", "160");
  accept(1);
  EXPECT_EQ(current_page(), 2);
  accept(2);
  accept(3);
  set("inv_ent0", "-3");
  answer_box(box);
  accept(4);
  EXPECT_EQ(box, "Incorrect value: -3");
  set("inv_ent0", "");
  accept(4);
  set("or_ent11", "1");
  answer_box(box);
  accept(5);
  EXPECT_EQ(box, "You must specify a value for origin data");
  set("or_ent11", "");
  accept(5);
  EXPECT_EQ(current_page(), 6);
  // The Fourier limits: 0 and 1.5 are refused, 1 is taken.
  GtkWidget* print = w("map_cb");
  set_value(print, "1");
  set("lim_en2", "1");
  set("lim_en3", "0.5");
  for (const char* bad : {"0", "1.5"}) {
    set("lim_en1", bad);
    answer_box(box);
    accept(6);
    EXPECT_EQ(box, std::string("Incorrect value: ") + bad + " (must be >0 and <=1)");
    EXPECT_TRUE(calls_.empty());
  }
  set("lim_en1", "1");
  confirm_names();
  accept(6);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_NE(calls_[0].text.find("%fourier\nrecycle 20\nmap\nlimits 1 1 0.5 \nlayy\n%continue\n"), std::string::npos)
      << calls_[0].text;
}

// A value the stages would refuse after GO is refused on its own page,
// with the reason in the box, and the page stays; pressed with the pointer.
// The tests that press through the X server's pointer run alone (ctest
// RUN_SERIAL): a window of a test beside them would take the press.
class WizardPointerTest : public WizardTest {};

TEST_F(WizardPointerTest, EachBadValueIsRefusedOnItsPage) {
  open();
  std::string box;
  // General: the structure name follows the rule of GO's run-file names.
  set("job", "PbSO4 from the wizard");
  for (const char* name : {"my run", "pb/so4", "pbso4;1", "run*"}) {
    SCOPED_TRACE(name);
    set("structnam", name);
    box.clear();
    answer_box(box);
    ASSERT_TRUE(press_with_pointer(w("accept0")));
    EXPECT_EQ(box, std::string("Incorrect structure name \"") + name +
                       "\": use only letters, digits and the characters + - . _");
    EXPECT_EQ(current_page(), 0);
    EXPECT_FALSE(tab_sensitive(1));
  }
  set("structnam", "pb-so4_1");
  ASSERT_TRUE(press_with_pointer(w("accept0")));
  ASSERT_EQ(current_page(), 1);
  // Data: the cell in the ranges the %data stage takes.
  fill_data();
  set("space_group", "p 1");
  enter("space_group");
  const std::string edges = "Incorrect cell: the cell edges must lie from 0.5 to 1000 A";
  const std::string no_cell =
      "Incorrect cell: the edges must be positive and the angles lie between 0 and 180 degrees and close a cell";
  struct Case {
    const char* field;
    const char* value;
    std::string said;
  };
  const Case cases[] = {
      {"a:", "-8.482", no_cell},
      {"b:", "0", no_cell},
      {"c:", "0.4", edges},
      {"a:", "1000.5", edges},
      {"alpha:", "0", no_cell},
      {"beta:", "180", no_cell},
      {"gamma:", "-90", no_cell},
      {"alpha:", "150", no_cell},  // with beta and gamma 150: no cell closes
      {"a:", "1e1", "You must specify a numeric value for a:"},
  };
  const std::map<std::string, std::string> good = {{"a:", "8.482"}, {"b:", "5.398"}, {"c:", "6.959"},
                                                  {"alpha:", "90"}, {"beta:", "90"},   {"gamma:", "90"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    for (const auto& [f, v] : good) set(f.c_str(), v);
    if (std::string(c.field) == "alpha:" && std::string(c.value) == "150") {
      set("beta:", "150");
      set("gamma:", "150");
    }
    set(c.field, c.value);
    box.clear();
    answer_box(box);
    ASSERT_TRUE(press_with_pointer(w("accept1")));
    EXPECT_EQ(box, c.said);
    EXPECT_EQ(current_page(), 1);
    EXPECT_FALSE(tab_sensitive(2));
  }
  // The good cell, with angles of a triclinic cell, is taken.
  for (const auto& [f, v] : good) set(f.c_str(), v);
  set("alpha:", "80");
  set("gamma:", "100.5");
  ASSERT_TRUE(press_with_pointer(w("accept1")));
  EXPECT_EQ(current_page(), 2);
  EXPECT_TRUE(calls_.empty());
}

// The space-group list pressed open with the pointer: one column of every
// symbol, within the screen (it scrolls), not a grid below its bottom.
TEST_F(WizardPointerTest, TheSpaceGroupListOpensWithinTheScreen) {
  open();
  general();
  ASSERT_EQ(current_page(), 1);
  GtkWidget* combo = w("space_group_list");
  // The combo's arrow: the toggle button among its inner widgets.
  struct Finder {
    GtkWidget* found = nullptr;
    static void visit(GtkWidget* c, gpointer p) {
      auto* f = static_cast<Finder*>(p);
      if (f->found) return;
      if (GTK_IS_TOGGLE_BUTTON(c)) {
        f->found = c;
        return;
      }
      if (GTK_IS_CONTAINER(c)) gtk_container_forall(GTK_CONTAINER(c), visit, p);
    }
  } finder;
  gtk_container_forall(GTK_CONTAINER(combo), Finder::visit, &finder);
  GtkWidget* button = finder.found;
  ASSERT_NE(button, nullptr);
  const int symbols = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(combo)), nullptr);
  ASSERT_GT(symbols, 200);
  GtkWidget* top = gtk_widget_get_toplevel(button);
  GdkWindow* window = gtk_widget_get_window(top);
  GtkAllocation a;
  gtk_widget_get_allocation(button, &a);
  ASSERT_TRUE(pointer_down_at(button, a.width / 2, a.height / 2));
  GtkWidget* menu = nullptr;
  for (int k = 0; k < 200 && !menu; ++k) {
    gdk_display_sync(gdk_display_get_default());
    pump();
    g_usleep(5000);
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
      GtkWidget* t = GTK_WIDGET(l->data);
      GtkWidget* child = GTK_IS_BIN(t) ? gtk_bin_get_child(GTK_BIN(t)) : nullptr;
      if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(t) &&
          gtk_menu_get_attach_widget(GTK_MENU(child)) == combo)
        menu = child;
    }
    g_list_free(tops);
  }
  ASSERT_NE(menu, nullptr) << "no list opened under the press";
  GtkWidget* popup = gtk_widget_get_toplevel(menu);
  int px = 0, py = 0;
  gdk_window_get_origin(gtk_widget_get_window(popup), &px, &py);
  const int height = gtk_widget_get_allocated_height(popup), width = gtk_widget_get_allocated_width(popup);
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_display_get_default(), window), &screen);
  shot_when_drawn(popup, "space_group_list");
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  const int rows = static_cast<int>(g_list_length(items));
  // One column: every item starts at the same left edge.
  int columns = 0;
  std::vector<int> lefts;
  for (GList* l = items; l; l = l->next) {
    GtkAllocation ia;
    gtk_widget_get_allocation(GTK_WIDGET(l->data), &ia);
    if (std::find(lefts.begin(), lefts.end(), ia.x) == lefts.end()) lefts.push_back(ia.x), ++columns;
  }
  g_list_free(items);
  gtk_combo_box_popdown(GTK_COMBO_BOX(combo));
  pointer_up();
  EXPECT_EQ(rows, symbols);
  EXPECT_EQ(columns, 1);
  EXPECT_GE(py, screen.y);
  EXPECT_LE(py + height, screen.y + screen.height) << "the list runs " << py + height - screen.y - screen.height
                                                   << " pixels off the screen";
  EXPECT_LE(px + width, screen.x + screen.width);
}

TEST_F(WizardTest, GoNeverRunsAJobItCouldNotWrite) {
  open();
  general();
  fill_data();
  accept(1);
  for (int p = 2; p <= 5; ++p) accept(p);
  // A folder in the way of the job file stands for a folder it cannot be
  // written in (the tests may run as root, for whom permissions do not).
  fs::create_directory(work_ / "pbso4.pvx");
  std::string box;
  // "Select filenames": an empty input name is refused and the dialog stays.
  std::string refused;
  bool stayed = false;
  when_shown("Select filenames", [&](GtkWidget* d) {
    auto get = [d](const char* n) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), n)); };
    gtk_entry_set_text(GTK_ENTRY(get("inpfile")), "");
    answer_box(refused);
    click(get("ok"));  // returns once the refusal is answered
    stayed = testkit::shown_window("Select filenames") == d;
    if (!stayed) return;
    gtk_entry_set_text(GTK_ENTRY(get("inpfile")), "pbso4.pvx");
    // A folder of that name exists: the mark says so.
    GtkWidget* mark = get("inpfileex");
    EXPECT_TRUE(gtk_widget_get_visible(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mark), "pix2"))));
    EXPECT_FALSE(gtk_widget_get_visible(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mark), "pix1"))));
    answer_box(box);
    click(get("ok"));
  });
  accept(6);
  EXPECT_EQ(refused, "Incorrect filename ");
  EXPECT_TRUE(stayed);
  EXPECT_EQ(box, "Error in open file: " + (work_ / "pbso4.pvx").string());
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(wizardstate.wizard_open);
  EXPECT_TRUE(gtk_widget_get_visible(wizardstate.window));
  EXPECT_TRUE(gtk_widget_is_sensitive(wizardstate.window));
}

TEST_F(WizardTest, IndexingChecksItsFieldsAndRunsTheSmallJob) {
  open();
  general();
  fill_data();
  std::string box;
  set("step", "");
  answer_box(box);
  click(w("indexing_run"));
  EXPECT_EQ(box, "You must specify a numeric value for step");
  set("step", "0.025");
  set("wavelength", "1.54x");
  answer_box(box);
  click(w("indexing_run"));
  EXPECT_EQ(box, "You must specify a numeric value for wavelength");
  set("wavelength", "1.5406");
  set("peak_source", "External file");
  answer_box(box);
  click(w("indexing_run"));
  EXPECT_EQ(box, "You must specify a  filename!");
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(work_ / "nkaldotmp.pvx"));
  set("peak_source", "Peak search");
  bool hidden = false;
  int flag = 0;
  wizardjob.run_job = [&](const std::string& j, const std::string& l, const std::string& k) {
    hidden = !gtk_widget_get_visible(wizardstate.window);
    flag = runjobstate.wizard_run;
    calls_.push_back({j, l, k, slurp(j)});
    // The user picks a cell during the run: it lands in the Data page.
    apply_indexing_cell({"8.4801", "5.3979", "6.9589", "90.0", "90.0", "90.0"});
    return 0;
  };
  accept(1);
  accept(2);
  EXPECT_EQ(wizardstate.furthest_page, 3);
  click(w("indexing_run"));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(runjobstate.wizard_run, 0);
  EXPECT_EQ(calls_[0].job, "nkaldotmp.pvx");
  EXPECT_EQ(calls_[0].kind, "pvx");
  EXPECT_EQ(calls_[0].text,
            "%job PbSO4 from the wizard\n%init\n%struct nkaldotmp\n%data\npeaksearch\npattern pbso4-xray.dat\n"
            "range 10 160 0.025 \nwavelength 1.5406\n%nkaldo\n%end\n");
  EXPECT_TRUE(gtk_widget_get_visible(wizardstate.window));
  EXPECT_EQ(text("a:"), "8.4801");
  EXPECT_EQ(text("c:"), "6.9589");
  // The new cell closes the pages after Data.
  EXPECT_EQ(wizardstate.furthest_page, 1);
  EXPECT_FALSE(tab_sensitive(2));
}

TEST_F(WizardTest, ACellChosenAfterABatchIndexingCompletesTheJobAndRunsIt) {
  std::ofstream(work_ / "quartz.pvx") << "%structure quartz\n%job Quartz\n%data\npattern q.dat\ncell 1 1 1 90 90 90\n"
                                         "space p 1\ncontent Si 3 O 6\nwave 1.5406\n%nkaldo\npeaksearch\n%extract\n";
  std::ofstream(work_ / "quartz.out") << "the indexing listing\n";
  filenames.work[kSlotPvx] = (work_ / "quartz.pvx").string();
  filenames.work[kSlotOut] = (work_ / "quartz.out").string();
  bool refused_close = false;
  when_shown("Missing Informations", [&](GtkWidget* d) {
    testkit::close_window(d);
    pump();
    refused_close = testkit::shown_window("Missing Informations") != nullptr;
    auto get = [d](const char* n) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), n)); };
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(get("a:"))), "4.913");
    // The space group and the content come prefilled from the job's %data.
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(get("space_group"))), "p 1");
    GtkWidget* list = get("lista_elements");
    EXPECT_EQ(clist_row_count(list), 2);
    EXPECT_EQ(clist_text(list, 1, 0) + " " + clist_text(list, 1, 1), "O 6");
    gtk_entry_set_text(GTK_ENTRY(get("space_group")), "p 31 2 1");
    clist_clear(list);
    clist_append(list, {"Si", "3"});
    clist_append(list, {"O", "6"});
    click(get("ok"));
  });
  apply_indexing_cell({"4.913", "4.913", "5.405", "90", "90", "120"});
  EXPECT_TRUE(refused_close);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].kind, "n3o");
  EXPECT_EQ(calls_[0].job, (work_ / "quartz.pvx").string());
  EXPECT_EQ(slurp(work_ / "nkaldotmp.out"), "the indexing listing\n");
  EXPECT_EQ(calls_[0].text,
            "%structure quartz\n%job Quartz\n%data\npattern q.dat\n>>> Commented by pulx >>>cell 1 1 1 90 90 90\n"
            ">>> Following line(s) added by pulx\ncell 4.913 4.913 5.405   90 90 120\nspace p 31 2 1\n"
            "cont Si 3 O 6 \n>>> End of line(s) added by pulx\n>>> Commented by pulx >>>space p 1\n"
            ">>> Commented by pulx >>>content Si 3 O 6\nwave 1.5406\n>>> Commented by pulx >>>%nkaldo\n"
            ">>> Commented by pulx >>>peaksearch\n%extract\n");
  // An edit that cannot be made runs nothing: the unedited job would index
  // again.
  calls_.clear();
  std::ofstream(work_ / "quartz.pvx") << "%data\ncell 1 1 1 90 90 90\n%nkaldo\n";
  fs::create_directory(work_ / "quartz.pvx.new");
  std::string box;
  when_shown("Missing Informations", [this, &box](GtkWidget* d) {
    set_value(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "fs_check")), "1");
    answer_box(box);
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "ok")));
  });
  apply_indexing_cell({"4.913", "4.913", "5.405", "90", "90", "120"});
  EXPECT_EQ(box, "Error in update file: " + (work_ / "quartz.pvx").string());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(slurp(work_ / "quartz.pvx"), "%data\ncell 1 1 1 90 90 90\n%nkaldo\n");
}

TEST_F(WizardTest, StartedWithNewprojTheWizardComesBeforeTheWait) {
  request(2000, {}, 0, 0, 0, "newproj");
  ASSERT_EQ(gfxserver.new_project_pending, 1);
  bool open_before = false, waiting_before = true, waiting_after = false;
  testkit::later(150, [&] {
    open_before = wizardstate.wizard_open && wizardstate.window && gtk_widget_get_visible(wizardstate.window);
    waiting_before = gfxserver.in_user_wait != 0;
    click(wizard_widget("cancbut"));
    testkit::later(150, [&] {
      waiting_after = gfxserver.in_user_wait != 0;
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  });
  guint guard = g_timeout_add_seconds(10, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  request(999);
  g_source_remove(guard);
  EXPECT_TRUE(open_before);
  EXPECT_FALSE(waiting_before);
  EXPECT_TRUE(waiting_after);
  EXPECT_EQ(gfxserver.new_project_pending, 0);
  EXPECT_FALSE(wizardstate.wizard_open);
}

}  // namespace
}  // namespace pulx
