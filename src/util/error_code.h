#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace kestrane::util {

namespace code_detail {

constexpr bool is_code_text(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  if (!(*text >= 'A' && *text <= 'Z')) return false;
  for (const char* c = text; *c != '\0'; ++c) {
    const bool allowed = (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Called only when a code text is malformed; being non-constexpr, it turns
// such a text into a compile error at the constant that declares it.
inline void code_text_must_be_an_upper_case_identifier() {}

}  // namespace code_detail

// A fixed error code text such as "LOG_CHAIN_BROKEN": a pointer to static text,
// checked at compile time to be an upper-case identifier. Codes are declared
// once per module with KESTRANE_ERROR_CODE in that module's codes header.
class Code {
 public:
  // Explicit, so that a text can become a code only where it is declared:
  // a literal at a call site does not compile, and neither does a misspelt name.
  consteval explicit Code(const char* text) : text_(text) {
    if (!code_detail::is_code_text(text)) code_detail::code_text_must_be_an_upper_case_identifier();
  }

  constexpr std::string_view text() const { return text_; }
  constexpr const char* c_str() const { return text_; }

  friend constexpr bool operator==(Code a, Code b) { return a.text() == b.text(); }
  // For tests, which may state the expected text; product code compares codes.
  friend constexpr bool operator==(Code a, const char* b) { return a.text() == std::string_view(b); }
  friend constexpr bool operator==(Code a, std::string_view b) { return a.text() == b; }

 private:
  const char* text_;
};

std::ostream& operator<<(std::ostream& out, Code code);

// The failure value of every operation: a code, plus the operating-system error
// number when an OS call failed. It travels up unchanged and is printed only at
// the outermost layer.
struct ErrorCode {
  Code code;
  std::optional<std::uint32_t> os_error;

  // Implicit, so an operation returns a bare code: `return codes::X;`.
  // NOLINTNEXTLINE(google-explicit-constructor)
  constexpr ErrorCode(Code code_name, std::optional<std::uint32_t> os_number = std::nullopt)
      : code(code_name), os_error(os_number) {}

  friend constexpr bool operator==(const ErrorCode&, const ErrorCode&) = default;
};

// The failure without its operating-system number, for a layer that reports
// codes alone.
constexpr ErrorCode code_only(const ErrorCode& error) { return ErrorCode(error.code); }

std::ostream& operator<<(std::ostream& out, const ErrorCode& error);

}  // namespace kestrane::util

// Declares the code constant NAME whose text is "NAME", so the name used in
// code and the text on the wire cannot drift apart.
#define KESTRANE_ERROR_CODE(NAME) \
  inline constexpr ::kestrane::util::Code NAME { #NAME }
