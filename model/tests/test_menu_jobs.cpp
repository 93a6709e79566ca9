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
  EXPECT_EQ(*(merg + 13), "HKLF      ");
  EXPECT_EQ(merg + 14, res.end());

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

}  // namespace
}  // namespace pulx
