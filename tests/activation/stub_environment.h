#pragma once

// The environment the stub owner is started with, and its report of it read
// back. An environment may hold any bytes but NUL, and a test that passes its
// own on must see them arrive whole, whatever the machine running it exports.

#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_program.h"
#include "support/test_hex.h"
#include "util/json_value.h"

namespace kestrane::activation::stub_environment {

// Entries a shell or a session may export that a careless reader mistakes:
// a function exported by bash (`f() { :; }; export -f f`), a line feed, a
// tab, quotes, a backslash, other control characters, bytes that are not UTF-8.
inline const std::vector<std::string>& odd_entries() {
  static const std::vector<std::string> entries = {
      "BASH_FUNC_f%%=() {  :\n}",
      "KESTRANE_ODD_TEXT=a line\nfeed, a\ttab, \"quotes\", a back\\slash, \x01\x1b\x7f",
      "KESTRANE_NOT_UTF8=\xff\xfe \xc3( \xed\xa0\x80",
      "KESTRANE_EMPTY=",
  };
  return entries;
}

// This process's environment replaced for one scope by `entries`
// ("NAME=value") and the test hooks' own variables, which tell where this
// test's drives are; put back as it was after it.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::string>& entries) : before_(platform::environment_entries()) {
    std::vector<std::string> replaced;
    std::copy_if(before_.begin(), before_.end(), std::back_inserter(replaced),
                 [](const std::string& entry) { return entry.starts_with("KESTRANE_TEST_"); });
    replaced.insert(replaced.end(), entries.begin(), entries.end());
    replace_with(replaced);
  }
  ~ScopedEnvironment() { replace_with(before_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void replace_with(const std::vector<std::string>& entries) {
    ::clearenv();
    for (const std::string& entry : entries) {
      const std::size_t equals = entry.find('=');
      // Only a starter's own list can hold an entry with no value: no call sets one.
      if (equals == std::string::npos) continue;
      ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }

  std::vector<std::string> before_;
};

// A text of the stub's report, which it writes as the hex of its bytes.
inline std::string text_of(const util::JsonValue& hex) {
  const util::Bytes bytes = test_support::bytes_from_hex(*hex.as_string());
  return std::string(bytes.begin(), bytes.end());
}

// The texts of a member of the stub's report that is a list.
inline std::vector<std::string> texts_of(const util::JsonValue& report, std::string_view member) {
  std::vector<std::string> texts;
  for (const util::JsonValue& hex : *report.find(member)->as_array()) texts.push_back(text_of(hex));
  return texts;
}

}  // namespace kestrane::activation::stub_environment
