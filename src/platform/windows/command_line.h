#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/wide_text.h"

// The texts a new process is given: Windows hands a program one command line,
// which the C runtime cuts back into arguments, and one environment block.
namespace kestrane::platform::windows {

namespace command_line_detail {

inline constexpr std::wstring_view kNeedsQuotes = L" \t\n\v\"";

// The UTF-16 form of `text` when it is well-formed and holds no zero.
inline std::optional<std::wstring> wide_without_zero(std::string_view text) {
  auto wide = wide_from_utf8(text);
  if (!wide || wide->find(L'\0') != std::wstring::npos) return std::nullopt;
  return wide;
}

}  // namespace command_line_detail

// `argument` written so that the C runtime reads it back as exactly one
// argument, the same text: as it stands when it holds no blank, tab, line
// feed, vertical tab or quote and is not empty; otherwise in quotes, with a
// backslash before each quote it holds and the backslashes that come before a
// quote or the closing quote doubled.
inline std::wstring quoted_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(command_line_detail::kNeedsQuotes) == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are plain text unless a quote follows them.
    quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted.push_back(unit);
    backslashes = 0;
  }
  // Those before the closing quote would escape it.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// The command line that the C runtime reads as `program` (a path, which holds
// no quote) followed by `arguments`; none when an argument is not well-formed
// UTF-8 or holds a zero, which no command line can carry.
inline std::optional<std::wstring> command_line(std::wstring_view program, const std::vector<std::string>& arguments) {
  // The runtime reads the program's name up to the next quote, without escapes.
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const std::string& argument : arguments) {
    const auto wide = command_line_detail::wide_without_zero(argument);
    if (!wide) return std::nullopt;
    line += L' ';
    line += quoted_argument(*wide);
  }
  return line;
}

// The environment block of a new process: each "NAME=value" entry and a zero,
// then a zero that ends the block. None when an entry is empty, is not
// well-formed UTF-8 or holds a zero: the block could not say it.
inline std::optional<std::wstring> environment_block(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    const auto wide = command_line_detail::wide_without_zero(entry);
    // An empty entry would end the block where it stands.
    if (!wide || wide->empty()) return std::nullopt;
    block += *wide;
    block += L'\0';
  }
  // A block without entries still ends with two zeros.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace kestrane::platform::windows
