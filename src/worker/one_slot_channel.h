#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/clock.h"

// A channel between two threads with room for exactly one item: a send waits
// while the item before it has not been taken. Each end knows when the other
// has gone: a send to a receiver that has gone fails, and a receiver sees the
// channel closed once the sender has gone and nothing is left to take.
namespace kestrane::worker {

namespace channel_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> slot;
  bool sender_open = true;
  bool receiver_open = true;
};

}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Waits while the slot is full, then puts `item` in it. False, with `item`
  // dropped, when the receiver has gone.
  bool send(T item) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [this] { return !shared_->slot || !shared_->receiver_open; });
    if (!shared_->receiver_open) return false;
    shared_->slot.emplace(std::move(item));
    shared_->changed.notify_all();
    return true;
  }

 private:
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->sender_open = false;
    shared_->changed.notify_all();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// Why a bounded wait ended without an item.
enum class NoItem { timed_out, closed };

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits without limit for the next item; none once the channel is closed.
  std::optional<T> receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [this] { return settled(); });
    return take_locked();
  }

  // Waits at most `duration`, on the platform's clock that tests can drive,
  // for the next item.
  std::variant<T, NoItem> receive_within(std::chrono::nanoseconds duration) {
    std::unique_lock lock(shared_->mutex);
    const bool ready = platform::wait_for_condition(shared_->changed, lock, duration, [this] { return settled(); });
    if (auto item = take_locked()) return std::move(*item);
    return ready ? NoItem::closed : NoItem::timed_out;
  }

 private:
  // Whether a wait is over: an item is there, or none can come.
  bool settled() const { return shared_->slot || !shared_->sender_open; }

  std::optional<T> take_locked() {
    std::optional<T> item = std::exchange(shared_->slot, std::nullopt);
    if (item) shared_->changed.notify_all();
    return item;
  }

  void close() {
    if (!shared_) return;
    std::optional<T> left;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_open = false;
      // An item nobody will take is dropped now, not when the sender goes:
      // whatever it holds (another channel's sender) closes at once.
      left = std::exchange(shared_->slot, std::nullopt);
      shared_->changed.notify_all();
    }
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_one_slot_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(std::move(shared))};
}

}  // namespace kestrane::worker
