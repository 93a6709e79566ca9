// The stick style's hidden bonds and the stick labels on hand-made walked
// lists: the crossing test, the collinear overlaps, the interval merge, the
// store limit of the drawing, and the label placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/lexer.h"
#include "core/text_utils.h"
#include "core/view_blocks.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_geometry.h"
#include "drawing/label_placement.h"
#include "drawing/plotter_driver.h"
#include "drawing/stick_drawing.h"
#include "drawing/tests/drawing_test_support.h"
#include "drawing/tests/plot_file_reader.h"
#include "store/workspace.h"

namespace pulx {
namespace {

using namespace plottest;

struct Atom {
  float x, y, z;
  const char* label;
};

class StickDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<TempDir>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    listing_ = std::make_unique<Listing>(tmp_->path);
    reset_drawing_blocks();
    reset_store_array();
    reset_view_blocks();
  }
  void TearDown() override {
    io::close_unit(plotdev.plot_unit);
    listing_.reset();
    tmp_.reset();
  }
  // A walked list at index 100 and its bond pair list after it.
  void scene(const std::vector<Atom>& atoms, const std::vector<std::array<int, 2>>& bonds) {
    listwalk = ListWalk{100, 100, rec::kLength, static_cast<int>(atoms.size())};
    for (std::size_t k = 0; k < atoms.size(); ++k) {
      const int r = 100 + static_cast<int>(k) * rec::kLength;
      put_atom_position(atoms[k].x, atoms[k].y, atoms[k].z, r);
      const std::string l = fixed_text(atoms[k].label, 16);
      for (int w = 0; w < 4; ++w)
        store.i(static_cast<std::size_t>(r + rec::kLabel + w)) = pack_word(std::string_view(l).substr(4 * w, 4));
    }
    listptr.list_index = 100 + static_cast<int>(atoms.size()) * rec::kLength;
    drawpar.pair_start = listptr.list_index;
    for (const auto& b : bonds) ASSERT_TRUE(append_bond_pair(b[0], b[1]));
    drawpar.pair_end = listptr.list_index;
    longest_bond();
  }
  void open_postscript() {
    ASSERT_EQ(io::open_unit(plotdev.plot_unit, (tmp_->path / "plot.ps").string(), io::Status::Replace,
                            io::Form::Formatted, io::Access::Sequential),
              io::kOk);
    plotdev.device = kDevicePostscript;
    plotdev.sx = plotdev.sy = 10.0f;
  }
  PostScript picture() {
    io::flush_unit(plotdev.plot_unit);
    return read_postscript((tmp_->path / "plot.ps").string());
  }
  std::unique_ptr<TempDir> tmp_;
  std::unique_ptr<Listing> listing_;
};

// Bond A = 1-2 against bond B = 3-4 of the atoms given: hidden flag and
// interval.
struct Crossing {
  int hidden = 0;
  float lo = 0, hi = 0;
};
Crossing cross(Vec3 p1, Vec3 p2, Vec3 p3, Vec3 p4, int a = 1, int b = 2, int c = 3, int d = 4) {
  Crossing x;
  bond_crossing_test(a, b, c, d, p1, p2, p3, p4, x.lo, x.hi, x.hidden);
  return x;
}

