#pragma once

#include <gtest/gtest.h>

#include <string>

#include "util/bytes.h"

namespace kestrane::test_support {

// Written bytes as text, to compare with the text a test expects.
inline std::string text_of(util::ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// `text` with the first `from` replaced by `to`; a failed expectation when `from` is missing,
// so a stale edit cannot pass unnoticed.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

}  // namespace kestrane::test_support
