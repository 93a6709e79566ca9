// The structure viewer's interface side: tool toolbar, presses, keys,
// toggles and the hooks of pulx_gui that the viewer's handlers serve.
#include "model/gui/viewer_interface.h"
#include "model/gui/polyhedra_interface.h"

#include <gdk/gdkkeysyms.h>

#include <cstdio>
#include <string>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/continue_step.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/qx_buttons.h"
#include "gui/science_bridges.h"
#include "gui/science_services.h"
#include "gui/tool_toolbar.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/view_bridges.h"
#include "gui/pattern_mouse.h"
#include "gui/widget_lookup.h"
#include "core/interface_services.h"
#include "model/dialog_services.h"
#include "model/display_model.h"
#include "store/pattern_lists.h"
#include "model/info_services.h"
#include "model/new_peaks.h"
#include "model/pick_handlers.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/view_commands.h"
#include "model/viewer_picking.h"
#include "model/viewer_services.h"

namespace pulx {

ViewerToolState viewertools;
void reset_viewer_tools() { viewertools = ViewerToolState{}; }

DialogSelectionHooks& dialog_selection_hooks() {
  static DialogSelectionHooks hooks;
  return hooks;
}

namespace {

GtkWidget* g1() {
  return mainwin.window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), "toolbar_g1")) : nullptr;
}

void show_item(const char* name, bool on) {
  GtkWidget* w = g1() ? toolbar_item(g1(), name) : nullptr;
  if (!w) return;
  if (on) gtk_widget_show(w);
  else gtk_widget_hide(w);
}

// The first picture of "toolbar_g1" (the tool's icon).
GtkWidget* g1_picture() {
  GtkWidget* bar = g1();
  if (!bar || !GTK_IS_CONTAINER(bar)) return nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
  GtkWidget* found = nullptr;
  for (GList* l = items; l && !found; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : w;
    if (child && GTK_IS_IMAGE(child)) found = child;
  }
  g_list_free(items);
  return found;
}

// The tool's picture ("icon" + tool on the main window), else the file.
void set_g1_picture(const std::string& tool, const char* file) {
  GtkWidget* image = g1_picture();
  if (!image || !mainwin.window) return;
  auto* copy = tool.empty() ? nullptr
                            : static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), ("icon" + tool).c_str()));
  if (copy && GTK_IS_IMAGE(copy) && gtk_image_get_storage_type(GTK_IMAGE(copy)) == GTK_IMAGE_PIXBUF) {
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), gtk_image_get_pixbuf(GTK_IMAGE(copy)));
    return;
  }
  if (GdkPixbuf* pb = load_picture(mainwin.window, file)) {
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), pb);
    g_object_unref(pb);
  }
}

void set_g1_label(const std::string& text) {
  GtkWidget* label = g1() ? toolbar_item(g1(), "label") : nullptr;
  if (label && GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

void default_cursor() {
  GdkWindow* gw = mainwin.area ? gtk_widget_get_window(mainwin.area) : nullptr;
  if (gw) gdk_window_set_cursor(gw, nullptr);
}

// The box of a non-zero pick status: message 19 + status of the table.
void status_error(int status) {
  const std::string_view text = message_format(19 + status);
  message_box("Error", text.empty() ? "The tool could not complete its action" : std::string(text), 8);
}

// The end of a tool's action: a dialog selection hands the atoms back.
void end_of_action(bool polygon) {
  if (viewertools.selection_kind == 0) {
    advance_tool_step(0);
    return;
  }
  pop_toolbar(mainwin.window);
  if (GtkWidget* dlg = mainwin.window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), "lsq_dlg")) : nullptr) {
    gtk_widget_set_sensitive(dlg, TRUE);
    if (GTK_IS_WINDOW(dlg)) gtk_window_present(GTK_WINDOW(dlg));
  }
  const int kind = viewertools.selection_kind;
  viewertools.selection_kind = 0;
  const DialogSelectionHooks& h = dialog_selection_hooks();
  if (kind == 1) {
    if (h.set_unset_parameters_dialog) h.set_unset_parameters_dialog();
  } else if (kind == 3) {
    draw_structure(0);
  } else if (polygon) {
    if (h.restraint_atoms_selected) h.restraint_atoms_selected(1);
  } else if (kind == 2) {
    if (h.restraint_atoms_selected) h.restraint_atoms_selected(0);
  } else if (kind == 4 || kind == 5) {
    if (h.reselect_polyhedra_atoms) h.reselect_polyhedra_atoms(kind - 3);
  }
}