TEST_F(StickDrawing, CrossingTestCases) {
  // Right angles in the middle of both: a gap of 2 x 0.1 x L_B centred on
  // the crossing (L_B = 4, L_A = 10).
  Crossing x = cross({0, 0, 0}, {10, 0, 0}, {5, -2, 1}, {5, 2, 1});
  EXPECT_EQ(x.hidden, 1);
  EXPECT_NEAR(x.lo, 0.46f, 1e-5);
  EXPECT_NEAR(x.hi, 0.54f, 1e-5);
  // The nearer bond is never hidden by the farther one.
  EXPECT_EQ(cross({5, -2, 1}, {5, 2, 1}, {0, 0, 0}, {10, 0, 0}).hidden, 0);
  // Bonds that share an atom never hide each other.
  EXPECT_EQ(cross({0, 0, 0}, {10, 0, 0}, {5, -2, 1}, {5, 2, 1}, 1, 2, 2, 4).hidden, 0);
  EXPECT_EQ(cross({0, 0, 0}, {10, 0, 0}, {2, 0, 1}, {8, 0, 1}, 1, 2, 3, 1).hidden, 0);
  // A bond seen end-on neither hides nor is hidden.
  EXPECT_EQ(cross({5, 0, 0}, {5, 0, 3}, {0, 0, 1}, {10, 0, 1}).hidden, 0);
  EXPECT_EQ(cross({0, 0, 0}, {10, 0, 0}, {5, 0, 1}, {5, 0, 4}).hidden, 0);
  // An oblique crossing at 45 degrees: the rectangle's long sides bound the
  // gap at g L_B / sin(alpha) either side.
  x = cross({0, 0, 0}, {10, 0, 0}, {3, -2, 1}, {7, 2, 1});
  const float lb = std::sqrt(32.0f);
  EXPECT_EQ(x.hidden, 1);
  EXPECT_NEAR(x.lo, 0.5f - 0.1f * lb / std::sin(0.785398f) / 10.0f, 1e-5);
  EXPECT_NEAR(x.hi, 0.5f + 0.1f * lb / std::sin(0.785398f) / 10.0f, 1e-5);
  // A crossing near the end of A: the gap runs past it (cut later at t = 1).
  x = cross({0, 0, 0}, {10, 0, 0}, {9.9f, -2, 1}, {9.9f, 2, 1});
  EXPECT_EQ(x.hidden, 1);
  EXPECT_GT(x.hi, 1.0f);
  // A crossing beyond the end of A hides nothing.
  EXPECT_EQ(cross({0, 0, 0}, {10, 0, 0}, {11, -2, 1}, {11, 2, 1}).hidden, 0);
  // The shallow crossing of a short front bond: bounded by the rectangle's
  // ends at u L_B / |cos(alpha)| and (1 - u) L_B / |cos(alpha)|.
  x = cross({0, 0, 0}, {10, 0, 0}, {4, -0.1f, 1}, {6, 0.1f, 1});
  EXPECT_EQ(x.hidden, 1);
  EXPECT_NEAR(x.lo, 0.399f, 1e-4);
  EXPECT_NEAR(x.hi, 0.601f, 1e-4);
}

// The canonical direction (x increasing; for equal x, y decreasing) is
// written back into the caller's points.
TEST_F(StickDrawing, CanonicalDirectionIsWrittenBack) {
  Vec3 p1{10, 0, 0}, p2{0, 0, 0}, p3{5, -2, 1}, p4{5, 2, 1};
  float lo = 0, hi = 0;
  int hidden = 0;
  bond_crossing_test(1, 2, 3, 4, p1, p2, p3, p4, lo, hi, hidden);
  EXPECT_EQ(p1, (Vec3{0, 0, 0}));
  EXPECT_EQ(p2, (Vec3{10, 0, 0}));
  EXPECT_EQ(p3, (Vec3{5, 2, 1}));
  EXPECT_EQ(p4, (Vec3{5, -2, 1}));
}

// Two bonds on one line in projection: the nearer one hides the part of
// the farther one it overlaps, up to where it passes behind.
TEST_F(StickDrawing, CollinearOverlaps) {
  // B from x 6 to 14 in front of A (0..10): A hidden over [0.6, 1].
  Crossing x = cross({0, 0, 0}, {10, 0, 0}, {6, 0, 1}, {14, 0, 1});
  EXPECT_EQ(x.hidden, 1);
  EXPECT_NEAR(x.lo, 0.6f, 1e-5);
  EXPECT_NEAR(x.hi, 1.0f, 1e-5);
  // The same along a diagonal and along a vertical line.
  x = cross({0, 0, 0}, {10, 10, 0}, {2, 2, 1}, {5, 5, 1});
  EXPECT_EQ(x.hidden, 1);
  EXPECT_NEAR(x.lo, 0.2f, 1e-5);
  EXPECT_NEAR(x.hi, 0.5f, 1e-5);
  x = cross({3, 0, 0}, {3, 10, 0}, {3, 4, 1}, {3, 12, 1});
  EXPECT_EQ(x.hidden, 1);
  // A runs from y 10 down to 0 (canonical): B covers y 4..10.
  EXPECT_NEAR(x.lo, 0.0f, 1e-5);
  EXPECT_NEAR(x.hi, 0.6f, 1e-5);
  // B behind A hides nothing; B passing through A in depth hides the part
  // in front (z of B from -1 at x 2 to 3 at x 6: in front beyond x 3).
  EXPECT_EQ(cross({0, 0, 0}, {10, 0, 0}, {2, 0, -1}, {6, 0, -1}).hidden, 0);
  x = cross({0, 0, 0}, {10, 0, 0}, {2, 0, -1}, {6, 0, 3});
  EXPECT_EQ(x.hidden, 1);
  EXPECT_NEAR(x.lo, 0.3f, 1e-5);
  EXPECT_NEAR(x.hi, 0.6f, 1e-5);
  // Parallel but on another line: nothing.
  EXPECT_EQ(cross({0, 0, 0}, {10, 0, 0}, {2, 1, 1}, {6, 1, 1}).hidden, 0);
}

