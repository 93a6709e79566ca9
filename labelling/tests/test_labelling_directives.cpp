// The %changelabel directives, the dialog record and the atomic numbers
// of the scattering-factor file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "labelling/labelling_directives.h"
#include "store/atomic_number_lookup.h"
#include "labelling/labelling_values.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

// Fills the global species block in the order given. That order matters to the dialog test, whose
// rows count from the end of the list.
void set_content(const std::vector<std::string>& symbols) {
  reset_species();
  species.n_species = static_cast<int>(symbols.size());
  for (std::size_t s = 0; s < symbols.size(); ++s) {
    // Symbols sit in blank-filled four-character slots, so "o" becomes "o   ". The copy takes at
    // most four characters and adds no terminating zero.
    std::memset(species.species_symbol[s], ' ', 4);
    std::memcpy(species.species_symbol[s], symbols[s].data(), std::min<std::size_t>(4, symbols[s].size()));
  }
}

// The reader works on global blocks (labdist, labdialog, msgarea, runstate, species, filenames),
// so SetUp() puts them back before each test. Some tests change the content, the graphics switch
// or a data path without restoring it.
class LabellingDirectives : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_labdist();
    reset_labdialog();
    reset_msgarea();
    // With the switch at 0 the reader takes the directive lines; the dialog test turns it on
    // itself.
    runstate.gfxwanted = 0;
    set_content({"o", "si"});
    filenames.data_path[kDataXen] = std::string(PULX_BINARY_DIR) + "/pulxdir/Pulvixan.xen";
  }
  // Runs the reader on lines held in memory. The unit it hands back is dropped here, so a test
  // that needs it calls read_labelling_directives() directly; label_line stays in the fixture for
  // checking.
  int read(const std::vector<std::string>& lines) {
    int unit = 99;
    label_line = "";
    return read_labelling_directives(unit, label_line, &lines);
  }
  std::string message() const {
    std::string m = msgarea.msg_text;
    // Drops the trailing blanks. For an all-blank text the search gives npos, npos + 1 wraps to 0,
    // and the result is the empty string.
    m.erase(m.find_last_not_of(' ') + 1);
    return m;
  }
  std::string label_line;
};

const std::vector<std::string> kOthers = {"dlig 1.61 0.2", "coord 4"};

TEST_F(LabellingDirectives, DistancesToleranceAndCoordination) {
  struct Case {
    std::vector<std::string> lines;
    int status;
    float d_hh, t_hh;
    int c1, c2;
  } cases[] = {
      {{"label 3 si", "dwei 2.9", "dlig 1.6", "coord 4"}, 0, 2.9f, 0.0f, 4, 0},  // no tolerance: 0, not 0.5
      // A coordination number of 4.9 is refused, in %fourier as here (one
      // reader rounded it to 5, the other truncated it to 4).
      {{"label 3 si", "dwei 3.1 0.2", "dlig 1.6", "coord 4.9"}, -1, 0, 0, 0, 0},
      // Out of range: label counts below 1 or beyond the 500 the selection
      // holds ("label -5 si" read outside its table), distances beyond 20 A,
      // a tolerance as large as the distance, a third coordination number.
      {{"label -5 si", "dwei 3.1 0.2", "dlig 1.6", "coord 4"}, -1, 0, 0, 0, 0},
      {{"label 501 si", "dwei 3.1 0.2", "dlig 1.6", "coord 4"}, -1, 0, 0, 0, 0},
      {{"label 2.5 si", "dwei 3.1 0.2", "dlig 1.6", "coord 4"}, -1, 0, 0, 0, 0},
      {{"label 3 si", "dwei 25 0.2", "dlig 1.6", "coord 4"}, -1, 0, 0, 0, 0},
      {{"label 3 si", "dwei -3.1 0.2", "dlig 1.6", "coord 4"}, -1, 0, 0, 0, 0},
      {{"label 3 si", "dwei 3.1 3.1", "dlig 1.6", "coord 4"}, -1, 0, 0, 0, 0},
      {{"label 3 si", "dwei 3.1 0.2", "dlig 1.6", "coord 4 4 4"}, -1, 0, 0, 0, 0},
      {{"label 3 si", "dwei 3.1 0.2", "dlig 1.6", "coord 13"}, -1, 0, 0, 0, 0},
      {{"label 3 si", "dwei 3.1 0.2", "dlig 1.6", "coord nan"}, -1, 0, 0, 0, 0},
      {{"labels 3 si", "dweight 3.1 0.2", "dlig 1.6", "coordination 4 6"}, 0, 3.1f, 0.2f, 4, 6},
      {{"label 3 si", "dwei 0.9 0.2", "dlig 1.6", "coord 4"}, -1, 0, 0, 0, 0},  // integer part 0
      {{"label 3 si", "dwei 3.1", "dlig 1.6", "coord 0.5"}, -1, 3.1f, 0, 0, 0},
      {{"label 3 si", "dwei 3.x", "dlig 1.6", "coord 4"}, -1, 0, 0, 0, 0},
      {{"label 3 si", "dwei 3.1", "dlig 1.6", "coord 4", "colour 3"}, -1, 3.1f, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[1] + " / " + c.lines[3]);
    // Without this, values read by the case before could satisfy the checks of this one.
    reset_labdist();
    EXPECT_EQ(read(c.lines), c.status);
    // After a refusal the contents of labdist are not checked, so the figures in such rows, like
    // 3.1 beside "coord 0.5", are never compared.
    if (c.status != 0) continue;
    EXPECT_FLOAT_EQ(labdist.d_hh, c.d_hh);
    EXPECT_FLOAT_EQ(labdist.t_hh, c.t_hh);
    EXPECT_EQ(labdist.c1, c.c1);
    EXPECT_EQ(labdist.c2, c.c2);
  }
  reset_labdist();
  EXPECT_EQ(read({"label 3 si", "dwei 0.9 0.2", "dlig 1.6", "coord 4"}), -1);
  // The refused line is quoted whole after the colon and a blank.
  EXPECT_EQ(message(), "Error in directive: dwei 0.9 0.2");
}

