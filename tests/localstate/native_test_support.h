#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "localstate/native_logs.h"
#include "support/machines/data_root.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "util/bytes.h"
#include "util/hex.h"
#include "util/result.h"

namespace kestrane::localstate::testing {

using test_support::code_of;
using test_support::make_file;
using test_support::make_folder;

// Each test gets its own C: holding a freshly installed data root.
class DataRootTest : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override;

  const test_support::DataRoot& root() const { return *root_; }
  const LocalContext& context() const { return root_->context(); }
  std::string member(std::string_view name) const { return native_member_path(context(), name); }
  // A fresh drive and data root, for the next case of a table.
  void start_over() {
    TearDown();
    SetUp();
  }

 private:
  std::unique_ptr<test_support::DataRoot> root_;
};

// `path` owned by `owner`, with full control for SYSTEM, Administrators and `writer`.
void grant_write(std::string_view path, const std::string& owner, const std::string& writer);

// The lower-case hex SHA-256 of `text`.
inline std::string sha256_of(std::string_view text) { return util::sha256_hex(util::as_bytes(text)); }

// The names in a folder, sorted.
std::vector<std::string> folder_members(std::string_view path);

// Every record held by the log at native\`member` once opened now; nothing
// when it is absent. A log that does not open fails the test.
std::vector<HighwaterRecord> highwater_records(const LocalContext& context);
std::vector<TrustEvent> trust_events(const LocalContext& context);

// Before a machine's first run, what `native` may already hold and the
// operator keeps when the rule lets them empty it: a refused trust update on
// record in `trust_events`, and a pending update in `trust_updates` that
// moves the installed chain on to the sequence below.
void record_and_place_trust_updates(const test_support::DataRoot& root);
inline constexpr std::uint64_t kPendingTrustSeq = 2;

// A first run stopped part way left every later load refused: the
// operator's rule lets `native` be emptied, and the next load is a first run
// again. Its highwater record.
HighwaterRecord expect_emptying_gives_a_first_run(const test_support::DataRoot& root);

// A consumed disposition numbered `n` of the journal in `journal_dir`.
DispositionEntry disposition(std::uint64_t n, std::string journal_dir, std::uint64_t consumed_unix_ms);

}  // namespace kestrane::localstate::testing
