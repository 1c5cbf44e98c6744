#include <cstdio>

int main() {
  std::fputs("tamblor-expand: not built yet\n", stderr);
  return 2;
}
