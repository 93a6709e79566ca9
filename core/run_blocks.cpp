#include "core/run_blocks.h"

#include "core/view_blocks.h"

namespace pulx {

IoUnits iounits;
RunState runstate;
RerunState rerunstate;
JobFlags jobflags;
JobOpts jobopts;
KaldoCard kaldocard;
Consts consts;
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
