#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::puts("Zarn Build Tool");
      return 0;
    }
  }
  std::fputs("zarn: daemon mode is not available in this build\n", stderr);
  return 1;
}
