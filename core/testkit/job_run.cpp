/*
 * Runs the program as a child process in a throwaway folder tree and gathers what it leaves
 * behind. run_job lays out the folders and inputs, takes a snapshot of the run folder, spawns the
 * child, polls it until it exits or times out, then reads the outputs and compares a second
 * snapshot with the first. The listing and console queries of JobRun work on lines already in
 * memory, while file_text, file_bytes and file_words read the run folder when called and so depend
 * on it still being there.
 */
#include "core/testkit/job_run.h"

#include "core/test_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pulx::testkit {

namespace fs = std::filesystem;

// Held through a shared_ptr, so the folder goes when the last copy of the JobRun does. The
// error_code overload keeps a failed removal from throwing out of the destructor.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    if (std::getenv("PULX_KEEP_TEST_DIRS")) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

namespace {

// A file that cannot be opened gives no lines, so a listing that was never written looks the same
// as an empty one.
std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct Stamp {
  std::uintmax_t size;
  fs::file_time_type time;
  std::string content_hash;
};

// Covers the regular files directly in `dir`; subfolders are not entered. is_regular_file follows
// symbolic links, so a link to a file is listed under the link's name.
std::map<std::string, Stamp> snapshot(const fs::path& dir) {
  std::map<std::string, Stamp> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string content = read_all(e.path());
    m[e.path().filename().string()] = {e.file_size(), e.last_write_time(),
                                      std::to_string(std::hash<std::string>{}(content))};
  }
  return m;
}

std::string make_temp_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pulx_job_XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a null character.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make a temporary folder");
  return std::string(buf.data());
}

}  // namespace

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path program_path() {
  // The environment variable wins over the compile-time macro of the same name; an empty value
  // counts as unset.
  const char* env = std::getenv("PULX_BINARY_DIR");
  fs::path dir = env && *env ? fs::path(env) : fs::path(PULX_BINARY_DIR);
  return dir / "pulvixan";
}

bool JobRun::listing_has(std::string_view line) const {
  for (const auto& l : listing)
    if (l == line) return true;
  return false;
}

bool JobRun::console_has(std::string_view line) const {
  for (const auto& l : console_lines)
    if (l == line) return true;
  return false;
}

int JobRun::find_listing(std::string_view part, int from) const {
  for (std::size_t k = static_cast<std::size_t>(std::max(from, 0)); k < listing.size(); ++k)
    if (listing[k].find(part) != std::string::npos) return static_cast<int>(k);
  return -1;
}

std::vector<std::string> JobRun::listing_from(std::string_view part) const {
  std::vector<std::string> out;
  const int at = find_listing(part);
  if (at < 0) return out;
  for (std::size_t k = static_cast<std::size_t>(at); k < listing.size(); ++k)
    if (!varies_between_runs(listing[k])) out.push_back(listing[k]);
  return out;
}

