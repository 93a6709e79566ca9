// The drawing requests, sent through the gateway (gfx_request) to the
// server under a display, checked on the pixels of the drawing area's
// surface against the coordinates and the colour table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::GuiTest;
namespace fs = std::filesystem;

// Pixels compare as 0xRRGGBB: red sits in bits 16 to 23 and blue in the low byte. The RGB image
// case relies on that layout when it compares the two channels.
constexpr unsigned kWhite = 0xffffffu;
constexpr unsigned kBlack = 0x000000u;
constexpr unsigned kBlue = 0x0000ffu;  // entry 13 of scheme 2
constexpr unsigned kRed = 0xff0000u;   // entry 4 of scheme 2

// Collects the interface's warnings.
struct WarningLog {
  // Kept in order of arrival, since the last case of the table looks for "1537" in the first
  // entry.
  std::vector<std::string> messages;
  guint id = 0;
  WarningLog() {
    // The handler gets this object's address as its user data, so a log has to stay where it was
    // constructed; a copy would not receive the messages. The mask takes plain warnings of the one
    // log domain.
    id = g_log_set_handler("Pulvixan", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING),
                           [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
                             static_cast<WarningLog*>(self)->messages.emplace_back(message);
                           },
                           this);
  }
  // The destructor body runs before the members are destroyed, so the handler is gone before the
  // vector it writes to.
  ~WarningLog() { g_log_remove_handler("Pulvixan", id); }
};

class RequestTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so this one
    // has to look for it before it draws on an area that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    clear_area(1);  // white, the background entry
  }

 public:
  // Counts the pixels that differ from the colour, with both corners included: (40, 40) to (80,
  // 60) looks at 41 x 21 = 861 pixels. It is public because the case lambdas reach it through a
  // RequestTest reference, which the class made by TEST_F may not do with a protected member.
  int count_not(unsigned colour, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (pixel(x, y) != colour) ++n;
    return n;
  }
};

// One row of the table. The fixture comes in as an argument, so the row captures nothing and can
// be built before it runs.
struct Case {
  const char* name;
  std::function<void(RequestTest&)> run;
};