void redraw() { draw_structure(viewopt.refit); }

bool toggle_active(GtkWidget* w) { return w && GTK_IS_TOGGLE_BUTTON(w) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }

GtkWidget* main_toggle(const char* name) {
  return mainwin.window ? find_widget_by_name(mainwin.window, name) : nullptr;
}

void toggle_labels(GtkWidget* w, gpointer) {
  viewopt.labels = toggle_active(w) ? 1 : 0;
  config_write_labels();
  editstate.labels_valid = 0;
  if (GtkWidget* move = main_toggle("Move Labels")) gtk_widget_set_sensitive(move, viewopt.labels != 0);
  redraw();
}

void toggle_cell(GtkWidget* w, gpointer data) {
  const int on = toggle_active(w) ? 1 : 0;
  if (GPOINTER_TO_INT(data) == 1) viewopt.polyhedra_cell = on;
  else viewopt.cell = on;
  redraw();
}

void toggle_beep(GtkWidget* w, gpointer) {
  cfgstate.beep = toggle_active(w) ? 1 : 0;
  viewopt.beep = cfgstate.beep;
  if (cfgstate.beep) gdk_display_beep(gdk_display_get_default());
  config_write_beep();
}

void toggle_black_background(GtkWidget* w, gpointer) {
  cfgstate.background = toggle_active(w) ? 0 : 1;
  viewopt.background_colour = cfgstate.background;
  viewopt.marker_colour = 1 - cfgstate.background;
  config_write_background();
  redraw();
}

void toggle_polyhedra_atoms(GtkWidget* w, gpointer) {
  viewopt.draw_atoms = toggle_active(w) ? 1 : -1;
  redraw();
}

void set_toggle(const char* name, bool on) {
  GtkWidget* t = main_toggle(name);
  if (t && GTK_IS_TOGGLE_BUTTON(t)) set_toggle_quietly(t, on);
}

// Ctrl+key flips a toggle of the main toolbar through its own handler.
void click_toggle(const char* name) {
  GtkWidget* t = main_toggle(name);
  if (t && GTK_IS_TOGGLE_BUTTON(t)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), !toggle_active(t));
}

// "set_background_toggle": the View toolbar's background toggle set from
// the setting (data 1 also sets the button).
void set_background_toggle(GtkWidget*, gpointer data) {
  if (GPOINTER_TO_INT(data) == 1) set_toggle("togbg", cfgstate.background == 0);
  viewopt.background_colour = cfgstate.background;
  viewopt.marker_colour = 1 - cfgstate.background;
  redraw();
}

}  // namespace

void fourier_peaks_ok(GtkWidget*, gpointer) {
  int n = 0;
  print_final_results(n);
  if (n >= 1) {
    char text[96];
    std::snprintf(text, sizeof text, "%d new peaks not labelled. \nOK to discard them?", n);
    if (message_box("Warning", text, 2) != 1) return;
    n = -1;
    print_final_results(n);
  }
  pop_toolbar(mainwin.window);
}

void trials_histogram(GtkWidget*, gpointer) { viewertools.histogram_shown = 1; }

void draw_label_string(int x, int y, int draw, const std::string& text) {
  if (text.empty()) return;
  gfx_text(x, y, text, draw ? viewopt.label_colour : viewopt.background_colour);
  gfx_flush();
}

