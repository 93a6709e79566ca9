#include "drawing/tests/plot_file_reader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace pulx::plottest {

namespace {

std::vector<std::string> lines_of(const std::string& path, bool& ok) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

bool ends_with(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

}  // namespace

PostScript read_postscript(const std::string& path) {
  PostScript ps;
  ps.lines = lines_of(path, ps.ok);
  ps.groups.push_back({});
  double cx = 0, cy = 0;
  for (const std::string& raw : ps.lines) {
    std::string l = raw;
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (l.rfind("% ", 0) == 0) {
      ps.groups.push_back({l.substr(2), {}, {}});
      continue;
    }
    if (ends_with(l, ")  show")) {
      const std::size_t open = l.find(" M (");
      if (open == std::string::npos) continue;
      Text t;
      std::istringstream(l.substr(0, open)) >> t.x >> t.y;
      t.text = l.substr(open + 4, l.size() - 7 - (open + 4));
      ps.texts.push_back(t);
      ps.groups.back().texts.push_back(t);
      continue;
    }
    if (ends_with(l, " M") || ends_with(l, " D")) {
      std::istringstream in(l.substr(0, l.size() - 2));
      double x = 0, y = 0;
      if (!(in >> x >> y)) continue;
      if (ends_with(l, " D") && (x != cx || y != cy)) {
        const Segment s{cx, cy, x, y};
        ps.segments.push_back(s);
        ps.groups.back().segments.push_back(s);
      }
      cx = x;
      cy = y;
    }
  }
  return ps;
}

Hpgl read_hpgl(const std::string& path) {
  Hpgl h;
  h.lines = lines_of(path, h.ok);
  for (const std::string& l : h.lines) {
    const std::size_t pd = l.find(";pd");
    if (l.rfind(" pa", 0) != 0 || pd == std::string::npos) continue;
    std::istringstream in(l.substr(pd + 3));
    Segment s;
    if (in >> s.x1 >> s.y1 >> s.x2 >> s.y2) h.segments.push_back(s);
  }
  return h;
}

std::vector<const Group*> groups_with(const PostScript& ps, const std::string& prefix) {
  std::vector<const Group*> out;
  for (const Group& g : ps.groups)
    if (g.comment.rfind(prefix, 0) == 0) out.push_back(&g);
  return out;
}

double distance_to_segment(const Segment& s, double x, double y) {
  const double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  const double l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((x - s.x1) * dx + (y - s.y1) * dy) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(s.x1 + t * dx - x, s.y1 + t * dy - y);
}

}  // namespace pulx::plottest
