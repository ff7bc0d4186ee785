/*
 * Tests evaluate_acl_policy and the parsing and SID classification it relies on. Each policy case
 * builds entries with the allow, deny and object_allowed helpers, encodes them, parses them back
 * with parse_acl and evaluates the result in site and native mode, comparing result codes by name.
 * The byte-level tests patch encoded ACLs at fixed offsets. The ACL has an eight-byte header with
 * its size at offset 2 and its entry count at offset 4. Each entry then has an eight-byte header
 * of type, flags, size at offset 2 and mask, followed by its SID.
 */
#include "util/acl_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/result_code.h"
#include "util/acl_codec.h"
#include "util/codes.h"

namespace kestrane::util {
namespace {

using Ace = util::AclEntry;

// kProcessUser is the SID that native mode passes as the extra trusted SID, and kOtherAccount is a
// second ordinary account in the same domain.
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kCreatorOwner = "S-1-3-0";
constexpr const char* kProcessUser = "S-1-5-21-1-2-3-1500";
constexpr const char* kOtherAccount = "S-1-5-21-1-2-3-1001";

constexpr std::uint32_t kFullControl = 0x001F01FF;
constexpr std::uint32_t kModify = 0x001301BF;
constexpr std::uint32_t kReadExecute = 0x001200A9;
constexpr std::uint8_t kInheritToChildren = 0x03;  // object and container inherit
// An entry type the policy does not support; the helper always gives it the Everyone SID.
constexpr std::uint8_t kObjectAllowed = 5;

// Allow entries inherit to children unless flags are given, while deny entries carry no flags.
Ace allow(const char* sid, std::uint32_t mask, std::uint8_t flags = kInheritToChildren) {
  return {.type = kAceAccessAllowed, .flags = flags, .mask = mask, .sid = sid};
}

Ace deny(const char* sid, std::uint32_t mask) {
  return {.type = kAceAccessDenied, .flags = 0, .mask = mask, .sid = sid};
}

Ace object_allowed(std::uint8_t flags, std::uint32_t mask) {
  return {.type = kObjectAllowed, .flags = flags, .mask = mask, .sid = kEveryone};
}

// value() fails the test if any SID text in the list does not encode.
Bytes acl_bytes(const std::vector<Ace>& entries) { return util::encode_acl(entries).value(); }

// The folder of a typical installation: full control for the administrative
// principals, read and execute for Users.
std::vector<Ace> standard_entries() {
  return {allow(kSystem, kFullControl), allow(kAdministrators, kFullControl), allow(kTrustedInstaller, kFullControl),
          allow(kUsers, kReadExecute)};
}

// Takes the list by value, so each case extends its own copy of standard_entries().
std::vector<Ace> plus(std::vector<Ace> entries, Ace extra) {
  entries.push_back(std::move(extra));
  return entries;
}

// Checks as the path check does: site mode trusts no extra SID, native mode the process user.
std::string check(const std::string& owner, const std::optional<std::vector<Ace>>& entries, AclMode mode) {
  // When no entry list is given, dacl stays empty, which the policy treats as a NULL DACL.
  ObjectSecurity security{.owner_sid = owner, .dacl = std::nullopt};
  if (entries) {
    auto parsed = parse_acl(acl_bytes(*entries));
    // A parse failure gets its own prefix so it can never match an expected policy code.
    if (!parsed) return "parse: " + std::string(parsed.error().code.text());
    security.dacl = std::move(parsed.value());
  }
  const auto extra = mode == AclMode::native ? std::optional<std::string_view>(kProcessUser) : std::nullopt;
  return test_support::code_of(evaluate_acl_policy(security, mode, extra));
}

TEST(AclPolicy, TableOfOwnersAndEntries) {
  // site and native hold the expected code name for each mode, with "OK" for acceptance, and a
  // missing entries list means a NULL DACL.
  struct Case {
    const char* name;
    std::string owner;
    std::optional<std::vector<Ace>> entries;
    const char* site;
    const char* native;
  };
  // Site mode refuses any write right granted beyond SYSTEM, Administrators and TrustedInstaller,
  // and any owner other than Administrators or SYSTEM. Native mode also accepts ordinary accounts
  // and the process user as writers and owners. It still refuses Users, Everyone, a RID-500
  // account and a POSIX group, with its own broad-writer code. In both modes the owner is checked
  // first, and deny and inherit-only entries are ignored. An effective creator-owner entry with
  // write rights refuses, as does any unsupported type. The first refusing entry decides, and an
  // empty DACL passes where a NULL one fails.
  const Case cases[] = {
      {"standard folder", kAdministrators, standard_entries(), "OK", "OK"},
      {"owned by system", kSystem, standard_entries(), "OK", "OK"},
      {"Users may modify", kAdministrators, plus(standard_entries(), allow(kUsers, kModify)),
       "SITE_ACL_UNTRUSTED_WRITER", "NATIVE_ACL_BROAD_WRITER"},
      {"an ordinary account may modify", kAdministrators, plus(standard_entries(), allow(kOtherAccount, kModify)),
       "SITE_ACL_UNTRUSTED_WRITER", "OK"},
      {"the process user may modify", kAdministrators, plus(standard_entries(), allow(kProcessUser, kModify)),
       "SITE_ACL_UNTRUSTED_WRITER", "OK"},
      {"a built-in account may modify", kAdministrators, plus(standard_entries(), allow("S-1-5-21-1-2-3-500", kModify)),
       "SITE_ACL_UNTRUSTED_WRITER", "NATIVE_ACL_BROAD_WRITER"},
      {"a POSIX group may modify", kAdministrators, plus(standard_entries(), allow("S-1-22-2-1000", kModify)),
       "SITE_ACL_UNTRUSTED_WRITER", "NATIVE_ACL_BROAD_WRITER"},
      {"owned by the process user", kProcessUser, standard_entries(), "SITE_ACL_OWNER_NOT_ADMINISTRATORS", "OK"},
      {"owned by TrustedInstaller", kTrustedInstaller, standard_entries(), "SITE_ACL_OWNER_NOT_ADMINISTRATORS",
       "SITE_ACL_OWNER_NOT_ADMINISTRATORS"},
      {"owned by another account", kOtherAccount, standard_entries(), "SITE_ACL_OWNER_NOT_ADMINISTRATORS", "OK"},
      {"owned by a built-in account", "S-1-5-21-1-2-3-500", standard_entries(), "SITE_ACL_OWNER_NOT_ADMINISTRATORS",
       "SITE_ACL_OWNER_NOT_ADMINISTRATORS"},
      {"owned by a POSIX group", "S-1-22-2-1000", standard_entries(), "SITE_ACL_OWNER_NOT_ADMINISTRATORS",
       "SITE_ACL_OWNER_NOT_ADMINISTRATORS"},
      {"owned by Everyone", kEveryone, standard_entries(), "SITE_ACL_OWNER_NOT_ADMINISTRATORS",
       "SITE_ACL_OWNER_NOT_ADMINISTRATORS"},
      {"the owner is checked before the DACL", kUsers, std::nullopt, "SITE_ACL_OWNER_NOT_ADMINISTRATORS",
       "SITE_ACL_OWNER_NOT_ADMINISTRATORS"},
      {"deny entries never refuse", kAdministrators,
       plus(plus(standard_entries(), deny(kEveryone, kFullControl)), deny(kUsers, kModify)), "OK", "OK"},
      {"Everyone may read and execute", kAdministrators, plus(standard_entries(), allow(kEveryone, kReadExecute)), "OK",
       "OK"},
      {"Everyone may write", kAdministrators, plus(standard_entries(), allow(kEveryone, 0x2)),
       "SITE_ACL_UNTRUSTED_WRITER", "NATIVE_ACL_BROAD_WRITER"},
      {"creator-owner, inherit-only", kAdministrators,
       plus(standard_entries(), allow(kCreatorOwner, kFullControl, kInheritToChildren | kAceInheritOnly)), "OK", "OK"},
      {"creator-owner on the object itself", kAdministrators,
       plus(standard_entries(), allow(kCreatorOwner, kFullControl)), "SITE_ACL_CREATOR_OWNER_EFFECTIVE",
       "SITE_ACL_CREATOR_OWNER_EFFECTIVE"},
      {"creator-owner without write rights", kAdministrators,
       plus(standard_entries(), allow(kCreatorOwner, kReadExecute)), "OK", "OK"},
      {"object-type entry granting nothing", kAdministrators, plus(standard_entries(), object_allowed(0, 0)),
       "SITE_ACL_UNSUPPORTED_ACE_TYPE", "SITE_ACL_UNSUPPORTED_ACE_TYPE"},
      {"the first refusing entry decides",
       kAdministrators,
       {{allow(kUsers, kModify), object_allowed(0, 0)}},
       "SITE_ACL_UNTRUSTED_WRITER",
       "NATIVE_ACL_BROAD_WRITER"},
      {"NULL DACL", kAdministrators, std::nullopt, "SITE_ACL_NULL_DACL", "SITE_ACL_NULL_DACL"},
      {"empty DACL", kAdministrators, std::vector<Ace>{}, "OK", "OK"},
  };
  // Both runs use the same owner and entries; only the mode and the extra trusted SID differ.
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.owner, c.entries, AclMode::site), c.site) << c.name;
    EXPECT_EQ(check(c.owner, c.entries, AclMode::native), c.native) << c.name;
  }
}

