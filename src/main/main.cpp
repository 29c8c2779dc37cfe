#include <cstdio>
#include <cstring>

#include "main/self_check.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) return kv::run_self_check();
  std::puts("Kavaleon 0.1.11");
  return 0;
}
