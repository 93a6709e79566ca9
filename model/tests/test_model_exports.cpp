// File > Export in-process on the five-atom model: the file names, the
// notices, the writers through the dispatcher, the POV-Ray scene (checked
// by a small parser and, when POV-Ray is installed, by rendering it) and
// the start of the renderer with an argument list.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/colour_table.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/export_structure.h"
#include "model/povray_scene.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "store/reflection_list.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::ModelFixture;

std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }

struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    path = fs::temp_directory_path() / ("pulx_export_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Keeps PATH for the test and puts it back.
struct PathGuard {
  std::string old;
  explicit PathGuard(const std::string& path) {
    const char* p = std::getenv("PATH");
    old = p ? p : "";
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() { ::setenv("PATH", old.c_str(), 1); }
};

std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

std::string run_python(const std::string& script, const std::string& arg) {
  const std::string cmd =
      "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/" + script + " " + arg + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The model of the fixture in the blocks and in the viewer, the project
// store named <dir>/<name>.bin.
void set_up(const ModelFixture& fx, const fs::path& dir, const std::string& store_name) {
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  reflhead.wavelength = static_cast<float>(fx.wavelength);
  reflhead.data_words[0] = real_to_word(static_cast<float>(fx.overall_b));
  reset_display_model();
  reset_view_blocks();
  // The viewer's colours as a run without the interface sets them.
  apply_object_colours(builtin_object_colours());
  reset_atom_extras();
  load_structure_model(0);
  build_draw_bonds(1);
  filenames.work[kSlotBin] = (dir / store_name).string();
}

TEST(ExportStructure, BaseNamesOfTheProjectStore) {
  struct Case {
    const char* store;
    const char* base;
  };
  const Case cases[] = {{"/w/menu5.bin", "/w/menu5."},
                        {"menu5.bin", "menu5."},
                        {"/w/menu5", "/w/menu5."},        // no extension: the whole name and "."
                        {"/w.d/menu5", "/w.d/menu5."},    // a dot of the folder does not count
                        {"/w/a.b.bin", "/w/a.b."}};
  for (const Case& c : cases) {
    filenames.work[kSlotBin] = c.store;
    EXPECT_EQ(export_base_name(), c.base) << c.store;
  }
}

// Codes 1, 2, 9, 10 and 11 write their files through the dispatcher; the
// XYZ distances agree with gemmi's and the SHELX-type file reads back with
// cctbx.
TEST(ExportStructure, FileFormatsOfTheFiveAtomModel) {
  TempDir tmp("files");
  const ModelFixture fx = testkit::menu5_fixture();
  set_up(fx, tmp.path, "menu5.bin");
  struct Case {
    int code;
    const char* file;
    const char* format;
  };
  const Case cases[] = {{11, "menu5.xyz", "XYZ"},
                        {1, "menu5.res", "Shelx"},
                        {2, "menu5.cry", "Crystals"},
                        {9, "menu5.sha", "Shakal"},
                        {10, "menu5.mol", "Moldraw"}};
  for (const Case& c : cases) {
    ASSERT_EQ(export_structure(c.code, 3), 0) << c.code;
    const fs::path f = tmp.path / c.file;
    EXPECT_TRUE(fs::exists(f)) << c.file;
    EXPECT_GT(fs::file_size(f), 0u) << c.file;
    EXPECT_EQ(exportstate.notice,
              std::string(" The file ") + f.string() + " has been written in " + c.format + " format.");
  }
  const std::vector<std::string> xyz = read_lines(tmp.path / "menu5.xyz");
  ASSERT_EQ(xyz.size(), 7u);
  EXPECT_EQ(xyz[0], "    5");
  std::vector<std::array<double, 3>> p;
  for (std::size_t k = 2; k < 7; ++k)
    p.push_back({std::stod(xyz[k].substr(5, 15)), std::stod(xyz[k].substr(20, 15)), std::stod(xyz[k].substr(35, 15))});
  std::string args = "5 6 7 90 100 90";
  for (const auto& a : fx.atoms) args += " " + std::to_string(a.x) + " " + std::to_string(a.y) + " " + std::to_string(a.z);
  std::istringstream oracle(run_python("cell_distances_gemmi.py", args));
  int pairs = 0;
  std::size_t i = 0, j = 0;
  double d = 0;
  while (oracle >> i >> j >> d) {
    ++pairs;
    const double dx = p[i - 1][0] - p[j - 1][0], dy = p[i - 1][1] - p[j - 1][1], dz = p[i - 1][2] - p[j - 1][2];
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), d, 1e-4) << i << " " << j;
  }
  if (pairs != 10) GTEST_SKIP() << "gemmi not usable";
  std::istringstream res(run_python("read_shelx_cctbx.py", (tmp.path / "menu5.res").string()));
  std::string first;
  std::getline(res, first);
  if (first.rfind("cell ", 0) != 0) GTEST_SKIP() << "cctbx not usable: " << first;
  std::string group, sites;
  std::getline(res, group);
  std::getline(res, sites);
  EXPECT_EQ(group, "group P 1 21/c 1");
  EXPECT_EQ(sites, "sites 5");
}

// Pictures are not drawn by this build, formats without a writer are
// refused: no file, a failed status, no notice.
TEST(ExportStructure, UnavailableFormatsWriteNothing) {
  TempDir tmp("none");
  set_up(testkit::menu5_fixture(), tmp.path, "menu5.bin");
  for (int code : {7, 8, 3, 4, 5, 13, 14, 0, 15}) {
    EXPECT_EQ(export_structure(code, code == 7 || code == 8 ? 23 : 3), -1) << code;
    EXPECT_TRUE(exportstate.notice.empty()) << code;
  }
  EXPECT_TRUE(fs::is_empty(tmp.path));
}

// A project name without ".bin" gives "<name>.xyz", not a bare ".xyz".
TEST(ExportStructure, NameWithoutExtension) {
  TempDir tmp("noext");
  set_up(testkit::menu5_fixture(), tmp.path, "menu5");
  ASSERT_EQ(export_structure(11, 3), 0);
  EXPECT_TRUE(fs::exists(tmp.path / "menu5.xyz"));
  EXPECT_FALSE(fs::exists(tmp.path / ".xyz"));
}

// ---- the POV-Ray scene ------------------------------------------------------

struct SceneCheck {
  int open = 0;  // brace depth at the end
  bool negative = false;
  std::set<std::string> declared, used;
};

SceneCheck parse_scene(const std::vector<std::string>& r) {
  SceneCheck c;
  const std::regex decl("^#declare (Color_[0-9A-Za-z]+) ");
  const std::regex use("color (Color_[0-9A-Za-z]+)");
  for (const std::string& l : r) {
    if (l.rfind("//", 0) == 0) continue;
    for (char ch : l) {
      c.open += ch == '{';
      c.open -= ch == '}';
      if (c.open < 0) c.negative = true;
    }
    std::smatch m;
    if (std::regex_search(l, m, decl)) c.declared.insert(m[1]);
    for (auto it = std::sregex_iterator(l.begin(), l.end(), use); it != std::sregex_iterator(); ++it)
      c.used.insert((*it)[1]);
  }
  return c;
}

int count_prefix(const std::vector<std::string>& r, const std::string& p) {
  return static_cast<int>(std::count_if(r.begin(), r.end(), [&](const std::string& l) { return l.rfind(p, 0) == 0; }));
}
bool has(const std::vector<std::string>& r, const std::string& l) { return std::find(r.begin(), r.end(), l) != r.end(); }

std::array<double, 3> point_of(const std::string& l) {
  const std::size_t lt = l.find('<');
  std::array<double, 3> p{};
  std::sscanf(l.c_str() + lt + 1, "%lf,%lf,%lf", &p[0], &p[1], &p[2]);
  return p;
}

int drawn_bonds() {
  int n = 0;
  for (int b = 1; b <= drawbonds.nbond; ++b) n += drawbonds.bond[static_cast<std::size_t>(b)][2] > 0;
  return n;
}

TEST(PovrayScene, StickStyleAtomsBondsAndCell) {
  TempDir tmp("pov1");
  set_up(testkit::menu5_fixture(), tmp.path, "menu5.bin");
  viewopt.plot_style = 1;
  viewopt.cell = 1;
  dispmodel.colour[1] = 40;  // a palette index beyond the first 20
  ASSERT_GE(drawn_bonds(), 2);
  const int bonds = drawn_bonds();
  {
    PathGuard path((tmp.path / "nothing").string());  // no renderer started
    ASSERT_EQ(export_structure(12, 3), 0);
  }
  const std::vector<std::string> r = read_lines(tmp.path / "menu5.pov");
  const SceneCheck c = parse_scene(r);
  EXPECT_EQ(c.open, 0);
  EXPECT_FALSE(c.negative);
  for (const std::string& u : c.used) EXPECT_TRUE(c.declared.count(u)) << u << " used but not declared";
  EXPECT_TRUE(c.used.count("Color_41"));
  EXPECT_TRUE(has(r, "#declare RadiusSph =      0.020;   // Radius of the Sphere"));
  EXPECT_TRUE(has(r, "#declare RadiusCyl =      0.020;   // Radius of the Cylinder"));
  EXPECT_TRUE(has(r, "#declare Wire      =      0.020;   // Wire thickness"));
  EXPECT_EQ(count_prefix(r, "// Atom "), 5);
  EXPECT_EQ(count_prefix(r, "// Bond "), 2 * bonds);
  EXPECT_EQ(count_prefix(r, "sphere{ <"), 5);
  // 12 edge cylinders, each a cell edge long in scene units, 4 per axis.
  std::map<int, int> per_edge;
  for (std::size_t k = 0; k + 2 < r.size(); ++k) {
    if (r[k].rfind("cylinder{     ", 0) != 0) continue;
    const auto a = point_of(r[k + 1]), b = point_of(r[k + 2]);
    const double len = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    const double cell_len = len / povraywork.scale;
    for (int e : {5, 6, 7})
      if (std::fabs(cell_len - e) < 1e-3) ++per_edge[e];
  }
  EXPECT_EQ(per_edge[5], 4);
  EXPECT_EQ(per_edge[6], 4);
  EXPECT_EQ(per_edge[7], 4);
  EXPECT_EQ(count_prefix(r, "sphere{                "), 8);
  EXPECT_TRUE(has(r, "              <-2, 4, -3>     "));
}

TEST(PovrayScene, BubbleAndRodStylesAndADeletedPoint) {
  TempDir tmp("pov5");
  set_up(testkit::menu5_fixture(), tmp.path, "menu5.bin");
  viewopt.plot_style = 5;
  viewopt.background_colour = 1;
  std::vector<std::string> r = povray_scene_records();
  EXPECT_TRUE(has(r, "background { color Black }"));
  EXPECT_TRUE(has(r, "                T_Stone7      "));
  EXPECT_TRUE(has(r, "plane { z, 30 "));
  EXPECT_TRUE(has(r, "              <-2, 4, -3>     "));
  EXPECT_EQ(count_prefix(r, "sphere { "), 5);
  EXPECT_EQ(count_prefix(r, "difference {"), drawn_bonds());
  EXPECT_EQ(parse_scene(r).open, 0);

  viewopt.plot_style = 2;
  r = povray_scene_records();
  EXPECT_TRUE(has(r, "              <3, 0, -3>      "));
  EXPECT_TRUE(has(r, "background { color White }"));
  EXPECT_EQ(count_prefix(r, "plane"), 0);

  // Point 2 deleted: no sphere for it, none of its bonds.
  viewopt.plot_style = 1;
  dispmodel.radius[2] = -20.0f;
  r = povray_scene_records();
  EXPECT_EQ(count_prefix(r, "// Atom "), 4);
  std::string l2(dispmodel.label[2].data(), 8);
  l2.erase(std::remove(l2.begin(), l2.end(), ' '), l2.end());
  for (const std::string& l : r)
    if (l.rfind("// Bond ", 0) == 0) EXPECT_EQ(l.find(l2), std::string::npos) << l;
}

// Radius mode 2 with no height and an ellipsoid with a zero axis fall back
// to defined radii instead of dividing by zero.
TEST(PovrayScene, DegenerateRadiiFallBack) {
  TempDir tmp("povr");
  set_up(testkit::menu5_fixture(), tmp.path, "menu5.bin");
  for (int i = 1; i <= 5; ++i) atomlist.coord[static_cast<std::size_t>(i)][3] = 0.0f;
  viewopt.plot_style = 4;
  viewopt.radius_mode = 2;
  std::vector<std::string> r = povray_scene_records();
  EXPECT_EQ(povraywork.radius_mode, 1);
  for (const std::string& l : r) EXPECT_EQ(l.find("nan"), std::string::npos) << l;
  viewopt.plot_style = 8;
  viewopt.radius_mode = 1;
  atomextras.axes[1] = {0.2f, 0.0f, 0.1f};
  atomextras.axes[2] = {0.2f, 0.15f, 0.1f};
  r = povray_scene_records();
  EXPECT_EQ(count_prefix(r, "   matrix <"), 1);  // atom 2 only; the others have a zero axis: spheres
  EXPECT_EQ(count_prefix(r, "// Atom "), 5);
  for (const std::string& l : r) {
    EXPECT_EQ(l.find("nan"), std::string::npos) << l;
    EXPECT_EQ(l.find("inf"), std::string::npos) << l;
  }
  const SceneCheck c = parse_scene(r);
  EXPECT_EQ(c.open, 0);
  for (const std::string& u : c.used) EXPECT_TRUE(c.declared.count(u)) << u;
}

// ---- the renderer -----------------------------------------------------------

bool wait_for_file(const fs::path& p) {
  for (int k = 0; k < 400 && !fs::exists(p); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return fs::exists(p);
}

// A stand-in renderer: a shell script named povray in `bin`.
void fake_renderer(const fs::path& bin, const std::string& body, bool executable = true) {
  fs::create_directories(bin);
  {
    std::ofstream s(bin / "povray");
    s << "#!/bin/sh\n" << body;
  }
  fs::permissions(bin / "povray", executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Renderer, StartedWithAnArgumentListNeverThroughAShell) {
  TempDir tmp("render");
  const fs::path bin = tmp.path / "bin";
  fake_renderer(bin, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (tmp.path / "args.tmp").string() +
                         "\"\nmv \"" + (tmp.path / "args.tmp").string() + "\" \"" + (tmp.path / "args.txt").string() +
                         "\"\n");
  set_up(testkit::menu5_fixture(), tmp.path, "a;touch x.bin");
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path);
  {
    PathGuard path(bin.string() + ":/usr/bin:/bin");
    ASSERT_EQ(export_structure(12, 3), 0);
  }
  const int pid = exportstate.renderer_pid;
  ASSERT_GT(pid, 0) << exportstate.renderer_message;
  const bool seen = wait_for_file(tmp.path / "args.txt");
  EXPECT_EQ(wait_for_renderer(), 0);
  fs::current_path(cwd);
  ASSERT_TRUE(seen);
  const std::string scene = (tmp.path / "a;touch x.pov").string();
  EXPECT_TRUE(fs::exists(scene));
  // Without the display: no display of its own and no pause.
  EXPECT_EQ(read_lines(tmp.path / "args.txt"), (std::vector<std::string>{"-D", "+W800", "+H600", "+I" + scene}));
  EXPECT_FALSE(fs::exists(tmp.path / "x"));
  EXPECT_FALSE(fs::exists(tmp.path / "x.pov"));
}

// The renderer's message names what went wrong: no povray on the PATH, a
// povray that cannot be run, a render that failed with its status.  The
// scene is written in every case.
TEST(Renderer, FailuresAreNamedAndTheSceneKept) {
  TempDir tmp("norender");
  set_up(testkit::menu5_fixture(), tmp.path, "menu5.bin");
  const std::string scene = (tmp.path / "menu5.pov").string();
  struct Case {
    const char* what;
    std::string path;  // PATH for the export
    std::string script;
    bool executable;
    std::string message;
    int status;
  };
  const fs::path nothing = tmp.path / "nothing", noexec = tmp.path / "noexec", fails = tmp.path / "fails";
  const Case cases[] = {
      {"not found", nothing.string(), "", true,
       " POV-Ray (povray) was not found on the PATH: the scene " + scene + " has been written but not rendered", 0},
      {"not executable", noexec.string(), "exit 0\n", false,
       " POV-Ray (" + (noexec / "povray").string() + ") is not executable: the scene " + scene +
           " has been written but not rendered",
       0},
      {"failed", fails.string() + ":/usr/bin:/bin", "exit 3\n", true,
       " POV-Ray failed with status 3 on the scene " + scene + " (its messages are on the console): no picture was made",
       3},
  };
  for (const Case& c : cases) {
    if (!c.script.empty()) fake_renderer(fs::path(c.path.substr(0, c.path.find(':'))), c.script, c.executable);
    {
      PathGuard path(c.path);
      ASSERT_EQ(export_structure(12, 3), 0) << c.what;
    }
    EXPECT_TRUE(fs::exists(scene)) << c.what;
    if (c.status != 0) {
      ASSERT_GT(exportstate.renderer_pid, 0) << c.what;
      EXPECT_EQ(wait_for_renderer(), c.status) << c.what;
    } else {
      EXPECT_EQ(exportstate.renderer_pid, 0) << c.what;
    }
    EXPECT_EQ(exportstate.renderer_message, c.message) << c.what;
    fs::remove(scene);
  }
}

// One render at a time, and a finished renderer is reaped at once: while
// the first renders, a second export writes its scene but starts nothing;
// once the first has ended it leaves no zombie behind, without any call of
// the program, and the next export starts a renderer again.
TEST(Renderer, OneRenderAtATimeAndReapedAtOnce) {
  TempDir tmp("onerender");
  const fs::path bin = tmp.path / "bin";
  const std::string started = (tmp.path / "started").string(), release = (tmp.path / "release").string(),
                    finished = (tmp.path / "finished").string();
  fake_renderer(bin, "touch \"" + started + "\"\nwhile [ ! -e \"" + release + "\" ]; do sleep 0.02; done\nrm -f \"" +
                         release + "\"\ntouch \"" + finished + "\"\n");
  set_up(testkit::menu5_fixture(), tmp.path, "menu5.bin");
  PathGuard path(bin.string() + ":/usr/bin:/bin");
  ASSERT_EQ(export_structure(12, 3), 0);
  const int first = exportstate.renderer_pid;
  ASSERT_GT(first, 0) << exportstate.renderer_message;
  ASSERT_TRUE(wait_for_file(started));
  for (int k = 0; k < 15; ++k) {
    ASSERT_EQ(export_structure(12, 3), 0);
    EXPECT_EQ(exportstate.renderer_pid, 0);
  }
  EXPECT_EQ(exportstate.renderer_message, " POV-Ray is still rendering the scene " + (tmp.path / "menu5.pov").string() +
                                              " (one render at a time): the scene " +
                                              (tmp.path / "menu5.pov").string() + " has been written but not rendered");
  EXPECT_TRUE(renderer_running());
  { std::ofstream(release.c_str()) << ""; }
  ASSERT_TRUE(wait_for_file(finished));
  bool reaped = false;
  for (int k = 0; k < 200 && !reaped; ++k) {
    reaped = ::kill(first, 0) != 0 && errno == ESRCH;  // a zombie would still answer
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped) << "the finished renderer is left as a zombie";
  EXPECT_FALSE(renderer_running());
  ASSERT_EQ(export_structure(12, 3), 0);
  EXPECT_GT(exportstate.renderer_pid, 0) << exportstate.renderer_message;
  { std::ofstream(release.c_str()) << ""; }
  EXPECT_EQ(wait_for_renderer(), 0);
}

// ---- the scenes of the example, rendered ---------------------------------

std::string povray_program() {
  for (const char* d : {"/usr/bin/povray", "/usr/local/bin/povray"})
    if (fs::exists(d)) return d;
  return {};
}

std::map<std::string, long> png_census(const fs::path& png) {
  std::istringstream in(run_python("png_colour_census.py", png.string()));
  std::map<std::string, long> m;
  std::string line, key;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    long v = 0;
    if (l >> key >> v) m[key] = v;
  }
  return m;
}

// The model the example job (examples/example.pvx, quartz) ends with, read
// from the SHELX-type file its %menu writes: O and Si (species 1 and 2 in
// list-3 order, which is also their SFAC order) and the peaks.
ModelFixture example_model(const std::vector<std::string>& res) {
  ModelFixture fx;
  fx.title = "Example: quartz";
  fx.symbol = "p 32 2 1";
  fx.content = {{"si", 3}, {"o", 6}};
  fx.wavelength = 1.5406;
  fx.atoms.clear();
  bool atoms = false, peaks = false;
  for (const std::string& l : res) {
    if (l.rfind("CELL", 0) == 0) {
      std::istringstream c(l.substr(4));
      double wave = 0;
      c >> wave;
      for (double& v : fx.cell) c >> v;
    }
    if (l.rfind("FVAR", 0) == 0) atoms = true;  // the atoms follow the fixed instructions
    if (l == "END") peaks = true;
    if (!atoms || l.size() < 59) continue;
    std::istringstream a(l.substr(4));
    testkit::ModelAtom atom;
    int sfac = 0;
    double occupancy = 0, u = 0;
    if (!(a >> sfac >> atom.x >> atom.y >> atom.z >> occupancy >> u)) continue;
    atom.species = peaks ? 0 : sfac;
    atom.occupancy = occupancy - 10.0;
    atom.b = std::max(u, 0.01) * 8.0 * 3.14159265358979 * 3.14159265358979;
    fx.atoms.push_back(atom);
  }
  return fx;
}

// The scenes of the example render: each style parses without a warning,
// and the atoms are drawn in the default palette's colours (red oxygen,
// blue silicon), not black.  Runs wherever povray is installed, and fails
// in CI when it is not (the set-up installs it).
TEST(Renderer, PovrayRendersTheExampleScenesInColour) {
  const std::string povray = povray_program();
  if (povray.empty()) {
    if (std::getenv("CI")) FAIL() << "povray is not installed: tools/setup.sh installs it";
    GTEST_SKIP() << "povray is not installed: the render test is skipped";
  }
  testkit::RunOptions o;
  o.files["quartz.dat"] = testkit::read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  const testkit::JobRun example = testkit::run_job(testkit::read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "example.pvx"), o);
  ASSERT_EQ(example.exit_status, 0) << example.listing_text();
  ASSERT_TRUE(example.wrote("quartz.res"));
  const ModelFixture fx = example_model(read_lines(example.folder / "quartz.res"));
  ASSERT_GE(fx.atoms.size(), 2u);

  TempDir tmp("povexample");
  for (int style : {4, 1, 3, 5, 8}) {
    set_up(fx, tmp.path, "quartz.bin");
    viewopt.plot_style = style;
    // The atoms of the asymmetric unit fill the picture of styles 3 and 8;
    // the others show the cell too.
    viewopt.cell = style == 3 || style == 8 ? 0 : 1;
    viewxform.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // as the job loop leaves it
    for (std::size_t i = 1; i <= fx.atoms.size(); ++i) atomextras.axes[i] = {0.6f, 0.5f, 0.4f};
    const fs::path scene = tmp.path / "quartz.pov", png = tmp.path / "quartz.png", log = tmp.path / "render.log";
    fs::remove(png);
    if (style == 4) {
      // The program's own renderer run, as File > Export starts it.
      PathGuard path("/usr/bin:/bin");
      ASSERT_EQ(export_structure(12, 3), 0);
      ASSERT_GT(exportstate.renderer_pid, 0) << exportstate.renderer_message;
      EXPECT_EQ(wait_for_renderer(), 0) << exportstate.renderer_message;
    } else {
      {
        std::ofstream out(scene);
        for (const std::string& l : povray_scene_records()) out << l << "\n";
      }
      const std::string cmd = povray + " -D +W320 +H240 +I" + scene.string() + " +O" + png.string() + " > " +
                              log.string() + " 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << "style " << style << "\n" << testkit::read_text(log);
    }
    ASSERT_TRUE(fs::exists(png)) << "style " << style;
    if (std::getenv("PULX_KEEP_RENDERS"))
      fs::copy_file(png, fs::path(std::getenv("PULX_KEEP_RENDERS")) / ("style" + std::to_string(style) + ".png"),
                    fs::copy_options::overwrite_existing);
    if (style != 4) {
      const std::string messages = testkit::read_text(log);
      EXPECT_EQ(messages.find("Parse Warning"), std::string::npos) << "style " << style << "\n" << messages;
      EXPECT_EQ(messages.find("Possible Parse Error"), std::string::npos) << "style " << style << "\n" << messages;
    }
    // Glass atoms (5) have no colour of their own, and the small spheres
    // of the stick styles (1, 3) show few pixels.
    if (style == 5 || style == 1 || style == 3) continue;
    const auto census = png_census(png);
    ASSERT_GT(census.count("size"), 0u) << "the PNG could not be read";
    EXPECT_GT(census.at("red"), 30) << "style " << style << ": no red (oxygen) pixels";
    EXPECT_GT(census.at("blue"), 30) << "style " << style << ": no blue (silicon) pixels";
    std::cout << "style " << style << ": " << census.at("red") << " red, " << census.at("blue") << " blue, "
              << census.at("coloured") << " coloured pixels\n";
  }
}

}  // namespace
}  // namespace pulx