TEST(AclPolicy, EveryWriteRightCountsAndNoOtherBit) {
  // Grants Users each single bit in turn in site mode, so every bit outside the write mask must
  // pass.
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t mask = std::uint32_t{1} << bit;
    // 0x500D0156 is the OR of the ten rights listed below, so the loop and the final check test
    // the same set.
    const bool write = (mask & 0x500D0156u) != 0;
    EXPECT_EQ(check(kAdministrators, std::vector<Ace>{allow(kUsers, mask)}, AclMode::site),
              write ? "SITE_ACL_UNTRUSTED_WRITER" : "OK")
        << "bit " << bit;
  }
  // FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, FILE_DELETE_CHILD, FILE_WRITE_ATTRIBUTES,
  // DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL, GENERIC_WRITE.
  EXPECT_EQ(kWriteRightsMask,
            0x2u | 0x4u | 0x10u | 0x40u | 0x100u | 0x10000u | 0x40000u | 0x80000u | 0x10000000u | 0x40000000u);
}

TEST(AclBytes, ParsesEntriesInOrder) {
  // Entries of types 0, 1 and 5 with distinct flags, so both order and fields are checked.
  Bytes acl = acl_bytes({allow(kSystem, kFullControl, 0x0B), deny(kUsers, 0x2), object_allowed(0x01, 0)});
  acl[0] = 0x77;                        // the revision is not examined
  acl.insert(acl.end(), {0xde, 0xad});  // nor anything after the counted entries
  const auto entries = parse_acl(acl);
  ASSERT_TRUE(entries);
  // The type-5 entry's body is not decoded: it comes back with mask 0xFFFFFFFF and an empty SID
  // whatever was encoded, keeping only its type and flags.
  const std::vector<AclEntry> expected = {
      {.type = 0, .flags = 0x0B, .mask = kFullControl, .sid = kSystem},
      {.type = 1, .flags = 0, .mask = 0x2, .sid = kUsers},
      {.type = kObjectAllowed, .flags = 0x01, .mask = 0xFFFFFFFF, .sid = ""},
  };
  EXPECT_EQ(*entries, expected);
}

