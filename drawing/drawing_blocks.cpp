/*
 * Holds the one instance of each shared drawing block and puts them all back to their declared
 * defaults together.
 */
#include "drawing/drawing_blocks.h"

namespace pulx {

PlotDev plotdev;
DrawPar drawpar;
DrawPtr drawptr;
ListWalk listwalk;
DrawList drawlist;
DrawState drawstate;

void reset_drawing_blocks() {
  plotdev = PlotDev{};
  drawpar = DrawPar{};
  drawptr = DrawPtr{};
  listwalk = ListWalk{};
  drawlist = DrawList{};
  drawstate = DrawState{};
}

}  // namespace pulx
