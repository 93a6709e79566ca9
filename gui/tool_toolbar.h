// The generic tool toolbar "toolbar_g1" set up for one viewer or pattern
// tool: its instruction, the controls the tool needs, the science side's
// pick or selection command and the number of clicks it waits for.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace pulx {

struct PointerMode {
  int points = 0;   // points to pick
  int action = 0;   // 0 none, 1 press OK, 2 OK and the label to "entry", 100 drag the label
  int picked = 0;   // points picked so far
  int selection_command = 0;
  gulong entry_handler = 0;  // the entry's "activate" handler of the current tool
  std::string entry_tool;    // that handler's tool name
  std::string current_label; // the picked atom's label (the rename's old name)
  int picked_atom = 0;       // its 1-based index
};
extern PointerMode pointermode;
void reset_pointermode();

// What the viewer's order puts behind the tools (each may be empty).
struct ToolToolbarHooks {
  std::function<void(int code)> set_pick_mode;
  std::function<void(int code)> begin_pick_command;
  std::function<int()> finish_pick_command;
  // Prepares the label positions; 1 when the labels are shown.
  std::function<int()> prepare_labels;
  std::function<void(const std::string& label)> find_atom;
  std::function<void(const std::string& name, int atom)> rename_atom;
};
ToolToolbarHooks& tool_toolbar_hooks();

// Sets the toolbar up for the tool (the first substring of the table the
// name holds, case-sensitive).  Returns 0, or for "Move Labels" with the
// labels off the warning box's answer (the toolbar is then not pushed).
int edit_mode_toolbar(GtkWidget* toolbar, const std::string& tool);
void set_pointer_mode(GtkWidget* widget, int points, int action);
// "activate" of "entry" for Find and ReName.
void find_or_rename_entry(GtkWidget* entry, gpointer tool_name);
void set_edit_mode_bridge(int code);
int apply_selection_bridge();
void show_all_atoms();

// Registers "show_all_atoms".
void install_tool_toolbar();

}  // namespace pulx
