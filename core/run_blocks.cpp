/*
 * Holds the single instances of the shared run blocks and puts them back to their start values.
 * Most resets assign a freshly built struct, so the defaults live in the header's member
 * initialisers. The file-name block also needs its extension tables filled, which a static object
 * does once before main.
 */
#include "core/run_blocks.h"

#include <cmath>

#include "core/view_blocks.h"

namespace pulx {

IoUnits iounits;
RunState runstate;
RerunState rerunstate;
JobFlags jobflags;
JobOpts jobopts;
KaldoCard kaldocard;
Consts consts;

void ensure_sine_table() {
  if (consts.sine_table.size() == 45000) return;
  consts.sine_table.resize(45000);
  // The table runs to 450 degrees so that a cosine needs no wrap: cos 60 is entry 6000 + 9000 =
  // 15000, sin 150 = 0.5.
  for (int i = 0; i < 45000; ++i)
    consts.sine_table[static_cast<std::size_t>(i)] =
        static_cast<float>(std::sin(static_cast<double>(i) * 0.01 * M_PI / 180.0));
}
FileNames filenames;
RecentProjects recentprojects;
DispFlags dispflags;
PlotWin plotwin;
ViewOpt viewopt;
ViewXform viewxform;

void reset_iounits() { iounits = IoUnits{}; }
void reset_runstate() { runstate = RunState{}; }
void reset_rerunstate() { rerunstate = RerunState{}; }
void reset_jobflags() { jobflags = JobFlags{}; }
void reset_jobopts() { jobopts = JobOpts{}; }
void reset_kaldocard() { kaldocard = KaldoCard{}; }

void reset_filenames() {
  filenames = FileNames{};
  static const char* const ext[kWorkFiles] = {".bin", ".hkl", ".xyz", ".res", ".mod", ".enw",
                                              ".fo0", ".fc ", ".bmp", ".pow", ".pvx", ".cry",
                                              ".li5", ".sha", ".out", ".mol"};
  // Slot 0 stays empty because the slot enums start at 1, hence the k - 1 into the lists.
  for (int k = 1; k <= kWorkFiles; ++k) {
    filenames.extension[k] = ext[k - 1];
    filenames.work[k] = "struct";
  }
  static const char* const data[kDataFiles] = {".hlp", ".xen", ".pal", ".spg",
                                               ".cif", ".ps",  ".gru", ".egr"};
  for (int k = 1; k <= kDataFiles; ++k) filenames.data_path[k] = data[k - 1];
}

void reset_view_blocks() {
  plotwin = PlotWin{};
  viewopt = ViewOpt{};
  viewxform = ViewXform{};
}

namespace {
// The work-file table has its extensions from the start.
struct Init {
  Init() { reset_filenames(); }
} init;
}  // namespace

}  // namespace pulx
