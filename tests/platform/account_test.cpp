/*
 * Covers the parsing of SID text into its binary layout, the POSIX mapping between uids and user
 * SIDs, account lookups, and the membership and elevation of the process token. Lookups are
 * answered from the host's user database, or from a test hook for one chosen SID. Failures come
 * from the fault injector, which fails a chosen call of a given kind by its count. The Accounts
 * fixture resets the injector before and after each test and clears the hook afterwards, so an
 * armed fault or a hooked answer never carries into the next test.
 */
#include "platform/account.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "file_helpers.h"
#include "platform/fault_injection.h"
#include "platform/posix/sid_mapping.h"
#include "platform/windows_numbers.h"
#include "support/test_hex.h"

namespace kestrane::platform {
namespace {

using testing::error_of;

// 544 is 0x220, so its little-endian bytes read 20 02 00 00, and 32 reads 20 00 00 00; the
// authority takes six big-endian bytes ending in 05.
TEST(SidText, ReadsTheBinaryLayoutOfWindows) {
  // Revision 1, two sub-authorities, authority 5 big-endian, then 32 and 544 little-endian.
  const auto administrators = sid_from_text("S-1-5-32-544");
  ASSERT_TRUE(administrators);
  EXPECT_EQ(test_support::hex_of(administrators->binary),
            "010200000000000520000000"
            "20020000");
  const auto account = sid_from_text("S-1-5-21-1-2-3-4294967295");
  ASSERT_TRUE(account);
  // The binary is 8 header bytes plus 4 per sub-authority. Here 21, 1, 2, 3 and 4294967295 make
  // five, so 28 bytes, and the largest uint32 still fits in its four.
  EXPECT_EQ(account->binary.size(), 8u + 4u * 5u);
}

TEST(SidText, RefusesWhatTheSystemRefuses) {
  // The numeric cases sit one step past each limit: 4294967296 is one more than a 32-bit
  // sub-authority holds, 281474976710656 is 2^48, one more than the six-byte authority holds, and
  // sixteen sub-authorities is one more than the fifteen accepted below.
  const char* const malformed[] = {
      "",
      "S-1",
      "S-1-5",
      "S-1-5-",
      "S-2-5-32",
      "X-1-5-32",
      "S-1--5-32",
      "S-1-5-32-",
      "S-1-5-3a",
      "S-1-5-+32",
      "S-1-5-4294967296",
      "S-1-281474976710656-1",
      "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
  };
  for (const char* text : malformed) {
    EXPECT_EQ(error_of(sid_from_text(text)), win_error::invalid_sid) << text;
  }
  EXPECT_TRUE(sid_from_text("S-1-281474976710655-1"));
  EXPECT_TRUE(sid_from_text("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"));
}

TEST(SidText, OnlyTheMappingsUserSidsLeadBackToAUid) {
  // The round trip includes 4294967295, the largest uid, and each SID the mapping makes must parse
  // back to binary before it yields the uid.
  for (const std::uint32_t uid : {1u, 999u, 1000u, 65534u, 4294967295u}) {
    const auto binary = posix::sid_binary_from_text(posix::sid_for_uid(uid));
    ASSERT_TRUE(binary);
    EXPECT_EQ(posix::uid_of_user_sid(*binary), uid);
  }
  // Each of these parses as a SID but differs in one part from the user SIDs above: another
  // authority, another domain value, an extra sub-authority, or a last sub-authority of 0. None of
  // them maps back to a uid.
  for (const char* other : {"S-1-5-18", "S-1-5-32-544", "S-1-22-2-1000", "S-1-5-21-1-2-3-0", "S-1-5-21-1-2-4-1000",
                            "S-1-5-21-1-2-3-1000-7", "S-1-1-21-1-2-3-1000"}) {
    const auto binary = posix::sid_binary_from_text(other);
    ASSERT_TRUE(binary) << other;
    EXPECT_EQ(posix::uid_of_user_sid(*binary), std::nullopt) << other;
  }
}

class Accounts : public ::testing::Test {
 protected:
  void SetUp() override { faults::reset(); }
  void TearDown() override {
    faults::reset();
    test_hooks::clear_account_answer();
  }
};

TEST_F(Accounts, AUserOfTheUserDatabaseResolvesAsAUser) {
  const auto nobody = sid_from_text("S-1-5-21-1-2-3-65534");
  ASSERT_TRUE(nobody);
  const auto sizes = account_name_sizes(*nobody);
  // The buffer gets one byte less than its size, so the zeroed last byte always terminates the
  // name even when the host name fills the rest.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(sizes.kind, sid_name_use::user);
  EXPECT_EQ(sizes.name_units, 7u);  // "nobody" and its terminator
  // A local user's domain is the host name, so its size is the host name's length plus one unit
  // for the terminator.
  EXPECT_EQ(sizes.domain_units, std::string(host).size() + 1);
  const auto names = lookup_account(*nobody, sizes.name_units, sizes.domain_units);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->kind, sid_name_use::user);
  EXPECT_EQ(names->name, u"nobody");
  // A buffer one unit short is refused as the system refuses it.
  EXPECT_EQ(error_of(lookup_account(*nobody, sizes.name_units - 1, sizes.domain_units)),
            win_error::insufficient_buffer);
}

TEST_F(Accounts, NothingElseResolves) {
  // An account of the right shape that the user database does not know, a group, the local system.
  for (const char* text : {"S-1-5-21-1-2-3-3999999999", "S-1-22-2-0", "S-1-5-18", "S-1-5-32-544"}) {
    const auto sid = sid_from_text(text);
    ASSERT_TRUE(sid);
    const auto sizes = account_name_sizes(*sid);
    EXPECT_EQ(sizes.name_units, 0u) << text;
    EXPECT_EQ(sizes.domain_units, 0u) << text;
    // Both sizes are zero, and the lookup fails with none_mapped even with 256-unit buffers, so
    // the refusal cannot come from a buffer that is too small.
    EXPECT_EQ(error_of(lookup_account(*sid, 256, 256)), win_error::none_mapped) << text;
  }
}

TEST_F(Accounts, TheHookAnswersForOneSidAsAnAuthorityWould) {
  // The hook reports three name units with the terminator, so the name it returns has two. A
  // domain buffer of one unit is accepted although the reported domain size is zero. Setting the
  // trailing flag to true makes the same SID answer none_mapped.
  test_hooks::set_account_answer("S-1-5-21-7-8-9-1000", {{sid_name_use::alias, 3, 0}, false});
  const auto hooked = sid_from_text("S-1-5-21-7-8-9-1000");
  ASSERT_TRUE(hooked);
  const auto sizes = account_name_sizes(*hooked);
  EXPECT_EQ(sizes.kind, sid_name_use::alias);
  EXPECT_EQ(sizes.name_units, 3u);
  EXPECT_EQ(sizes.domain_units, 0u);
  const auto names = lookup_account(*hooked, 3, 1);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->name.size(), 2u);
  test_hooks::set_account_answer("S-1-5-21-7-8-9-1000", {{sid_name_use::group, 3, 0}, true});
  EXPECT_EQ(error_of(lookup_account(*hooked, 3, 1)), win_error::none_mapped);
}

