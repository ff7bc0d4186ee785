#pragma once

#include <optional>

#include "platform/windows/win32.h"
#include "util/bytes.h"
#include "util/security_descriptor_text.h"

// A security descriptor made from its stated form, to create an object with:
// owner, group and DACL exactly as stated, the DACL protected from
// inheritance when the form says so.
namespace kestrane::platform::windows {

class BuiltSecurity {
 public:
  // None when a SID or the DACL does not encode, or the system refuses the parts.
  static std::optional<BuiltSecurity> build(const util::SecurityDescriptor& security);

  BuiltSecurity(const BuiltSecurity&) = delete;
  BuiltSecurity& operator=(const BuiltSecurity&) = delete;
  BuiltSecurity(BuiltSecurity&&) noexcept = default;
  BuiltSecurity& operator=(BuiltSecurity&&) noexcept = default;
  ~BuiltSecurity() = default;

  // Valid while this lives and stays where it is; never inheritable by a child process.
  SECURITY_ATTRIBUTES* attributes();

 private:
  BuiltSecurity(util::Bytes owner, util::Bytes group, util::Bytes dacl)
      : owner_(std::move(owner)), group_(std::move(group)), dacl_(std::move(dacl)) {}
  bool assemble(bool dacl_protected);

  util::Bytes owner_;
  util::Bytes group_;
  util::Bytes dacl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace kestrane::platform::windows
