/*
 * Builds a session binding text from the fuzz bytes, either as given or spliced into a valid read
 * or write manifest, and checks three things. The strict parse and the lenient reader must agree.
 * Writing back must round-trip. Owner validation must accept only bindings that keep the rules.
 */
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "profile/manifest_validation.h"
#include "profile/profile_pins.h"
#include "profile/session_binding.h"
#include "support/signers/manifest_fixtures.h"
#include "util/hex.h"
#include "util/json_record.h"

namespace {

using kestrane::profile::SessionBinding;

// The binding written in its compact form, with member `target`'s value replaced by `value`.
std::string spliced(const SessionBinding& binding, std::size_t target, std::string_view value) {
  kestrane::util::JsonWriter out;
  kestrane::util::JsonObjectState state;
  std::size_t index = 0;
  out.raw("{");
  // Counts members as the fold runs, so only the member at position `target` gets `value` written
  // raw after its key; a target at or past the member count leaves every member as written.
  std::apply(
      [&](const auto&... field) {
        ((index++ == target ? (kestrane::util::write_json_key(out, state, field.name), out.raw(value))
                            : kestrane::util::write_json_field(out, state, field.name, binding.*field.member)),
         ...);
      },
      SessionBinding::json_fields());
  out.raw("}");
  return std::string(out.bytes().begin(), out.bytes().end());
}

// What every binding that passes the rules holds.
bool keeps_the_rules(const SessionBinding& b) {
  const auto context = kestrane::util::decode_hex_bounded(b.context_hex, 8192);
  const bool single_write = b.operation_class == kestrane::profile::OperationClass::single_write;
  // The budget must lie in 26 to 5000 ms and hold the close reserve and the exchange minimum
  // together: a budget of 100 with reserve 30 and minimum 80 fails, since 110 > 100. A write
  // confirmation is present exactly when the class is single_write.
  return context && !context->empty() && b.context_sha256 == kestrane::util::sha256_hex(*context) && b.epoch != 0 &&
         b.budget_ms >= 26 && b.budget_ms <= 5000 && b.close_reserve_ms + b.exchange_min_ms <= b.budget_ms &&
         b.endpoint_ipv4() && b.endpoint.port != 0 && b.profile.sha256 == kestrane::profile::EXPECTED_PROFILE_SHA256 &&
         b.site_policy.revision != 0 && b.trust_policy.seq != 0 && b.write_confirmation.has_value() == single_write;
}

}  // namespace

// Whatever the bytes: a binding the strict parse accepts is exactly its own
// compact form; anything the reader takes writes a form the strict parse reads
// back equal; and a binding the rules accept keeps them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the mode and the second the member to splice, so shorter inputs are
  // skipped.
  if (size < 2) return 0;
  static const SessionBinding kRead = kestrane::test_support::valid_read_manifest();
  static const SessionBinding kWrite = kestrane::test_support::valid_write_manifest();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  // An odd first byte splices `rest` into a manifest. Bit 1 picks the write manifest over the read
  // one, and the second byte modulo 18 picks the member. An even first byte takes every byte after
  // it as the text, the second byte included.
  const std::string text = (data[0] & 1) != 0 ? spliced((data[0] & 2) != 0 ? kWrite : kRead, data[1] % 18u, rest)
                                              : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  const kestrane::util::ByteView bytes = kestrane::util::as_bytes(text);

  const auto strict = kestrane::profile::parse_strict_session_binding(bytes);
  const auto read = kestrane::util::from_json_bytes<SessionBinding>(bytes);
  // A strictly accepted text must be exactly its own compact form and read the same through the
  // lenient reader.
  if (strict && (!read || !(*strict == *read) ||
                 kestrane::profile::serialize_session_binding_bytes(*strict) !=
                     kestrane::util::Bytes(bytes.begin(), bytes.end()))) {
    __builtin_trap();
  }
  // Nothing lenient was read, so nothing is left to round-trip or validate.
  if (!read) return 0;
  const auto again =
      kestrane::profile::parse_strict_session_binding(kestrane::profile::serialize_session_binding_bytes(*read));
  if (!again || !(*again == *read)) __builtin_trap();
  // Validation passing must imply every rule checked by keeps_the_rules.
  if (kestrane::profile::validate_owner_manifest(*read) && !keeps_the_rules(*read)) __builtin_trap();
  return 0;
}