void select_viewer_tool(GtkWidget*, gpointer data) {
  const std::string tool = data ? static_cast<const char*>(data) : "";
  GtkWidget* bar = g1();
  if (!bar) return;
  viewertools.tool = tool;
  GtkWidget* ok = toolbar_item(bar, "OK");
  g_object_set_data(G_OBJECT(mainwin.window), "ok_qx", ok);
  g_object_set_data(G_OBJECT(mainwin.window), "cancel_qx", toolbar_item(bar, "Cancel"));
  if (ok) g_object_set_data_full(G_OBJECT(ok), "item", g_strdup(tool.c_str()), g_free);
  set_g1_picture(tool, "mouse.xpm");
  show_item("Close Polygon", false);
  show_item("entry", false);
  show_item("spin", false);
  show_item("OK", true);
  if (edit_mode_toolbar(bar, tool) == 0) push_toolbar(mainwin.window, "g1");
}

void advance_tool_step(int again) {
  std::string next = viewertools.tool;
  if (!again) {
    if (next == "Move Atomsp2") {
      pop_toolbar(mainwin.window);
      next = "Move Atoms";
    } else if (next == "Move Atoms") {
      next = "Move Atomsp2";
    } else if (next == "Tetrahedron") {
      next = "Tetrahedronp2";
    } else if (next == "Tetrahedronp2") {
      next = "Tetrahedron";
    }
  }
  if (next.empty() || !g1()) return;
  viewertools.tool = next;
  edit_mode_toolbar(g1(), next);
}

void edit_toolbar_ok(GtkWidget*, gpointer) {
  default_cursor();
  const int status = do_pick_action();
  if (status != 0) {
    status_error(status);
    advance_tool_step(1);
    return;
  }
  // AddPol: the polyhedron around the picked atom.
  if (pickstate.pickmode == 30) fcall_polygon_select();
  end_of_action(false);
}

void close_polygon_cb(GtkWidget*, gpointer) {
  const int status = apply_selection_bridge();
  default_cursor();
  if (status != 0) {
    status_error(status);
    advance_tool_step(1);
    return;
  }
  end_of_action(true);
}

void begin_atom_selection(GtkWidget* window, int style, int kind) {
  if (GtkWidget* dlg = window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "lsq_dlg")) : nullptr)
    gtk_widget_set_sensitive(dlg, FALSE);
  push_toolbar(window, "g1");
  GtkWidget* ok = g1() ? toolbar_item(g1(), "OK") : nullptr;
  if (ok) g_object_set_data_full(G_OBJECT(ok), "item", g_strdup("LSQ"), g_free);
  show_item("entry", false);
  show_item("spin", false);
  viewertools.tool = "LSQ";
  set_g1_picture("", style == 2 ? "selects.xpm" : "select.xpm");
  if (style == 2) {
    set_g1_label("Click on atom(s) to be selected");
    show_item("Close Polygon", false);
    show_item("OK", true);
    set_pick_mode(23);
  } else {
    set_g1_label("Enclose in a polygon the atoms to be selected");
    show_item("Close Polygon", true);
    show_item("OK", false);
    set_edit_mode_bridge(8);
  }
  viewertools.selection_kind = kind;
  set_pointer_mode(window, style == 2 ? kMaxPicks : 1, 0);
}

void define_vector_cb(GtkWidget*, gpointer) {
  viewertools.vector_defined = 0;
  statusbar_message("Click on two atoms to define vector");
  set_pick_mode(22);
  set_pointer_mode(mainwin.window, 2, 200);
}

