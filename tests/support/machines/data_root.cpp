/*
 * Builds and restores the owner program's data root on a test's private drive through the platform
 * test hooks, setting object security as an installer or the program's account would. The DataRoot
 * constructor clears all recorded security, makes the folders, secures them, and installs site and
 * trust files that made_once signs once per layout size; put_back instead secures a tree that a
 * saved drive already holds. Loads go through the real localstate code, and checked turns any
 * failed load or append into an abort. Old objects are removed through take_away, which moves them
 * aside so their identities are not reused.
 */
#include "support/machines/data_root.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/test_hooks.h"
#include "support/machines/drive_files.h"
#include "util/acl_codec.h"
#include "util/path_text.h"

namespace kestrane::test_support {
namespace {

namespace hooks = platform::test_hooks;
namespace fs = std::filesystem;
using util::join_path;

// Owners and trustees of the two ACL layouts below, given as SID strings.
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kCreatorOwner = "S-1-3-0";
constexpr const char* kUsers = "S-1-5-32-545";
// Flag values passed unchanged into util::AclEntry; kInheritOnly is used only on the creator-owner
// entry of site security.
constexpr std::uint8_t kInherit = 0x03;
constexpr std::uint8_t kInheritOnly = 0x0B;

// Aborts the whole process rather than failing one test: a fixture that cannot build its state
// leaves nothing that later steps could rely on.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "data root fixture: %s\n", what.c_str());
  std::abort();
}

// Unwraps a fixture-side Result, or aborts with `what` and the error code's text, e.g. "loading
// the site policy: <code text>".
template <typename T>
T checked(util::Result<T> result, const std::string& what) {
  if (!result) fail(what + ": " + std::string(result.error().code.text()));
  return std::move(result).value();
}

void checked(util::Result<void> result, const std::string& what) {
  if (!result) fail(what + ": " + std::string(result.error().code.text()));
}

// Encodes the entries into a DACL and hands it, with the owner, to the test hooks for the object
// at `path`; an encoding failure aborts.
void set_security(std::string_view path, const std::string& owner, const std::vector<util::AclEntry>& entries) {
  const auto dacl = util::encode_acl(entries);
  if (!dacl) fail("encoding an ACL");
  hooks::set_object_security(path, owner, *dacl);
}

// Maps a drive path to the host path behind it, so that std::filesystem can inspect the private
// drive; a path with no host mapping aborts.
std::string host_path(std::string_view path) {
  const auto host = hooks::host_path_of(path);
  if (!host) fail("no host path for " + std::string(path));
  return *host;
}

// A fresh name beside the drives, outside every drive.
std::string spare_host_path(std::string_view kind) {
  // Names are <drives root>/<kind>-N, with N counting up from 1 across every kind, e.g. a first
  // take_away yields taken-1 and a later save_member yields saved-2, so no two calls share a name.
  const auto drives = hooks::drives_root_setting();
  if (!drives) fail("no private drives root");
  static std::uint64_t count = 0;
  return *drives + "/" + std::string(kind) + "-" + std::to_string(++count);
}

// Moving the old object aside first lets make_file's create_new find the name free, so the content
// lands in a new object.
void replace_file(std::string_view path, std::string_view content) {
  take_away(path);
  make_file(path, content);
}

// `path` and, when it is a folder, everything in it.
void set_security_below(const std::string& path, void (*set)(std::string_view)) {
  set(path);
  // symlink_status keeps the walk from following a link into a folder elsewhere; a file or a link
  // ends the recursion once it alone is secured.
  if (!fs::is_directory(fs::symlink_status(host_path(path)))) return;
  for (const auto& entry : fs::directory_iterator(host_path(path))) {
    set_security_below(join_path(path, entry.path().filename().string()), set);
  }
}

// Site security on the data root, `site`, `trust` and what they hold.
void secure_site_objects(const localstate::LocalContext& context) {
  // Only the data root itself is secured here, not its whole tree; `site` and `trust` are each
  // walked in full.
  set_site_security(context.roots.front());
  set_security_below(context.site, set_site_security);
  set_security_below(context.trust, set_site_security);
}

// The fixture signer gives the same files for the same layout; signing them
// again for each fresh machine of a sweep costs more than many an act swept.
template <typename Made>
const Made& made_once(std::size_t size, Made (*make)(std::size_t)) {
  // One cache per Made type, guarded so that tests on several threads build each size once;
  // std::map nodes never move, so the returned reference stays valid as later sizes are added. The
  // lock is held while make runs, so a first build of one size delays lookups of every other size.
  static std::mutex guard;
  static std::map<std::size_t, Made> made;
  const std::lock_guard lock(guard);
  auto found = made.find(size);
  if (found == made.end()) found = made.emplace(size, make(size)).first;
  return found->second;
}

// Installed files get site security like the folders that hold them.
void install_file(std::string_view path, std::string_view content) {
  replace_file(path, content);
  set_site_security(path);
}

}  // namespace