TEST_F(StickDrawing, MergeOfHiddenIntervals) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0, 0, 0.3f, 0.5f, 1, 1}, {0, 0, 0.3f, 0.5f, 1, 1}},                // one gap: pieces (0, 0.3), (0.5, 1)
      {{0, 0, 0.2f, 0.5f, 0.4f, 0.8f, 1, 1}, {0, 0, 0.2f, 0.8f, 1, 1}},     // overlapping gaps merge
      {{0, 0, -0.2f, 0.3f, 1, 1}, {-0.2f, 0.3f, 1, 1}},                     // a gap past the start
      {{0, 0, 0.7f, 1.2f, 1, 1}, {0, 0, 0.7f, 1.2f}},                       // a gap past the end
      {{0, 0, -0.2f, 1.3f, 1, 1}, {-0.2f, 1.3f}},                           // hidden over its whole length
  };
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < c.in.size(); ++k) store.r(50 + k) = c.in[k];
    int merges = 0;
    const int left = merge_hidden_intervals(static_cast<int>(c.in.size()), 50, merges);
    ASSERT_EQ(left, static_cast<int>(c.out.size()));
    EXPECT_EQ(merges, static_cast<int>(c.in.size() - c.out.size()) / 2);
    for (std::size_t k = 0; k < c.out.size(); ++k) EXPECT_FLOAT_EQ(store.r(50 + k), c.out[k]) << k;
  }
}

TEST_F(StickDrawing, SlopesAndAngles) {
  EXPECT_EQ(segment_slope({1, 1, 0}, {1.0005f, 5, 0}), 3000.0f);
  EXPECT_FLOAT_EQ(segment_slope({0, 0, 0}, {2, 1, 0}), 0.5f);
  float angle = -1.0f;
  crossing_angle(0.0f, 1.0f, angle);
  EXPECT_NEAR(angle, 0.785398f, 1e-6);
  crossing_angle(1.0f, 0.0f, angle);  // -45 degrees folds to 135
  EXPECT_NEAR(angle, 2.356194f, 1e-6);
  crossing_angle(0.5f, 0.5f, angle);  // parallel: pi
  EXPECT_NEAR(angle, 3.141593f, 1e-6);
}

// A drawing whose hidden intervals do not fit below the store's limit
// stops with the message and -1, not as a finished picture.
TEST_F(StickDrawing, StoreLimitStopsTheDrawing) {
  open_postscript();
  scene({{0, 0, 0, "c1"}, {10, 0, 0, "c2"}, {5, -2, 1, "c3"}, {5, 2, 1, "c4"}}, {{1, 2}, {3, 4}});
  listptr.limit = listptr.list_index + 2;  // room for the first (0, 0) only
  EXPECT_EQ(draw_sticks(), -1);
  EXPECT_TRUE(listing_->has(" no more room in store!!!"));
  EXPECT_TRUE(groups_with(picture(), "bond: ").empty());
  listptr.limit = kStoreArrayWords;
  EXPECT_EQ(draw_sticks(), 0);
  const PostScript pic = picture();
  const auto bonds = groups_with(pic, "bond: ");
  ASSERT_EQ(bonds.size(), 2u);
  EXPECT_EQ(bonds[0]->segments.size(), 2u);
  EXPECT_EQ(bonds[1]->segments.size(), 1u);
}

