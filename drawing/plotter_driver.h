// The plotter driver: every mark of the drawing package goes through
// `plotter_driver`, which carries out one plotter operation on the current
// device of `plotdev` (the screen through the graphics gateway, an HPGL or
// a PostScript plot file on the plot unit), converting centimetres on the
// drawing to device units.  The entries below wrap single operations or
// build small figures (elliptical arcs, remembered label positions).
//
// Operations: 1 initialise, 2 pen, 3 line type, 5 end of path, 6 end of
// picture, 7 segment, 8 text, 9 chord, 10 move, 11 comment, 12 line width.
// Without a display every screen operation does nothing, so a screen pass
// runs the same computation in batch.
#pragma once

#include <string>
#include <string_view>

namespace pulx {

// A point record: x, y and, for text, the character width w.
struct PlotPoint {
  float x = 0.0f, y = 0.0f, w = 0.0f;
};

// Returns 0, or -1 when operation 1 could not initialise the PostScript
// device (the prologue cannot be opened or read: the message box has
// said so).  Operation 12 repairs a width outside [0.01, 5.0] to 0.1 in
// p1.  Operation 8 takes its text from the label text buffer
// (`drawstate.text`), operation 11 from `text`.
int plotter_driver(int n, PlotPoint& p1, const PlotPoint& p2, std::string_view text, int op);

void plot_pen(int n);
void plot_line_width(float w);  // a copy: the caller's value never changes
void plot_line(const PlotPoint& p1, const PlotPoint& p2);
void plot_end_path();
void plot_move(float x, float y);
void plot_comment(std::string_view text);
// Mode 1: entry i of the label position table := (p.x / width, p.y /
// height) of the drawing; 0: the text drawn at the stored entry; -1: the
// text drawn at p.  n characters of the label text buffer, width w.
void plot_label(int i, const PlotPoint& p, float w, int n, int m);
// The height in cm of the label text the current device draws, which the
// label boxes reserve: PostScript 0.3 (the prologue's 3 mm font), HPGL 0.2
// (the character size its labels are written with), the screen the ink
// height of the interface's label font ("yM") at the device's scale (0.2
// before the display has said its font).
constexpr float kPostscriptTextHeight = 0.3f;
constexpr float kPlotterTextHeight = 0.2f;
float label_text_height();
// Chords of the ellipse (semi-axes a, b, axis angle phi) from angle t1 to
// t2 (radians, counterclockwise); t2 <= t1 becomes t2 + 2 pi (in the
// caller's variable).  No end of path.
void plot_ellipse_arc(float cx, float cy, float a, float b, float phi, float t1, float& t2);
// Text on the screen at pixel (x, y) in the viewer's label colour, over a
// box in the background colour when `background` is set; n characters of
// the text (0: up to its last non-blank).
void screen_text(std::string_view text, int n, int x, int y, int background);

// The label text buffer: the characters of `text`, one per word, and the
// terminator after them.
void set_label_text(std::string_view text);
// What operation 8 writes for the first n words of the buffer (cleaned:
// left-adjusted, the first letter upper case, parentheses removed), up to
// its last non-blank character.  The buffer keeps the cleaned text.
std::string clean_label_text(int n);
// The text as a PostScript string body: backslashes doubled.
std::string postscript_string(std::string_view text);

}  // namespace pulx
