#pragma once

#include <string>
#include <string_view>

namespace kestrane::platform::windows {

// One wide command-line argument as UTF-8. Windows lets an argument hold an
// unpaired surrogate, which no UTF-8 text can: each such unit is kept encoded
// on its own (three bytes starting 0xED), a form every strict UTF-8 check
// refuses, so the argument is refused where it is read rather than lost or
// changed into another, valid one here.
std::string argument_text(std::wstring_view argument);

}  // namespace kestrane::platform::windows
