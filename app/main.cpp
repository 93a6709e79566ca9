#include "app/stages.h"
#include "core/main_program.h"

int main(int argc, char** argv) {
  pulx::install_stages();
  return pulx::main_program(argc, argv);
}
