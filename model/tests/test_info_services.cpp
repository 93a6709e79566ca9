// The information services: operator lines, the Summary of stores with
// and without the later lists, the listing copy, the bar-chart geometry,
// Find and the drawing-card reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/gfx_gateway.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/info_services.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include <bit>
#include "store/sg_database.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/atom_model.h"
#include <cstdlib>
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }

// Scratch directory named after the tag and the process id, so tests of one process stay apart by
// tag and parallel processes by id. It lives exactly as long as the object: declare it before
// opening stores or units inside it, and close them before the test body ends.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    path = fs::temp_directory_path() / ("pulx_info_" + tag + "_" + std::to_string(::getpid()));
    // A process id can come round again, and create_directories accepts an existing directory, so
    // leftovers of an earlier run have to be removed first.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Drops the newline but keeps trailing blanks, which the listing test relies on. A file that
// cannot be opened gives an empty vector, so callers check the size before indexing.
std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}
// Compares whole lines, blanks included; a difference in column padding counts as a missing line.
bool has(const std::vector<std::string>& r, const std::string& l) { return std::find(r.begin(), r.end(), l) != r.end(); }
// rfind with position 0 can match at the start of the line alone, so this is a prefix test that
// does not scan the rest of the line.
bool has_prefix(const std::vector<std::string>& r, const std::string& p) {
  return std::any_of(r.begin(), r.end(), [&](const std::string& l) { return l.rfind(p, 0) == 0; });
}

TEST(OperatorLines, ColumnsTranslationsAndCentricGroups) {
  ASSERT_EQ(set_space_group("p 1"), 0);
  std::vector<std::string> l = operator_lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "  1)          x ,          y ,          z");
  // The coordinate letters stand 13 columns apart (14, 27, 40). Checking them singly shows which
  // column moved when the whole-line comparison fails.
  EXPECT_EQ(l[0][14], 'x');
  EXPECT_EQ(l[0][27], 'y');
  EXPECT_EQ(l[0][40], 'z');
  // A translation of 0.0005 is left out.
  symblock.trn(1, 1) = 0.0005f;
  EXPECT_EQ(operator_lines()[0], "  1)          x ,          y ,          z");
  ASSERT_EQ(set_space_group("p -1"), 0);
  l = operator_lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1], "  2)         -x ,         -y ,         -z");
  ASSERT_EQ(set_space_group("p 41"), 0);
  l = operator_lines();
  ASSERT_EQ(l.size(), 4u);
  // The fourfold axis swaps x and y, and the quarter translation is printed before the signed
  // letter, as 0.250+z. The match does not depend on the operator's place in the list; the message
  // shows the line expected to hold it.
  EXPECT_TRUE(has(l, "  3)         -y ,          x ,    0.250+z")) << l[2];
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  l = operator_lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1], "  2)         -x ,    0.500+y ,    0.500-z");
  EXPECT_EQ(l[3], "  4)          x ,    0.500-y ,    0.500+z");
}

