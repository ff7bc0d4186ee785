#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <variant>

#include "util/bytes.h"
#include "util/error_code.h"
#include "util/result.h"
#include "worker/deadline_watch.h"
#include "worker/one_slot_channel.h"

// Every response line reaches standard output through one writer thread and
// counts as delivered only once that thread has written it and said so. A
// stalled, broken or unconfirmed standard output never holds the main thread
// for more than the delivery deadline: the delivery is then uncertain, the
// writer fails for good, and every later delivery fails at once with
// "STDOUT_DELIVERY_UNCERTAIN".
namespace kestrane::worker {

inline constexpr std::size_t kMaxResponseLineBytes = 262'144;  // the line feed included
inline constexpr std::chrono::nanoseconds kDeliveryDeadline = std::chrono::seconds(6);
inline constexpr std::chrono::nanoseconds kDeliveryPollSlice = std::chrono::milliseconds(10);

// One complete response line, and where to say whether it was written.
struct LineMessage {
  util::Bytes bytes;
  Sender<bool> ack;
};
struct StopMessage {};
using WriterMessage = std::variant<LineMessage, StopMessage>;

// The main thread's handle of the writer thread. Running: it has a sender and
// has not failed. Failed: no sender, and never running again. Dropping it stops
// the writer (stop_stdout_writer).
class StdoutWriter {
 public:
  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;
  StdoutWriter(StdoutWriter&&) = delete;
  StdoutWriter& operator=(StdoutWriter&&) = delete;
  ~StdoutWriter();

  bool failed() const { return failed_; }

 private:
  StdoutWriter(std::optional<Sender<WriterMessage>> sender, std::optional<std::thread> thread);

  friend StdoutWriter spawn_stdout_writer();
  friend util::Result<void> deliver_line_watching_session(StdoutWriter& writer, DeadlineWatch* session,
                                                          util::Bytes line);
  friend util::ErrorCode fail_stdout_writer(StdoutWriter& writer);
  friend void stop_stdout_writer(StdoutWriter& writer);

  std::optional<Sender<WriterMessage>> sender_;
  std::optional<std::thread> thread_;
  bool failed_ = false;
  // A line went to the thread and no answer has come back: while a delivery
  // waits, and for good once one stopped waiting. The thread may then be
  // stuck writing it, for as long as nobody reads standard output.
  bool line_unanswered_ = false;
};

// Starts the writer thread. Never fails: a thread that cannot start gives a
// writer that has failed already.
StdoutWriter spawn_stdout_writer();

// Hands `line` (1 to 262,144 bytes, its line feed included) to the writer and
// waits, in slices of at most 10 ms, until the writer says it was written, for
// at most 6 s from the start on the monotonic clock. Success only for a line
// acknowledged as written before that deadline; otherwise
// "STDOUT_DELIVERY_UNCERTAIN", and the line may or may not have reached
// standard output. For where no session can exist.
util::Result<void> deliver_line(StdoutWriter& writer, util::Bytes line);

// deliver_line that, while a session is open (`session` not nullptr), runs the
// session's deadline watchdog before the wait, at every slice and once more
// after a written line, and cuts each slice to the session's time left before
// its reserve, so that the session expires on time while a line is slow to
// leave. The watchdog's time counts against the delivery's own 6 s.
util::Result<void> deliver_line_watching_session(StdoutWriter& writer, DeadlineWatch* session, util::Bytes line);

// Marks the writer failed for good and closes its line channel; returns
// "STDOUT_DELIVERY_UNCERTAIN". Every failing delivery ends here.
util::ErrorCode fail_stdout_writer(StdoutWriter& writer);

// Sends a running writer its stop message and waits for its thread to end.
// That wait is short: unless a line the thread was handed went unanswered, it
// is not writing, so it is waiting for a message (the stop message, or the
// closed channel of a failed writer) and ends on it, or has ended. A thread
// with a line unanswered may be stuck writing to an output nobody reads: it is
// left behind, not waited for, and ends with its write or with the process.
// Stopping again does nothing.
void stop_stdout_writer(StdoutWriter& writer);

}  // namespace kestrane::worker
