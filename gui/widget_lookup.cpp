/*
 * Finds widgets by names kept as object data on the top of their widget tree, and loads pictures
 * through a cache shared by the whole process. The loaders all go through one search: the
 * registered folders in order, then "./pixmaps", then the cache, which is trusted only while the
 * file on disc is unchanged. Failure comes back as a null pixbuf, which the widget builders turn
 * into the replacement picture and the plain loaders pass on. Folders must be registered before
 * the pictures they hold are asked for, because a failed search is not repeated later.
 */
#include "gui/widget_lookup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "core/host_services.h"
#include "gui/drawing_target.h"

namespace pulx {

std::vector<std::string> pixmap_folders;

namespace {

// A popped-up menu's parent is its own popup window, not the window it belongs to. The climb
// therefore follows the attach widget for menus, or names stored on the main window would not be
// found from a menu item. A menu attached to nothing counts as the top itself.
GtkWidget* top_of(GtkWidget* widget) {
  GtkWidget* w = widget;
  for (;;) {
    GtkWidget* next = GTK_IS_MENU(w) ? gtk_menu_get_attach_widget(GTK_MENU(w)) : gtk_widget_get_parent(w);
    if (!next) return w;
    w = next;
  }
}

// A 16 x 16 blank picture with a grey frame.
const char* kReplacement[] = {
    "16 16 2 1",        ". c None",         "# c #808080",      "################", "#..............#",
    "#..............#", "#..............#", "#..............#", "#..............#", "#..............#",
    "#..............#", "#..............#", "#..............#", "#..............#", "#..............#",
    "#..............#", "#..............#", "#..............#", "################"};

enum class Found { kEmpty, kMissing, kBroken, kLoaded };

// The pictures read so far, by path, with the file's time and size.
struct CachedPicture {
  // The cache owns one reference, separate from those handed to callers.
  GdkPixbuf* pixbuf = nullptr;
  struct timespec mtime {};
  off_t size = 0;
  ino_t inode = 0;
  // The inode is compared as well, so a file replaced by another with the same size and time is
  // still noticed.
  bool same_file(const struct stat& st) const {
    return mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec && size == st.st_size &&
           inode == st.st_ino;
  }
};
// Keyed by resolved path. Entries are replaced when their file changes but not removed, so each
// picture stays in memory until the process ends.
std::map<std::string, CachedPicture>& picture_cache() {
  static std::map<std::string, CachedPicture> cache;
  return cache;
}

// The picture search shared by the loaders.
GdkPixbuf* search_picture(const std::string& file, Found& how) {
  // An empty name is a legal way to ask for no picture, so it returns before any warning.
  how = Found::kEmpty;
  if (file.empty()) return nullptr;
  std::string path;
  for (const auto& folder : pixmap_folders) {
    path = find_picture_file(folder, file);
    if (!path.empty()) break;
  }
  // Relative to the current folder at the time of the call, so a change of folder changes what
  // this finds.
  if (path.empty()) path = find_picture_file("./pixmaps", file);
  if (path.empty()) {
    how = Found::kMissing;
    g_warning("Couldn't find pixmap file: %s", file.c_str());
    return nullptr;
  }
  // A picture file is read once: the menus and toolbars show the same
  // pictures many times.  A file changed on disc is read again.
  struct stat st{};
  // Resolving links and relative parts lets one file reached by several paths share one entry. On
  // failure the key stays empty, which turns the cache off for this call.
  char* real = ::realpath(path.c_str(), nullptr);
  const std::string key = real ? real : "";
  std::free(real);
  // The stamp is taken before the file is read. If the file changes in between, the stored stamp
  // is the older one, and the next call sees a difference and reads again.
  const bool dated = !key.empty() && ::stat(key.c_str(), &st) == 0;
  auto& cache = picture_cache();
  if (auto it = cache.find(key); dated && it != cache.end() && it->second.same_file(st)) {
    how = Found::kLoaded;
    // The caller gets its own reference but the pixels are shared with the cache and every other
    // user, so they must not be modified in place.
    return GDK_PIXBUF(g_object_ref(it->second.pixbuf));
  }
  GError* error = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pb) {
    if (error) g_error_free(error);
    how = Found::kBroken;
    g_warning("Error loading pixmap file: %s", path.c_str());
    return nullptr;
  }
  how = Found::kLoaded;
  if (dated) {
    auto& slot = cache[key];
    // Drops only the cache's reference to the outdated picture; widgets still showing it hold
    // their own.
    if (slot.pixbuf) g_object_unref(slot.pixbuf);
    // Two references exist from here on: this extra one for the cache and the original for the
    // caller.
    slot = CachedPicture{GDK_PIXBUF(g_object_ref(pb)), st.st_mtim, st.st_size, st.st_ino};
  }
  return pb;
}

}  // namespace

