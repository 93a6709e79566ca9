#include "model/export_structure.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "model/picture_export.h"
#include "model/povray_scene.h"
#include "model/restraints.h"
#include "model/structure_files.h"

extern char** environ;

namespace pulx {

ExportState exportstate;

namespace {

struct ExportFormat {
  const char* name;
  const char* extension;
};
// Codes 1..14.
constexpr std::array<ExportFormat, 14> kFormats{{{"Shelx", "res"},
                                                 {"Crystals", "cry"},
                                                 {"Xtal", "map"},
                                                 {"CCP4", "map"},
                                                 {"PDB", "pdb"},
                                                 {"Vamo", "li5"},
                                                 {"Postscript", "ps"},
                                                 {"HPGL", "hpg"},
                                                 {"Shakal", "sha"},
                                                 {"Moldraw", "mol"},
                                                 {"XYZ", "xyz"},
                                                 {"PovRay", "pov"},
                                                 {"C.I.F", "cif"},
                                                 {"Z-matrix", "zmx"}}};

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The renderer's path through PATH, empty when it is not there.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string p(path);
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

void renderer_not_started(const std::string& scene) {
  exportstate.renderer_message =
      " POV-Ray (povray) is not installed: the scene " + scene + " has been written but not rendered";
  listing_line(exportstate.renderer_message);
  show_status_text(exportstate.renderer_message);
}

}  // namespace

std::string export_base_name() {
  const std::string& name = filenames.work[kSlotBin];
  const std::size_t slash = name.find_last_of('/');
  const std::size_t file_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > file_start)
    return name.substr(0, dot + 1);
  return name + ".";
}

std::string export_format_name(int code) {
  return code >= 1 && code <= 14 ? kFormats[static_cast<std::size_t>(code - 1)].name : "";
}
std::string export_extension(int code) {
  return code >= 1 && code <= 14 ? kFormats[static_cast<std::size_t>(code - 1)].extension : "";
}

std::vector<std::string> renderer_arguments(const std::string& scene) {
  return {"povray", "+P", "+W800", "+H600", "+I" + scene};
}

int start_renderer(const std::string& scene) {
  // The renderer of an earlier export is collected when it has ended (it
  // is never waited for).
  if (exportstate.renderer_pid > 0) ::waitpid(exportstate.renderer_pid, nullptr, WNOHANG);
  exportstate.renderer_message.clear();
  exportstate.renderer_pid = 0;
  const std::string exe = find_on_path("povray");
  if (exe.empty()) {
    renderer_not_started(scene);
    return 0;
  }
  std::vector<std::string> args = renderer_arguments(scene);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // An argument list, no shell: the scene name is one argument whatever
  // characters it holds.  The renderer runs in the background.
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    renderer_not_started(scene);
    return 0;
  }
  exportstate.renderer_pid = pid;
  return pid;
}

int export_structure(int code, int option) {
  exportstate.file.clear();
  exportstate.notice.clear();
  exportstate.renderer_message.clear();
  if (code < 1 || code > 14) {
    print_and_show_message("ERROR", " Unknown export format code " + std::to_string(code), msgarea.msg_error);
    return -1;
  }
  const std::string format = export_format_name(code);
  if (code == 7 || code == 8) return export_picture(code, option);
  if (code == 3 || code == 4 || code == 5 || code == 13 || code == 14) {
    print_and_show_message("ERROR", " The " + format + " export format is not supported: no file written", msgarea.msg_error);
    return -1;
  }
  // Scenes are drawn from the display model as shown; the file formats
  // from the committed atom list.
  if (code != 12) {
    int status = 0;
    save_structure_model(status);
  }
  if (option <= 1) return 0;
  const std::string name = export_base_name() + export_extension(code);
  const int unit = iounits.export_unit;
  int iostat = 0;
  if (open_sequential(unit, name, iounits.record_length, 0, kFormatted, iostat) != 0) {
    listing_line(" *** error ***  open error, code =" + ff::i(iostat, 5) + " file is " + name);
    return -1;
  }
  exportstate.notice = " The file " + name + " has been written in " + format + " format.";
  int rc = 0;
  switch (code) {
    case 1: rc = write_shelx(); break;
    case 2: rc = write_crystals(); break;
    case 6: rc = write_vamo_end(unit); break;
    case 9: rc = write_schakal(); break;
    case 10: rc = write_moldraw(); break;
    case 11: rc = write_cartesian(); break;
    case 12: rc = write_povray_scene(); break;
    default: break;
  }
  if (io::close_unit(unit) != 0) rc = -1;
  if (rc != 0) {
    listing_line(" *** error ***  the file " + name + " could not be written");
    exportstate.notice.clear();
    return -1;
  }
  exportstate.file = name;
  if (code == 12) start_renderer(name);
  timed_warning(exportstate.notice);
  return 0;
}

}  // namespace pulx
