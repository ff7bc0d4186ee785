// The least a C++ program that prints one line can do, built with the
// product's flags: the baseline of the owner's start-up benchmark. It prints a
// line as long as the build report.

#include <cstdio>
#include <string>

int main() {
  const std::string line = std::string(420, 'x') + "\n";
  return std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 2 : 0;
}