// All the cases share one fixture and one server and run in the order of the table. The area is
// cleared between them, but the point slots and the server's other fields carry over, so a case
// sets whatever else it depends on.
TEST_F(RequestTest, TableOfRequests) {
  std::vector<Case> cases = {
      {"3 and 5 with P0 = P1: one pixel",
       [](RequestTest& t) {
         t.request(3, {{50, 50}, {50, 50}}, 0, 0);
         t.request(5, {{70, 50}, {70, 50}}, 0, 0);
         // Counting over the whole region, and not just at the two points, shows that a line of no
         // length leaves one pixel and no stray neighbour.
         EXPECT_EQ(t.count_not(kWhite, 40, 40, 80, 60), 2);
         EXPECT_EQ(t.pixel(50, 50), kBlack);
         EXPECT_EQ(t.pixel(70, 50), kBlack);
       }},
      {"3 from (10, 20) to (100, 20)",
       [](RequestTest& t) {
         t.request(3, {{10, 20}, {100, 20}}, 0, 0);
         // Both end points belong to the line, which makes 91 pixels, and the next pixel on either
         // side stays white.
         for (int x = 10; x <= 100; ++x) EXPECT_EQ(t.pixel(x, 20), kBlack) << "x " << x;
         EXPECT_EQ(t.pixel(9, 20), kWhite);
         EXPECT_EQ(t.pixel(101, 20), kWhite);
         // The rows above and below are blank, so the line is one pixel thick and no smoothing
         // spreads into its neighbours.
         EXPECT_EQ(t.count_not(kWhite, 0, 19, 120, 19), 0);
         EXPECT_EQ(t.count_not(kWhite, 0, 21, 120, 21), 0);
       }},
      {"5 over 10 pixels: every second pixel",
       [](RequestTest& t) {
         t.request(5, {{19, 40}, {10, 40}}, 0, 0);  // drawn from P1 to P0
         // Counting from P1 at x 10 makes 10, 12, 14, 16 and 18 black. Counting from P0 at x 19
         // would blacken the odd columns instead, so the order of the points shows in the result.
         for (int x = 10; x <= 19; ++x) EXPECT_EQ(t.pixel(x, 40), (x - 10) % 2 == 0 ? kBlack : kWhite) << "x " << x;
         EXPECT_EQ(t.count_not(kWhite, 0, 39, 40, 39) + t.count_not(kWhite, 0, 41, 40, 41), 0);
       }},
      {"4: a vertical band widens horizontally, a horizontal one vertically",
       [](RequestTest& t) {
         t.request(4, {{100, 50}, {100, 90}}, 1, 0, 6);
         // A width of 6 about x 100 covers 97 to 102: three pixels before the coordinate, the
         // coordinate itself and two after it. The check outside starts at 104, which leaves x 103
         // open.
         for (int x = 97; x <= 102; ++x) EXPECT_EQ(t.pixel(x, 70), kBlack) << "x " << x;
         EXPECT_EQ(t.pixel(96, 70), kWhite);
         EXPECT_EQ(t.pixel(104, 70), kWhite);
         // The same rule turned by a quarter: rows 147 to 152 about y 150. The band lies clear of
         // the first one, so neither can colour the other's test pixels.
         t.request(4, {{150, 150}, {190, 150}}, 1, 0, 6);
         for (int y = 147; y <= 152; ++y) EXPECT_EQ(t.pixel(170, y), kBlack) << "y " << y;
         EXPECT_EQ(t.pixel(170, 146), kWhite);
         EXPECT_EQ(t.pixel(170, 154), kWhite);
       }},
      {"6 with n = 0: one strip of half-width 1 in entry 14 x 16 + colour",
       [](RequestTest& t) {
         t.request(6, {{50, 200}, {90, 200}}, 0, 4);
         // For colour 4 the entry is 14 x 16 + 4 = 228.
         const unsigned shade = GuiTest::entry_rgb(14 * 16 + 4);
         // If both entries had the same colour, the checks below could not tell the shade from the
         // plain colour.
         EXPECT_NE(shade, GuiTest::entry_rgb(4));
         // Half-width 1 about y 200 fills rows 199 and 200: the strip starts at 199 and stops
         // before 201.
         EXPECT_EQ(t.pixel(70, 199), shade);
         EXPECT_EQ(t.pixel(70, 200), shade);
         EXPECT_EQ(t.pixel(70, 198), kWhite);
         EXPECT_EQ(t.pixel(70, 201), kWhite);
       }},
      {"9 with X = 0: the arrow from x 20 to 35, the text from x 50",
       [](RequestTest& t) {
         t.request(9, {{0, 300}}, 5, 0, 0, "Hello");
         // The starting values lie outside the scanned columns, so an arrow or a text that is not
         // drawn at all fails the checks below instead of passing by chance.
         int arrow_min = 1000, arrow_max = -1, text_min = 1000;
         for (int y = 270; y <= 310; ++y)
           for (int x = 0; x < 200; ++x)
             if (t.pixel(x, y) != kWhite) {
               // Column 40 falls in the gap between the arrow, which ends by x 35, and the text,
               // which starts at 50, so it separates the two without knowing their shapes.
               if (x < 40) {
                 arrow_min = std::min(arrow_min, x);
                 arrow_max = std::max(arrow_max, x);
               } else {
                 text_min = std::min(text_min, x);
               }
             }
         EXPECT_EQ(arrow_min, 20);
         // The tip (x 35) is a vertex: the pixel columns end just before it.
         EXPECT_GE(arrow_max, 32);
         EXPECT_LE(arrow_max, 34);
         EXPECT_GE(text_min, 50);
         // The first letter may have a little space on its left, so its first dark pixel can come
         // up to three columns after the text's origin.
         EXPECT_LE(text_min, 53);
       }},
      {"17 with colour2 -1, then 0",
       [](RequestTest& t) {
         t.request(17, {{10, 400}, {60, 440}}, 0, 13, -1);
         // The two given corners and a point on three of the sides. P1 belongs to the frame, as
         // (60, 440) is blue while x 61 is white.
         for (auto [x, y] : std::vector<std::pair<int, int>>{{10, 400}, {60, 440}, {35, 400}, {10, 420}, {60, 420}})
           EXPECT_EQ(t.pixel(x, y), kBlue) << x << "," << y;
         // With colour2 at -1 the inside is left as it was.
         EXPECT_EQ(t.pixel(35, 420), kWhite);
         EXPECT_EQ(t.pixel(61, 420), kWhite);
         // Drawn over the first frame without clearing. Colour2 0 is a real entry, black, and so
         // differs from the -1 that means no fill.
         t.request(17, {{10, 400}, {60, 440}}, 0, 13, 0);
         EXPECT_EQ(t.pixel(35, 420), kBlack);
         // The fill reaches the pixels just inside two opposite corners, while the side at x 10
         // stays blue: no gap is left and the frame is not painted over.
         EXPECT_EQ(t.pixel(11, 401), kBlack);
         EXPECT_EQ(t.pixel(59, 439), kBlack);
         EXPECT_EQ(t.pixel(10, 420), kBlue);
       }},
      {"10, 11 and 12: a ring, a disc with its rim, a dashed ring",
       [](RequestTest& t) {
         // The point is the top left corner of the circle's box and 40 is the diameter, so the
         // centre is (120, 320) and the circle runs from y 300 to y 340.
         t.request(10, {{100, 300}}, 40, 13, 13);
         EXPECT_EQ(t.pixel(120, 300), kBlue);  // the top of the circle
         EXPECT_EQ(t.pixel(120, 340), kBlue);
         EXPECT_EQ(t.pixel(120, 320), kWhite);
         // Pixels of the unbroken ring, kept as the measure for the dashed one. Both counts use a
         // window of 51 x 51 pixels placed alike about its circle.
         const int ring = t.count_not(kWhite, 95, 295, 145, 345);
         t.request(11, {{200, 300}}, 40, 13, 4);
         // The first colour goes to the rim and the second to the inside: red at the centre (220,
         // 320), blue at the top (220, 300).
         EXPECT_EQ(t.pixel(220, 320), kRed);
         EXPECT_EQ(t.pixel(220, 300), kBlue);
         t.request(12, {{300, 300}}, 40, 13);
         const int dashed = t.count_not(kWhite, 295, 295, 345, 345);
         // About half of the ring should remain, with room for where the dashes happen to fall. A
         // ring of 110 pixels would allow 34 to 76 dashed ones.
         EXPECT_GT(dashed, ring * 3 / 10);
         EXPECT_LT(dashed, ring * 7 / 10);
       }},
      {"14, 15 and 16 on a triangle",
       [](RequestTest& t) {
         // The right angle is at (200, 100), and the long side joins (260, 100) to (200, 160),
         // where (x - 200) + (y - 100) = 60.
         const std::vector<std::pair<int, int>> tri = {{200, 100}, {260, 100}, {200, 160}};
         t.request(14, tri, 3, 0);
         EXPECT_EQ(t.pixel(200, 130), kBlack);  // the closing edge
         EXPECT_EQ(t.pixel(230, 100), kBlack);
         EXPECT_EQ(t.pixel(215, 115), kWhite);
         // The three requests share the same points, so each needs a blank area; the left edge
         // from request 14 would otherwise make the open line of 16 look closed.
         t.clear_area(1);
         t.request(15, tri, 3, 0);
         // For (215, 115) the sum is 15 + 15 = 30, inside the triangle. For (250, 150) it is 50 +
         // 50 = 100, beyond the long side though still within the box around the points.
         EXPECT_EQ(t.pixel(215, 115), kBlack);
         EXPECT_EQ(t.pixel(250, 150), kWhite);
         t.clear_area(1);
         t.request(16, tri, 3, 0);
         EXPECT_EQ(t.pixel(200, 130), kWhite);  // no closing edge
         // The sum is 30 + 30 = 60, so this point is on the long side, the second of the two
         // segments drawn.
         EXPECT_EQ(t.pixel(230, 130), kBlack);
         EXPECT_EQ(t.pixel(200, 160), kBlack);
       }},
      {"19 of a 9 x 9 picture at (10, 10): its top left corner at (6, 6)",
       [](RequestTest& t) {
         fs::path dir = fs::path(t.config_folder_) / "pics";
         fs::create_directories(dir);
         {
           // The inner block closes the stream, so the whole picture is on disc before the request
           // reads it.
           std::ofstream f(dir / "nine.xpm");
           // The header gives 9 columns, 9 rows, one colour and one character to a pixel.
           f << "/* XPM */\nstatic char *n[] = {\n\"9 9 1 1\",\n\"r c #FF0000\",\n";
           for (int k = 0; k < 9; ++k) f << "\"rrrrrrrrr\"" << (k < 8 ? ",\n" : "\n");
           f << "};\n";
         }
         // The request passes a bare file name, so the folder has to be registered first.
         register_pixmap_folder(dir.string());
         t.request(19, {{10, 10}}, 0, 0, 0, "nine.xpm");
         // The point is the picture's centre: the left edge is 10 - 9 / 2 = 6 in integers, and the
         // last column is 6 + 8 = 14. Columns 5 and 15 therefore stay white.
         EXPECT_EQ(t.pixel(6, 6), kRed);
         EXPECT_EQ(t.pixel(14, 14), kRed);
         EXPECT_EQ(t.pixel(5, 6), kWhite);
         EXPECT_EQ(t.pixel(6, 5), kWhite);
         EXPECT_EQ(t.pixel(15, 14), kWhite);
       }},
      {"30, 31, 30: a lit disc in the RGB image, the rest the background",
       [](RequestTest& t) {
         // Request 30 brackets the drawing: 1 before the disc, 0 after it. The pixels are read
         // after the closing call, which also leaves the buffer empty.
         t.request(30, {}, 1);
         // Centre (100, 100), radius 20, depth 10, no light offset, depth
         // scale 100 (X[4], point 5).
         t.request(31, {{100, 100}, {20, 10}, {0, 0}, {0, 0}, {100, 0}}, 0, 13);
         t.request(30, {}, 0);
         const unsigned c = t.pixel(100, 100);
         // The lighting changes the exact value, so the check asks for more blue than red and not
         // for the entry's own colour.
         EXPECT_GT(c & 0xff, (c >> 16) & 0xff) << std::hex << c;  // blue
         EXPECT_NE(c, kWhite);
         // This point is 25 pixels below the centre and so outside the radius of 20.
         EXPECT_EQ(t.pixel(100, 125), kWhite);
         EXPECT_EQ(t.pixel(300, 300), kWhite);
         EXPECT_TRUE(gfxserver.rgb_buffer.empty());
       }},
      {"33 and 34 with h 5: a + and an x of 11 pixels",
       [](RequestTest& t) {
         t.request(33, {{300, 300}}, 5, 0);
         // Each arm reaches 5 pixels from the centre, so a stroke has 11 pixels, and two strokes
         // sharing the centre have 2 x 11 - 1 = 21.
         EXPECT_EQ(t.count_not(kWhite, 290, 290, 310, 310), 21);
         EXPECT_EQ(t.pixel(305, 300), kBlack);
         EXPECT_EQ(t.pixel(300, 295), kBlack);
         EXPECT_EQ(t.pixel(306, 300), kWhite);
         t.request(34, {{400, 300}}, 5, 0);
         EXPECT_EQ(t.count_not(kWhite, 390, 290, 410, 310), 21);
         for (auto [x, y] : std::vector<std::pair<int, int>>{{395, 295}, {405, 305}, {395, 305}, {405, 295}})
           EXPECT_EQ(t.pixel(x, y), kBlack) << x << "," << y;
       }},
      {"40: the star's corners, its inside the background",
       [](RequestTest& t) {
         t.clear_area(2);  // grey, so that the background fill shows
         t.request(40, {{400, 200}}, 0, 13, 13);
         // The corners as offsets from (393, 193), which is the point less 7 in both directions;
         // the top one, (7, 1), lands on (400, 194).
         const int corners[10][2] = {{7, 1}, {9, 6}, {13, 6}, {9, 9}, {12, 14}, {7, 12}, {2, 14}, {5, 9}, {1, 6}, {5, 6}};
         for (const auto& c : corners) EXPECT_EQ(t.pixel(c[0] + 393, c[1] + 193), kBlue) << c[0] << "," << c[1];
         EXPECT_EQ(t.pixel(400, 201), kWhite);  // the background entry 1
         // Four pixels above the top corner the grey is untouched, so the background fill stays
         // inside the star.
         EXPECT_EQ(t.pixel(400, 190), GuiTest::entry_rgb(2));
       }},
      {"70: the text's width in the proportional font",
       [](RequestTest& t) {
         t.request(70, {}, 4, 0, 0, "Pulvixan at work");
         // The answer comes back in the first point slot. It is copied here because the second
         // request 70 below overwrites it.
         const int w = gfxpts.x[1];
         // Pango's own measure of the same text in the same font.
         PangoFontMap* map = pango_cairo_font_map_get_default();
         PangoContext* ctx = pango_font_map_create_context(map);
         // Hinting and antialiasing change the letters' advances, so the measuring context is
         // given explicit font options; with others the two widths could differ by some pixels.
         cairo_font_options_t* opts = cairo_font_options_create();
         cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_NONE);
         cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_FULL);
         cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_ON);
         pango_cairo_context_set_font_options(ctx, opts);
         PangoLayout* layout = pango_layout_new(ctx);
         PangoFontDescription* font = pango_font_description_from_string(cfgstate.font_proportional_name.c_str());
         pango_layout_set_font_description(layout, font);
         pango_layout_set_text(layout, "Pulvixan at work", -1);
         int pw = 0, ph = 0;
         pango_layout_get_pixel_size(layout, &pw, &ph);
         EXPECT_EQ(w, pw);
         // Guards against both measures agreeing on nothing.
         EXPECT_GT(w, 60);
         t.request(70, {}, 1, 0, 0, "P");
         EXPECT_LT(gfxpts.x[1], w / 4);
         // These objects belong to the test and are released here. The default font map belongs to
         // Pango and must not be.
         pango_font_description_free(font);
         g_object_unref(layout);
         cairo_font_options_destroy(opts);
         g_object_unref(ctx);
       }},
      {"81: the title without its leading blanks; empty gives Pulvixan",
       [](RequestTest& t) {
         t.request(81, {}, 0, 0, 0, "      A centred job title      ");
         EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(t.main_window())), "A centred job title");
         t.request(81, {}, 0, 0, 0, "");
         EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(t.main_window())), "Pulvixan");
       }},
      {"14 with n 1537 draws nothing and warns; 18 keeps eight names",
       [](RequestTest& t) {
         WarningLog log;
         for (int k = 1; k <= kGfxPoints; ++k) {
           // Fills the slots with points inside the scanned region, from 10 to 309 both ways (k =
           // 43 gives x 53, y 11), so that a polygon drawn in spite of its count would show up.
           gfxpts.x[static_cast<std::size_t>(k)] = 10 + k % 300;
           gfxpts.y[static_cast<std::size_t>(k)] = 10 + (k * 7) % 300;
         }
         t.request(14, {}, 1537, 0);
         t.request(16, {}, 0, 0);
         EXPECT_EQ(t.count_not(kWhite, 0, 0, 400, 400), 0);
         // An assertion that stops the case, because the next line reads the first message. The
         // two warnings are for the count of 1537 and the count of 0.
         ASSERT_EQ(log.messages.size(), 2u);
         EXPECT_NE(log.messages[0].find("1537"), std::string::npos) << log.messages[0];
         t.request(18, {}, 0, 9, 0, "a@b@c@d@e@f@g@h@i");
         // The count stays as sent, 9, while the names stop at eight, so the count cannot be used
         // as an index limit for the names.
         EXPECT_EQ(gfxserver.object_count, 9);
         EXPECT_EQ(gfxserver.object_names, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
         EXPECT_EQ(gfxserver.objects_defined, 1);
         // The same request with 1 as its last number fills the species names and takes the legend
         // values from the x coordinates. The ninth of each, Ti and 19, is dropped.
         t.request(18, {{11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0}}, 0, 9, 1,
                   "C@O@Si@Na@K@Ca@Mg@Fe@Ti");
         EXPECT_EQ(gfxserver.species_names.size(), 8u);
         EXPECT_EQ(gfxserver.species_names.back(), "Fe");
         EXPECT_EQ(gfxserver.legend_values, (std::array<int, 8>{11, 12, 13, 14, 15, 16, 17, 18}));
         // The two warnings from the polygons and three more from the two requests with nine
         // names.
         EXPECT_EQ(log.messages.size(), 5u);
         // Object names with a count of 0 leave the objects undefined.
         gfxserver.objects_defined = 0;
         t.request(18, {}, 0, 0, 0, "x@y");
         EXPECT_EQ(gfxserver.objects_defined, 0);
         EXPECT_EQ(gfxserver.object_names.size(), 2u);
       }},
  };
  // An assertion that fails inside a case returns from that lambda alone, so the cases after it
  // still run.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_area(1);
    c.run(*this);
    // The picture is numbered by the row's position in the table. The subtraction is valid because
    // the loop variable refers to the vector's own element.
    screenshot(area(), std::string("case-") + std::to_string(&c - cases.data()));
  }
}

