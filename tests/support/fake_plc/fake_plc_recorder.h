#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "support/fake_plc/fake_plc_frames.h"
#include "support/fake_plc/fake_plc_record.h"

namespace kestrane::test_support {

// Called with the whole record after every change, in the order of the changes.
using FakePlcObserver = std::function<void(const FakePlcRecord&)>;

// The fake PLC's record and memory, shared by its threads. Every change is
// made under one lock and then shown to the observer and to waiters.
class FakePlcRecorder {
 public:
  FakePlcRecorder(FakePlcRecord initial, FakePlcObserver observer);

  std::size_t add_connection(std::string peer);
  std::size_t add_frame(std::size_t connection, FakePlcFrameRecord frame);
  void add_response_bytes(std::size_t connection, std::size_t frame, util::ByteView bytes);
  void add_unsolicited_bytes(std::size_t connection, std::size_t frame, util::ByteView bytes);
  void set_unframed(std::size_t connection, util::ByteView bytes);
  // The first end of a connection is the one kept.
  void end_connection(std::size_t connection, ConnectionEnd end);

  // The write is applied to the memory, and the response read from it, in one step.
  util::Bytes apply_and_respond(const FakeRequest& request, util::ByteView frame);

  FakePlcRecord snapshot() const;
  void wait_until(const std::function<bool(const FakePlcRecord&)>& done) const;

 private:
  void changed();  // with the lock held

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  FakePlcRecord record_;
  FakePlcObserver observer_;
};

}  // namespace kestrane::test_support
