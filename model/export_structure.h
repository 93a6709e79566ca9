// File > Export: the format table, the file name from the project's base
// name, the writers, the POV-Ray scene and the start of the renderer.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// What the last export did (read by the interface and the tests).
struct ExportState {
  std::string file;    // the file written (empty when none)
  std::string notice;  // " The file ... has been written in ... format."
  std::string renderer_message;  // why the scene was not rendered (empty when started)
  int renderer_pid = 0;          // the renderer's process, when started
};
extern ExportState exportstate;

// The base name of the exports: the project-store name (slot 1) up to and
// including the last "." of its file part, or the whole name followed by
// "." when the file part has none.
std::string export_base_name();

// The format name and the extension of a code 1..14 (empty when unknown).
std::string export_format_name(int code);
std::string export_extension(int code);

// The File > Export action: code 1..14, option 3 for the file formats
// (a value <= 1 writes no file).  Returns 0 when done, -1 on an error
// (open error, a format without a writer, a picture format this build does
// not draw, a failed write).
int export_structure(int code, int option);

// The renderer's argument list for a scene: "povray", then "+P" with the
// display open (the picture stays up until the user closes it) or "-D"
// without (no display, no pause), "+W800", "+H600", and "+I" followed by
// the scene name.  The picture goes beside the scene (<base>.png).
std::vector<std::string> renderer_arguments(const std::string& scene);
// Starts the renderer in the background with an argument list (no shell).
// Returns the process id, or 0 with the reason in
// `exportstate.renderer_message` (listing and status text): povray not
// found on the PATH, found but not executable, not startable, or still
// rendering the previous scene (one render at a time).  A SIGCHLD handler
// reaps the renderer the moment it ends (chaining any handler before it).
int start_renderer(const std::string& scene);
// Whether the last renderer started is still running.
bool renderer_running();
// The result of a renderer that has ended since the last check: 0, or its
// failing exit status (128 + signal when killed), with the message " POV-Ray
// failed with status N on the scene ..." in `exportstate.renderer_message`,
// the listing and the status text.
int check_renderer();
// Waits until the last renderer started has ended; then `check_renderer`.
int wait_for_renderer();

}  // namespace pulx
