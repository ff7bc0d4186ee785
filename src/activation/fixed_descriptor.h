#pragma once

#include <string>
#include <string_view>

#include "util/result.h"
#include "util/security_descriptor_text.h"

namespace kestrane::activation {

inline constexpr std::string_view kTrustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// What the operator may do: modify (without deleting others' entries or
// changing permissions) on the one operator-writable folder, read and execute
// everywhere else.
inline constexpr std::uint32_t kOperatorWritableMask = 0x1301bf;
inline constexpr std::uint32_t kOperatorReadOnlyMask = 0x1200a9;

// The text of the one security descriptor every installed object is made
// with: owner and group Administrators, a protected DACL granting full
// control to the local system, Administrators and the installer service, and
// the operator's mask to the operator. Nothing is checked here.
std::string fixed_security_descriptor_text(bool operator_writable, std::string_view operator_sid);

// The fixed descriptor for `operator_sid`, which must be an ordinary account
// ("SPECIFIC_OPERATOR_SID_REQUIRED"); a text that does not convert is
// "FIXED_SECURITY_DESCRIPTOR".
util::Result<util::SecurityDescriptor> build_fixed_security_descriptor(bool operator_writable,
                                                                       std::string_view operator_sid);

}  // namespace kestrane::activation
