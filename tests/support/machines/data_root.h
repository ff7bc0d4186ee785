#pragma once

// Test-only: the owner program's data root laid out on a test's private C:,
// as an administrator installs it and as earlier runs of the program left it.
// Every stage is one call, so a test builds the state it needs (policies moved
// on or back, a pending trust update, native logs with chosen contents, a
// native member put back from an older copy) and then runs the code under test.
// A step that cannot be taken fails the test; a load that the fixture relies
// on and that fails stops the test program, since nothing after it can hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "localstate/data_roots.h"
#include "localstate/native_records.h"
#include "localstate/native_state.h"
#include "localstate/policy_loading.h"
#include "support/signers/site_fixtures.h"
#include "support/signers/trust_signer.h"
#include "trust/policy_payload.h"

namespace kestrane::test_support {

// The account the owner program runs as in these tests: an ordinary account,
// so native mode (which trusts it) and site mode (which does not) differ.
inline constexpr std::string_view kTestUserSid = "S-1-5-21-1-2-3-1500";
// A time at which the fixture signer's policies and keys hold, in milliseconds.
inline constexpr std::int64_t kTestNowMs = static_cast<std::int64_t>(kTestNow) * 1000;

// Security as an installer sets it on the installed tree (owned by
// Administrators, written by the administrative principals only), and as the
// owner program's account holds `native` (owned and written by that account).
void set_site_security(std::string_view path);
void set_native_security(std::string_view path);

// The installed trust chain file of a `lines`-long chain of the fixture signer,
// and that of any edited payloads.
std::string trust_chain_text(std::size_t lines);
std::string trust_chain_text(const std::vector<trust::PolicyPayload>& policies);
// The installed site files of a policy history, as it stands after edits.
SiteFiles site_files_of(const std::vector<trust::PolicyFile>& history);

// Moves what stands at `path` out of the drive, as an administrator's restore
// or a careless cleanup would take it away.
void take_away(std::string_view path);

// The policies as loaded from the installed files, for load_native_state.
struct LoadedPolicies {
  trust::SitePolicy site;
  localstate::TrustPolicyState trust;
};

// A consumed confirmation numbered `n`: distinct ids, digests and journal.
localstate::LedgerEntry ledger_entry(std::uint64_t n, std::uint64_t consumed_unix_ms);

struct DataRootLayout {
  std::size_t site_revisions = 1;
  std::size_t trust_lines = 1;
};

// C:\ProgramData\Quastrel with `site` and `trust` holding valid policies
// (site security on the root, both folders and every installed file) and an
// empty `native` (native security). The drive must be a fresh private one.
class DataRoot {
 public:
  explicit DataRoot(const DataRootLayout& layout = {});
  // The data root a SavedDrive put back on this drive: its objects are copies,
  // so the security the layout tied to the originals is set again (site
  // security on the root, `site`, `trust` and their files, native security on
  // `native` itself and a placed trust update, none on what the programs made).
  static DataRoot put_back();

  // The context of a process that runs as kTestUserSid.
  const localstate::LocalContext& context() const { return context_; }

  // Replaces the installed files with others, as a restore or an edit would.
  void install_site(const SiteFiles& files) const;
  void install_trust_chain(std::string_view chain) const;
  // Puts a pending update in native\trust_updates (made, with native
  // security, when missing), replacing one that is there.
  void place_trust_update(std::string_view update) const;

  LoadedPolicies load_policies(std::int64_t now_unix_ms = kTestNowMs) const;
  // load_native_state with policies loaded before, or with the installed ones loaded now.
  util::Result<localstate::NativeState> load_native_state(const LoadedPolicies& policies,
                                                          std::int64_t now_unix_ms = kTestNowMs) const;
  util::Result<localstate::NativeState> load_native_state(std::int64_t now_unix_ms = kTestNowMs) const;
  // A load that must succeed: the first one creates the native logs.
  localstate::NativeState native_state(std::int64_t now_unix_ms = kTestNowMs) const;

  // Consumes confirmations `first` to `first + count - 1` as session opens
  // do: each a ledger entry stamped `consumed_unix_ms`, then a highwater record.
  void consume(std::uint64_t first, std::uint64_t count, std::uint64_t consumed_unix_ms,
               std::int64_t now_unix_ms = kTestNowMs) const;

  // A copy of native\`member` as it stands now, kept outside the drive, and
  // putting it back in place of what stands there then.
  std::string save_member(std::string_view member) const;
  void restore_member(std::string_view member, const std::string& saved) const;

  // Sets again the security that a power cut of the crash model takes away
  // (it keeps no ACLs): site security on the data root, `site`, `trust` and
  // what they hold, native security on `native` and everything in it.
  void secure_again() const;

 private:
  struct OnDrive {};
  explicit DataRoot(OnDrive);

  localstate::LocalContext context_;
};

}  // namespace kestrane::test_support
