#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::puts("Kavaleon 0.1.11");
  return 0;
}
