#pragma once

#include <string_view>

#include "util/json_value.h"
#include "util/result.h"
#include "worker/deadline_watch.h"
#include "worker/stdout_writer.h"

// A response line built and handed to the stdout writer in one step, the
// open session's deadline watched while it waits. A line that cannot be built
// reaches nothing and leaves the writer as it was.
namespace kestrane::worker {

// "RESPONSE_REQUEST_ID" or "RESPONSE_SERIALIZE_OR_CAPACITY" when the line
// cannot be built; "STDOUT_DELIVERY_UNCERTAIN" when it was not delivered.
util::Result<void> send_result_line(StdoutWriter& writer, DeadlineWatch* session, std::string_view request_id,
                                    const util::JsonValue& result);

// A code that is not an identifier is printed as "NATIVE_OWNER_REJECTED", so
// only a bad request id refuses the line ("RESPONSE_REQUEST_ID_OR_ERROR_CODE");
// else as send_result_line.
util::Result<void> send_error_line(StdoutWriter& writer, DeadlineWatch* session, std::string_view request_id,
                                   std::string_view code);

}  // namespace kestrane::worker
