// The session binding's strict reader against the tree reader it replaced.

#include "support/strict_reader_differential.h"

#include <gtest/gtest.h>

#include <string>

#include "profile/session_binding.h"

namespace kestrane::profile {
namespace {

TEST(StrictReaders, SessionBindingReadsAsTheTreeReaderReadsIt) {
  const util::Bytes written = util::serialize_record_bytes(SessionBinding{});
  test_support::expect_strict_readers_agree<SessionBinding>({std::string(written.begin(), written.end())});
}

}  // namespace
}  // namespace kestrane::profile