gboolean drawing_area_pressed(GtkWidget*, GdkEventButton* event) {
  if (!event || on_item_help_active()) return FALSE;
  int x = static_cast<int>(event->x), y = static_cast<int>(event->y);
  // Over the pattern the picks below go to the pattern's pick handlers
  // (the area's press handler has already offered the press to the limit
  // markers).
  PointerMode& pm = pointermode;
  if (pm.points <= 0) return FALSE;
  const int px = x, py = y;
  const int hit = pick_info(x, y);
  if (hit < 0) return TRUE;
  if (pm.action != 100 && pm.action != 2 && pickstate.polyactive == 0) {
    const int c = 1 - viewopt.background_colour;
    gfx_line(px - 4, py, px + 4, py, c);
    gfx_line(px, py - 4, px, py + 4, c);
    gfx_flush();
    ++viewertools.crosses;
  }
  if (pickstate.polyactive == 1) return TRUE;
  if (++pm.picked < pm.points) return TRUE;
  pm.picked = 0;
  switch (pm.action) {
    case 1:
      edit_toolbar_ok(nullptr, nullptr);
      break;
    case 2: {
      pm.current_label = guitext_line(1);
      pm.picked_atom = pickstate.pick[1];
      GtkWidget* entry = g1() ? toolbar_item(g1(), "entry") : nullptr;
      if (entry && GTK_IS_ENTRY(entry)) gtk_entry_set_text(GTK_ENTRY(entry), pm.current_label.c_str());
      if (viewopt.labels == 0) draw_label_string(x, y, 1, pm.current_label);  // the name being changed
      edit_toolbar_ok(nullptr, nullptr);
      break;
    }
    case 100: {
      // Move Labels: the label picked is erased where it was and follows
      // the pointer (the move cursor) until it is put down.
      const std::string label = hit >= 1 && hit <= dispmodel.ndisp ? point_label(hit) : std::string();
      edit_toolbar_ok(nullptr, nullptr);
      draw_label_string(x, y, 0, label);
      viewertools.moving_label = hit;
      if (GdkWindow* gw = mainwin.area ? gtk_widget_get_window(mainwin.area) : nullptr) {
        GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), "move");
        gdk_window_set_cursor(gw, c);
        if (c) g_object_unref(c);
      }
      break;
    }
    case 200:
      default_cursor();
      viewertools.vector_defined = 1;
      statusbar_message("");
      do_pick_action();
      pm.points = 0;
      break;
    default:
      break;
  }
  return TRUE;
}

gboolean viewer_key_pressed(GtkWidget*, GdkEventKey* event) {
  if (!event || guirun.window_mode == 2) return FALSE;
  const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  int code = 0;
  switch (event->keyval) {
    case GDK_KEY_Left: case GDK_KEY_KP_Left: code = ctrl ? 3 : 9; break;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: code = ctrl ? 4 : 10; break;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: code = ctrl ? 1 : 12; break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: code = ctrl ? 2 : 11; break;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: code = ctrl ? 6 : 14; break;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: code = ctrl ? 5 : 13; break;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: code = 17; break;
    case GDK_KEY_plus: case GDK_KEY_KP_Add:
      if (!ctrl && !viewertools.vector_defined) return TRUE;
      code = 8;
      break;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract:
      if (!ctrl && !viewertools.vector_defined) return TRUE;
      code = 7;
      break;
    default:
      break;
  }
  if (code != 0) {
    view_command(code, 1);
    return TRUE;
  }
  if (!ctrl) return FALSE;
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_q: run_gui_handler("confirm_quit", mainwin.window, nullptr, "Quit"); return TRUE;
    case GDK_KEY_b: click_toggle("togbg"); return TRUE;
    case GDK_KEY_e:
      click_toggle("CellOn");
      if (current_toolbar() && current_toolbar() == (mainwin.window ? g_object_get_data(G_OBJECT(mainwin.window), "toolbar_poly") : nullptr))
        click_toggle("CellOnP");
      return TRUE;
    case GDK_KEY_l: click_toggle("LabTog"); return TRUE;
    case GDK_KEY_p: run_gui_handler("show_plotstyle_dialog", mainwin.window, nullptr, "Plot style"); return TRUE;
    default: return FALSE;
  }
}

void sphere_report_window() {
  if (!mainwin.window) return;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Distances");
  gtk_widget_set_name(win, "Distances");
  gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(mainwin.window));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroller, 420, 240);
  GtkWidget* view = gtk_text_view_new();
  gtk_widget_set_name(view, "testo");
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  std::string text;
  for (int k = 1; k <= kGuiTextEntries; ++k) {
    const std::string& e = guitext.entry[static_cast<std::size_t>(k)];
    if (!e.empty() && e[0] == '\0') break;
    std::string line = guitext_line(k);
    const auto end = line.find_last_not_of(' ');
    text += (end == std::string::npos ? std::string() : line.substr(0, end + 1)) + "\n";
  }
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  GtkWidget* close = gtk_button_new_with_label("Close");
  gtk_widget_set_name(close, "cancel");
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), win);
  gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
  gtk_widget_show_all(win);
}

