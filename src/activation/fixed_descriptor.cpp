/*
 * Builds the one security descriptor used for installed objects, first as text and then converted,
 * with the operator's SID and mask as the only parts that vary.
 */
#include "activation/fixed_descriptor.h"

#include "activation/codes.h"
#include "util/acl_policy.h"

namespace kestrane::activation {

std::string fixed_security_descriptor_text(bool operator_writable, std::string_view operator_sid) {
  // The same values as kOperatorWritableMask and kOperatorReadOnlyMask, written as hex text for
  // the descriptor.
  const char* operator_mask = operator_writable ? "0x1301bf" : "0x1200a9";
  return std::string("O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + std::string(kTrustedInstallerSid) +
         ")(A;OICI;" + operator_mask + ";;;" + std::string(operator_sid) + ")";
}

util::Result<util::SecurityDescriptor> build_fixed_security_descriptor(bool operator_writable,
                                                                       std::string_view operator_sid) {
  // The SID is checked before any text is built, so a malformed operator never reaches the
  // descriptor parser.
  if (!util::is_account_sid(operator_sid)) return util::ErrorCode(codes::SPECIFIC_OPERATOR_SID_REQUIRED);
  auto descriptor =
      util::read_security_descriptor_text(fixed_security_descriptor_text(operator_writable, operator_sid));
  if (!descriptor) return util::ErrorCode(codes::FIXED_SECURITY_DESCRIPTOR);
  return std::move(*descriptor);
}

}  // namespace kestrane::activation
