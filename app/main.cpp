#include "app/program_wiring.h"
#include "core/main_program.h"

int main(int argc, char** argv) {
  pulx::install_program();
  return pulx::main_program(argc, argv);
}