// The label helpers.
TEST_F(StickDrawing, LabelBoxesAndSegments) {
  int n = 0;
  segments_cross({0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0}, n);
  EXPECT_EQ(n, 1);
  segments_cross({0, 0, 0}, {1, 1, 0}, {0, 2, 0}, {2, 0, 0}, n);  // stops short
  EXPECT_EQ(n, 1);
  segments_cross({0, 1, 0}, {2, 1, 0}, {1, 1, 0}, {3, 1, 0}, n);  // horizontal overlap
  EXPECT_EQ(n, 2);
  segments_cross({1, 0, 0}, {1, 2, 0}, {1, 3, 0}, {1, 5, 0}, n);  // vertical, apart
  EXPECT_EQ(n, 2);
  // A bond that runs along the whole of a box edge, on both sides of it.
  segments_cross({1, 1, 0}, {1.4f, 1, 0}, {0, 1, 0}, {3, 1, 0}, n);
  EXPECT_EQ(n, 3);
  segments_cross({1, 1, 0}, {1, 1.2f, 0}, {1, 0, 0}, {1, 3, 0}, n);
  EXPECT_EQ(n, 4);
  LabelBox b;
  first_label_box({1, 2, 3}, 0.2f, 0.6f, 0.2f, b);
  EXPECT_NEAR(b[0][0], 1.4f, 1e-6);
  EXPECT_EQ(b[0][1], 2.0f);
  EXPECT_EQ(b[2][2], 3.0f);
  EXPECT_NEAR(b[2][0], 2.0f, 1e-6);
  EXPECT_NEAR(b[2][1], 2.2f, 1e-6);
  // The text starts at the box's lower-left corner in every quadrant.
  const float w = 0.6f, h = plotdev.text_height;
  for (float deg : {0.0f, 45.0f, 120.0f, 200.0f, 300.0f, 362.0f}) {
    turn_stick_label_box({0, 0, 0}, b, deg * 0.017453294f, w);
    const Vec3 a = label_anchor(b, deg * 0.017453294f);
    float xmin = 1e9f, ymin = 1e9f;
    for (const Vec3& c : b) xmin = std::min(xmin, c[0]), ymin = std::min(ymin, c[1]);
    EXPECT_NEAR(a[0], xmin, 1e-6) << deg;
    EXPECT_NEAR(a[1], ymin, 1e-6) << deg;
    EXPECT_NEAR(std::hypot(b[0][0], b[0][1]), h / 2.0f, 1e-6) << deg;
  }
}

// An isolated atom's label stands in the first position; a label whose
// first box lies across the atom's only bond turns away from it (a single
// candidate bond is tested too); no box crosses a bond.
TEST_F(StickDrawing, StickLabelsKeepClearOfBonds) {
  open_postscript();
  scene({{5, 5, 0, "c1"}, {8, 5.1f, 0, "o1"}, {12, 12, 0, "n1"}, {5, 8, 0, "c2"}, {2, 5, 0, "c3"}, {5, 2, 0, "c4"}},
        {{1, 2}, {4, 5}});
  int status = 0;
  labels_for_sticks(1, status, -1);
  EXPECT_EQ(status, 1);
  const PostScript pic = picture();
  ASSERT_EQ(pic.texts.size(), 6u);
  // n1 has no bond: to its right, h/2 from its centre (h the 3 mm text of
  // the PostScript prologue).
  EXPECT_EQ(pic.texts[2].text, "N1");
  EXPECT_NEAR(pic.texts[2].x, 121.5, 1e-3);
  EXPECT_NEAR(pic.texts[2].y, 120.0, 1e-3);
  // c1's first box lay on its only bond: it turned.
  EXPECT_EQ(pic.texts[0].text, "C1");
  EXPECT_GT(std::hypot(pic.texts[0].x - 51.0, pic.texts[0].y - 50.0), 0.05);
  // o1's bond leaves to the left: its label stands in the first position.
  EXPECT_NEAR(pic.texts[1].x, 81.5, 1e-3);
  EXPECT_NEAR(pic.texts[1].y, 51.0, 1e-3);
  // No stored box crosses a bond; each is two characters of the
  // PostScript text wide.
  const float h = kPostscriptTextHeight;
  for (int p = 1; p <= 6; ++p) {
    const int r = 100 + (p - 1) * rec::kLength;
    LabelBox box;
    for (int k = 0; k < 4; ++k) box[k] = {store.r(r + 17 + 2 * k), store.r(r + 18 + 2 * k), 0.0f};
    EXPECT_NE(box[0][0], 0.0f) << p;
    for (int k = drawpar.pair_start; k < drawpar.pair_end; k += 2) {
      const Vec3 a = get_atom_point(100 + (static_cast<int>(store.r(k)) - 1) * rec::kLength);
      const Vec3 c = get_atom_point(100 + (static_cast<int>(store.r(k + 1)) - 1) * rec::kLength);
      int n = 0;
      for (int e = 0; e < 4; ++e) segments_cross(box[e], box[(e + 1) % 4], a, c, n);
      EXPECT_EQ(n, 0) << "label " << p << " crosses bond " << store.r(k) << "-" << store.r(k + 1);
    }
    EXPECT_NEAR(std::hypot(box[1][0] - box[0][0], box[1][1] - box[0][1]), 2 * h, 1e-5) << p;
  }
  // The marks are cleared again.
  for (int p = 1; p <= 6; ++p) EXPECT_EQ(store.r(100 + (p - 1) * rec::kLength + rec::kMark), 0.0f);
}