TEST_F(LabellingDirectives, LabelLine) {
  EXPECT_EQ(read({"label 4 si 8 o", "dwei 3.1 0.2", "dlig 1.61 0.2", "coord 4 4"}), 0);
  // The sum of both counts: 4 si + 8 o = 12.
  EXPECT_EQ(labdist.n_label, 12);
  EXPECT_EQ(labdist.n1, 4);
  EXPECT_EQ(labdist.n2, 8);
  EXPECT_EQ(labdist.two_species, 1);
  // Symbols are kept blank-padded to eight characters, so a comparison with a bare "si" would
  // fail.
  EXPECT_EQ(labdist.sym1, "si      ");
  EXPECT_EQ(labdist.sym2, "o       ");
  EXPECT_EQ(label_line.substr(0, 14), "label 4 si 8 o");
  // The label line comes back padded to 80 characters; its first 14 are the directive as typed.
  EXPECT_EQ(label_line.size(), 80u);
  // Two species need two coordination numbers.
  reset_labdist();
  EXPECT_EQ(read({"label 4 si 8 o", "dwei 3.1 0.2", "dlig 1.61 0.2", "coord 4"}), -1);
  EXPECT_EQ(message(), "Error in directive: coord");
  // The same species twice, a count of zero, a missing symbol.
  for (const char* bad : {"label 4 si 4 si", "label 0 si", "label 3", "label 3 si 2"}) {
    reset_labdist();
    EXPECT_EQ(read({bad, "dwei 3.1", "dlig 1.6", "coord 4 4"}), -1) << bad;
  }
  // Case is compared: a content written SI does not hold "si".
  set_content({"o", "SI"});
  reset_labdist();
  for (const char* label : {"label 8 si", "label 8 Si"}) {
    reset_labdist();
    EXPECT_EQ(read({label, "dwei 3.1", "dlig 1.6", "coord 4"}), -1) << label;
    // For a species the content lacks, the message has no blank after the colon, unlike the dwei
    // message above, and the comparison is exact.
    EXPECT_EQ(message(), std::string("Error in directive:") + label) << label;
  }
  reset_labdist();
  EXPECT_EQ(read({"label 8 SI", "dwei 3.1", "dlig 1.6", "coord 4"}), 0);
}