// Moved rather than deleted so that its identity, to which a test may have
// tied security, is never reused by a new object.
void take_away(std::string_view path) {
  // Moving keeps the object on the host with its identity, under a spare name outside every drive;
  // when nothing, not even a link, stands at `path`, there is nothing to do.
  const std::string host = host_path(path);
  if (fs::exists(fs::symlink_status(host))) fs::rename(host, spare_host_path("taken"));
}

// Owner Administrators; full control to System and Administrators, full control marked
// kInheritOnly for the creator owner, and read and execute to Users.
void set_site_security(std::string_view path) {
  set_security(path, kAdministrators,
               {{.type = 0, .flags = kInherit, .mask = util::kMaskFullControl, .sid = kSystem},
                {.type = 0, .flags = kInherit, .mask = util::kMaskFullControl, .sid = kAdministrators},
                {.type = 0, .flags = kInheritOnly, .mask = util::kMaskFullControl, .sid = kCreatorOwner},
                {.type = 0, .flags = kInherit, .mask = util::kMaskReadExecute, .sid = kUsers}});
}

// Owner is the test user; full control to System, Administrators and that user, with no Users
// entry.
void set_native_security(std::string_view path) {
  const std::string user(kTestUserSid);
  set_security(path, user,
               {{.type = 0, .flags = kInherit, .mask = util::kMaskFullControl, .sid = kSystem},
                {.type = 0, .flags = kInherit, .mask = util::kMaskFullControl, .sid = kAdministrators},
                {.type = 0, .flags = kInherit, .mask = util::kMaskFullControl, .sid = user}});
}

// Builds the fixture signer's policies for a `lines`-long chain, then renders them as the
// edited-payload overload does.
std::string trust_chain_text(std::size_t lines) { return trust_chain_text(chain_policies(lines)); }

std::string trust_chain_text(const std::vector<trust::PolicyPayload>& policies) {
  return chain_file(trust_lines(policies));
}

SiteFiles site_files_of(const std::vector<trust::PolicyFile>& history) {
  // An empty history aborts: the installed policy is the last revision, and the audit file is made
  // from records of the whole history.
  if (history.empty()) fail("an installed site policy has at least its first revision");
  return SiteFiles{site_policy_text(history.back()), chain_file(audit_lines(audit_records(history)))};
}

// For n = 7: ids confirmation-7 and operation-7, the digest of "binding 7" and its first 32
// characters, and a fixed endpoint, so entries differ only by n and the time.
localstate::LedgerEntry ledger_entry(std::uint64_t n, std::uint64_t consumed_unix_ms) {
  const std::string number = std::to_string(n);
  const std::string digest = payload_digest("binding " + number);
  return localstate::LedgerEntry{"confirmation-" + number, "operation-" + number, digest,
                                 digest.substr(0, 32),     consumed_unix_ms,      "10.20.0.5:502"};
}

// Order matters: recorded security is cleared before any folder is made, each folder exists before
// its security is set, and the site and trust files are installed only after their folders are
// secured.
DataRoot::DataRoot(const DataRootLayout& layout) : context_{localstate::data_roots(), std::string(kTestUserSid)} {
  // Security set by earlier tests is keyed by objects that no longer exist;
  // a new object could reuse one's identity.
  hooks::clear_object_security();
  make_folder("C:\\ProgramData");
  for (const std::string& folder : {context_.roots.front(), context_.site, context_.trust}) {
    make_folder(folder);
    set_site_security(folder);
  }
  make_folder(context_.native);
  set_native_security(context_.native);
  // Signed files come from made_once, so each layout size is signed once per process and later
  // machines reuse the text.
  install_site(made_once<SiteFiles>(layout.site_revisions, site_files));
  install_trust_chain(made_once<std::string>(layout.trust_lines, trust_chain_text));
}

// Takes the context alone and touches nothing on the drive; put_back uses it for a tree that is
// already there.
DataRoot::DataRoot(OnDrive) : context_{localstate::data_roots(), std::string(kTestUserSid)} {}

