// The least a C++ program that prints one line can do, built with the
// product's flags: the baseline of the owner's start-up and memory
// benchmarks. It prints a line as long as the build report; with any argument
// it then waits for the end of its standard input, so that its memory can be
// read while it runs.

#include <cstdio>
#include <string>

int main(int argc, char**) {
  const std::string line = std::string(420, 'x') + "\n";
  if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 2;
  if (argc > 1) {
    while (std::fgetc(stdin) != EOF) {
    }
  }
  return 0;
}
