// The %menu stage through the built program, on project stores written by
// the model test kit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "model/testkit/model_fixture.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::ModelFixture;
using testkit::RunOptions;

std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }

// Writes the fixture as <name>.bin and runs a batch job on it that ends
// with %menu and the given directive lines.
JobRun run_menu(const ModelFixture& fx, const std::string& name, const std::string& directives,
                RunOptions options = {}) {
  const fs::path dir = fs::temp_directory_path() / ("pulx_menu_" + name + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string error;
  const std::string store = (dir / (name + ".bin")).string();
  EXPECT_TRUE(testkit::write_model_store(fx, store, data_dir(), error)) << error;
  options.binary_files[name + ".bin"] = testkit::file_bytes(store);
  fs::remove_all(dir);
  return testkit::run_job("%job " + name + " model\n%structure " + name + "\n%nowindow\n%menu\n" + directives + "%end\n",
                          options);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

std::string run_python(const std::string& script, const std::string& arg) {
  const std::string cmd = "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/" + script + " " + arg + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(MenuJob, ShelxFileOfTheFiveAtomModelReadsBackWithCctbx) {
  const ModelFixture fx = testkit::menu5_fixture();
  const JobRun run = run_menu(fx, "menu5", "shel\n");
  ASSERT_EQ(run.exit_status, 0) << run.listing_text();
  EXPECT_TRUE(run.listing_has(" Pulvixan  : Menu routine            " + std::string(26, ' ') + "Release  02.01"));
  EXPECT_TRUE(run.listing_has("   Final R value using   5 atoms is   23.45%  after  3  cycles."));
  ASSERT_TRUE(run.wrote("menu5.res")) << run.listing_text();
  const std::vector<std::string> res = lines_of(run.file_text("menu5.res"));
  EXPECT_EQ(res.at(0), "TITL    " + std::string("menu5 model") + std::string(61, ' '));
  EXPECT_TRUE(has_line(res, "CELL   0.71073      5.000    6.000    7.000   90.000  100.000   90.000"));
  EXPECT_TRUE(has_line(res, "ZERR         4      0.005    0.005    0.005    0.005    0.005    0.005"));
  EXPECT_TRUE(has_line(res, "LATT  1"));
  std::string symm = "SYMM -X,1/2+Y,1/2-Z";
  symm.resize(55, ' ');
  EXPECT_TRUE(has_line(res, symm));
  std::string sfac = "SFAC        C       O";
  sfac.resize(70, ' ');
  EXPECT_TRUE(has_line(res, sfac));
  EXPECT_TRUE(has_line(res, "UNIT        12       8"));
  const char* fixed[] = {"MERG      2", "OMIT      4", "L.S.      4", "LIST      1", "FMAP      2", "PLAN     25", "FVAR    1.0"};
  const auto merg = std::find(res.begin(), res.end(), fixed[0]);
  ASSERT_NE(merg, res.end());
  for (int k = 0; k < 7; ++k) EXPECT_EQ(*(merg + k), fixed[k]);
  // The atoms follow in list order with their labels, SFAC index, 10 + occupancy and U.
  const char* labels[] = {"C1  ", "C2  ", "O1  ", "C3  ", "O2  "};
  const int sfac_index[] = {1, 1, 2, 1, 2};
  for (int k = 0; k < 5; ++k) {
    const std::string& l = *(merg + 7 + k);
    EXPECT_EQ(l.substr(0, 4), labels[k]);
    EXPECT_EQ(std::stoi(l.substr(4, 5)), sfac_index[k]);
    EXPECT_EQ(l.substr(39, 10), k == 3 ? "  10.50000" : "  11.00000");
    EXPECT_EQ(l.substr(49, 10), "   0.05066");
  }
  EXPECT_EQ((merg + 7)->substr(0, 19), "C1      1   0.10000");
  EXPECT_EQ(*(merg + 12), std::string(11, ' '));
  EXPECT_EQ(*(merg + 13), "HKLF      4");
  EXPECT_EQ(*(merg + 14), "END");
  EXPECT_EQ(merg + 15, res.end());

  // cctbx reads the same crystal back.
  const fs::path res_path = run.folder / "menu5.res";
  const std::vector<std::string> oracle = lines_of(run_python("read_shelx_cctbx.py", res_path.string()));
  if (oracle.empty() || oracle[0].rfind("cell ", 0) != 0) GTEST_SKIP() << "cctbx not usable: " << (oracle.empty() ? "" : oracle[0]);
  std::istringstream cell(oracle[0].substr(5));
  const double want_cell[] = {5, 6, 7, 90, 100, 90};
  for (double w : want_cell) {
    double v = 0;
    cell >> v;
    EXPECT_NEAR(v, w, 1e-4);
  }
  EXPECT_EQ(oracle[1], "group P 1 21/c 1");
  ASSERT_EQ(oracle[2], "sites 5");
  for (int k = 0; k < 5; ++k) {
    std::istringstream s(oracle[3 + static_cast<std::size_t>(k)]);
    std::string tag, label;
    double x, y, z, occ, u;
    s >> tag >> label >> x >> y >> z >> occ >> u;
    const testkit::ModelAtom& a = fx.atoms[static_cast<std::size_t>(k)];
    EXPECT_NEAR(x, a.x, 1e-5);
    EXPECT_NEAR(y, a.y, 1e-5);
    EXPECT_NEAR(z, a.z, 1e-5);
    EXPECT_NEAR(occ, a.occupancy, 1e-5);
    EXPECT_NEAR(u, a.b / (8 * M_PI * M_PI), 1e-5);
  }
}

// The XYZ file: the count, then one record per atom; the distances
// between its Cartesian coordinates are gemmi's distances between the
// fractional positions (all pairs), in a monoclinic cell with peaks and a
// marked atom among the atoms.
TEST(MenuJob, XyzDistancesAgreeWithGemmi) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.atoms.push_back({0, 0.62, 0.71, 0.83, 1.0, 4.0, 0});
  fx.atoms.push_back({1, 0.9, -0.1, 0.55, 1.0, 4.0, 1});
  const JobRun run = run_menu(fx, "menu5", "xyz\n");
  ASSERT_EQ(run.exit_status, 0) << run.listing_text();
  EXPECT_TRUE(run.listing_has("   Cartesian     menu5.xyz" + std::string(71, ' ')));
  const std::vector<std::string> xyz = lines_of(run.file_text("menu5.xyz"));
  ASSERT_EQ(xyz.size(), 2 + fx.atoms.size());
  EXPECT_EQ(xyz[0], "    7");
  const char* elements[] = {"C ", "C ", "O ", "C ", "O ", "Q ", "C "};
  std::vector<std::array<double, 3>> p;
  for (std::size_t k = 0; k < fx.atoms.size(); ++k) {
    const std::string& l = xyz[2 + k];
    ASSERT_EQ(l.size(), 50u) << l;
    EXPECT_EQ(l.substr(0, 5), std::string(elements[k]) + "   ");
    p.push_back({std::stod(l.substr(5, 15)), std::stod(l.substr(20, 15)), std::stod(l.substr(35, 15))});
  }
  std::string args = "5 6 7 90 100 90";
  for (const auto& a : fx.atoms) args += " " + std::to_string(a.x) + " " + std::to_string(a.y) + " " + std::to_string(a.z);
  const std::vector<std::string> oracle = lines_of(run_python("cell_distances_gemmi.py", args));
  if (oracle.size() != 21) GTEST_SKIP() << "gemmi not usable: " << (oracle.empty() ? "" : oracle[0]);
  for (const std::string& l : oracle) {
    std::istringstream s(l);
    std::size_t i = 0, j = 0;
    double d = 0;
    s >> i >> j >> d;
    const double dx = p[i - 1][0] - p[j - 1][0], dy = p[i - 1][1] - p[j - 1][1], dz = p[i - 1][2] - p[j - 1][2];
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), d, 1e-4) << "atoms " << i << " " << j;
  }
}

