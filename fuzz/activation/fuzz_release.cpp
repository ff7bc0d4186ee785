/*
 * Feeds arbitrary bytes to the release reader and checks what it accepts. Each accepted release is
 * written back two ways, as an object by serialize_record_bytes and as an array by array_text, and
 * both must read back equal to it. Then, with the compiled trust root and the first-install
 * inputs, a release that binds must carry the site policy hash it was read with.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "activation/release.h"
#include "activation/release_binding.h"
#include "support/signers/release_package.h"
#include "support/signers/trust_signer.h"
#include "trust/compiled_root.h"
#include "util/json_record.h"

namespace {

using kestrane::activation::Release;

// Writes each member named by json_fields, in that order, as a JSON string, with a comma before
// all but the first: members x and y give ["x","y"].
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
const kestrane::test_support::FirstInstallInputs& inputs() {
  // Built on the first call and reused by every later input.
  static const auto made = kestrane::test_support::first_install_inputs();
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

  // Without a compiled trust root there is nothing to bind against, so the input ends there.
  const auto root = kestrane::trust::compiled_trust_root();
  if (!root) return 0;
  const auto bound = kestrane::activation::bind_root_approved_release(*release, *root, inputs().view(),
                                                                      kestrane::test_support::kTestNow);
  // What binds names exactly these inputs.
  if (bound && bound->site_sha256 != release->site_policy_sha256) std::abort();
  return 0;
}