TEST_F(Accounts, FailedLookupsReportNoSizesAndTheirError) {
  const auto nobody = sid_from_text("S-1-5-21-1-2-3-65534");
  ASSERT_TRUE(nobody);
  // Account lookup calls are counted in order: the size query is call 1 and the lookup is call 2,
  // so both fail, and the failed size query reports zero units.
  faults::fail_call(FaultKind::account_lookup, 1, win_error::not_enough_memory);
  faults::fail_call(FaultKind::account_lookup, 2, win_error::not_enough_memory);
  EXPECT_EQ(account_name_sizes(*nobody).name_units, 0u);
  EXPECT_EQ(error_of(lookup_account(*nobody, 7, 256)), win_error::not_enough_memory);
  faults::reset();
  // SID conversion has its own count, so once the injector is reset, the first conversion after it
  // is the one that fails.
  faults::fail_call(FaultKind::sid_convert, 1, win_error::not_enough_memory);
  EXPECT_EQ(error_of(sid_from_text("S-1-5-32-544")), win_error::not_enough_memory);
}

TEST_F(Accounts, RootIsAnElevatedAdministrator) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const auto administrators = sid_from_text("S-1-5-32-544");
  ASSERT_TRUE(administrators);
  const auto member = token_is_member(*administrators);
  ASSERT_TRUE(member);
  EXPECT_TRUE(*member);
  const auto token = open_process_token();
  ASSERT_TRUE(token);
  const auto elevation = token_elevation(*token);
  ASSERT_TRUE(elevation);
  // For root, the token's elevation reads 1.
  EXPECT_EQ(*elevation, 1u);
  // Each of the three token calls can fail, counted in the order they are made.
  faults::reset();
  // Traced: token_is_member makes call 1 and fails, open_process_token makes call 2 and succeeds,
  // and token_elevation makes call 3 and fails. After the reset, open_process_token is call 1
  // itself.
  faults::fail_call(FaultKind::token, 1, win_error::access_denied);
  faults::fail_call(FaultKind::token, 3, win_error::access_denied);
  EXPECT_EQ(error_of(token_is_member(*administrators)), win_error::access_denied);
  const auto second = open_process_token();
  ASSERT_TRUE(second);
  EXPECT_EQ(error_of(token_elevation(*second)), win_error::access_denied);
  faults::reset();
  faults::fail_call(FaultKind::token, 1, win_error::access_denied);
  EXPECT_EQ(error_of(open_process_token()), win_error::access_denied);
}

}  // namespace
}  // namespace kestrane::platform
