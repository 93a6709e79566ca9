#include "pattern/pattern_blocks.h"

namespace pulx {

DataOpts dataopts;
DataSave datasave;
DataSettings datasets;
DataHdr datahdr;
PatRange patrange;
PkSearch pksearch;
IdxPeaks idxpeaks;
ReflCnt reflcnt;
XRefl xrefl;
XData xdata;

void reset_dataopts() { dataopts = DataOpts{}; }
void reset_datasave() { datasave = DataSave{}; }
void reset_datasets() { datasets = DataSettings{}; }
void reset_datahdr() { datahdr = DataHdr{}; }
void reset_patrange() { patrange = PatRange{}; }
void reset_pksearch() { pksearch = PkSearch{}; }
void reset_idxpeaks() { idxpeaks = IdxPeaks{}; }
void reset_reflcnt() { reflcnt = ReflCnt{}; }
void reset_xrefl() {
  for (auto& c : xrefl.col) c.fill(0);
}

void reset_pattern_blocks() {
  reset_dataopts();
  reset_datasave();
  reset_datasets();
  reset_datahdr();
  reset_patrange();
  reset_pksearch();
  reset_idxpeaks();
  reset_trialsol();
  reset_reflcnt();
  reset_sgdet();
  reset_xrefl();
}

}  // namespace pulx
