// A small reader of the plot files the drawing package writes, for the
// tests: PostScript moves, segments, comments and texts, grouped by the
// comment they follow; HPGL pen-down segments.
#pragma once

#include <string>
#include <vector>

namespace pulx::plottest {

struct Segment {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct Text {
  double x = 0, y = 0;
  std::string text;  // the string body as written (escapes kept)
};
// The marks after one comment line, up to the next comment.
struct Group {
  std::string comment;  // without "% "
  std::vector<Segment> segments;
  std::vector<Text> texts;
};

struct PostScript {
  std::vector<std::string> lines;
  std::vector<Group> groups;  // group 0 holds the marks before the first comment
  std::vector<Segment> segments;
  std::vector<Text> texts;
  bool ok = false;
};
// Segments come from "x y M" followed by "x y D" records (a zero-length
// D, the repeated start point of every segment, is skipped).
PostScript read_postscript(const std::string& path);

struct Hpgl {
  std::vector<std::string> lines;
  std::vector<Segment> segments;  // plotter units
  bool ok = false;
};
Hpgl read_hpgl(const std::string& path);

// The groups whose comment begins with `prefix`, in file order.
std::vector<const Group*> groups_with(const PostScript& ps, const std::string& prefix);

// Shortest distance from (x, y) to a segment.
double distance_to_segment(const Segment& s, double x, double y);

}  // namespace pulx::plottest
