#include <cstdio>

int main() {
  std::fputs(" Pulvixan: the start-up is not built yet.\n", stderr);
  return 1;
}
