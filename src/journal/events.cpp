/*
 * Gives the journal's Event variant its JSON form, keyed by a "record" member. Compile-time tables
 * built from the variant hold each alternative's tag and its readers at the same index, so the
 * position found for a tag selects the reader. The lenient read drops the tag and hands the rest
 * to that alternative's record reader. The strict read needs the tag first and then the fields in
 * order, and the writer emits them in that order.
 */
#include "journal/events.h"

#include <array>
#include <utility>

namespace kestrane::journal {

KESTRANE_JSON_RECORD_DEFINITION(CleanupObservation)
namespace {

constexpr std::string_view kTagKey = "record";
// Taking the count from the variant keeps every table as long as the list of alternatives.
constexpr std::size_t kAlternativeCount = std::variant_size_v<Event::Alternative>;

template <std::size_t I>
using AlternativeAt = std::variant_alternative_t<I, Event::Alternative>;

template <std::size_t... I>
constexpr std::array<std::string_view, kAlternativeCount> tags_of(std::index_sequence<I...> /*alternatives*/) {
  // Each alternative's kTag in variant order, so kTags[i] names the alternative at position i.
  return {AlternativeAt<I>::kTag...};
}

constexpr auto kTags = tags_of(std::make_index_sequence<kAlternativeCount>());

template <std::size_t I>
std::optional<Event> read_alternative(const util::JsonValue& fields) {
  auto alternative = util::JsonKind<AlternativeAt<I>>::read(fields);
  if (!alternative) return std::nullopt;
  return Event{std::move(*alternative)};
}

using AlternativeReader = std::optional<Event> (*)(const util::JsonValue&);

template <std::size_t... I>
constexpr std::array<AlternativeReader, kAlternativeCount> readers_of(std::index_sequence<I...> /*alternatives*/) {
  // Pointer i reads alternative i, so together with kTags a tag leads to its reader without a
  // switch.
  return {&read_alternative<I>...};
}

constexpr auto kReaders = readers_of(std::make_index_sequence<kAlternativeCount>());

// After the tag: the alternative's own members, all of them, in order.
template <std::size_t I>
std::optional<Event> read_strict_alternative(util::StrictJsonReader& in) {
  AlternativeAt<I> fields{};
  // Only the fields remain to read here: read_strict has already consumed the brace and the tag,
  // and it checks the closing brace itself.
  if (!util::RecordFields<AlternativeAt<I>>::read_strict_fields(in, fields, false)) return std::nullopt;
  return Event{std::move(fields)};
}

using StrictAlternativeReader = std::optional<Event> (*)(util::StrictJsonReader&);

template <std::size_t... I>
constexpr std::array<StrictAlternativeReader, kAlternativeCount> strict_readers_of(
    std::index_sequence<I...> /*alternatives*/) {
  return {&read_strict_alternative<I>...};
}

constexpr auto kStrictReaders = strict_readers_of(std::make_index_sequence<kAlternativeCount>());

}  // namespace

std::string_view Event::tag() const {
  // Reads the static kTag of whichever alternative is held, so the tag always matches the stored
  // type.
  return std::visit([](const auto& fields) { return fields.kTag; }, alternative);
}

std::optional<std::size_t> event_variant_from_name(std::string_view name) {
  // A linear search over the tags, which are distinct, so at most one position matches.
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i] == name) return i;
  }
  return std::nullopt;
}

std::optional<JournalEnvelope> parse_strict_journal_line(util::ByteView payload) {
  return util::parse_strict_record<JournalEnvelope>(payload);
}

}  // namespace kestrane::journal

namespace kestrane::util {

std::optional<journal::Event> JsonKind<journal::Event>::read(const JsonValue& value) {
  const auto* object = value.as_object();
  if (object == nullptr) return std::nullopt;
  const auto* tag = object->find(journal::kTagKey);
  if (tag == nullptr || tag->as_string() == nullptr) return std::nullopt;
  const auto index = journal::event_variant_from_name(*tag->as_string());
  if (!index) return std::nullopt;
  // The other members are the alternative's fields, all of them and no others.
  JsonObject fields = *object;
  fields.erase(journal::kTagKey);
  return journal::kReaders[*index](JsonValue(std::move(fields)));
}

std::optional<journal::Event> JsonKind<journal::Event>::read_strict(StrictJsonReader& in) {
  if (!in.open('{') || !in.member(journal::kTagKey, true)) return std::nullopt;
  const auto tag = in.string();
  if (!tag) return std::nullopt;
  const auto index = journal::event_variant_from_name(*tag);
  if (!index) return std::nullopt;
  auto event = journal::kStrictReaders[*index](in);
  // The closing brace is required right after the fields, so the read fails on anything the
  // alternative's fields do not account for.
  if (!event || !in.close('}')) return std::nullopt;
  return event;
}

void JsonKind<journal::Event>::write(JsonWriter& out, const journal::Event& event) {
  out.raw("{");
  // One state covers the tag and the fields, so write_json_key treats the tag as the first member
  // and each field as a later one.
  JsonObjectState state;
  std::visit(
      [&](const auto& fields) {
        write_json_key(out, state, journal::kTagKey);
        out.string(fields.kTag);
        write_json_fields(out, state, fields);
      },
      event.alternative);
  out.raw("}");
}

}  // namespace kestrane::util
