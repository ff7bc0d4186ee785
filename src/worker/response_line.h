#pragma once

// The one line that answers each command: a result line or an error line,
// compact JSON with the keys schema, request_id, then result or error (in that
// order, not sorted), ended by one line feed. Only identifier texts are ever
// echoed as the request id or printed as an error code.

#include <cstddef>
#include <string_view>

#include "util/bytes.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kestrane::worker {

inline constexpr std::string_view kProtocolSchema = "kestrane-owner-process/2";

// A line's bytes before its line feed; with it, a line is at most 262,144
// bytes, the most the stdout writer takes.
inline constexpr std::size_t kMaxResponseBytes = 262'143;
// Room enough for every error line; the buffer grows up to the bound above.
inline constexpr std::size_t kResponseInitialBytes = 1'024;

// "RESPONSE_REQUEST_ID" for a request id that is not an identifier,
// "RESPONSE_SERIALIZE_OR_CAPACITY" when the line would pass the bound.
util::Result<util::Bytes> build_result_line(std::string_view request_id, const util::JsonValue& result);

// "RESPONSE_REQUEST_ID_OR_ERROR_CODE" when the request id or the code is not an
// identifier, "RESPONSE_SERIALIZE_OR_CAPACITY" when the line would pass the bound.
util::Result<util::Bytes> build_error_line(std::string_view request_id, std::string_view code);

// The code as it may be printed: the code itself when it is an identifier,
// else "NATIVE_OWNER_REJECTED". Whatever reaches the outside passes here first.
std::string_view printable_error_code(std::string_view code);

// The error line that sending `code` for `request_id` hands to the stdout
// writer: a code that is not an identifier is printed as
// "NATIVE_OWNER_REJECTED", so only a bad request id can refuse the line
// ("RESPONSE_REQUEST_ID_OR_ERROR_CODE").
util::Result<util::Bytes> error_line_to_send(std::string_view request_id, std::string_view code);

}  // namespace kestrane::worker
