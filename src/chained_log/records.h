#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "util/json_record.h"

// The records of a chained log, each stored in the compact record form and read
// back only in exactly that form.
namespace kestrane::chained_log {

// One record of a log: the payload of one events.log frame.
template <typename T>
struct Envelope {
  std::string schema;
  std::string log_id;
  std::uint64_t sequence = 0;
  std::string previous_sha256;
  T record{};

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("schema", &Envelope::schema), util::json_field("log_id", &Envelope::log_id),
                      util::json_field("sequence", &Envelope::sequence),
                      util::json_field("previous_sha256", &Envelope::previous_sha256),
                      util::json_field("record", &Envelope::record)};
  }
};

// Written beside each envelope: the payload of one head-anchors.log frame.
struct HeadAnchor {
  std::string schema;
  std::string log_id;
  std::uint64_t sequence = 0;
  std::string event_sha256;
  std::uint64_t event_end = 0;
  std::string previous_anchor_sha256;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("schema", &HeadAnchor::schema),
                      util::json_field("log_id", &HeadAnchor::log_id),
                      util::json_field("sequence", &HeadAnchor::sequence),
                      util::json_field("event_sha256", &HeadAnchor::event_sha256),
                      util::json_field("event_end", &HeadAnchor::event_end),
                      util::json_field("previous_anchor_sha256", &HeadAnchor::previous_anchor_sha256)};
  }
  friend bool operator==(const HeadAnchor&, const HeadAnchor&) = default;
};
KESTRANE_JSON_RECORD(HeadAnchor);

// The whole content of initialization.json.
template <typename M>
struct Initialization {
  std::string schema;
  std::string log_id;
  M meta{};

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("schema", &Initialization::schema),
                      util::json_field("log_id", &Initialization::log_id),
                      util::json_field("meta", &Initialization::meta)};
  }
};

// The meta of one segment of a segmented log: its number and its link to the
// segment before it.
struct SegmentMeta {
  std::uint64_t segment = 0;
  std::string previous_segment_head;
  std::uint64_t previous_segment_count = 0;
  std::uint64_t records_before = 0;

  static constexpr auto json_fields() {
    return std::tuple{util::json_field("segment", &SegmentMeta::segment),
                      util::json_field("previous_segment_head", &SegmentMeta::previous_segment_head),
                      util::json_field("previous_segment_count", &SegmentMeta::previous_segment_count),
                      util::json_field("records_before", &SegmentMeta::records_before)};
  }
  friend bool operator==(const SegmentMeta&, const SegmentMeta&) = default;
};
KESTRANE_JSON_RECORD(SegmentMeta);

}  // namespace kestrane::chained_log
