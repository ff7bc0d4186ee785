/*
 * Prints a code as its text, and an error as that text with any OS number in parentheses, e.g. "X
 * (2)".
 */
#include "util/error_code.h"

#include <ostream>

namespace kestrane::util {

std::ostream& operator<<(std::ostream& out, Code code) { return out << code.text(); }

std::ostream& operator<<(std::ostream& out, const ErrorCode& error) {
  out << error.code;
  if (error.os_error) out << " (" << *error.os_error << ")";
  return out;
}

}  // namespace kestrane::util