// A store with a pattern, a cell and a group only: the pattern, cell and
// space-group sections, nothing else.
TEST(Summary, PatternAndCellOnly) {
  TempDir tmp("summary");
  int created = 0;
  // The second argument is 1 here, where p.bin does not exist yet; the tests that open a store
  // already written pass 0.
  ASSERT_EQ(open_project_store((tmp.path / "p.bin").string(), 1, created), 0);
  cryst_data_files.xen = data_dir() + "/Pulvixan.xen";
  cryst_data_files.spg = data_dir() + "/Pulvixan.spg";
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  const float cell[6] = {5.5f, 6.5f, 7.5f, 90.0f, 101.0f, 90.0f};
  ASSERT_EQ(store_cell_list(cell), 0);
  ASSERT_EQ(load_cell_list(), 0);
  specmet.setup_flag = -1;
  setup_cell_metric();
  ASSERT_EQ(store_symmetry_list(), 0);
  // 101 points make 100 steps: 10.0 + 0.02 * 100 = 12.0, which gives the 2thetamax and the step
  // expected in the pattern section.
  std::vector<float> tth(101), obs(101, 10.0f), zero(101, 0.0f);
  for (int i = 0; i <= 100; ++i) tth[static_cast<std::size_t>(i)] = 10.0f + 0.02f * static_cast<float>(i);
  CountsColumns cols{tth, obs, zero, tth, obs, zero, tth};
  ASSERT_EQ(create_counts_list(101, cols), 0);
  int status = 0;
  const std::vector<std::string> r = geninfo_records(status);
  ASSERT_EQ(status, 0);
  // The pattern section must come first, so its three lines are checked by position. at() throws
  // on a short result, which gtest reports as a failure, where [] would read past the end. The
  // later sections are looked up by content.
  EXPECT_EQ(r.at(0), " Pattern Information:");
  EXPECT_EQ(r.at(1), " Nr. of counts =   101");
  EXPECT_EQ(r.at(2), " 2thetamin =   10.000 2thetamax =   12.000 step =    0.020");
  EXPECT_TRUE(has(r, " Cell Parameters:"));
  EXPECT_TRUE(has(r, "     a =     5.500     b =     6.500     c =     7.500"));
  EXPECT_TRUE(has(r, " alpha =    90.000  beta =   101.000 gamma =    90.000"));
  // The group was set as "p 21/c"; the summary prints the lattice letter in upper case.
  EXPECT_TRUE(has(r, " Space Group Symbol : P 21/c           (centrosymmetric)"));
  EXPECT_TRUE(has(r, "  2)         -x ,    0.500+y ,    0.500-z"));
  EXPECT_TRUE(has_prefix(r, " Fourier limits   : "));
  EXPECT_FALSE(has(r, " Unit cell contents:"));
  EXPECT_FALSE(has_prefix(r, " Wilson"));
  EXPECT_FALSE(has_prefix(r, "                        Figures of Merit"));
  EXPECT_FALSE(has(r, " Fourier Information:"));
  close_structure_file();
}

// The model store: the content and Fourier sections follow.
TEST(Summary, ModelStoreHasContentAndFourierSections) {
  TempDir tmp("summary5");
  const testkit::ModelFixture fx = testkit::menu5_fixture();
  std::string error;
  const std::string path = (tmp.path / "menu5.bin").string();
  ASSERT_TRUE(testkit::write_model_store(fx, path, data_dir(), error)) << error;
  int created = 0;
  ASSERT_EQ(open_project_store(path, 0, created), 0);
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error));
  ASSERT_EQ(open_project_store(path, 0, created), 0);
  int status = 0;
  const std::vector<std::string> r = geninfo_records(status);
  EXPECT_FALSE(has(r, " Pattern Information:"));
  EXPECT_TRUE(has(r, " Unit cell contents:"));
  EXPECT_TRUE(has(r, "    Atom      Symbol   Number in cell   Atomic number   Radius"));
  // 12 is three carbon atoms times the four general positions of the group.
  EXPECT_TRUE(has(r, "  Carbon        C            12               6         0.730"));
  EXPECT_TRUE(has(r, " Fourier Information:"));
  EXPECT_TRUE(has(r, " Nr. of atoms in the asymmetric unit =     5"));
  EXPECT_TRUE(has(r, " R-f Fit =     0.235"));  // model R 0.2345 as stored
  close_structure_file();
}

// With list 6 and the sets of phases (list 16): the figures-of-merit lines.
TEST(Summary, FiguresOfMeritOfTheStoredSets) {
  TempDir tmp("fom");
  testkit::ModelFixture fx = testkit::menu5_fixture();
  fx.trial = 1;
  fx.trials = 2;
  std::string error;
  const std::string path = (tmp.path / "fom.bin").string();
  ASSERT_TRUE(testkit::write_model_store(fx, path, data_dir(), error)) << error;
  int created = 0;
  ASSERT_EQ(open_project_store(path, 0, created), 0);
  // Set before the list is created; the weights w and the phases c below hold three entries to
  // match.
  invcount.nr = 3;
  ASSERT_EQ(create_phase_sets_list(2), 0);
  // The set's data words are 32-bit integers that carry reals as bit patterns. A plain conversion
  // would turn 0.5 into 0, while bit_cast keeps it as 0x3F000000.
  auto bits = [](float v) { return std::bit_cast<std::int32_t>(v); };
  for (int k = 1; k <= 2; ++k) {
    // The first five words are printed as mabs to cfom in order, the sixth as the whole number
    // nund, and the tenth as the trial. For k = 1 that gives 1.900, 0.500, 0.250, 0.125, 1.500, 7
    // and trial 11.
    std::vector<std::int32_t> d{bits(0.9f + k), bits(0.5f), bits(0.25f), bits(0.125f), bits(1.5f * k), bits(7.0f),
                                0, 0, 0, bits(10.0f + k), 0};
    std::vector<float> w{1.0f, 0.5f, 0.25f};
    std::vector<std::int32_t> c{0, 180, 90};
    ASSERT_EQ(put_phase_set(k, d, w, c), 0);
  }
  std::vector<std::int32_t> a{1, 2}, b{2, 1};
  ASSERT_EQ(put_phase_set_info(a, b, 2), 0);
  int status = 0;
  const std::vector<std::string> r = geninfo_records(status);
  EXPECT_TRUE(has(r, "                        Figures of Merit"));
  EXPECT_TRUE(has(r, "   Set  (trial)   mabs  alcomb R(x,y) cphase  cfom   nund"));
  // The lambda after << runs just when the expectation fails, and then prints all records for
  // comparison.
  EXPECT_TRUE(has(r, "     1  (   11)  1.900  0.500  0.250  0.125  1.500     7")) << [&] {
    std::string t;
    for (const auto& l : r) t += l + "\n";
    return t;
  }();
  EXPECT_TRUE(has(r, "     2  (   12)  2.900  0.500  0.250  0.125  3.000     7"));
  close_structure_file();
}

