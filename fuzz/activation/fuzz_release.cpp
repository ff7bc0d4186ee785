#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "activation/release.h"
#include "activation/release_binding.h"
#include "site_fixtures.h"
#include "trust/compiled_root.h"
#include "trust_signer.h"
#include "util/json_record.h"

namespace {

using kestrane::activation::Release;

std::string array_text(const Release& release) {
  kestrane::util::JsonWriter out;
  out.raw("[");
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        ((out.raw(first ? "" : ","), first = false,
          kestrane::util::JsonKind<std::string>::write(out, release.*field.member)),
         ...);
      },
      Release::json_fields());
  out.raw("]");
  return std::string(out.bytes().begin(), out.bytes().end());
}

// The policy inputs of a first install, made once.
struct Inputs {
  std::string site_policy;
  std::string site_audit;
  std::string trust_chain;
};

const Inputs& inputs() {
  static const Inputs made = [] {
    auto history = kestrane::test_support::site_policy_history(1);
    history.back().write_allowlist.allow.clear();
    kestrane::test_support::seal_allowlist(history.back());
    kestrane::test_support::relink_history(history);
    return Inputs{kestrane::test_support::site_policy_text(history.back()),
                  kestrane::test_support::chain_file(
                      kestrane::test_support::audit_lines(kestrane::test_support::audit_records(history))),
                  kestrane::test_support::chain_file(
                      kestrane::test_support::trust_lines(kestrane::test_support::chain_policies(1)))};
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrane::util::ByteView bytes(data, size);
  const auto release = kestrane::activation::parse_release(bytes);
  if (!release) return 0;
  // Both written forms read back as the same release.
  const auto object = kestrane::util::serialize_record_bytes(*release);
  const auto from_object = kestrane::activation::parse_release(object);
  const std::string array = array_text(*release);
  const auto from_array = kestrane::activation::parse_release(kestrane::util::as_bytes(array));
  if (!from_object || *from_object != *release || !from_array || *from_array != *release) std::abort();

  const auto root = kestrane::trust::compiled_trust_root();
  if (!root) return 0;
  const Inputs& policy = inputs();
  const kestrane::activation::PolicyInputs view{kestrane::util::as_bytes(policy.site_policy),
                                                kestrane::util::as_bytes(policy.site_audit),
                                                kestrane::util::as_bytes(policy.trust_chain)};
  const auto bound =
      kestrane::activation::bind_root_approved_release(*release, *root, view, kestrane::test_support::kTestNow);
  // What binds names exactly these inputs.
  if (bound && bound->site_sha256 != release->site_policy_sha256) std::abort();
  return 0;
}
