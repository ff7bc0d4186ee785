#pragma once

#include <string>

#include "util/result.h"

namespace kestrane::test_support {

// "OK" for a success, otherwise the text of the error's code, so a table of
// cases can state either as one expected text.
template <typename T, typename E>
std::string code_of(const util::Result<T, E>& result) {
  return result ? "OK" : std::string(result.error().code.text());
}

}  // namespace kestrane::test_support
