#pragma once

// The fixture manifest with its pin, steps bound to it, and command lines
// around them, for the worker tests and nothing else.

#include <string>
#include <string_view>

#include "journal/step_request.h"
#include "support/signers/manifest_fixtures.h"
#include "support/test_hex.h"
#include "util/hex.h"
#include "util/json_record.h"
#include "worker/response_line.h"

namespace kestrane::worker::testing {

inline const std::string kHandle = "0123456789abcdef0123456789abcdef";

inline std::string fixture_manifest_text() { return test_support::manifest_text(test_support::valid_read_manifest()); }

inline std::string fixture_manifest_pin() { return util::sha256_hex(util::as_bytes(fixture_manifest_text())); }

// A valid read of D0..D2 bound to the fixture manifest.
inline journal::StepRequest bound_read_step() {
  const profile::SessionBinding manifest = test_support::valid_read_manifest();
  journal::StepRequest request;
  request.binding_sha256 = fixture_manifest_pin();
  request.operation_id = manifest.operation_id;
  request.epoch = manifest.epoch;
  request.sequence = 4;
  request.io_id = "io-4";
  request.action = journal::StepAction::exchange;
  request.frame_id = "frame-4";
  request.frame_kind = profile::FrameKind::read_D;
  request.full_frame = {87, 1, 1, 0};
  request.expected_rx_len = 59;
  return request;
}

inline std::string step_text(const journal::StepRequest& request) {
  const util::Bytes bytes = util::serialize_record_bytes(request);
  return std::string(bytes.begin(), bytes.end());
}

inline std::string hex_of_text(std::string_view text) { return test_support::hex_of(util::as_bytes(text)); }

// The object form of a command line; `params` is written as it stands.
inline std::string command_line(std::string_view method, std::string_view params, std::string_view request_id = "r1",
                                std::string_view schema = kProtocolSchema) {
  return R"({"schema":")" + std::string(schema) + R"(","request_id":")" + std::string(request_id) + R"(","method":")" +
         std::string(method) + R"(","params":)" + std::string(params) + "}";
}

inline std::string step_params(std::string_view handle, std::string_view step_hex) {
  return R"({"handle":")" + std::string(handle) + R"(","original_step_hex":")" + std::string(step_hex) + R"("})";
}

}  // namespace kestrane::worker::testing
