/*
 * Serves the owner's command lines for run_command_loop. CommandLoop reads one framed line, parses
 * it into an OwnerRequest, dispatches on its method, and sends one answer or refusal; every
 * handler returns a LoopEnd, where none means read the next line. Its state is the one session,
 * the handle naming it, and whether an open was already served. The current session pointer goes
 * with every read and send, and every end of the loop passes through normal_end or failure_end,
 * which stop the writer and drop the session.
 */
#include "worker/command_loop.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "guards/random_id.h"
#include "worker/codes.h"
#include "worker/decoded_step.h"
#include "worker/request_line.h"
#include "worker/response_delivery.h"
#include "worker/result_documents.h"
#include "worker/step_answers.h"

namespace kestrane::worker {
namespace {

// Request ids of the refusals that answer no parsed request.
constexpr std::string_view kFramingRequestId = "framing";
constexpr std::string_view kParseRequestId = "parse";

// Reasons of the session's local cleanup, by how the loop came to it.
constexpr std::string_view kFramingCleanup = "invalid_input_framing";
constexpr std::string_view kParseCleanup = "invalid_input_command";
constexpr std::string_view kEndCleanup = "pipe_eof_or_invalid_frame";
constexpr std::string_view kShutdownCleanup = "shutdown_owner";

// What serving one request leaves: none, the loop reads the next line; else
// the loop has ended with this outcome.
using LoopEnd = std::optional<util::Result<void>>;
constexpr LoopEnd kNextLine = std::nullopt;

class CommandLoop {
 public:
  CommandLoop(const localstate::LocalContext& context, const PinnedManifest& manifest, StdinLineReader& reader,
              StdoutWriter& writer, const SessionOpener& open_session)
      : context_(context), manifest_(manifest), reader_(reader), writer_(writer), open_session_(open_session) {}

  util::Result<void> run() {
    for (;;) {
      // The session pointer is null until an open succeeds.
      const auto line = read_command_line(reader_, session_.get());
      // An error means the line could not be framed; an empty line value below means the input
      // ended.
      if (!line) {
        return refuse_input(codes::COMMAND_FRAMING_REFUSED, kFramingCleanup, kFramingRequestId,
                            read_error_text(line.error()));
      }
      if (!line->has_value()) return normal_end();
      const auto request = parse_request_line(**line);
      if (!request) {
        // The parser's own code is what the refusal carries, under the request id "parse".
        return refuse_input(codes::COMMAND_PARSE_REFUSED, kParseCleanup, kParseRequestId, request.error().code.text());
      }
      // Any LoopEnd holding a result ends the loop with it, success or failure.
      if (const auto ended = serve(*request)) return *ended;
    }
  }

 private:
  LoopEnd serve(const OwnerRequest& request) {
    const std::string& id = request.request_id;
    return std::visit(
        [this, &id](const auto& method) -> LoopEnd {
          using MethodType = std::decay_t<decltype(method)>;
          if constexpr (std::is_same_v<MethodType, OpenOwner>) {
            return open(id, method.mode);
          } else if constexpr (std::is_same_v<MethodType, ExecuteStep>) {
            return execute(id, method.handle, method.step);
          } else if constexpr (std::is_same_v<MethodType, QueryExact>) {
            return query(id, method.handle, method.step);
          } else if constexpr (std::is_same_v<MethodType, CleanupLocal>) {
            return cleanup(id, method.handle, method.reason);
          } else {
            // Every method not matched above is served as a shutdown.
            return shutdown(id);
          }
        },
        request.method);
  }

  LoopEnd open(const std::string& id, OpenMode mode) {
    // A second open is refused even when the first failed, since handle_issued_ is set on that
    // path too.
    if (handle_issued_) return refuse(id, codes::ONE_HANDLE_PER_PROCESS.text());
    auto opened = open_session_(mode, context_, manifest_);
    if (!opened) {
      handle_issued_ = true;
      return refuse(id, opened.error().code.text());
    }
    auto handle = guards::random_hex_id();
    if (!handle) {
      // The session just opened is dropped unanswered and the loop ends as a failure.
      opened->reset();
      return failure_end(codes::HANDLE_RANDOM_FAILED);
    }
    handle_ = std::move(*handle);
    // The result reads from *opened, so it is built before the move below empties it.
    const util::JsonValue result = open_result(handle_, (*opened)->binding_sha256(), (*opened)->status());
    session_ = std::move(*opened);
    handle_issued_ = true;
    return answer(id, result);
  }

