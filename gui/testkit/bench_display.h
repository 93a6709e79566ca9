// The display of an interface benchmark (run by hand under xvfb-run): a
// configuration folder of its own with the fonts set (so that no fonts
// warning waits for an answer), the GTK interface installed and the
// display opened as the program opens it.  Opened once per process.
#pragma once

#include <functional>

namespace pulx::testkit {

// True when the display is open.  `install_more` runs once, after the
// interface is installed and before the display opens (the wizard, say).
bool open_bench_display(const std::function<void()>& install_more = {});

}  // namespace pulx::testkit
