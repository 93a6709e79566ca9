/*
 * Swaps the drawing callbacks for lambdas that append to a list of records, and sets the run words
 * so that drawing code believes an interface is there. The constructor saves the old state before
 * changing it and the destructor restores it. The lambdas capture `this`, and each gateway
 * restores what it found, so nested ones must end in reverse order of creation.
 */
#include "core/testkit/recording_gateway.h"

#include <algorithm>

#include "core/gfx_gateway.h"
#include "core/run_blocks.h"

namespace pulx::testkit {

RecordingGateway::RecordingGateway() {
  saved_ = interface_services();
  saved_gfxwanted_ = runstate.gfxwanted;
  saved_guiactive_ = runstate.guiactive;
  runstate.gfxwanted = 1;
  runstate.guiactive = 2;
  InterfaceServices& s = interface_services();
  s.gfx_dispatch = [this](int& n, int code, int colour, int colour2, const char* text) {
    GfxRecord r;
    r.code = code;
    r.n = n;
    r.colour = colour;
    r.colour2 = colour2;
    r.text = text ? text : "";
    // Copies at least 8 points even when `n` is smaller: n = 3 records 8, n = 20 records 20,
    // capped at kGfxPoints.
    const int m = std::clamp(std::max(n, 8), 0, kGfxPoints);
    for (int k = 1; k <= m; ++k) {
      r.x.push_back(gfxpts.x[static_cast<std::size_t>(k)]);
      r.y.push_back(gfxpts.y[static_cast<std::size_t>(k)]);
    }
    records_.push_back(r);
    // The answer goes back through the shared point array: with the default width of 7, n = 5
    // gives 35. The record is stored first, so it keeps the caller's x[1].
    if (code == 70) gfxpts.x[1] = char_width * n;
    return 0;
  };
  s.draw_bicolour_lines = [this](const std::vector<int>& x1, const std::vector<int>& y1, const std::vector<int>& xm,
                                 const std::vector<int>& ym, const std::vector<int>& x2, const std::vector<int>& y2,
                                 const std::vector<int>& c1, const std::vector<int>& c2, int count, int clear) {
    GfxRecord r;
    r.code = 1001;
    r.n = count;
    r.clear = clear;
    for (std::size_t k = 0; k < static_cast<std::size_t>(std::max(count, 0)) && k < x1.size(); ++k)
      r.segments.push_back({x1[k], y1[k], xm[k], ym[k], x2[k], y2[k], c1[k], c2[k]});
    records_.push_back(r);
  };
  s.draw_shaded_sphere = [this](int x, int y, int radius, int colour) {
    GfxRecord r;
    r.code = 1002;
    r.x = {x};
    r.y = {y};
    r.n = radius;
    r.colour = colour;
    records_.push_back(r);
  };
  s.refresh_drawing_area = [this] {
    GfxRecord r;
    r.code = 1003;
    records_.push_back(r);
  };
}

RecordingGateway::~RecordingGateway() {
  interface_services() = saved_;
  runstate.gfxwanted = saved_gfxwanted_;
  runstate.guiactive = saved_guiactive_;
}

std::vector<GfxRecord> RecordingGateway::of(int code) const {
  std::vector<GfxRecord> out;
  for (const auto& r : records_)
    if (r.code == code) out.push_back(r);
  return out;
}

int RecordingGateway::count(int code) const {
  return static_cast<int>(std::count_if(records_.begin(), records_.end(), [code](const GfxRecord& r) { return r.code == code; }));
}

}  // namespace pulx::testkit