// Whether any part of segment s lies inside the rectangle [x0,x1] x [y0,y1]
// (the segment clipped to the rectangle, Liang-Barsky).
bool segment_meets_rectangle(const Segment& s, double x0, double y0, double x1, double y1) {
  double t0 = 0.0, t1 = 1.0;
  const double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  const double p[4] = {-dx, dx, -dy, dy}, q[4] = {s.x1 - x0, x1 - s.x1, s.y1 - y0, y1 - s.y1};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0.0) {
      if (q[k] < 0.0) return false;
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0.0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
  }
  return t0 <= t1;
}

// The labels the PostScript file shows, checked as the prologue draws them:
// from the anchor, the text's own width (Ghostscript's stringwidth in the
// prologue's font) and the font's 3 mm height.  A bond that leaves its atom
// steeply up and to the right passes above a 2 mm box but through the 3 mm
// text ("H11" on its bond to C6, "S1" over its bond to O1): the label box
// reserves the height the text is drawn with, and no bond meets a text.
TEST_F(StickDrawing, PostScriptLabelTextsKeepClearOfTheirBonds) {
  if (!have_program("gs")) GTEST_SKIP() << "Ghostscript (gs) is not installed: no text widths";
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.ps");
  const std::string prologue((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = prologue.find("/Helvetica findfont 3 scalefont setfont");
  ASSERT_NE(at, std::string::npos) << "the prologue's label font changed: the text box below assumes 3 mm";
  EXPECT_FLOAT_EQ(kPostscriptTextHeight * 10.0f, 3.0f);
  struct Case {
    const char* name;
    std::vector<Atom> atoms;
  };
  const Case cases[] = {{"H11 on its bond to C6", {{5, 5, 0, "h11"}, {5.38f, 6.0f, 0, "c6"}}},
                        {"S1 over S-O1", {{5, 5, 0, "s1"}, {5.45f, 6.0f, 0, "o1"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_drawing_blocks();
    reset_store_array();
    io::close_unit(plotdev.plot_unit);
    open_postscript();
    scene(c.atoms, {{1, 2}});
    int status = 0;
    ASSERT_EQ(draw_sticks(), 0);
    labels_for_sticks(1, status, -1);
    ASSERT_EQ(status, 1);
    const PostScript pic = picture();
    ASSERT_EQ(pic.texts.size(), 2u);
    ASSERT_FALSE(pic.segments.empty());
    for (const Text& t : pic.texts) {
      int st = -1;
      const std::string width = command_output(
          "gs -q -dNODISPLAY -dSAFER -dBATCH -dNOPAUSE -c \"/Helvetica findfont 3 scalefont setfont (" + t.text +
              ") stringwidth pop = quit\"",
          &st);
      ASSERT_EQ(st, 0) << width;
      const double w = std::stod(width);
      EXPECT_GT(w, 1.0) << t.text;
      for (const Segment& s : pic.segments)
        EXPECT_FALSE(segment_meets_rectangle(s, t.x, t.y, t.x + w, t.y + 3.0))
            << t.text << " at " << t.x << " " << t.y << " (" << w << " mm wide, 3 mm high) meets the bond "
            << s.x1 << " " << s.y1 << " - " << s.x2 << " " << s.y2;
    }
  }
}

// A bond straight to the right, along the bottom edge of the first box,
// moves the label off it (the box edge lies on the bond, within it).
TEST_F(StickDrawing, LabelLeavesAHorizontalBond) {
  open_postscript();
  scene({{5, 5, 0, "s1"}, {9, 5, 0, "o1"}}, {{1, 2}});
  int status = 0;
  labels_for_sticks(1, status, -1);
  const PostScript pic = picture();
  ASSERT_EQ(pic.texts.size(), 2u);
  EXPECT_EQ(pic.texts[0].text, "S1");
  EXPECT_GT(pic.texts[0].y, 50.0 + 0.01);
  EXPECT_GT(std::hypot(pic.texts[0].x - 51.0, pic.texts[0].y - 50.0), 0.01);
}

TEST_F(StickDrawing, LabelTextOfARecord) {
  scene({{0, 0, 0, "  c1"}, {0, 0, 0, ""}}, {});
  int length = 0;
  atom_label_text(100, length);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(drawstate.text[0], 'c');
  EXPECT_EQ(drawstate.text[1], '1');
  EXPECT_EQ(drawstate.text[2], 3);
  atom_label_text(100 + rec::kLength, length);  // a blank label is one character
  EXPECT_EQ(length, 2);
  EXPECT_EQ(drawstate.text[1], 3);
}

}  // namespace
}  // namespace pulx