int JobRun::count_listing(std::string_view part) const {
  int n = 0;
  for (const auto& l : listing)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

std::string JobRun::last_listing_line() const {
  for (auto it = listing.rbegin(); it != listing.rend(); ++it)
    if (it->find_first_not_of(' ') != std::string::npos) return *it;
  return std::string();
}

std::string JobRun::file_text(const std::string& name) const { return read_all(folder / name); }

std::vector<std::uint8_t> JobRun::file_bytes(const std::string& name) const {
  std::string s = read_all(folder / name);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::vector<std::int32_t> JobRun::file_words(const std::string& name, std::size_t offset,
                                             std::size_t count) const {
  std::vector<std::uint8_t> b = file_bytes(name);
  std::vector<std::int32_t> w;
  // Takes whole words only: for a 10-byte file at offset 0, k = 0 and 1 pass (3 and 7 are below
  // 10) and k = 2 stops (11), giving two words however large `count` is.
  for (std::size_t k = 0; k < count && offset + 4 * k + 3 < b.size(); ++k) {
    std::size_t p = offset + 4 * k;
    // Built byte by byte in unsigned arithmetic, so the result does not depend on the host's byte
    // order and the top byte shifts without overflow.
    std::uint32_t v = std::uint32_t(b[p]) | (std::uint32_t(b[p + 1]) << 8) |
                      (std::uint32_t(b[p + 2]) << 16) | (std::uint32_t(b[p + 3]) << 24);
    w.push_back(static_cast<std::int32_t>(v));
  }
  return w;
}

std::vector<std::string> JobRun::messages() const {
  const std::string edge = "  *" + std::string(70, '*') + "*";
  std::vector<std::string> out;
  bool inside = false;
  std::string text;
  for (const auto& l : listing) {
    // The same line opens and closes a box, so it toggles `inside`. It must be tested before the
    // shape check below, which an edge line would also pass.
    if (l == edge) {
      if (inside) out.push_back(text);
      inside = !inside;
      text.clear();
      continue;
    }
    if (!inside) continue;
    // A box line is 74 characters; one that holds a single word longer
    // than the box (a file's path) runs past the edge.
    if (l.size() < 74 || l.compare(0, 3, "  *") != 0 || l.back() != '*') {
      inside = false;  // not a box after all
      continue;
    }
    // Drops the three leading characters and the closing star: a 74-character line leaves the 70
    // between the borders.
    std::string field = l.substr(3, l.size() - 4);
    std::size_t a = field.find_first_not_of(' ');
    // Blank box lines are skipped, so they add no extra blanks to the joined text.
    if (a == std::string::npos) continue;
    std::size_t b = field.find_last_not_of(' ');
    if (!text.empty()) text += ' ';
    text += field.substr(a, b - a + 1);
  }
  return out;
}

bool JobRun::has_message(std::string_view part) const {
  for (const auto& m : messages())
    if (m.find(part) != std::string::npos) return true;
  return false;
}

std::string JobRun::listing_text() const {
  std::string s;
  for (const auto& l : listing) s += l + "\n";
  return s;
}

JobRun run_job(std::string_view job_text, const RunOptions& o) {
  // Owned from the start, so an exception thrown further down still removes the folder.
  auto temp = std::make_shared<TempFolder>();
  temp->path = make_temp_folder();
  fs::path run = o.run_folder.empty() ? temp->path / "run" : o.run_folder, prog = temp->path / "prog",
           cfg = temp->path / "cfg", home = temp->path / "home";
  for (const auto& d : {run, prog, cfg, home}) fs::create_directories(d);

  fs::path exe = program_path();
  if (!fs::exists(exe)) throw std::runtime_error("the program is not built: " + exe.string());
  fs::create_symlink(exe, prog / "pulvixan");
  fs::path data = prog / "pulxdir";
  fs::create_directories(data);
  fs::path built_data = exe.parent_path() / "pulxdir";
  if (fs::is_directory(built_data))
    fs::copy(built_data, data, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // Removal comes before writing: a name given in both options ends up present with the new text.
  for (const auto& name : o.remove_data_files) fs::remove(data / name);
  for (const auto& [name, text] : o.data_files) write_file(data / name, text);

  if (!o.no_job_file) write_file(run / o.job_name, job_text);
  for (const auto& [name, text] : o.files) write_file(run / name, text);
  for (const auto& [name, bytes] : o.binary_files)
    write_file(run / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

  for (const auto& [name, target] : o.symlinks) fs::create_symlink(target, run / name);
  // Taken after the inputs are in place, so they show up in files_written only if the run changes
  // them.
  auto before = snapshot(run);

  std::vector<std::string> args = {(prog / "pulvixan").string()};
  if (o.test_switch) args.push_back(kTestHookSwitch);
  if (o.args) {
    for (const auto& a : *o.args) args.push_back(a);
  } else {
    args.push_back(o.job_name);
  }
  // The environment is built from nothing rather than inherited, so a variable of the caller
  // reaches the program only if it is added here or below.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                  "PULXCFGDIR=" + cfg.string(), "LANG=C"};
  // A sanitized build checks the program it runs too: its reports go where
  // the caller's sanitizer options send them (log_path), so that a fault in
  // a job that is meant to fail is still seen.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  if (o.keep_display) {
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    // The toolkit keeps its caches until the process ends.
    std::string lsan = "LSAN_OPTIONS=suppressions=" + std::string(PULX_SOURCE_DIR) + "/tools/lsan/toolkit.supp";
    for (auto it = env.begin(); it != env.end(); ++it)
      if (it->rfind("LSAN_OPTIONS=", 0) == 0) {
        lsan += ":" + it->substr(13);
        env.erase(it);
        break;
      }
    env.push_back(lsan);
  }
  if (!o.gui_script.empty()) {
    fs::path script = temp->path / "gui_script.txt";
    write_file(script, o.gui_script);
    env.push_back("PULX_TEST_GUI_SCRIPT=" + script.string());
  }
  for (const auto& [k, v] : o.env) env.push_back(k + "=" + v);

  // These arrays point into the strings of `args` and `env`, so neither vector may change between
  // here and the spawn.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  fs::path out_path = temp->path / "console.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error shares the open file of standard output, so both streams land in console.txt
  // without overwriting each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The folder changes in the child only; the test process keeps its own current folder.
  posix_spawn_file_actions_addchdir_np(&fa, run.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, so `rc` and not errno goes to strerror.
  if (rc != 0) throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(rc));

  JobRun r;
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_seconds);
  for (;;) {
    // WNOHANG returns at once while the child still runs, which lets the loop check the deadline
    // about every 5 ms.
    pid_t w = waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits for the killed child so that no zombie is left and `wstatus` is filled in for the
      // decoding below.
      waitpid(pid, &wstatus, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wstatus))
    r.exit_status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    r.exit_status = 128 + WTERMSIG(wstatus);

  r.keep = temp;
  r.folder = run;
  r.data_folder = data;
  r.config_folder = cfg;
  r.console = read_all(out_path);
  {
    std::istringstream s(r.console);
    std::string l;
    while (std::getline(s, l)) r.console_lines.push_back(l);
  }
  std::string listing = o.listing_name;
  if (listing.empty()) {
    // Cuts at the first dot: "job.pvx" gives "job.out" and "a.b.pvx" gives "a.out". Without a dot,
    // find returns npos and the whole name is kept.
    std::string base = o.job_name.substr(0, o.job_name.find('.'));
    listing = base + ".out";
  }
  r.listing = read_lines(run / listing);
  r.log = read_lines(run / "Pulvixan.log");
  auto after = snapshot(run);
  for (const auto& [name, st] : after) {
    auto it = before.find(name);
    // Size and content decide, not the time stamp: a file rewritten with identical content is not
    // reported. Neither is a deleted one, since the loop goes over the later snapshot.
    if (it == before.end() || it->second.size != st.size || it->second.content_hash != st.content_hash)
      r.files_written[name] = st.size;
  }
  return r;
}

}  // namespace pulx::testkit
