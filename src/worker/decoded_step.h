#pragma once

// The step that an "execute_step" or "query_exact" command carries as hex: its
// bytes exactly as received, which must be the step's own compact text, their
// digest, and the request they encode.

#include <cstddef>
#include <string>
#include <string_view>

#include "journal/step_request.h"
#include "util/bytes.h"
#include "util/result.h"
#include "worker/pinned_manifest.h"

namespace kestrane::worker {

// 8,192 step bytes at most, as hex.
inline constexpr std::size_t kMaxStepHexChars = 16'384;

struct DecodedStep {
  util::Bytes bytes;
  std::string sha256;  // of `bytes`, lower-case hex
  journal::StepRequest request;

  friend bool operator==(const DecodedStep&, const DecodedStep&) = default;
};

// In this order: "HEX_BOUND_OR_LENGTH" (odd, longer than 16,384 characters,
// empty or not lower-case hex), "STRICT_STEP_JSON" (not one step request),
// "STEP_ACTION_SHAPE" (refused by validate_step, whatever it named),
// "STEP_SERIALIZE_FAILED", "STEP_NOT_CANONICAL" (any other writing of the step).
util::Result<DecodedStep> parse_step_hex(std::string_view step_hex);

// Whether the step names this process's manifest: its digest, operation and
// epoch; "STEP_MANIFEST_BINDING_MISMATCH" otherwise.
util::Result<void> check_step_binding(const PinnedManifest& manifest, const DecodedStep& step);

}  // namespace kestrane::worker
