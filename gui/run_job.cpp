#include "gui/run_job.h"

#include <cstdio>

#include "core/gui_run.h"
#include "core/text_utils.h"
#include "core/user_config.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/message_boxes.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/user_wait.h"
#include "store/project_files.h"

namespace pulx {

RunJobState runjobstate;
void reset_runjobstate() { runjobstate = RunJobState{}; }

int run_job_from_gui(const std::string& file, const std::string& listing, const std::string& kind) {
  GtkWidget* win = mainwin.window;
  if (win && mainwin.menubar_on) set_menu_sensitivity(win, 0);
  if (mainwin.toolbars_on && mainwin.toolbars_enabled) set_toolbar_sensitivity("toolbar_main", 0);
  gfxserver.objects_defined = 0;
  gfxserver.viewer_tools_active = 0;
  const std::string project = file.substr(0, file.find('.'));
  cfgstate.bin_name = fixed_text(project + ".bin", 255);
  const bool display = gfxserver.display_open != 0;
  if (display) busy_start();
  int status = 0;
  switch_project_files(file, listing, project, kind, status);
  ++runjobstate.jobs_run;
  if (!display) {
    // The caller ends the run, whose outcome the main program decides (the
    // stop path would report a clean job as stopped).
    std::fputs("\n Thanks for using Pulvixan\n Bye.\n", stdout);
    std::fflush(stdout);
    return status;
  }
  busy_stop();
  // While the wizard's run goes on, a job that showed nothing leaves the
  // menus and the main toolbar insensitive (once).
  const bool wizard = guirun.window_mode == 0 && runjobstate.wizard_run;
  set_state_for_display_mode(!wizard);
  if (guirun.window_mode == 0) {
    runjobstate.wizard_run = 0;
    draw_logo();
  }
  if (guirun.job_finished == 1 && gtk_main_level() > 0) gtk_main_quit();
  return status;
}

void save_project_bridge(GtkWidget*, gpointer) { save_project_file(); }

void restore_project_bridge(GtkWidget* widget, gpointer) {
  if (gfxserver.objects_defined)
    restore_project_file();
  else
    run_gui_handler("file_dialog", widget, GINT_TO_POINTER(2), "Restore");
  gfxserver.event_pumping = 0;
}

void install_project_bridges() {
  register_gui_handler("save_project_bridge", save_project_bridge);
  register_gui_handler("restore_project_bridge", restore_project_bridge);
}

}  // namespace pulx