TEST_F(LabellingDirectives, ForgottenDirectivesInTheirOrder) {
  struct Case {
    std::vector<std::string> lines;
    const char* missing;
  } cases[] = {
      {{"dwei 3.1", "dlig 1.6", "coord 4"}, "LABEL"},
      {{"coord 4"}, "LABEL"},
      {{"label 3 si", "dlig 1.6", "coord 4"}, "DWEI"},
      {{"label 3 si", "dwei 3.1", "coord 4"}, "DLIG"},
      {{"label 3 si", "dwei 3.1", "dlig 1.6"}, "COORD"},
  };
  // Just the first missing directive is named, in the order LABEL, DWEI, DLIG, COORD: "coord 4"
  // alone lacks three and reports LABEL.
  for (const Case& c : cases) {
    reset_labdist();
    EXPECT_EQ(read(c.lines), -1);
    EXPECT_EQ(message(), std::string("You have forgotten the directive ") + c.missing + ". Please check.") << c.missing;
  }
}

TEST_F(LabellingDirectives, FragmentFileOpenedOrRefused) {
  EXPECT_EQ(read({"frag /nonexistent/dir/f3.fra", "label 3 si", "dwei 3.1", "dlig 1.6", "coord 4"}), -1);
  EXPECT_NE(message().find("Open error - code =   -1 Fragment file /nonexistent/dir/f3.fra"), std::string::npos)
      << message();
  // Starts at 0 so that the -41 below can come from the reader alone.
  int unit = 0;
  const std::vector<std::string> lines = {
      "frag " + std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f3_quartz_p1.fra", "label 3 si",
      "dwei 3.1", "dlig 1.6", "coord 4"};
  EXPECT_EQ(read_labelling_directives(unit, label_line, &lines), 0);
  // The fragment's unit is returned negated, the form read_labelling_fragment() is given in the
  // selection tests.
  EXPECT_EQ(unit, -41);
}

TEST_F(LabellingDirectives, DialogRecordReplacesTheLinesWithGraphics) {
  runstate.gfxwanted = 1;
  labdialog = {2, 1, 2, 3, 6, 1, 3, 3.1f, 0.2f, 1.6f, 0.1f};
  // Row 1 is the last species (si), row 2 the one before it (o).
  EXPECT_EQ(read({"this line is not read"}), 0);
  EXPECT_EQ(labdist.sym1, "si      ");
  EXPECT_EQ(labdist.sym2, "o       ");
  EXPECT_EQ(labdist.c1, 4);
  EXPECT_EQ(labdist.c2, 6);
  EXPECT_EQ(labdist.n_label, 9);
  EXPECT_FLOAT_EQ(labdist.t_hl, 0.1f);
  // coord1 is a choice code, not the coordination number itself: 2 gives c1 = 6.
  labdialog.coord1 = 2;
  // An empty list would be a forgotten LABEL if the lines were read; here the dialog record
  // supplies the values.
  EXPECT_EQ(read({}), 0);
  EXPECT_EQ(labdist.c1, 6);
  labdialog.row2 = 1;
  EXPECT_EQ(read({}), -1);
  EXPECT_EQ(message(), "Error. Two equal species were selected");
  // Without graphics, or before the dialog ran, the lines are read.
  labdialog.species_count = 0;
  EXPECT_EQ(read({"label 2 o", "dwei 2.6", "dlig 1.6", "coord 4"}), 0);
  EXPECT_EQ(labdist.sym1, "o       ");
}

TEST_F(LabellingDirectives, AtomicNumbersFromTheScatteringFile) {
  struct Case {
    std::string symbol;
    int z;
  } cases[] = {{"si      ", 14}, {"Si", 14}, {"o       ", 8}, {"c", 6}, {"cl", 17}, {"xx", 0}, {"q1", 0}};
  for (const Case& c : cases) {
    // The lookup rewrites its argument, so it gets a copy and the case's own symbol stays intact
    // for the failure text.
    std::string s = c.symbol;
    EXPECT_EQ(lookup_atomic_number(s), c.z) << c.symbol;
  }
  std::string s = "SI";
  lookup_atomic_number(s);
  EXPECT_EQ(s, "si      ");  // lowered in place
  filenames.data_path[kDataXen] = "/nonexistent/Pulvixan.xen";
  // A symbol that gives 14 when the file is there, so the 0 comes from the file that cannot be
  // opened. An unknown symbol gives the same 0, and a caller cannot tell the two apart by the
  // result.
  s = "si";
  EXPECT_EQ(lookup_atomic_number(s), 0);
}

}  // namespace
}  // namespace pulx
