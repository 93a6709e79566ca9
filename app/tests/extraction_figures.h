// The agreement figures of an extraction run as the listing gives them
// against the counts as read ("Rp, Rwp against the observed pattern"),
// the figures the measured-data tests quote.
#pragma once

#include <sstream>
#include <string>

#include "core/testkit/job_run.h"

namespace pulx::testkit {

struct ObservedFigures {
  double rp = -1.0, rwp = -1.0;  // -1: the line is not in the listing
};

// The last such line of the run (the run's last extraction stage).
inline ObservedFigures observed_figures(const JobRun& r) {
  static const std::string lead = "  Rp, Rwp against the observed pattern ";
  ObservedFigures f;
  for (const std::string& line : r.listing)
    if (line.rfind(lead, 0) == 0) {
      std::istringstream v(line.substr(lead.size()));
      ObservedFigures g;
      if (v >> g.rp >> g.rwp) f = g;
    }
  return f;
}

}  // namespace pulx::testkit