// The listing keeps every line; output written afterwards follows them.
TEST(OutputListing, CopyKeepsTheListingOpen) {
  TempDir tmp("listing");
  const fs::path listing = tmp.path / "job.out", aux = tmp.path / "aux.txt";
  ASSERT_EQ(io::open_unit(kListingUnit, listing.string(), io::Status::Replace, io::Form::Formatted, io::Access::Sequential), 0);
  // The three trailing blanks are deliberate: the listing keeps them, while the copy is expected
  // without them.
  for (int i = 1; i <= 50; ++i) listing_line(" line " + std::to_string(i) + "   ");
  ASSERT_EQ(io::open_unit(iounits.aux_unit, aux.string(), io::Status::Replace, io::Form::Formatted, io::Access::Sequential), 0);
  int status = 0;
  show_output_listing(status);
  EXPECT_EQ(status, 0);
  listing_line(" after");
  // Both units are closed before the files are read back, so that everything written has reached
  // them. The closed listing unit also sets up the failing call at the end.
  io::close_unit(kListingUnit);
  io::close_unit(iounits.aux_unit);
  const std::vector<std::string> copied = read_lines(aux), kept = read_lines(listing);
  ASSERT_EQ(copied.size(), 50u);
  EXPECT_EQ(copied[0], " line 1");
  ASSERT_EQ(kept.size(), 51u);
  EXPECT_EQ(kept[49], " line 50   ");
  EXPECT_EQ(kept[50], " after");
  // No listing file: the message and a failed status.
  show_output_listing(status);
  EXPECT_EQ(status, -1);
}

TEST(BarChart, WindowGeometry) {
  struct Case {
    int atoms, x1, width, height, rows;
  };
  // The expected sizes fit 50 units of width per atom, capped at x1, and a height of 0.65 times
  // the width, cut to a whole number. Five atoms give 250 and 162.5, so 162; 30 atoms would need
  // 1500 and get 600 and 390. No atoms give an empty window with no rows.
  const Case cases[] = {{30, 600, 600, 390, 1}, {5, 2000, 250, 162, 1}, {0, 600, 0, 0, 0},
                        {1, 600, 50, 32, 1},   {100, 600, 600, 390, 2}};
  for (const Case& c : cases) {
    const BarChartGeometry g = bar_chart_geometry(c.atoms, 0, 0, c.x1);
    EXPECT_EQ(g.width, c.width) << c.atoms;
    EXPECT_EQ(g.height, c.height) << c.atoms;
    EXPECT_EQ(g.rows, c.rows) << c.atoms;
    // With no atoms there is no slot to measure. Otherwise a bar must be narrower than its slot,
    // so that neighbouring bars do not touch.
    if (c.atoms > 0) {
      EXPECT_GT(g.slot, 0) << c.atoms;
      EXPECT_LT(g.bar, g.slot) << c.atoms;
    }
  }
  // One atom never splits into two rows (a row of no atom).
  EXPECT_EQ(bar_chart_geometry(1, 45, 0, 600).rows, 1);
}

