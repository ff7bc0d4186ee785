#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/error_code.h"

namespace kestrane::util {

// A value or the ErrorCode of the first failing check. Accessing the wrong
// alternative is a programming error and stops the process.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(ErrorCode error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return checked_value(); }
  const T& operator*() const& { return value(); }

  const ErrorCode& error() const {
    if (ok()) std::abort();
    return std::get<1>(state_);
  }

 private:
  T& checked_value() {
    if (!ok()) std::abort();
    return std::get<0>(state_);
  }

  std::variant<T, ErrorCode> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(ErrorCode error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  const ErrorCode& error() const {
    if (!failed_) std::abort();
    return error_;
  }

 private:
  ErrorCode error_;
  bool failed_ = false;
};

}  // namespace kestrane::util