void sync_view_toggles() {
  set_toggle("CellOn", viewopt.cell != 0);
  set_toggle("BeepTog", cfgstate.beep != 0);
  set_toggle("LabTog", viewopt.labels != 0);
}

void install_viewer_interface() {
  register_gui_handler("select_viewer_tool", select_viewer_tool);
  register_gui_handler("edit_toolbar_ok", edit_toolbar_ok);
  register_gui_handler("close_polygon_cb", close_polygon_cb);
  register_gui_handler("define_vector_cb", define_vector_cb);
  register_gui_handler("toggle_labels", toggle_labels);
  register_gui_handler("toggle_cell", toggle_cell);
  register_gui_handler("toggle_beep", toggle_beep);
  register_gui_handler("toggle_black_background", toggle_black_background);
  register_gui_handler("toggle_polyhedra_atoms", toggle_polyhedra_atoms);
  register_gui_handler("set_background_toggle", set_background_toggle);
  register_gui_handler("fourier_peaks_ok", fourier_peaks_ok);
  register_gui_handler("trials_histogram", trials_histogram);
  // The restraints dialog's OK (data 1) and Cancel.
  register_gui_handler("SelectLSQV2", [](GtkWidget*, gpointer data) {
    accept_or_restore_restraints(GPOINTER_TO_INT(data), kRestraintWords);
  });

  ToolToolbarHooks& t = tool_toolbar_hooks();
  t.set_pick_mode = set_pick_mode;
  t.begin_pick_command = begin_pick_command;
  t.finish_pick_command = finish_pick_command;
  t.prepare_labels = [] { return prepare_label_positions() == 0 ? 1 : 0; };
  t.rename_atom = [](const std::string& name, int atom) { rename_atom(atom, name); };
  t.find_atom = [](const std::string& label) { find_atom_by_label(label); };

  ScienceBridgeHooks& s = science_bridge_hooks();
  s.pick_info = [](int x, int y) { pick_info(x, y); };
  s.do_pick_action = do_pick_action;
  s.undelete_atoms = [] { undelete_atoms(); };
  s.set_sphere_radius = [](double r) { viewopt.sphere_radius = static_cast<float>(r); };

  ViewerBridgeHooks& v = viewer_bridge_hooks();
  v.view_command = view_command;
  v.user_vector_defined = [] { return viewertools.vector_defined; };

  AreaHooks& a = area_hooks();
  a.view_resize_redraw = [](int w, int h) { rescale_view(w, h, 1); };

  ToolbarStackHooks& ts = toolbar_stack_hooks();
  ts.reset_pick_modes = reset_pick_and_redraw;
  ts.normalise_picked_points = points_to_window_fractions;
  ts.main_toolbar_shown = sync_view_toggles;
  ts.end_dialog_selection = [] {
    if (viewertools.selection_kind == 3) draw_structure(0);
    viewertools.selection_kind = 0;
  };

  PatternMouseHooks& pm = pattern_mouse_hooks();
  pm.window_press = drawing_area_pressed;
  pm.window_key = viewer_key_pressed;
  pm.zoom_to_area = zoom_to_area;
  pm.drag_start = view_drag_start;
  pm.drag_end = [] { view_drag_end(1); };
  pm.redraw_view = [](int) { redraw_view(); };

  quit_hooks().finalise_model_on_exit = [] { finalise_model_on_exit(); };

  ViewerServices& vs = viewer_services();
  vs.show_report_window = sphere_report_window;
  vs.pump_events = [] {
    while (gtk_events_pending()) gtk_main_iteration();
  };
  vs.set_label_toggle = set_label_toggle;
  vs.show_toolbar = [](const std::string& name) { return push_toolbar_service(name); };
  interface_services().draw_segment_list = [](const int* x1, const int* y1, const int* x2, const int* y2,
                                              const int* colours, int n) {
    draw_segment_list(x1, y1, x2, y2, colours, n);
  };
  install_polyhedra_interface();
}

}  // namespace pulx