// Request 1 answers through the shared point slots, so this test sends nothing that could
// overwrite them before it reads them.
TEST_F(RequestTest, RequestOneFillsThePointSlots) {
  // SetUp sent request 1; the science side's slots (1-based) hold the
  // metrics and settings.
  EXPECT_EQ(gfxpts.x[1], drawtarget.width);
  EXPECT_EQ(gfxpts.y[1], drawtarget.height);
  EXPECT_GE(gfxpts.x[1], 200);
  EXPECT_EQ(gfxpts.x[5], gfxpts.x[1]);
  EXPECT_EQ(gfxpts.y[5], gfxpts.y[1]);
  EXPECT_EQ(gfxpts.x[2], text_pixel_width(gfxserver.font_proportional, "m"));
  EXPECT_GT(gfxpts.x[2], 3);
  EXPECT_GT(gfxpts.y[2], 8);
  EXPECT_EQ(gfxpts.y[2], gfxserver.line_height_prop);
  EXPECT_EQ(gfxpts.x[3], 0);
  EXPECT_EQ(gfxpts.x[4], 2);
  EXPECT_EQ(gfxpts.x[6], 256);
  EXPECT_EQ(gfxpts.y[6], 24);
  EXPECT_EQ(gfxpts.x[7], viewopt.labels);
  EXPECT_EQ(gfxpts.x[8], 3);
  EXPECT_EQ(gfxpts.y[8], 1);
  EXPECT_EQ(gfxpts.x[9], 1);
  EXPECT_EQ(gfxpts.y[9], 0);
  EXPECT_EQ(gfxpts.x[10], 3);
  EXPECT_EQ(gfxpts.y[10], 0);
  EXPECT_EQ(viewopt.display_available, 1);
  EXPECT_EQ(g_object_get_data(G_OBJECT(area()), "def_cursor"), gfxserver.cursor_default);
  ASSERT_NE(gfxserver.cursor_crosshair, nullptr);
  ASSERT_NE(gfxserver.cursor_wait, nullptr);
  // The drawn cursors keep their hot spots.
  GdkCursor* c = gfxserver.cursor_box;
  GdkPixbuf* image = gdk_cursor_get_image(c);
  // GDK may have no image to give for a cursor, in which case the hot spots are not checked. An
  // image that is returned belongs to the caller.
  if (image) {
    EXPECT_STREQ(gdk_pixbuf_get_option(image, "x_hot"), "0");
    EXPECT_STREQ(gdk_pixbuf_get_option(image, "y_hot"), "15");
    g_object_unref(image);
  }
}