// Clearing first drops security keyed by the objects from before the restore; the updates folder
// is walked only when it exists, since place_trust_update may never have made it.
DataRoot DataRoot::put_back() {
  DataRoot root{OnDrive{}};
  hooks::clear_object_security();
  secure_site_objects(root.context_);
  set_native_security(root.context_.native);
  const std::string updates = localstate::native_member_path(root.context_, localstate::kTrustUpdatesMember);
  if (fs::exists(host_path(updates))) set_security_below(updates, set_native_security);
  return root;
}

// Each file is replaced through take_away and make_file, then given site security.
void DataRoot::install_site(const SiteFiles& files) const {
  install_file(join_path(context_.site, localstate::kSitePolicyFile), files.policy);
  install_file(join_path(context_.site, localstate::kSiteAuditFile), files.audit);
}

void DataRoot::install_trust_chain(std::string_view chain) const {
  install_file(join_path(context_.trust, localstate::kTrustChainFile), chain);
}

// The folder gets native security only when it is made here; the file is replaced as a new object
// each time and then given native security.
void DataRoot::place_trust_update(std::string_view update) const {
  const std::string folder = localstate::native_member_path(context_, localstate::kTrustUpdatesMember);
  if (!fs::exists(host_path(folder))) {
    make_folder(folder);
    set_native_security(folder);
  }
  const std::string file = localstate::trust_updates_chain_path(context_);
  replace_file(file, update);
  set_native_security(file);
}

// Either load failing aborts the process through checked.
LoadedPolicies DataRoot::load_policies(std::int64_t now_unix_ms) const {
  return LoadedPolicies{
      checked(localstate::load_site_policy(context_), "loading the site policy"),
      checked(localstate::load_trust_policy_with_updates(context_, now_unix_ms, false), "loading the trust policy")};
}

// Hands the site policy, together with the trust chain's policy and payload digests, to the real
// loader, and returns its Result unchanged.
util::Result<localstate::NativeState> DataRoot::load_native_state(const LoadedPolicies& policies,
                                                                  std::int64_t now_unix_ms) const {
  return localstate::load_native_state(context_, policies.site, policies.trust.chain.policy,
                                       policies.trust.chain.payload_digests, now_unix_ms);
}

// The installed policies are loaded first, and a failure there aborts, so only the native-state
// load can return an error.
util::Result<localstate::NativeState> DataRoot::load_native_state(std::int64_t now_unix_ms) const {
  return load_native_state(load_policies(now_unix_ms), now_unix_ms);
}

// The same load as above, except that a failure aborts the process instead of being returned.
localstate::NativeState DataRoot::native_state(std::int64_t now_unix_ms) const {
  return checked(load_native_state(now_unix_ms), "loading the native state");
}

// For first = 5 and count = 3, entries 5, 6 and 7 are appended in order, each followed at once by
// its highwater record at now_unix_ms; any append that fails aborts.
void DataRoot::consume(std::uint64_t first, std::uint64_t count, std::uint64_t consumed_unix_ms,
                       std::int64_t now_unix_ms) const {
  localstate::NativeState state = native_state(now_unix_ms);
  for (std::uint64_t n = first; n < first + count; ++n) {
    checked(state.ledger.append(ledger_entry(n, consumed_unix_ms)), "appending a ledger entry");
    checked(localstate::append_highwater_for_ledger(state, now_unix_ms), "appending a highwater record");
  }
}

// Copies the member recursively to a spare host path outside the drives and returns that host
// path, which restore_member copies back from directly.
std::string DataRoot::save_member(std::string_view member) const {
  const std::string saved = spare_host_path("saved");
  fs::copy(host_path(localstate::native_member_path(context_, member)), saved, fs::copy_options::recursive);
  return saved;
}

// The current member is moved aside first, since fs::copy without overwrite options fails on an
// existing file; the copy then lands on a free name as fresh objects.
void DataRoot::restore_member(std::string_view member, const std::string& saved) const {
  const std::string target = localstate::native_member_path(context_, member);
  take_away(target);
  fs::copy(saved, host_path(target), fs::copy_options::recursive);
}

// Unlike put_back, this gives every object under native its native security, not only the folder
// and the updates.
void DataRoot::secure_again() const {
  secure_site_objects(context_);
  set_security_below(context_.native, set_native_security);
}

}  // namespace kestrane::test_support
