#pragma once

#include "util/error_code.h"

// The error codes of this module; each name is its code text.
namespace kestrane::worker::codes {

// Command lines, in the order their checks run. A step that validate_step
// refuses is reported with the journal's STEP_ACTION_SHAPE, whatever it named.
KESTRANE_ERROR_CODE(COMMAND_LINE_BOUND_OR_FRAMING);
KESTRANE_ERROR_CODE(STRICT_COMMAND_JSON);
KESTRANE_ERROR_CODE(COMMAND_SCHEMA_OR_ID);
KESTRANE_ERROR_CODE(METHOD_UNKNOWN);
KESTRANE_ERROR_CODE(METHOD_PARAMS_MISMATCH);
KESTRANE_ERROR_CODE(HANDLE_FORMAT);
KESTRANE_ERROR_CODE(HEX_BOUND_OR_LENGTH);
KESTRANE_ERROR_CODE(STRICT_STEP_JSON);
KESTRANE_ERROR_CODE(STEP_SERIALIZE_FAILED);
KESTRANE_ERROR_CODE(STEP_NOT_CANONICAL);
KESTRANE_ERROR_CODE(CLEANUP_HANDLE_OR_REASON);
KESTRANE_ERROR_CODE(STEP_MANIFEST_BINDING_MISMATCH);

// The pinned session manifest.
KESTRANE_ERROR_CODE(MANIFEST_BOUND_OR_PIN);
KESTRANE_ERROR_CODE(MANIFEST_SHA256_MISMATCH);
KESTRANE_ERROR_CODE(STRICT_MANIFEST_JSON);

// Response lines that cannot be built, and the code printed in place of a
// code text that is not an identifier.
KESTRANE_ERROR_CODE(RESPONSE_REQUEST_ID);
KESTRANE_ERROR_CODE(RESPONSE_REQUEST_ID_OR_ERROR_CODE);
KESTRANE_ERROR_CODE(RESPONSE_SERIALIZE_OR_CAPACITY);
KESTRANE_ERROR_CODE(NATIVE_OWNER_REJECTED);

// The product build report asked for together with other arguments.
KESTRANE_ERROR_CODE(FIXED_BUILD_REPORT_ARGUMENT_REQUIRED);

// Command lines on standard input, and the refusals that end the input.
KESTRANE_ERROR_CODE(EMPTY_COMMAND_LINE);
KESTRANE_ERROR_CODE(CR_LINE_FORBIDDEN);
KESTRANE_ERROR_CODE(COMMAND_LINE_BOUND);
KESTRANE_ERROR_CODE(PARTIAL_LINE_AT_EOF);
KESTRANE_ERROR_CODE(STDIN_READ_COUNT_INVALID);
// Prefixes: the code's text on the wire is the prefix followed by the Windows
// error number that the error carries (read_error_text).
KESTRANE_ERROR_CODE(STDIN_PEEK_NATIVE_ERROR_);
KESTRANE_ERROR_CODE(STDIN_READ_NATIVE_ERROR_);

// A response line whose delivery to standard output was not confirmed.
KESTRANE_ERROR_CODE(STDOUT_DELIVERY_UNCERTAIN);

// The command loop: one open per process, one handle, and the fences it gives
// an open session when the command channel breaks.
KESTRANE_ERROR_CODE(ONE_HANDLE_PER_PROCESS);
KESTRANE_ERROR_CODE(OWNED_HANDLE_REQUIRED);
KESTRANE_ERROR_CODE(HANDLE_RANDOM_FAILED);
KESTRANE_ERROR_CODE(COMMAND_FRAMING_REFUSED);
KESTRANE_ERROR_CODE(COMMAND_PARSE_REFUSED);

}  // namespace kestrane::worker::codes
