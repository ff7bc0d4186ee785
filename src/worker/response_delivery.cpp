/*
 * Builds a result or error line and, only when building succeeded, hands it to the stdout writer
 * with the session's deadline watched; a build error returns before the writer is reached.
 */
#include "worker/response_delivery.h"

#include <utility>

#include "worker/response_line.h"

namespace kestrane::worker {
namespace {

util::Result<void> deliver_built(StdoutWriter& writer, DeadlineWatch* session, util::Result<util::Bytes> line) {
  if (!line) return line.error();
  return deliver_line_watching_session(writer, session, std::move(*line));
}

}  // namespace

util::Result<void> send_result_line(StdoutWriter& writer, DeadlineWatch* session, std::string_view request_id,
                                    const util::JsonValue& result) {
  return deliver_built(writer, session, build_result_line(request_id, result));
}

util::Result<void> send_error_line(StdoutWriter& writer, DeadlineWatch* session, std::string_view request_id,
                                   std::string_view code) {
  // error_line_to_send swaps a code that is not an identifier for NATIVE_OWNER_REJECTED before
  // building.
  return deliver_built(writer, session, error_line_to_send(request_id, code));
}

}  // namespace kestrane::worker