// Bars: proportional to the height, 3 % of the row for a height of 0, a
// deleted atom left out.
TEST(BarChart, BarsOfTheModelAtoms) {
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(testkit::menu5_fixture(), data_dir(), error)) << error;
  reset_display_model();
  load_structure_model(0);
  // Atoms are numbered from 1, so h[0] is a filler.
  const float h[] = {0, 400, 200, 0, 100, 300};
  for (int i = 1; i <= 5; ++i) atomlist.coord[static_cast<std::size_t>(i)][3] = h[i];
  // A negative radius marks atom 5 as deleted. Its height of 300 must give no bar, and the
  // geometry is therefore asked for four atoms.
  dispmodel.radius[5] = -20.0f;
  const BarChartGeometry g = bar_chart_geometry(4, 0, 0, 600);
  const std::vector<ChartBar> bars = bar_chart_bars(g, 0);
  ASSERT_EQ(bars.size(), 4u);
  // The tallest bar, 400, fills the row less a margin of 10. The others scale against it: 200
  // gives 0.5 and 100 gives 0.25 of the row, while the height of 0 gets the 0.03 minimum.
  const int row = g.first_row - 10;
  EXPECT_EQ(bars[0].height, row);
  EXPECT_EQ(bars[1].height, nint(0.5 * row));
  EXPECT_EQ(bars[2].height, nint(0.03 * row));
  EXPECT_EQ(bars[3].height, nint(0.25 * row));
  EXPECT_EQ(bars[1].x - bars[0].x, g.slot);
}

TEST(FindAtom, LabelsWithBlanksAndCase) {
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(testkit::menu5_fixture(), data_dir(), error)) << error;
  reset_display_model();
  load_structure_model(0);
  // Blanks inside and around the label are ignored, as is case, so this finds C1. A label of
  // blanks alone finds nothing.
  EXPECT_TRUE(find_atom_by_label(" c 1 "));
  EXPECT_TRUE(find_atom_by_label("O2"));
  EXPECT_FALSE(find_atom_by_label("   "));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(find_atom_by_label("Zz9"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Atom Zz9 does not exist !!!"), std::string::npos);
}

TEST(DrawingCards, LowerCaseAndEndMarks) {
  TempDir tmp("cards");
  {
    // The inner block closes the stream, so the text is in the file before the unit opens it.
    std::ofstream o(tmp.path / "job.pvx");
    o << "ATOMS C1 O2\n## end\nmore\n";
  }
  ASSERT_EQ(io::open_unit(iounits.job_unit, (tmp.path / "job.pvx").string(), io::Status::Old, io::Form::Formatted,
                          io::Access::Sequential),
            0);
  EXPECT_EQ(read_drawing_card(), 0);
  // The card is padded to 80 characters: 11 of text and 69 blanks.
  EXPECT_EQ(drawingcard.text, "atoms c1 o2" + std::string(69, ' '));
  // The ## line returns -1 just as the end of the file does, but reading can go on: the next call
  // delivers "more".
  EXPECT_EQ(read_drawing_card(), -1);
  EXPECT_EQ(read_drawing_card(), 0);
  EXPECT_EQ(read_drawing_card(), -1);  // end of file
  io::close_unit(iounits.job_unit);
}

// Sort by Species: the committed model ordered by species (the heavier
// first), reloaded from the snapshot with every atom.
TEST(SortBySpecies, ModelReorderedAndReloaded) {
  TempDir tmp("sort");
  const testkit::ModelFixture fx = testkit::menu5_fixture();
  std::string error;
  const std::string path = (tmp.path / "menu5.bin").string();
  ASSERT_TRUE(testkit::write_model_store(fx, path, data_dir(), error)) << error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error));
  int created = 0;
  ASSERT_EQ(open_project_store(path, 0, created), 0);
  reset_display_model();
  load_structure_model(0);
  build_draw_bonds(1);
  ASSERT_EQ(sort_atoms_by_species(), 0);
  ASSERT_EQ(natom(), 5);
  // The species index is the atom code divided by 100, taken without its sign. Both atoms of
  // species 2, oxygen, must now precede the three carbons.
  const int species_order[] = {2, 2, 1, 1, 1};
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(std::abs(atomlist.code[static_cast<std::size_t>(i)]) / 100, species_order[i - 1]) << i;
  EXPECT_EQ(dispmodel.nmodel, 5);
  close_structure_file();
}

TEST(Restart, WithoutTheFourierServiceFails) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(restart(3, 10), -1);
  // Fetching the captured text also ends the capture, so it is taken once and searched twice. The
  // trial line is expected even though the call fails.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Fourier for trial no.    3 with    10 cycles"), std::string::npos);
  EXPECT_NE(out.find("not available in this build"), std::string::npos);
}

}  // namespace
}  // namespace pulx
