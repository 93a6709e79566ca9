// Installs the drawing package as the structure model's drawing service
// (model/picture_export.h), through which File > Export draws its
// PostScript and HPGL pictures: the model library lies below this one and
// cannot call the package itself.  app/stages.cpp calls it at start.
#pragma once

namespace pulx {

void install_drawing_service();

}  // namespace pulx
