// kestrane_test_signer: the test signer on the command line, for process tests.
// TEST ONLY: it signs with the fixed test seeds and is never shipped.
//
//   kestrane_test_signer public-key SIGNER
//       prints the signer's public key hex and key id, one blank between them
//   kestrane_test_signer chain COUNT [--from SEQ] [--not-after UNIX] [--authority LABEL:ROLE]...
//       prints lines SEQ (default 1) to COUNT of one valid COUNT-line trust chain,
//       each followed by a line feed: an installed chain or an update file
//   kestrane_test_signer envelope ENVELOPE_DOMAIN DOMAIN_TEXT SIGNER
//       signs standard input as the payload and prints the envelope text
//   kestrane_test_signer site-policy COUNT
//       prints the site policy file of revision COUNT of one valid history
//   kestrane_test_signer site-audit COUNT
//       prints the audit chain of that history, its last line describing that policy
//   kestrane_test_signer confirmation [--issued UNIX] [--refuse CODE]
//       prints the reference to a write confirmation of M5 = 1 for the fixture session,
//       valid for 60 s from UNIX, signed by authority:write-confirmation; with a
//       CONFIRMATION_ code, one that the verifier refuses with exactly that code
//   kestrane_test_signer manifest read|write [--array] [--issued UNIX] [--refuse CODE]
//       prints a session manifest for the fixture session, naming the compiled
//       profile, `site-policy 1` and `chain 1 --authority write-confirmation:write_confirmation`;
//       a write manifest carries the confirmation above. --array gives the array form,
//       which the strict manifest parse refuses; a MANIFEST_ code gives a manifest the
//       manifest rules refuse with that code, a CONFIRMATION_ code one whose
//       confirmation is refused with it. No line feed follows the document.
//
// SIGNER is "root" (the pinned test root), "second-root", or "authority:LABEL".

#include <charconv>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/signers/confirmation_fixtures.h"
#include "support/signers/manifest_fixtures.h"
#include "support/signers/site_fixtures.h"
#include "support/signers/trust_signer.h"
#include "util/json_record.h"

namespace {

using kestrane::test_support::TestSigningKey;

std::optional<TestSigningKey> signer_named(std::string_view name) {
  if (name == "root") return TestSigningKey::test_root();
  if (name == "second-root") return kestrane::test_support::second_root();
  constexpr std::string_view kAuthority = "authority:";
  if (name.substr(0, kAuthority.size()) == kAuthority) {
    return kestrane::test_support::authority_signing_key(name.substr(kAuthority.size()));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int usage() {
  std::cerr << "usage: kestrane_test_signer public-key SIGNER\n"
               "       kestrane_test_signer chain COUNT [--from SEQ] [--not-after UNIX] [--authority LABEL:ROLE]...\n"
               "       kestrane_test_signer envelope ENVELOPE_DOMAIN DOMAIN_TEXT SIGNER\n"
               "       kestrane_test_signer site-policy COUNT\n"
               "       kestrane_test_signer site-audit COUNT\n"
               "       kestrane_test_signer confirmation [--issued UNIX] [--refuse CODE]\n"
               "       kestrane_test_signer manifest read|write [--array] [--issued UNIX] [--refuse CODE]\n";
  return 2;
}

int public_key(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage();
  const auto signer = signer_named(args[0]);
  if (!signer) return usage();
  std::cout << kestrane::test_support::hex_of(signer->public_key()) << ' '
            << kestrane::test_support::key_id_of(signer->public_key()) << '\n';
  return 0;
}

int chain(const std::vector<std::string_view>& args) {
  if (args.empty()) return usage();
  const auto count = number(args[0]);
  std::uint64_t from = 1;
  std::optional<std::uint64_t> not_after;
  std::vector<kestrane::trust::AuthorityKeyFile> keys;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string_view option = args[i];
    const std::string_view value = args[i + 1];
    if (option == "--from" && number(value)) {
      from = *number(value);
    } else if (option == "--not-after" && number(value)) {
      not_after = number(value);
    } else if (option == "--authority" && value.find(':') != std::string_view::npos) {
      const auto colon = value.find(':');
      keys.push_back(kestrane::test_support::authority_key_entry(value.substr(0, colon), value.substr(colon + 1)));
    } else {
      return usage();
    }
  }
  if (!count || *count == 0 || from == 0 || from > *count || args.size() % 2 == 0) return usage();

  auto policies = kestrane::test_support::chain_policies(*count);
  for (auto& policy : policies) {
    if (not_after) policy.not_after_unix = *not_after;
    policy.operation_authority_keys = keys;
  }
  kestrane::test_support::relink(policies);
  const auto lines = kestrane::test_support::trust_lines(policies);
  std::cout << kestrane::test_support::chain_file(
      std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from - 1), lines.end()));
  return 0;
}