TEST(AclBytes, EntryMayCarryBytesAfterItsSid) {
  Bytes acl = acl_bytes({allow(kSystem, kFullControl), allow(kUsers, kReadExecute)});
  // The eight-byte ACL header, the eight-byte entry header and the 12-byte S-1-5-18 SID put the
  // end of the first entry at 28.
  const std::size_t first_end = 8 + 8 + util::encode_sid(kSystem)->size();
  acl.insert(acl.begin() + static_cast<std::ptrdiff_t>(first_end), {0, 0, 0, 0});
  // Only the low size bytes change, and both sizes stay below 256 in this list.
  acl[8 + 2] += 4;  // the first entry's size
  acl[2] += 4;      // the list's size
  const auto entries = parse_acl(acl);
  ASSERT_TRUE(entries);
  // The second entry is found only if the parser steps by the entry size rather than the SID
  // length.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].sid, kSystem);
  EXPECT_EQ((*entries)[1].sid, kUsers);
}

TEST(AclBytes, RefusesMalformedBytes) {
  const Bytes good = acl_bytes({allow(kSystem, kFullControl), allow(kUsers, kReadExecute)});
  // Returns a copy of good with one byte replaced; at() keeps the offset inside the buffer.
  auto with = [&](std::size_t offset, std::uint8_t value) {
    Bytes bytes = good;
    bytes.at(offset) = value;
    return bytes;
  };
  // The second entry starts at 28, and with its 16-byte SID, good is 52 bytes long.
  const std::size_t second = 8 + 8 + util::encode_sid(kSystem)->size();
  // The count at offset 17 is raised to 16, four bytes are appended, and the entry and ACL sizes
  // are rewritten, so only the count is out of range.
  Bytes sixteen_subs = acl_bytes({allow("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", kFullControl)});
  sixteen_subs[8 + 8 + 1] = 16;
  sixteen_subs.insert(sixteen_subs.end(), {0, 0, 0, 0});
  sixteen_subs[8 + 2] = static_cast<std::uint8_t>(sixteen_subs.size() - 8);
  sixteen_subs[2] = static_cast<std::uint8_t>(sixteen_subs.size());

  struct Case {
    const char* name;
    Bytes bytes;
  };
  // With good at 52 bytes, an ACL size of 31 leaves three bytes for the header at 28, and an entry
  // size of 25 ends one byte past the buffer. A size of 15 is under the 16 that a header and a
  // minimal SID need. A sub-authority count of 2 makes the first SID need 16 bytes where its entry
  // holds 12.
  const Case cases[] = {
      {"shorter than a header", Bytes{2, 0, 8, 0, 0, 0, 0}},
      {"ACL size below 8", with(2, 7)},
      {"ACL size beyond the bytes", with(2, static_cast<std::uint8_t>(good.size() + 1))},
      {"more entries counted than present", with(4, 3)},
      {"entry header past the ACL size", with(2, static_cast<std::uint8_t>(second + 3))},
      {"entry overrunning the ACL", with(second + 2, static_cast<std::uint8_t>(good.size() - second + 1))},
      {"entry size below 4", with(second + 2, 3)},
      {"allow entry below 16 bytes", with(second + 2, 15)},
      {"SID revision 2", with(8 + 8, 2)},
      {"SID with 16 sub-authorities", sixteen_subs},
      {"SID longer than its entry", with(8 + 8 + 1, 2)},
  };
  // The unpatched bytes must parse, so each refusal comes from its patch.
  EXPECT_TRUE(parse_acl(good));
  for (const Case& c : cases) {
    const auto parsed = parse_acl(c.bytes);
    ASSERT_FALSE(parsed) << c.name;
    // Every malformed input yields the same SITE_ACL_PARSE_FAILED code.
    EXPECT_EQ(parsed.error(), ErrorCode(util::codes::SITE_ACL_PARSE_FAILED)) << c.name;
  }
}

