#pragma once

#include <cstdlib>
#include <optional>
#include <utility>
#include <variant>

#include "util/error_code.h"

namespace kestrane::util {

// A value or the error of the first failing check; the error is an ErrorCode
// unless an operation needs to say more about its refusal. Accessing the wrong
// alternative is a programming error and stops the process.
template <typename T, typename E = ErrorCode>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)
  Result(Code code) : state_(std::in_place_index<1>, E(code)) {}         // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return checked_value(); }
  const T& operator*() const& { return value(); }

  const E& error() const {
    if (ok()) std::abort();
    return std::get<1>(state_);
  }

 private:
  T& checked_value() {
    if (!ok()) std::abort();
    return std::get<0>(state_);
  }

  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  Result(Code code) : error_(E(code)) {}         // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const E& error() const {
    if (ok()) std::abort();
    return *error_;
  }

 private:
  std::optional<E> error_;
};

}  // namespace kestrane::util
