/*
 * Exercises read_pinned_manifest against files on the private test drive. A fixture manifest read
 * under its pin must give the expected binding and keep the pin as its digest. A malformed pin
 * must be refused before any platform operation is counted. Refusals from the guarded file read,
 * for a missing or oversized file, must win over the manifest's own checks. Every test starts from
 * the fixture's SetUp, which leaves the C:\supervisor folder in place for make_file to write into.
 */
#include <gtest/gtest.h>

#include <string>

#include "guards/codes.h"
#include "platform/fault_injection.h"
#include "support/machines/drive_files.h"
#include "support/machines/private_drives.h"
#include "support/result_code.h"
#include "util/hex.h"
#include "worker/pinned_manifest.h"
#include "worker_samples.h"

namespace kestrane::worker::testing {
namespace {

using test_support::code_of;
namespace faults = platform::faults;

constexpr const char* kPath = "C:\\supervisor\\manifest.json";

class PinnedManifestFile : public test_support::PrivateDrivesTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, so that make_folder acts on the drive state the base
    // fixture has just set up.
    PrivateDrivesTest::SetUp();
    test_support::make_folder("C:\\supervisor");
  }
};

TEST_F(PinnedManifestFile, ReadsTheFileUnderItsPin) {
  test_support::make_file(kPath, fixture_manifest_text());
  const auto manifest = read_pinned_manifest(kPath, fixture_manifest_pin());
  ASSERT_TRUE(manifest) << code_of(manifest);
  EXPECT_EQ(manifest->binding, test_support::valid_read_manifest());
  EXPECT_EQ(manifest->manifest_sha256, fixture_manifest_pin());
}

TEST_F(PinnedManifestFile, ABadPinIsRefusedBeforeThePathIsTouched) {
  // Three bad pins are tried: capital hex, 63 characters and 65 characters. The path names a
  // folder that is never made, so any refusal other than the pin code would mean the file system
  // was reached.
  std::string upper_pin = fixture_manifest_pin();
  upper_pin[0] = 'A';
  for (const std::string& pin : {upper_pin, fixture_manifest_pin().substr(1), fixture_manifest_pin() + "0"}) {
    SCOPED_TRACE(pin);
    faults::reset();
    EXPECT_EQ(code_of(read_pinned_manifest("C:\\nowhere\\manifest.json", pin)), "MANIFEST_BOUND_OR_PIN");
    // A zero count for every fault kind shows the pin is judged before any platform call is made.
    for (const platform::FaultKind kind : platform::all_fault_kinds) EXPECT_EQ(faults::calls(kind), 0u);
  }
}

TEST_F(PinnedManifestFile, TheGuardedReadDecidesFirstAndKeepsNoErrorNumber) {
  // The file is 65,537 bytes, one past 65,536, and is paired below with its own correct digest, so
  // only its size can refuse it.
  const std::string oversized(65'537, ' ');
  test_support::make_file("C:\\supervisor\\large.json", oversized);
  test_support::make_file("C:\\supervisor\\empty.json", "");

  const auto missing = read_pinned_manifest("C:\\supervisor\\missing.json", fixture_manifest_pin());
  ASSERT_FALSE(missing);
  // The whole error value is compared, not just its code text, so an error that also carried a
  // native error number would not match.
  EXPECT_EQ(missing.error(), util::ErrorCode(guards::codes::GUARDED_FILE_OPEN_FAILED));
  EXPECT_EQ(code_of(read_pinned_manifest("C:\\supervisor\\large.json", util::sha256_hex(util::as_bytes(oversized)))),
            "GUARDED_FILE_TYPE_LINK_OR_BOUND");
  // An empty file gets through the guarded read but is still refused by the manifest's bound or
  // pin check, even under its own digest.
  EXPECT_EQ(code_of(read_pinned_manifest("C:\\supervisor\\empty.json", util::sha256_hex({}))), "MANIFEST_BOUND_OR_PIN");
  EXPECT_EQ(code_of(read_pinned_manifest("supervisor\\manifest.json", fixture_manifest_pin())),
            "ABSOLUTE_PATH_REQUIRED");
}

}  // namespace
}  // namespace kestrane::worker::testing
