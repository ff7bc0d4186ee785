/*
 * Turns the hex of a step into a DecodedStep: it decodes the bytes, parses them strictly as a
 * StepRequest, validates it, writes it again and keeps the bytes only if they equal that writing,
 * then digests them. check_step_binding then matches the step against the pinned manifest.
 */
#include "worker/decoded_step.h"

#include <utility>

#include "journal/codes.h"
#include "util/hex.h"
#include "util/json_record.h"
#include "util/json_writer.h"
#include "worker/codes.h"

namespace kestrane::worker {

util::Result<DecodedStep> parse_step_hex(std::string_view step_hex) {
  // Odd and over-long text is refused before decoding; 16,384 hex characters are 8,192 bytes.
  if (step_hex.size() % 2 != 0 || step_hex.size() > kMaxStepHexChars) return codes::HEX_BOUND_OR_LENGTH;
  auto bytes = util::decode_hex_pairs(step_hex);
  // Empty input decodes to no bytes and is refused here.
  if (!bytes || bytes->empty()) return codes::HEX_BOUND_OR_LENGTH;

  auto request = util::from_json_bytes<journal::StepRequest>(*bytes);
  if (!request) return codes::STRICT_STEP_JSON;
  if (!journal::validate_step(*request)) return journal::codes::STEP_ACTION_SHAPE;

  // Written again the way the journal writes a step; only bytes that are
  // exactly that text are taken, so the digest names one text per step.
  util::JsonWriter rewritten;
  util::JsonKind<journal::StepRequest>::write(rewritten, *request);
  if (!rewritten.ok()) return codes::STEP_SERIALIZE_FAILED;
  // A step whose request parses the same but whose bytes differ, such as one with added spaces, is
  // refused.
  if (rewritten.bytes() != *bytes) return codes::STEP_NOT_CANONICAL;

  std::string sha256 = util::sha256_hex(*bytes);
  return DecodedStep{std::move(*bytes), std::move(sha256), std::move(*request)};
}

util::Result<void> check_step_binding(const PinnedManifest& manifest, const DecodedStep& step) {
  const journal::StepRequest& request = step.request;
  // The manifest digest, operation and epoch must all match; any one differing refuses the step.
  if (request.binding_sha256 != manifest.manifest_sha256 || request.operation_id != manifest.binding.operation_id ||
      request.epoch != manifest.binding.epoch) {
    return codes::STEP_MANIFEST_BINDING_MISMATCH;
  }
  return {};
}

}  // namespace kestrane::worker