int envelope(const std::vector<std::string_view>& args) {
  if (args.size() != 3) return usage();
  const auto signer = signer_named(args[2]);
  if (!signer) return usage();
  const std::string payload(std::istreambuf_iterator<char>(std::cin), {});
  kestrane::test_support::SigningOptions signing;
  signing.signer = *signer;
  signing.envelope_domain = std::string(args[0]);
  signing.domain_text = std::string(args[1]);
  std::cout << kestrane::test_support::envelope_text(kestrane::test_support::sign_payload(payload, signing));
  return 0;
}

int site(const std::vector<std::string_view>& args, bool audit) {
  const auto count = args.size() == 1 ? number(args[0]) : std::nullopt;
  if (!count || *count == 0) return usage();
  const auto files = kestrane::test_support::site_files(*count);
  std::cout << (audit ? files.audit : files.policy);
  return 0;
}

// The options of the confirmation and manifest commands.
struct DocumentOptions {
  bool array = false;
  std::int64_t issued = kestrane::test_support::kConfirmationIssuedUnix;
  std::optional<std::string_view> refuse;
};

std::optional<DocumentOptions> document_options(const std::vector<std::string_view>& args, bool array_allowed) {
  DocumentOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--array" && array_allowed) {
      options.array = true;
    } else if (args[i] == "--issued" && has_value && number(args[i + 1])) {
      options.issued = static_cast<std::int64_t>(*number(args[++i]));
    } else if (args[i] == "--refuse" && has_value) {
      options.refuse = args[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

std::optional<kestrane::trust::WriteConfirmationRef> confirmation_for(const DocumentOptions& options) {
  if (!options.refuse) {
    return kestrane::test_support::confirmation_ref(kestrane::test_support::valid_confirmation_record(options.issued));
  }
  return kestrane::test_support::confirmation_refused_with(*options.refuse, options.issued);
}

int confirmation(const std::vector<std::string_view>& args) {
  const auto options = document_options(args, false);
  if (!options) return usage();
  const auto ref = confirmation_for(*options);
  if (!ref) return usage();
  const auto bytes = kestrane::util::serialize_record_bytes(*ref);
  std::cout << std::string(bytes.begin(), bytes.end());
  return 0;
}

int manifest(const std::vector<std::string_view>& args) {
  if (args.empty() || (args[0] != "read" && args[0] != "write")) return usage();
  const auto options = document_options(std::vector<std::string_view>(args.begin() + 1, args.end()), true);
  if (!options) return usage();
  const bool write = args[0] == "write";
  auto binding = write ? kestrane::test_support::valid_write_manifest(options->issued)
                       : kestrane::test_support::valid_read_manifest();
  if (options->refuse) {
    if (auto refused = kestrane::test_support::manifest_refused_with(*options->refuse, binding)) {
      binding = std::move(*refused);
    } else if (auto ref = confirmation_for(*options); ref && write) {
      binding.write_confirmation = std::move(*ref);
    } else {
      return usage();
    }
  }
  std::cout << (options->array ? kestrane::test_support::manifest_array_text(binding)
                               : kestrane::test_support::manifest_text(binding));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  const std::vector<std::string_view> args(argv + 2, argv + argc);
  if (command == "public-key") return public_key(args);
  if (command == "chain") return chain(args);
  if (command == "envelope") return envelope(args);
  if (command == "site-policy") return site(args, false);
  if (command == "site-audit") return site(args, true);
  if (command == "confirmation") return confirmation(args);
  if (command == "manifest") return manifest(args);
  return usage();
}
