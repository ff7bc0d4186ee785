/*
 * Keeps the fake PLC's record behind one mutex. Each mutator changes record_ under the lock and
 * then calls changed(), which hands the whole record to the observer and wakes every wait_until.
 * Connections and frames are addressed by the indexes add_connection and add_frame return, and
 * at() throws on any other index. Because the observer runs with the lock held, it sees changes
 * one at a time in order, and a call from it back into the recorder would deadlock on the
 * non-recursive mutex.
 */
#include "support/fake_plc/fake_plc_recorder.h"

#include <utility>

#include "util/hex.h"

namespace kestrane::test_support {

FakePlcRecorder::FakePlcRecorder(FakePlcRecord initial, FakePlcObserver observer)
    : record_(std::move(initial)), observer_(std::move(observer)) {
  // The observer also sees the initial record, before any connection exists.
  std::lock_guard lock(mutex_);
  changed();
}

std::size_t FakePlcRecorder::add_connection(std::string peer) {
  std::lock_guard lock(mutex_);
  record_.connections.push_back(FakePlcConnectionRecord{std::move(peer), {}, {}, std::nullopt});
  changed();
  return record_.connections.size() - 1;
}

std::size_t FakePlcRecorder::add_frame(std::size_t connection, FakePlcFrameRecord frame) {
  std::lock_guard lock(mutex_);
  auto& frames = record_.connections.at(connection).frames;
  frames.push_back(std::move(frame));
  changed();
  return frames.size() - 1;
}

void FakePlcRecorder::add_response_bytes(std::size_t connection, std::size_t frame, util::ByteView bytes) {
  std::lock_guard lock(mutex_);
  // Appended, not replaced, so a dribble adds one byte per call.
  record_.connections.at(connection).frames.at(frame).response_hex += util::encode_hex_lower(bytes);
  changed();
}

void FakePlcRecorder::add_unsolicited_bytes(std::size_t connection, std::size_t frame, util::ByteView bytes) {
  std::lock_guard lock(mutex_);
  record_.connections.at(connection).frames.at(frame).unsolicited_hex += util::encode_hex_lower(bytes);
  changed();
}

void FakePlcRecorder::set_unframed(std::size_t connection, util::ByteView bytes) {
  std::lock_guard lock(mutex_);
  // Replaced, not appended: only the latest unframed bytes are kept.
  record_.connections.at(connection).unframed_hex = util::encode_hex_lower(bytes);
  changed();
}

void FakePlcRecorder::end_connection(std::size_t connection, ConnectionEnd end) {
  std::lock_guard lock(mutex_);
  auto& record = record_.connections.at(connection);
  // A later end, such as stopped after the peer already reset, is ignored.
  if (record.end) return;
  record.end = end;
  changed();
}

util::Bytes FakePlcRecorder::apply_and_respond(const FakeRequest& request, util::ByteView frame) {
  std::lock_guard lock(mutex_);
  // Writing and building the response under one lock keeps another thread from seeing half a
  // write; the observer is told only when the request is a write.
  apply_write(request, record_.memory);
  if (is_fake_write(request.kind)) changed();
  return success_response(request, frame, record_.memory);
}

FakePlcRecord FakePlcRecorder::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void FakePlcRecorder::wait_until(const std::function<bool(const FakePlcRecord&)>& done) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock before waiting and after each wake, so a change made
  // before this call is not missed.
  changed_.wait(lock, [&] { return done(record_); });
}

void FakePlcRecorder::changed() {
  if (observer_) observer_(record_);
  changed_.notify_all();
}

}  // namespace kestrane::test_support
