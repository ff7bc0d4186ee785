/*
 * Checks that a step request arrives as lower-case hex of its exact canonical JSON text and is
 * then tied to one pinned manifest. parse_step_hex yields the raw bytes, their SHA-256 hex digest
 * and the parsed request, or a code for bad hex, JSON that is not strictly a step record, a
 * request of the wrong shape, or text that is not the canonical form. check_step_binding takes an
 * already decoded step and compares its binding digest, operation and epoch with the manifest.
 */
#include "worker/decoded_step.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_code.h"
#include "support/test_text.h"
#include "worker_samples.h"

namespace kestrane::worker::testing {
namespace {

using test_support::code_of;
using test_support::replaced;

// The digest is taken over the same decoded bytes kept in step.bytes, so it names the exact text
// received.
TEST(DecodedStep, KeepsTheBytesTheirDigestAndTheRequest) {
  const std::string text = step_text(bound_read_step());
  const DecodedStep step = parse_step_hex(hex_of_text(text)).value();
  EXPECT_EQ(step.bytes, util::Bytes(text.begin(), text.end()));
  EXPECT_EQ(step.sha256, util::sha256_hex(util::as_bytes(text)));
  EXPECT_EQ(step.request, bound_read_step());
}

TEST(DecodedStep, OnlyTheStepsOwnTextIsTaken) {
  const std::string base = step_text(bound_read_step());
  const std::string base_hex = hex_of_text(base);
  journal::StepRequest no_epoch = bound_read_step();
  // An epoch of zero passes the JSON parse but is refused by the shape check, as the identity
  // refusal case expects.
  no_epoch.epoch = 0;
  journal::StepRequest upper_binding = bound_read_step();
  // Raising a single character to a capital is enough for the shape check to refuse the digest.
  upper_binding.binding_sha256[0] = 'A';
  journal::StepRequest write_without_confirmation = bound_read_step();
  // Only the frame kind changes to a word write, so the confirmation_id stays null and the request
  // lacks a confirmation it needs.
  write_without_confirmation.frame_kind = profile::FrameKind::write_word_D;
  // Blanks after the value read as the same step but are not its text: the
  // bound is met by the hex, and the form decides.
  const std::string largest = base + std::string(8'192 - base.size(), ' ');

  // Each case carries a name for the failure trace, the hex handed to parse_step_hex, and the code
  // expected back as text.
  struct Case {
    const char* name;
    std::string hex;
    const char* code;
  };
  // 16,384 hex characters are the 8,192 padded bytes, which pass the hex bound and fail only on
  // form; one more blank makes 16,386 characters and fails the bound. Dropping the null
  // confirmation_id shows a null key must still be written out.
  const Case cases[] = {
      {"the step's text", base_hex, "OK"},
      {"empty", "", "HEX_BOUND_OR_LENGTH"},
      {"odd length", base_hex + "2", "HEX_BOUND_OR_LENGTH"},
      {"upper-case hex", replaced(base_hex, "7b", "7B"), "HEX_BOUND_OR_LENGTH"},
      {"a character outside hex", replaced(base_hex, "7b", "7g"), "HEX_BOUND_OR_LENGTH"},
      {"16,384 characters", hex_of_text(largest), "STEP_NOT_CANONICAL"},
      {"16,386 characters", hex_of_text(largest + " "), "HEX_BOUND_OR_LENGTH"},
      {"not JSON", hex_of_text("step"), "STRICT_STEP_JSON"},
      {"another record", hex_of_text(R"({"mode":"create_new"})"), "STRICT_STEP_JSON"},
      {"an extra key", hex_of_text(replaced(base, R"("io_id")", R"("note":1,"io_id")")), "STRICT_STEP_JSON"},
      {"a repeated key", hex_of_text(replaced(base, R"("io_id":"io-4")", R"("io_id":"io-4","io_id":"io-4")")),
       "STRICT_STEP_JSON"},
      {"something after the value", hex_of_text(base + "x"), "STRICT_STEP_JSON"},
      {"an identity refusal", hex_of_text(step_text(no_epoch)), "STEP_ACTION_SHAPE"},
      {"a binding digest in capitals", hex_of_text(step_text(upper_binding)), "STEP_ACTION_SHAPE"},
      {"a write without its confirmation", hex_of_text(step_text(write_without_confirmation)), "STEP_ACTION_SHAPE"},
      {"a blank after a colon", hex_of_text(replaced(base, R"("epoch":)", R"("epoch": )")), "STEP_NOT_CANONICAL"},
      {"keys in another order",
       hex_of_text(replaced(base, R"("sequence":4,"io_id":"io-4")", R"("io_id":"io-4","sequence":4)")),
       "STEP_NOT_CANONICAL"},
      {"a needless escape", hex_of_text(replaced(base, R"("io-4")", R"("io\u002d4")")), "STEP_NOT_CANONICAL"},
      {"a null key left out", hex_of_text(replaced(base, R"(,"confirmation_id":null)", "")), "STEP_NOT_CANONICAL"},
      {"a trailing line feed", hex_of_text(base + "\n"), "STEP_NOT_CANONICAL"},
      {"a leading blank", hex_of_text(" " + base), "STEP_NOT_CANONICAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(parse_step_hex(c.hex)), c.code);
  }
}

TEST(DecodedStep, ABoundStepNamesThisManifestItsOperationAndEpoch) {
  // The unchanged step is expected to pass against this manifest and pin, so each variant below
  // differs from a holding binding in one field only.
  const PinnedManifest manifest{test_support::valid_read_manifest(), fixture_manifest_pin()};
  const auto decoded = [](const journal::StepRequest& request) {
    return parse_step_hex(hex_of_text(step_text(request))).value();
  };
  journal::StepRequest other_digest = bound_read_step();
  // Since decoded() calls value(), this digest must already pass parsing, leaving the binding as
  // the only thing that can fail.
  other_digest.binding_sha256 = util::sha256_hex(util::as_bytes("another manifest"));
  journal::StepRequest other_operation = bound_read_step();
  other_operation.operation_id += "x";
  journal::StepRequest next_epoch = bound_read_step();
  // A later epoch fails too, so reaching the manifest's epoch is not enough.
  next_epoch.epoch += 1;

  EXPECT_EQ(code_of(check_step_binding(manifest, decoded(bound_read_step()))), "OK");
  EXPECT_EQ(code_of(check_step_binding(manifest, decoded(other_digest))), "STEP_MANIFEST_BINDING_MISMATCH");
  EXPECT_EQ(code_of(check_step_binding(manifest, decoded(other_operation))), "STEP_MANIFEST_BINDING_MISMATCH");
  EXPECT_EQ(code_of(check_step_binding(manifest, decoded(next_epoch))), "STEP_MANIFEST_BINDING_MISMATCH");
}

}  // namespace
}  // namespace kestrane::worker::testing
