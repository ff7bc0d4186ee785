#pragma once

// The profile as one JSON document, built only to be digested: the table, its
// provenance, and the envelope, grammar, exchange and hard-cap rules the other
// layers enforce. Never written anywhere.

#include <cstdint>
#include <string>
#include <string_view>

#include "profile/profile_pins.h"
#include "profile/profile_table.h"
#include "util/json_value.h"

namespace kestrane::profile {

inline constexpr std::string_view kProfileTableSchema = "kestrane-mx-profile-table/1";
inline constexpr std::string_view kProfileId = "kestrane-mx-profile/1";
inline constexpr std::string_view kProfileFamily = "kestrane-mx-profile";
inline constexpr std::uint64_t kProfileVersion = 1;

// The document of the compiled table and provenance.
util::JsonValue build_profile_table();
util::JsonValue build_profile_table(const ProfileTable& table, const SourceVectors& source);

// The kind objects of the entries, in table order.
util::JsonValue profile_frame_entries(const ProfileTable& table);
util::JsonValue selector_rule_value(const SelectorRule& selector);
util::JsonValue response_rule_value(const ProfileEntry& entry);

// Lower-case hex SHA-256 of the document's canonical text; built afresh on every
// call. The compiled program expects EXPECTED_PROFILE_SHA256.
std::string profile_table_digest();
std::string profile_table_digest(const ProfileTable& table, const SourceVectors& source);

}  // namespace kestrane::profile
