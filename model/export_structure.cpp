#include "model/export_structure.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/run_files.h"
#include "model/picture_export.h"
#include "model/povray_scene.h"
#include "model/restraints.h"
#include "model/structure_files.h"

extern char** environ;

namespace pulx {

ExportState exportstate;

namespace {

constexpr const char* kRendererName = "povray";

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

// Where povray is on PATH: `exe` the first executable file of that name;
// `unusable` the first file of that name that cannot be run.
void find_renderer(std::string& exe, std::string& unusable) {
  exe.clear();
  unusable.clear();
  const char* path = std::getenv("PATH");
  if (path == nullptr) return;
  const std::string p(path);
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + kRendererName;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        exe = candidate;
        return;
      }
      if (unusable.empty()) unusable = candidate;
    }
    start = end + 1;
  }
}

void renderer_not_started(const std::string& reason, const std::string& scene) {
  exportstate.renderer_message =
      " POV-Ray " + reason + ": the scene " + scene + " has been written but not rendered";
  listing_line(exportstate.renderer_message);
  show_status_text(exportstate.renderer_message);
}

// The renderer started last, reaped by the SIGCHLD handler the moment it
// ends (no process is left behind as a zombie until the next export).
volatile sig_atomic_t renderer_child = 0;   // its process while it runs
volatile sig_atomic_t renderer_ended = 0;   // 1 once it has been reaped
volatile sig_atomic_t renderer_wait_status = 0;
std::string renderer_scene;
struct sigaction previous_sigchld {};

void on_sigchld(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  const pid_t pid = static_cast<pid_t>(renderer_child);
  if (pid > 0) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      renderer_wait_status = st;
      renderer_child = 0;
      renderer_ended = 1;
    }
  }
  errno = saved;
  // Whoever handled the signal before (the interface's toolkit) still
  // hears of its own children.
  if (previous_sigchld.sa_flags & SA_SIGINFO) {
    if (previous_sigchld.sa_sigaction) previous_sigchld.sa_sigaction(sig, info, context);
  } else if (previous_sigchld.sa_handler != SIG_DFL && previous_sigchld.sa_handler != SIG_IGN &&
             previous_sigchld.sa_handler != nullptr) {
    previous_sigchld.sa_handler(sig);
  }
}

void install_sigchld_handler() {
  static bool installed = false;
  if (installed) return;
  struct sigaction sa {};
  sa.sa_sigaction = on_sigchld;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGCHLD, &sa, &previous_sigchld) == 0) installed = true;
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
  // With the display the picture is shown and kept until the user closes
  // it (+P); without one the renderer writes the picture and ends (-D: no
  // display, no pause, which would wait for a key for ever).
  return {kRendererName, runstate.guiactive > 0 ? "+P" : "-D", "+W800", "+H600", "+I" + scene};
}

bool renderer_running() { return renderer_child > 0; }

int check_renderer() {
  if (!renderer_ended) return 0;
  renderer_ended = 0;
  const int st = renderer_wait_status;
  int code = 0;
  std::string how;
  if (WIFEXITED(st) && WEXITSTATUS(st) != 0) {
    code = WEXITSTATUS(st);
    how = "failed with status " + std::to_string(code);
  } else if (WIFSIGNALED(st)) {
    code = 128 + WTERMSIG(st);
    how = "was ended by signal " + std::to_string(WTERMSIG(st));
  }
  if (code != 0) {
    exportstate.renderer_message = " POV-Ray " + how + " on the scene " + renderer_scene +
                                   " (its messages are on the console): no picture was made";
    listing_line(exportstate.renderer_message);
    show_status_text(exportstate.renderer_message);
  }
  return code;
}

int wait_for_renderer() {
  while (renderer_running()) {
    // The handler reaps it; a signal lost to another handler is made up
    // for here.
    int st = 0;
    const pid_t pid = static_cast<pid_t>(renderer_child);
    if (pid > 0 && ::waitpid(pid, &st, WNOHANG) == pid) {
      renderer_wait_status = st;
      renderer_child = 0;
      renderer_ended = 1;
      break;
    }
    ::usleep(10000);
  }
  return check_renderer();
}

int start_renderer(const std::string& scene) {
  install_sigchld_handler();
  check_renderer();
  exportstate.renderer_message.clear();
  exportstate.renderer_pid = 0;
  // One render at a time: a scene exported while the last one renders is
  // written, not rendered.
  if (renderer_running()) {
    renderer_not_started("is still rendering the scene " + renderer_scene + " (one render at a time)", scene);
    return 0;
  }
  std::string exe, unusable;
  find_renderer(exe, unusable);
  if (exe.empty()) {
    renderer_not_started(unusable.empty() ? std::string("(povray) was not found on the PATH")
                                          : "(" + unusable + ") is not executable",
                         scene);
    return 0;
  }
  std::vector<std::string> args = renderer_arguments(scene);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The handler must know the child before it can end: SIGCHLD waits
  // until the process id is recorded.
  sigset_t block {}, old {};
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &block, &old);
  // An argument list, no shell: the scene name is one argument whatever
  // characters it holds.  The renderer runs in the background.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &old);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc == 0) {
    renderer_ended = 0;
    renderer_child = pid;
    renderer_scene = scene;
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    renderer_not_started("(" + exe + ") could not be started: " + std::strerror(rc), scene);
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
  // Written whole, and never over one of the run's own files.
  std::string clash;
  const int iostat = open_output_file(unit, name, clash);
  if (iostat == io::kRunFileRefused) {
    print_and_show_message("ERROR", " The export file " + name + " is " + clash + ": it is not written",
                           msgarea.msg_error);
    return -1;
  }
  if (iostat != io::kOk) {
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
  // A failed writer leaves an older file of that name whole.
  if (rc != 0)
    io::close_unit(unit, true);
  else if (io::close_unit(unit) != io::kOk)
    rc = -1;
  if (rc != 0) {
    listing_line(" *** error ***  the file " + name + " could not be written; an older file of that name is kept");
    exportstate.notice.clear();
    return -1;
  }
  exportstate.file = name;
  if (code == 12) start_renderer(name);
  timed_warning(exportstate.notice);
  return 0;
}

}  // namespace pulx
