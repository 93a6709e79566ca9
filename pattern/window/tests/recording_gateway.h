// A graphics gateway that records what the pattern window draws: every
// request with its first two points, colours and text, and every polyline
// with its vertices.  Installed in SetUp, removed in TearDown.
#pragma once

#include <string>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/interface_services.h"
#include "core/run_blocks.h"

namespace pulx::test {

struct Request {
  int code, n, colour, colour2;
  std::string text;
  int x1, y1, x2, y2;
};
struct Polyline {
  int colour;
  std::vector<float> x, y;
};

class RecordingGateway {
 public:
  void install() {
    clear();
    if (!installed_) saved_ = interface_services();
    installed_ = true;
    runstate.gfxwanted = 1;
    runstate.guiactive = 1;
    interface_services().gfx_dispatch = [this](int& n, int code, int c1, int c2, const char* text) {
      requests.push_back({code, n, c1, c2, text, gfxpts.x[1], gfxpts.y[1], gfxpts.x[2], gfxpts.y[2]});
      if (code == 70) gfxpts.x[1] = 7 * n;  // a text width of 7 pixels per character
      return 0;
    };
    interface_services().draw_polyline_range = [this](int first, int last, int colour, std::span<const float> x,
                                                       std::span<const float> y) {
      Polyline p{colour, {}, {}};
      for (int k = first; k <= last; ++k) {
        p.x.push_back(x[static_cast<std::size_t>(k - 1)]);
        p.y.push_back(y[static_cast<std::size_t>(k - 1)]);
      }
      polylines.push_back(std::move(p));
    };
  }
  void remove() {
    if (installed_) interface_services() = saved_;
    installed_ = false;
    runstate.gfxwanted = 0;
    runstate.guiactive = 0;
  }
  void clear() {
    requests.clear();
    polylines.clear();
  }
  std::vector<const Request*> with(int code, int colour) const {
    std::vector<const Request*> out;
    for (const auto& r : requests)
      if (r.code == code && r.colour == colour) out.push_back(&r);
    return out;
  }
  const Polyline* polyline(int colour) const {
    for (const auto& p : polylines)
      if (p.colour == colour) return &p;
    return nullptr;
  }
  std::vector<Request> requests;
  std::vector<Polyline> polylines;

 private:
  InterfaceServices saved_;
  bool installed_ = false;
};

}  // namespace pulx::test
