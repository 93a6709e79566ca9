// A graphics gateway that records: while a RecordingGateway lives, every
// request of the graphics gateway and every direct drawing service (two-
// colour lines, shaded sphere, refresh) is recorded instead of drawn, with
// graphics wanted and the interface marked active.  The destructor puts
// the services and run words back.  In-process drawing tests use it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/interface_services.h"

namespace pulx::testkit {

struct GfxRecord {
  int code = 0;              // gateway request code; 1001 two-colour lines, 1002 shaded sphere, 1003 refresh
  int n = 0;                 // the count word as the server received it
  int colour = 0, colour2 = 0;
  std::vector<int> x, y;     // the first max(n, 8) points (1-based points at index 0..)
  std::string text;
  // Two-colour lines: per segment x1 y1 xm ym x2 y2 c1 c2.
  std::vector<std::array<int, 8>> segments;
  int clear = 0;
};

class RecordingGateway {
 public:
  RecordingGateway();
  ~RecordingGateway();
  RecordingGateway(const RecordingGateway&) = delete;
  RecordingGateway& operator=(const RecordingGateway&) = delete;

  const std::vector<GfxRecord>& records() const { return records_; }
  void clear() { records_.clear(); }
  // The records of one code.
  std::vector<GfxRecord> of(int code) const;
  int count(int code) const;
  // Width in pixels the recording server answers for request 70 (per character).
  int char_width = 7;

 private:
  std::vector<GfxRecord> records_;
  InterfaceServices saved_;
  int saved_gfxwanted_ = 0;
  int saved_guiactive_ = 0;
};

}  // namespace pulx::testkit