// The stored pointer is cast without a type check, so only widgets may be stored under names
// looked up this way.
GtkWidget* find_widget_by_name(GtkWidget* widget, const char* name) {
  if (!widget || !name) return nullptr;
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(top_of(widget)), name));
}

GtkWidget* widget_by_name(GtkWidget* widget, const char* name) {
  GtkWidget* found = find_widget_by_name(widget, name);
  if (!found) g_warning("Widget not found: %s", name ? name : "(null)");
  return found;
}

GtkWidget* widget_data_if_widget(GtkWidget* widget, const char* name) {
  if (!widget || !name) return nullptr;
  void* data = g_object_get_data(G_OBJECT(widget), name);
  if (data && G_IS_OBJECT(data) && GTK_IS_WIDGET(data)) return static_cast<GtkWidget*>(data);
  return nullptr;
}

void* widget_data(GtkWidget* widget, const char* name) {
  if (!widget || !name) return nullptr;
  return g_object_get_data(G_OBJECT(widget), name);
}

// Inserting at the front gives later folders priority: after registering A and then B, the search
// order is B, A, "./pixmaps".
void register_pixmap_folder(const std::string& path) { pixmap_folders.insert(pixmap_folders.begin(), path); }

void reset_pixmap_folders() { pixmap_folders.clear(); }

std::string find_picture_file(const std::string& folder, const std::string& file) {
  std::string path = join_path(folder, file);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::string();
  return path;
}

GdkPixbuf* replacement_picture() {
  GdkPixbuf* pb = gdk_pixbuf_new_from_xpm_data(kReplacement);
  // g_error aborts the process, so a null picture never reaches the callers.
  if (!pb) g_error("Couldn't create replacement pixmap.");
  return pb;
}

GtkWidget* new_pixmap_widget(GtkWidget*, const std::string& file) {
  Found how;
  GdkPixbuf* pb = search_picture(file, how);
  if (!pb) pb = replacement_picture();
  GtkWidget* image = gtk_image_new_from_pixbuf(pb);
  // The image holds its own reference, so the local one is released whether the picture came from
  // the search or is the replacement.
  g_object_unref(pb);
  return image;
}

GdkPixbuf* load_picture(GtkWidget*, const std::string& file) {
  Found how;
  return search_picture(file, how);
}

GdkPixbuf* load_picture_masked(GtkWidget* owner, const std::string& file, cairo_surface_t** mask) {
  GdkPixbuf* pb = load_picture(owner, file);
  // Cleared before the early return, so a failed load leaves the caller with a null mask rather
  // than an old pointer.
  if (mask) *mask = nullptr;
  if (!pb || !mask) return pb;
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  cairo_surface_t* m = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
  // Cairo requires a flush before its pixels are touched directly, and the mark_dirty call after
  // the loop tells it that they changed.
  cairo_surface_flush(m);
  unsigned char* data = cairo_image_surface_get_data(m);
  const int stride = cairo_image_surface_get_stride(m);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb), rowstride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      // Alpha is the fourth channel. A mask has one bit per pixel, so partial transparency is cut
      // at half: 127 is left out, 128 is kept.
      bool opaque = !alpha || px[y * rowstride + x * channels + 3] >= 128;
      // Pixels are packed 32 to a word, lowest bit first: x = 37 sets bit 5 of word 1. A new
      // surface starts zeroed, so transparent pixels need no write.
      if (opaque) row[x / 32] |= (1u << (x % 32));
    }
  }
  cairo_surface_mark_dirty(m);
  *mask = m;
  return pb;
}

void draw_picture_centred(GdkPixbuf* pixbuf, int x, int y) {
  if (!pixbuf) return;
  Painter p;
  // A 16 x 16 picture centred on (100, 50) gets its top left corner at (92, 42).
  p.picture(pixbuf, x - gdk_pixbuf_get_width(pixbuf) / 2, y - gdk_pixbuf_get_height(pixbuf) / 2);
}

GtkWidget* new_pixmap_button(const std::string& file) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* image = new_pixmap_widget(button, file);
  gtk_widget_show(image);
  gtk_container_add(GTK_CONTAINER(button), image);
  gtk_widget_show(button);
  return button;
}

GtkWidget* new_framed_label(const std::string& text) {
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
  gtk_widget_set_margin_start(label, 4);
  gtk_widget_set_margin_end(label, 4);
  gtk_widget_set_margin_top(label, 2);
  gtk_widget_set_margin_bottom(label, 2);
  // The fixed blue of the colour table (entry 250).
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "label { color: rgb(0, 0, 255); }", -1, nullptr);
  // Attached to this label's own style context, so other labels keep their colour. The context
  // keeps a reference, which allows the release below.
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(frame), label);
  gtk_widget_show(label);
  gtk_widget_show(frame);
  return frame;
}

}  // namespace pulx