TEST(IsAccountSid, AcceptsOnlyOrdinaryAccountsFromRid1000) {
  struct Case {
    const char* sid;
    bool account;
  };
  // The cases accept S-1-5-21 followed by exactly three domain parts and a decimal RID from 1000
  // through 4294967295. The RID may carry leading zeros but no sign, and the prefix must match
  // exactly, so "s-" and "021" are refused.
  const Case cases[] = {
      {"S-1-5-21-1-2-3-1000", true},
      {"S-1-5-21-3623811015-3361044348-30300820-1013", true},
      {"S-1-5-21-1-2-3-4294967295", true},
      {"S-1-5-21-1-2-3-0001000", true},  // leading zeros
      {"S-1-5-21-1-2-3-999", false},
      {"S-1-5-21-1-2-3-500", false},
      {"S-1-5-21-1-2-1000", false},  // seven parts
      {"S-1-5-21-1-2-3-4-1000", false},
      {"S-1-5-21-1-2-3-4294967296", false},
      {"S-1-5-21-1-2-x-1000", false},
      {"S-1-5-21-1--3-1000", false},
      {"S-1-5-21-1-2-3-", false},
      {"S-1-5-21-1-2-3-+1000", false},
      {"S-1-5-32-544", false},
      {"S-1-5-18", false},
      {"S-1-22-2-1000", false},  // a POSIX group
      {"s-1-5-21-1-2-3-1000", false},
      {"S-1-5-021-1-2-3-1000", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_account_sid(c.sid), c.account) << c.sid;
}

}  // namespace
}  // namespace kestrane::util