TEST_F(RequestTest, UnknownCodeEndsTheProgramThroughTheStopPath) {
  // The threadsafe style starts the test program afresh for the child and runs this test again in
  // it, SetUp included, instead of going on in a forked copy of a process that already uses the
  // display.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The request runs in the child, which has to end with code 2 and print the message on its error
  // stream; the parent carries on.
  EXPECT_EXIT(request(25), ::testing::ExitedWithCode(2), "unknown request 25");
}

// Reads the screen itself: registered to run with no other test beside it.
using ScreenGrab = RequestTest;

TEST_F(ScreenGrab, FlushShowsTheDrawingBeforeTheLoopRuns) {
  // A window lying over this one would be grabbed in its place. The pump lets the raise and the
  // redrawing it causes finish before the drawing starts.
  gdk_window_raise(gtk_widget_get_window(main_window()));
  pump();
  // Drawn and flushed: the screen shows it at once.
  request(3, {{10, 50}, {200, 50}}, 0, 13);
  gfx_flush();
  // No pump may come between the flush and the grab: the main loop would show the drawing by
  // itself, and the flush would no longer be what is tested.
  GdkPixbuf* grab = grab_window(area());
  ASSERT_NE(grab, nullptr);
  EXPECT_EQ(pixbuf_pixel(grab, 100, 50), kBlue);
  g_object_unref(grab);
  // Drawn without a flush: the screen still shows the old picture.
  request(3, {{10, 60}, {200, 60}}, 0, 13);
  grab = grab_window(area());
  // Row 60 is still white, which shows that it was the flush that put row 50 on the screen.
  EXPECT_EQ(pixbuf_pixel(grab, 100, 60), kWhite);
  g_object_unref(grab);
}

}  // namespace
}  // namespace pulx
