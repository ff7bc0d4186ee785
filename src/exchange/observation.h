#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "util/json_record.h"
#include "util/json_value.h"

// What one native step did to the PLC connection, in terms that can be stored
// in the journal, compared and reported after the fact. Times are microseconds
// from the owner session's start.
namespace kestrane::exchange {

// One send or receive call on the PLC socket.
struct CallRecord {
  bool issued = false;  // false when the call was never made
  std::uint64_t requested = 0;
  std::int64_t returned = -1;  // bytes moved, or -1 on failure and when not made
  std::optional<std::int32_t> error_number;
  std::uint64_t before_us = 0;
  std::uint64_t after_us = 0;

  static constexpr auto json_fields() {
    return std::tuple{
        util::json_field("issued", &CallRecord::issued),       util::json_field("requested", &CallRecord::requested),
        util::json_field("returned", &CallRecord::returned),   util::json_field("errno", &CallRecord::error_number),
        util::json_field("before_us", &CallRecord::before_us), util::json_field("after_us", &CallRecord::after_us)};
  }
  // The object form that receipts carry: the same members, keys in byte order.
  util::JsonValue to_value() const;

  friend bool operator==(const CallRecord&, const CallRecord&) = default;
};
KESTRANE_JSON_RECORD(CallRecord);

// What closing the PLC socket showed.
struct CloseFacts {
  bool shutdown_succeeded = false;
  std::int64_t raw_return = -1;  // of the close call: 0 or -1
  std::optional<std::int32_t> native_error;
  bool released_confirmed = false;
  std::optional<std::uint64_t> unread_rx_bytes;  // none when the pending-byte query failed
  std::uint64_t resource_identifier = 0;         // the socket handle: names it when it stays unreleased

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("shutdown_succeeded", &CloseFacts::shutdown_succeeded),
                      util::json_field("raw_return", &CloseFacts::raw_return),
                      util::json_field("native_error", &CloseFacts::native_error),
                      util::json_field("released_confirmed", &CloseFacts::released_confirmed),
                      util::json_field("unread_rx_bytes", &CloseFacts::unread_rx_bytes),
                      util::json_field("resource_identifier", &CloseFacts::resource_identifier)};
  }
  // The object form that receipts and the local cleanup and close records carry.
  util::JsonValue to_value() const;

  friend bool operator==(const CloseFacts&, const CloseFacts&) = default;
};
KESTRANE_JSON_RECORD(CloseFacts);

// One whole step: open, exchange or close.
struct Observation {
  bool opened = false;  // an open step connected; the session now holds the socket
  bool closed = false;  // a close step's close call released the socket
  std::uint64_t tx_len = 0;
  // None when a send call failed after it was issued: how much left is then unknown.
  std::optional<std::uint64_t> tx_accepted;
  std::vector<CallRecord> send_calls;
  std::vector<CallRecord> recv_calls;
  std::string rx_hex;  // lower-case hex of the bytes received
  bool rx_complete = false;
  bool outcome_known = false;
  std::optional<std::string> fault;  // the code of the first thing that went wrong
  std::optional<std::int32_t> native_error;
  std::optional<CloseFacts> close;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("opened", &Observation::opened),
                      util::json_field("closed", &Observation::closed),
                      util::json_field("tx_len", &Observation::tx_len),
                      util::json_field("tx_accepted", &Observation::tx_accepted),
                      util::json_field("send_calls", &Observation::send_calls),
                      util::json_field("recv_calls", &Observation::recv_calls),
                      util::json_field("rx_hex", &Observation::rx_hex),
                      util::json_field("rx_complete", &Observation::rx_complete),
                      util::json_field("outcome_known", &Observation::outcome_known),
                      util::json_field("fault", &Observation::fault),
                      util::json_field("native_error", &Observation::native_error),
                      util::json_field("close", &Observation::close)};
  }

  // Clean: the effect is fully established and nothing went wrong. Anything
  // else fences the operation.
  bool ends_clean() const { return outcome_known && !fault; }

  friend bool operator==(const Observation&, const Observation&) = default;
};
KESTRANE_JSON_RECORD(Observation);

}  // namespace kestrane::exchange
