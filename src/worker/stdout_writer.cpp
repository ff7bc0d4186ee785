#include "worker/stdout_writer.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/standard_output.h"
#include "platform/thread.h"
#include "worker/codes.h"

namespace kestrane::worker {
namespace {

constexpr std::string_view kThreadName = "owned-fixture-stdout";

// The writer thread: writes each line whole, says whether it did, and ends on
// a stop message, a closed channel or a failed write.
void stdout_writer_main(Receiver<WriterMessage> lines) {
  for (;;) {
    auto message = lines.receive();
    if (!message) return;
    auto* line = std::get_if<LineMessage>(&*message);
    if (line == nullptr) return;
    const bool written = platform::write_standard_output(line->bytes).ok();
    // The main thread may have given up on this line; then nobody listens.
    static_cast<void>(line->ack.send(written));
    if (!written) return;
  }
}

// The delivery's deadline, `start` plus 6 s, when the clock can show it.
std::optional<std::chrono::nanoseconds> delivery_deadline(std::chrono::nanoseconds start) {
  if (start > std::chrono::nanoseconds::max() - kDeliveryDeadline) return std::nullopt;
  return start + kDeliveryDeadline;
}

}  // namespace

StdoutWriter::StdoutWriter(std::optional<Sender<WriterMessage>> sender, std::optional<std::thread> thread)
    : sender_(std::move(sender)), thread_(std::move(thread)), failed_(!sender_) {}

StdoutWriter::~StdoutWriter() { stop_stdout_writer(*this); }

StdoutWriter spawn_stdout_writer() {
  auto [sender, receiver] = make_one_slot_channel<WriterMessage>();
  // std::function wants a copyable body; the receiver is shared with it only.
  auto lines = std::make_shared<Receiver<WriterMessage>>(std::move(receiver));
  auto thread = platform::start_thread(kThreadName, [lines] { stdout_writer_main(std::move(*lines)); });
  if (!thread) return StdoutWriter(std::nullopt, std::nullopt);
  return StdoutWriter(std::move(sender), std::move(*thread));
}

util::Result<void> deliver_line(StdoutWriter& writer, util::Bytes line) {
  return deliver_line_watching_session(writer, nullptr, std::move(line));
}

util::Result<void> deliver_line_watching_session(StdoutWriter& writer, DeadlineWatch* session, util::Bytes line) {
  if (writer.failed_ || line.empty() || line.size() > kMaxResponseLineBytes) return fail_stdout_writer(writer);
  const auto deadline = delivery_deadline(platform::monotonic_now());
  if (!deadline) return fail_stdout_writer(writer);
  watch_session_deadline(session);
  if (platform::monotonic_now() >= *deadline) return fail_stdout_writer(writer);
  auto [ack_sender, ack] = make_one_slot_channel<bool>();
  if (!writer.sender_) return fail_stdout_writer(writer);
  if (!writer.sender_->send(LineMessage{std::move(line), std::move(ack_sender)})) return fail_stdout_writer(writer);
  writer.line_unanswered_ = true;
  for (;;) {
    const auto before_reserve = watch_session_deadline(session);
    const auto left = *deadline - platform::monotonic_now();
    if (left <= std::chrono::nanoseconds::zero()) return fail_stdout_writer(writer);
    auto slice = std::min(left, kDeliveryPollSlice);
    if (before_reserve) slice = std::min(slice, *before_reserve);
    const auto answer = ack.receive_within(slice);
    const auto* no_answer = std::get_if<NoItem>(&answer);
    if (no_answer != nullptr && *no_answer == NoItem::timed_out) continue;
    // The thread has done with the line: it answered, or the line was dropped
    // unanswered with the thread's end of the channel.
    writer.line_unanswered_ = false;
    if (no_answer != nullptr || !std::get<bool>(answer)) return fail_stdout_writer(writer);
    watch_session_deadline(session);
    if (platform::monotonic_now() >= *deadline) return fail_stdout_writer(writer);
    return {};
  }
}

util::ErrorCode fail_stdout_writer(StdoutWriter& writer) {
  writer.failed_ = true;
  writer.sender_.reset();
  return codes::STDOUT_DELIVERY_UNCERTAIN;
}

void stop_stdout_writer(StdoutWriter& writer) {
  if (auto sender = std::exchange(writer.sender_, std::nullopt)) {
    // This never waits: a delivery that left the channel open had its line
    // acknowledged, so taken. A writer thread that has ended refuses it.
    static_cast<void>(sender->send(StopMessage{}));
  }
  if (auto thread = std::exchange(writer.thread_, std::nullopt)) {
    if (writer.line_unanswered_) {
      thread->detach();
    } else {
      thread->join();
    }
  }
}

}  // namespace kestrane::worker
