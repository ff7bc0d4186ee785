#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "chained_log/records.h"
#include "exchange/observation.h"
#include "journal/step_request.h"
#include "util/bytes.h"
#include "util/json_kind.h"
#include "util/json_record.h"

namespace kestrane::journal {

// The outcome of closing the owned PLC socket locally.
struct CleanupObservation {
  bool closed = false;  // the close call succeeded
  std::optional<std::int32_t> native_error;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("closed", &CleanupObservation::closed),
                      util::json_field("native_error", &CleanupObservation::native_error)};
  }
  friend bool operator==(const CleanupObservation&, const CleanupObservation&) = default;
};
KESTRANE_JSON_RECORD(CleanupObservation);

// One fact of an operation's journal: about a step (about to run, may have
// reached the PLC, what it did, its receipt committed, refused by policy) or
// about the journal as a whole (fenced, the socket closed locally, the record
// of that close committed). Written as one object whose first member
// "record" names the alternative, then the alternative's fields in order.
// Texts are stored as given; what the journal accepts is its order rules' call.
struct Event {
  struct Intent {
    static constexpr std::string_view kTag = "intent";
    StepRequest request;
    std::string original_step_hex;  // the step bytes as received

    static constexpr auto json_fields() {
      return std::tuple{util::json_field("request", &Intent::request),
                        util::json_field("original_step_hex", &Intent::original_step_hex)};
    }
    friend bool operator==(const Intent&, const Intent&) = default;
  };

  struct May {
    static constexpr std::string_view kTag = "may";
    std::string io_id;
    std::string request_sha256;  // of the request's compact text

    static constexpr auto json_fields() {
      return std::tuple{util::json_field("io_id", &May::io_id),
                        util::json_field("request_sha256", &May::request_sha256)};
    }
    friend bool operator==(const May&, const May&) = default;
  };

  struct Observation {
    static constexpr std::string_view kTag = "observation";
    std::string io_id;
    exchange::Observation actual;

    static constexpr auto json_fields() {
      return std::tuple{util::json_field("io_id", &Observation::io_id),
                        util::json_field("actual", &Observation::actual)};
    }
    friend bool operator==(const Observation&, const Observation&) = default;
  };

  struct Receipt {
    static constexpr std::string_view kTag = "receipt";
    std::string io_id;
    std::string receipt_hex;  // the exchange receipt's compact bytes

    static constexpr auto json_fields() {
      return std::tuple{util::json_field("io_id", &Receipt::io_id),
                        util::json_field("receipt_hex", &Receipt::receipt_hex)};
    }
    friend bool operator==(const Receipt&, const Receipt&) = default;
  };

  struct PolicyReject {
    static constexpr std::string_view kTag = "policy_reject";
    std::string io_id;
    std::uint64_t sequence = 0;
    std::string request_sha256;  // of the step bytes as received
    std::string code;
    bool fenced = false;

    static constexpr auto json_fields() {
      return std::tuple{
          util::json_field("io_id", &PolicyReject::io_id), util::json_field("sequence", &PolicyReject::sequence),
          util::json_field("request_sha256", &PolicyReject::request_sha256),
          util::json_field("code", &PolicyReject::code), util::json_field("fenced", &PolicyReject::fenced)};
    }
    friend bool operator==(const PolicyReject&, const PolicyReject&) = default;
  };

  struct Fence {
    static constexpr std::string_view kTag = "fence";
    std::string reason;

    static constexpr auto json_fields() { return std::tuple{util::json_field("reason", &Fence::reason)}; }
    friend bool operator==(const Fence&, const Fence&) = default;
  };

  struct LocalCleanup {
    static constexpr std::string_view kTag = "local_cleanup";
    CleanupObservation observation;

    static constexpr auto json_fields() {
      return std::tuple{util::json_field("observation", &LocalCleanup::observation)};
    }
    friend bool operator==(const LocalCleanup&, const LocalCleanup&) = default;
  };

  struct LocalCleanupReceipt {
    static constexpr std::string_view kTag = "local_cleanup_receipt";
    std::string receipt_hex;  // the local cleanup or local close record's compact bytes

    static constexpr auto json_fields() {
      return std::tuple{util::json_field("receipt_hex", &LocalCleanupReceipt::receipt_hex)};
    }
    friend bool operator==(const LocalCleanupReceipt&, const LocalCleanupReceipt&) = default;
  };

  // In the order of the accepted tags.
  using Alternative =
      std::variant<Intent, May, Observation, Receipt, PolicyReject, Fence, LocalCleanup, LocalCleanupReceipt>;

  Alternative alternative;

  std::string_view tag() const;

  friend bool operator==(const Event&, const Event&) = default;
};

// The position in Event::Alternative of the alternative whose tag is exactly
// `name`, letter case included; none for any other text.
std::optional<std::size_t> event_variant_from_name(std::string_view name);

// The journal's log: one envelope per event, in the chained log's record form.
inline constexpr std::string_view kJournalSchema = "kestrane-owner-journal/2";
using JournalEnvelope = chained_log::Envelope<Event>;

// The entry whose compact text `payload` is exactly; none for anything else.
std::optional<JournalEnvelope> parse_strict_journal_line(util::ByteView payload);

}  // namespace kestrane::journal

namespace kestrane::util {

// An event reads from an object holding "record" anywhere; it is always
// written with "record" first, so the strict form admits only that.
template <>
struct JsonKind<journal::Event> {
  static std::optional<journal::Event> read(const JsonValue& value);
  static std::optional<journal::Event> read_strict(StrictJsonReader& in);
  static void write(JsonWriter& out, const journal::Event& event);
};

}  // namespace kestrane::util