// Directive errors fail the step (and the job) with their listing lines.
TEST(MenuJob, DirectiveErrorsFailTheStep) {
  struct Case {
    const char* line;
    const char* listed;
  };
  const Case cases[] = {
      {"prin 1x\n", " error in directive : prin 1x"},
      {"prin\n", " error in directive : prin"},
      {"colour 3\n", " wrong directive on following line:"},
  };
  for (const Case& c : cases) {
    const JobRun run = run_menu(testkit::menu5_fixture(), "menu5", c.line);
    EXPECT_EQ(run.exit_status, 1) << c.line;
    EXPECT_GE(run.find_listing(c.listed), 0) << c.line << run.listing_text();
    EXPECT_FALSE(run.wrote("menu5.res"));
  }
  // "prin 2" and "diff" are accepted; in batch the difference step says it needs the interface.
  const JobRun ok = run_menu(testkit::menu5_fixture(), "menu5", "prin 2\ndiff\nSHELX out.res\n");
  EXPECT_EQ(ok.exit_status, 0) << ok.listing_text();
  EXPECT_TRUE(ok.wrote("out.res"));
  EXPECT_GE(ok.find_listing("needs the graphical interface"), 0);
}

// No coordinates, a model R of 0, and an export file that cannot be opened.
TEST(MenuJob, MissingModelZeroRAndUnwritableExport) {
  ModelFixture none = testkit::menu5_fixture();
  none.store_model = false;
  const JobRun a = run_menu(none, "menu5", "shel\n");
  EXPECT_EQ(a.exit_status, 1);
  EXPECT_TRUE(a.has_message("No coordinates in direct access file")) << a.listing_text();
  EXPECT_FALSE(a.wrote("menu5.res"));

  ModelFixture zero = testkit::menu5_fixture();
  zero.model_r = 0.0;
  const JobRun b = run_menu(zero, "menu5", "mold\n");
  EXPECT_EQ(b.exit_status, 0) << b.listing_text();
  EXPECT_LT(b.find_listing("Final R value using"), 0);
  EXPECT_TRUE(b.wrote("menu5.mol"));

  const JobRun c = run_menu(testkit::menu5_fixture(), "menu5", "scha no/such/folder/m.sha\n");
  EXPECT_EQ(c.exit_status, 1);
  EXPECT_GE(c.find_listing(" *** error ***  open error, code ="), 0) << c.listing_text();
  EXPECT_GE(c.find_listing(" file is no/such/folder/m.sha"), 0);
}