  LoopEnd execute(const std::string& id, const std::string& handle, const DecodedStep& step) {
    if (!owns(handle)) return refuse(id, codes::OWNED_HANDLE_REQUIRED.text());
    if (const auto bound = check_step_binding(manifest_, step); !bound) {
      // Execution fences the session on a binding mismatch before refusing; a query with the same
      // mismatch is refused without a fence.
      session_->fence(bound.error().code.text());
      return refuse(id, bound.error().code.text());
    }
    const ExecuteOutcome outcome = session_->execute_step(step);
    return answer(id, execute_result(outcome, *session_));
  }

  LoopEnd query(const std::string& id, const std::string& handle, const DecodedStep& step) {
    if (!owns(handle)) return refuse(id, codes::OWNED_HANDLE_REQUIRED.text());
    if (const auto bound = check_step_binding(manifest_, step); !bound) return refuse(id, bound.error().code.text());
    const journal::RequeryOutcome outcome = session_->requery_step(step.bytes);
    const auto result = query_result(outcome, session_->status());
    // When query_result cannot build an answer, its code becomes the refusal.
    if (!result) return refuse(id, result.error().code.text());
    return answer(id, *result);
  }

  LoopEnd cleanup(const std::string& id, const std::string& handle, const std::string& reason) {
    if (!owns(handle)) return refuse(id, codes::OWNED_HANDLE_REQUIRED.text());
    util::JsonValue cleanup = session_->cleanup_local(reason);
    // The session stays open after a local cleanup; later commands may still name it.
    return answer(id, cleanup_result(std::move(cleanup), session_->status()));
  }

  // The session is cleaned up and dropped before its answer is sent; the
  // writer is stopped last, whatever became of that answer.
  LoopEnd shutdown(const std::string& id) {
    std::optional<util::JsonValue> cleanup;
    if (session_) cleanup = session_->cleanup_local(kShutdownCleanup);
    session_.reset();
    // No session is passed, as it was dropped just above. The returned result is never none, so
    // the loop ends whether or not the line went out.
    const auto sent = send_result_line(writer_, nullptr, id, shutdown_result(std::move(cleanup)));
    stop_stdout_writer(writer_);
    return sent;
  }

  // A session is open and `handle` names it; before the first open the
  // handle is empty, which no well-formed handle equals.
  bool owns(const std::string& handle) const { return session_ && handle == handle_; }

  LoopEnd answer(std::string_view id, const util::JsonValue& result) {
    return went_out(send_result_line(writer_, session_.get(), id, result));
  }

  LoopEnd refuse(std::string_view id, std::string_view code) {
    return went_out(send_error_line(writer_, session_.get(), id, code));
  }

  LoopEnd went_out(const util::Result<void>& sent) {
    // A failed send ends the loop with the send's own error, which is then returned by run.
    if (!sent) return failure_end(sent.error());
    return kNextLine;
  }

  // A line that could not be framed or parsed: an open session is fenced and
  // cleaned up before the one refusal is sent, and the loop ends.
  util::Result<void> refuse_input(util::Code fence_reason, std::string_view cleanup_reason, std::string_view id,
                                  std::string_view code) {
    if (session_) {
      session_->fence(fence_reason.text());
      // The cleanup's result is not sent; the one refusal below is the only answer.
      static_cast<void>(session_->cleanup_local(cleanup_reason));
    }
    // The refusal is sent while the session is still held, before normal_end drops it.
    const auto sent = send_error_line(writer_, session_.get(), id, code);
    if (!sent) return failure_end(sent.error());
    return normal_end();
  }

  util::Result<void> normal_end() {
    // After a refused line this only returns the cleanup made then.
    if (session_) static_cast<void>(session_->cleanup_local(kEndCleanup));
    stop_stdout_writer(writer_);
    session_.reset();
    return {};
  }

  util::Result<void> failure_end(const util::ErrorCode& error) {
    // Unlike normal_end, no local cleanup is made here.
    stop_stdout_writer(writer_);
    session_.reset();
    return error;
  }

  const localstate::LocalContext& context_;
  const PinnedManifest& manifest_;
  StdinLineReader& reader_;
  StdoutWriter& writer_;
  const SessionOpener& open_session_;

  // Null until an open succeeds, and again after any end of the loop.
  std::unique_ptr<LoopSession> session_;
  // Empty until a handle is drawn, so owns fails before the first open.
  std::string handle_;
  // Set once an open has been answered, failed or not.
  bool handle_issued_ = false;
};

}  // namespace

util::Result<void> run_command_loop(const localstate::LocalContext& context, const PinnedManifest& manifest,
                                    StdinLineReader& reader, StdoutWriter& writer, const SessionOpener& open_session) {
  // A fresh CommandLoop per call, so its session and handle state last only for this run.
  return CommandLoop(context, manifest, reader, writer, open_session).run();
}

}  // namespace kestrane::worker
