/*
 * Checks read_security_descriptor_text on SDDL text. It reads owner, group, then a DACL marked P
 * or unmarked with at least one entry, into a SecurityDescriptor. The refusal table shows texts
 * outside that shape failing. The aliases BA and SY read as their SIDs, FA as kMaskFullControl,
 * and OICI as the two inherit flags.
 */
#include "util/security_descriptor_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane::util {
namespace {

constexpr const char* kInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// The two flags an OICI entry carries.
constexpr std::uint8_t kInherit = kAceObjectInherit | kAceContainerInherit;

TEST(SecurityDescriptorText, ReadsTheFixedFormEntryByEntry) {
  // The kInstaller SID is written out literally, as a text SID in an entry, and the last entry
  // carries a hexadecimal right that is kept as a plain number.
  const std::string text = std::string("O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + kInstaller +
                           ")(A;OICI;0x1301bf;;;S-1-5-21-1-2-3-1000)";
  const auto read = read_security_descriptor_text(text);
  ASSERT_TRUE(read);
  const SecurityDescriptor expected{"S-1-5-32-544",
                                    "S-1-5-32-544",
                                    true,
                                    {{kAceAccessAllowed, kInherit, kMaskFullControl, "S-1-5-18"},
                                     {kAceAccessAllowed, kInherit, kMaskFullControl, "S-1-5-32-544"},
                                     {kAceAccessAllowed, kInherit, kMaskFullControl, kInstaller},
                                     {kAceAccessAllowed, kInherit, 0x1301bf, "S-1-5-21-1-2-3-1000"}}};
  EXPECT_EQ(*read, expected);
}

TEST(SecurityDescriptorText, ReadsEachFlagRightAndSidForm) {
  struct Case {
    const char* text;
    AclEntry entry;
    bool dacl_protected;
  };
  // IONPID reads as 0x1C, three flag bits together, and CI alone reads as 2. A denied entry and a
  // literal owner SID are accepted, and a DACL without P leaves dacl_protected false.
  const std::vector<Case> cases = {
      {"O:SYG:SYD:(D;;0x1;;;SY)", {kAceAccessDenied, 0, 1, "S-1-5-18"}, false},
      {"O:BAG:BAD:P(A;IONPID;0xFFFFFFFF;;;S-1-3-0)", {kAceAccessAllowed, 0x1C, 0xFFFFFFFF, "S-1-3-0"}, true},
      {"O:S-1-5-21-1-2-3-1000G:BAD:(A;CI;0x1200a9;;;BA)", {kAceAccessAllowed, 2, 0x1200a9, "S-1-5-32-544"}, false},
  };
  for (const auto& c : cases) {
    const auto read = read_security_descriptor_text(c.text);
    ASSERT_TRUE(read) << c.text;
    ASSERT_EQ(read->dacl.size(), 1u) << c.text;
    EXPECT_EQ(read->dacl[0], c.entry) << c.text;
    EXPECT_EQ(read->dacl_protected, c.dacl_protected) << c.text;
  }
}

TEST(SecurityDescriptorText, RefusesEveryOtherText) {
  // Each text breaks one rule of the accepted shape. Among them are a right wider than 32 bits, a
  // repeated or half flag, an alias such as WD, and anything after the last entry.
  for (const char* text : {
           "",
           "O:BAG:BAD:P",                             // no entry
           "G:BAO:BAD:P(A;;FA;;;SY)",                 // parts out of order
           "O:BAD:P(A;;FA;;;SY)",                     // no group
           "O:BAG:BA(A;;FA;;;SY)",                    // no DACL part
           "O:BAG:BAD:P(A;;FA;;;SY)S:(AU;;FA;;;SY)",  // a SACL
           "O:BAG:BAD:P(A;;FA;;;SY) ",                // trailing text
           "O:BAG:BAD:PAI(A;;FA;;;SY)",               // another DACL flag
           "O:WDG:BAD:P(A;;FA;;;SY)",                 // another alias
           "O:BAG:BAD:P(A;;FA;;;WD)",                 // another alias in an entry
           "O:BAG:BAD:P(A;;FA;;;S-1-5-x)",            // a broken SID
           "O:BAG:BAD:P(AU;;FA;;;SY)",                // another entry type
           "O:BAG:BAD:P(OA;;FA;;;SY)",                // an object entry
           "O:BAG:BAD:P(A;OIOI;FA;;;SY)",             // a flag twice
           "O:BAG:BAD:P(A;O;FA;;;SY)",                // half a flag
           "O:BAG:BAD:P(A;;GA;;;SY)",                 // another right alias
           "O:BAG:BAD:P(A;;0x;;;SY)",                 // no digits
           "O:BAG:BAD:P(A;;0x123456789;;;SY)",        // more than 32 bits
           "O:BAG:BAD:P(A;;0x12g;;;SY)",              // not hexadecimal
           "O:BAG:BAD:P(A;;FA;x;;SY)",                // an object type
           "O:BAG:BAD:P(A;;FA;;;SY",                  // unclosed
           "O:BAG:BAD:P(A;;FA;;;SY;x)",               // an extra field
       }) {
    EXPECT_FALSE(read_security_descriptor_text(text)) << text;
  }
}

}  // namespace
}  // namespace kestrane::util
