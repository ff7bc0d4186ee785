#pragma once

// Holds the one-pass strict record reader against the tree reader it
// replaced: on every fuzz seed, on the compact writing of whatever a seed
// reads as leniently, and on each of those with one byte changed or cut
// short, both must take the same texts, and what the strict one takes must
// write back to exactly the text.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "support/machines/seed_corpora.h"
#include "support/tree_record_reader.h"
#include "util/bytes.h"
#include "util/hex.h"
#include "util/json_record.h"

namespace kestrane::test_support {

namespace differential_detail {

// Bytes that matter to the reader: structure, escapes, digits, a blank,
// a byte that cannot start UTF-8 and one that starts a sequence.
inline constexpr std::array<char, 8> kProbes{'"', '\\', '0', '}', ' ', 'n', '\x80', '\xc3'};

inline std::vector<std::string> near_texts(const std::string& text) {
  std::vector<std::string> near{text};
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    changed[i] = kProbes[i % kProbes.size()];
    near.push_back(std::move(changed));
    near.push_back(text.substr(0, i));
  }
  return near;
}

}  // namespace differential_detail

template <util::HasJsonKind T>
void expect_readers_agree_on(const std::string& text) {
  const util::ByteView bytes = util::as_bytes(text);
  const auto strict = util::parse_strict_record<T>(bytes);
  const auto tree = parse_strict_record_through_tree<T>(bytes);
  ASSERT_EQ(strict.has_value(), tree.has_value()) << util::encode_hex_lower(bytes);
  if (strict) {
    EXPECT_EQ(util::serialize_record_bytes(*strict), util::Bytes(bytes.begin(), bytes.end())) << text;
  }
}

// `extra` adds texts of the caller's own (records written by the module).
template <util::HasJsonKind T>
void expect_strict_readers_agree(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> texts = read_all_fuzz_seeds();
  ASSERT_FALSE(texts.empty());
  texts.insert(texts.end(), extra.begin(), extra.end());
  for (const std::string& seed : texts) {
    std::vector<std::string> bases{seed};
    if (const auto lenient = util::from_json_bytes<T>(util::as_bytes(seed))) {
      const util::Bytes compact = util::serialize_record_bytes(*lenient);
      bases.emplace_back(compact.begin(), compact.end());
    }
    for (const std::string& base : bases) {
      for (const std::string& text : differential_detail::near_texts(base)) {
        expect_readers_agree_on<T>(text);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace kestrane::test_support
