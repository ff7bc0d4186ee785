/*
 * Holds the sorted storage and lookups of JSON objects, and the typed accessors of JSON values. An
 * object's members stay sorted by key: from_members sorts once and merges repeated keys as the
 * policy says, and every later lookup, insert and erase finds its place by binary search instead
 * of scanning. JsonValue's accessors each read one variant alternative and give none for any other
 * kind, except as_i64, which also takes a non-negative integer that fits.
 */
#include "util/json_value.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace kestrane::util {

// Example: members b:1, a:2, b:3 sort to a:2, b:1, b:3; keep_last merges them into a:2, b:3,
// refuse gives none, and keep_all keeps all three.
std::optional<JsonObject> JsonObject::from_members(std::vector<Member> members, RepeatedKeys repeated) {
  // A stable sort keeps members of one key in text order, so the last one read is last.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  JsonObject object;
  object.members_.reserve(members.size());
  for (auto& member : members) {
    // Comparing with the last kept member is enough because the sort puts all members of one key
    // next to each other.
    if (repeated != RepeatedKeys::keep_all && !object.members_.empty() &&
        object.members_.back().first == member.first) {
      if (repeated == RepeatedKeys::refuse) return std::nullopt;
      object.members_.back().second = std::move(member.second);
    } else {
      object.members_.push_back(std::move(member));
    }
  }
  return object;
}

std::vector<JsonObject::Member>::const_iterator JsonObject::lower_bound(std::string_view key) const {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const Member& member, std::string_view k) { return member.first < k; });
}

std::vector<JsonObject::Member>::const_iterator JsonObject::upper_bound(std::string_view key) const {
  return std::upper_bound(members_.begin(), members_.end(), key,
                          [](std::string_view k, const Member& member) { return k < member.first; });
}

const JsonValue* JsonObject::find(std::string_view key) const {
  // upper_bound lands just past the last member of the key, so with repeated keys kept the member
  // read last is the one returned.
  const auto it = upper_bound(key);
  if (it == members_.begin() || std::prev(it)->first != key) return nullptr;
  return &std::prev(it)->second;
}

void JsonObject::insert_or_assign(std::string_view key, JsonValue value) {
  // The offset turns lower_bound's const iterator into a mutable one at the same place, which
  // assignment and emplace need.
  const auto position = members_.begin() + (lower_bound(key) - members_.begin());
  if (position != members_.end() && position->first == key) {
    position->second = std::move(value);
  } else {
    members_.emplace(position, std::string(key), std::move(value));
  }
}

bool JsonObject::erase(std::string_view key) {
  // lower_bound lands on the first member of the key, so only that one is removed when a key
  // repeats.
  const auto it = lower_bound(key);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

std::optional<bool> JsonValue::as_bool() const {
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag;
  return std::nullopt;
}

std::optional<std::uint64_t> JsonValue::as_u64() const {
  if (const auto* number = std::get_if<std::uint64_t>(&value_)) return *number;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::as_i64() const {
  if (const auto* number = std::get_if<std::int64_t>(&value_)) return *number;
  const auto* number = std::get_if<std::uint64_t>(&value_);
  // Example: an unsigned 5 gives 5, while an unsigned 2^63 is past the signed maximum and gives
  // none.
  if (number == nullptr || *number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*number);
}

std::optional<double> JsonValue::as_double() const {
  if (const auto* number = std::get_if<double>(&value_)) return *number;
  return std::nullopt;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const auto* object = as_object();
  return object == nullptr ? nullptr : object->find(key);
}

bool has_text_member(const JsonValue& value, std::string_view key, std::string_view expected) {
  const JsonValue* member = value.find(key);
  const std::string* text = member == nullptr ? nullptr : member->as_string();
  return text != nullptr && *text == expected;
}

}  // namespace kestrane::util
