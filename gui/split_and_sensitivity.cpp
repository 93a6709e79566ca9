#include "gui/split_and_sensitivity.h"

#include <cstring>
#include <vector>

namespace pulx {

gchar** str_split(const gchar* string, const gchar* delimiter, int max) {
  g_return_val_if_fail (string != NULL, NULL);
  g_return_val_if_fail (delimiter != NULL, NULL);
  g_return_val_if_fail (delimiter[0] != '\0', NULL);
  const int cuts = max >= 1 ? max - 1 : 255;
  std::vector<gchar*> pieces;
  const std::size_t dl = std::strlen(delimiter);
  const gchar* rest = string;
  if (*string != '\0') {
    for (int k = 0; k < cuts; ++k) {
      const gchar* at = std::strstr(rest, delimiter);
      if (!at) break;
      pieces.push_back(g_strndup(rest, static_cast<gsize>(at - rest)));
      rest = at + dl;
    }
    pieces.push_back(g_strdup(rest));
  }
  gchar** out = g_new(gchar*, pieces.size() + 1);
  for (std::size_t k = 0; k < pieces.size(); ++k) out[k] = pieces[k];
  out[pieces.size()] = nullptr;
  return out;
}

void sensitive_if_active(GtkToggleButton* toggle, gpointer widget) {
  if (toggle && widget) gtk_widget_set_sensitive(GTK_WIDGET(widget), gtk_toggle_button_get_active(toggle));
}

void sensitive_if_inactive(GtkToggleButton* toggle, gpointer widget) {
  if (toggle && widget) gtk_widget_set_sensitive(GTK_WIDGET(widget), !gtk_toggle_button_get_active(toggle));
}

}  // namespace pulx
