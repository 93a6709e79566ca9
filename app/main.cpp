#include "app/stages.h"
#include "core/main_program.h"
#include "gui/install_gtk.h"

int main(int argc, char** argv) {
  pulx::install_stages();
  pulx::install_gtk_interface();
  return pulx::main_program(argc, argv);
}