// The coordinates list is stored again with the relabelled model: a second
// %menu in the same run finds it.
TEST(MenuJob, TwoMenusInOneJobWriteTwoFiles) {
  const ModelFixture fx = testkit::menu5_fixture();
  const JobRun run = run_menu(fx, "menu5", "molp\n%menu\nscha\n");
  ASSERT_EQ(run.exit_status, 0) << run.listing_text();
  EXPECT_EQ(run.count_listing("Menu routine"), 2);
  const std::vector<std::string> molp = lines_of(run.file_text("menu5.res"));
  ASSERT_GE(molp.size(), 9u);
  EXPECT_EQ(molp[2], "    5");
  EXPECT_EQ(molp[3].substr(0, 6), "C1   ,");
  EXPECT_EQ(molp.back(), "p");
  const std::vector<std::string> sha = lines_of(run.file_text("menu5.sha"));
  EXPECT_EQ(sha.size(), 8u);
  EXPECT_EQ(sha.back(), "END");
}

}  // namespace
}  // namespace pulx

#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"
#include "store/store_file.h"
#include "store/words.h"

namespace pulx {
namespace {

// Random trial 1 of 5: the rerun of the normalisation is queued behind
// %menu, list 7 is stored again from list 6 (marker 67543, the list-6
// reflections in their order) and the position of %menu travels with
// list 6; the job goes on with the generated %normal (stopped there by the
// test: the fixture has no pattern to normalise).
TEST(MenuJob, RandomTrialStoresListSevenFromListSix) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.trial = 1;
  fx.trials = 5;
  RunOptions stop;
  stop.env["PULX_TEST_STOP_AT_COMMAND"] = "6";  // %normal
  const JobRun run = run_menu(fx, "menu5", "shel\n", stop);
  EXPECT_EQ(run.exit_status, 2) << run.listing_text();
  EXPECT_TRUE(run.listing_has(" Random trial    1 of    5 closed: list 7 stored again, the normalisation runs next"
                              " with a new random start"))
      << run.listing_text();
  EXPECT_NE(run.console.find("STOP 9999"), std::string::npos) << run.console;
  EXPECT_FALSE(run.wrote("menu5.res"));
  // Read the stores back in-process.
  const fs::path dir = fs::temp_directory_path() / ("pulx_menu_trial_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "menu5.bin").string();
  {
    const std::vector<std::uint8_t> bytes = run.file_bytes("menu5.bin");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  int created = 0;
  ASSERT_EQ(open_project_store(path, 0, created), 0);
  int n6 = 0;
  ASSERT_EQ(open_extraction_info_list(n6), 0);
  EXPECT_EQ(extrinfohead.trial_words[0], 1);
  // %menu is the job's first command, its one line read: later trials
  // come back to command 1 and line 1 (the generated %normal runs next).
  EXPECT_EQ(extrinfohead.trial_words[2], 1);
  EXPECT_EQ(extrinfohead.trial_words[3], 1);
  std::vector<std::array<std::int32_t, kExtrInfoRecord>> six(static_cast<std::size_t>(n6));
  for (auto& r : six) ASSERT_EQ(next_extraction_info(r), 0);
  int n7 = 0, w20 = 0, w21 = 0, pt = 0;
  std::int32_t value = 0;
  ASSERT_EQ(open_reflection_list(n7, w20, w21, pt, value), 0);
  EXPECT_EQ(value, 67543);
  ASSERT_EQ(n7, n6);
  for (int i = 0; i < n7; ++i) {
    ReflRecord r{};
    ASSERT_EQ(next_reflection(r), 0);
    const auto& s = six[static_cast<std::size_t>(i)];
    EXPECT_EQ(r.h, s[0]) << i;
    EXPECT_EQ(r.k, s[1]) << i;
    EXPECT_EQ(r.l, s[2]) << i;
    // F from the intensity (list-6 word 8), 10 x FWHM (word 9), the phase
    // code word (word 12); single reflections (3 degrees apart).
    EXPECT_NEAR(word_to_real(r.w3), std::sqrt(word_to_real(s[7])), 1e-4) << i;
    EXPECT_NEAR(r.s1, 10.0f * word_to_real(s[8]), 1e-3) << i;
    EXPECT_EQ(r.w5, s[11]) << i;
    EXPECT_EQ(r.w6, 1000) << i;  // no group link, weight 1
  }
  close_structure_file();
  fs::remove_all(dir);
}

// Random trial 2 of 5 whose saved position (command 7) does not lie before
// this %menu: the trials stop with a message instead of running the job
// from an unrelated place or this %menu again without end.
TEST(MenuJob, RandomTrialWithAnUnusablePositionStops) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.trial = 2;
  fx.trials = 5;
  RunOptions options;
  options.timeout_seconds = 60;
  const JobRun run = run_menu(fx, "menu5", "shel\n", options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(run.has_message("does not lead to the rerun of the normalisation")) << run.listing_text();
  EXPECT_FALSE(run.wrote("menu5.res"));
}

}  // namespace
}  // namespace pulx
