/*
 * Checks and parses small text forms used across the program: ASCII case folding and comparison,
 * splitting at a separator, bounded decimal numbers, identifiers, lower-case version-4 UUID text,
 * dotted IPv4 addresses, counts of UTF-8 scalar values and UTC timestamps. The private helpers
 * feed the public parsers: parse_decimal gives the value of every IPv4 octet and timestamp field,
 * and the calendar helpers check a day against its month and turn a date into days since 1970. No
 * state is kept between calls.
 */
#include "util/text_forms.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace kestrane::util {
namespace {

bool is_digit(char c) { return is_ascii_digit(static_cast<std::uint8_t>(c)); }
bool is_lower_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_identifier_byte(char c) {
  return is_ascii_letter(c) || is_digit(c) || c == '-' || c == '.' || c == ':' || c == '_';
}

// The value of a short run of digits, such as a timestamp field.
std::optional<std::int64_t> decimal_value(std::string_view text) {
  // With the largest int64 as the bound, any value parse_decimal accepts fits the signed cast
  // below.
  const auto value = parse_decimal(text, std::numeric_limits<std::int64_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

std::optional<std::uint8_t> ipv4_octet(std::string_view part) {
  if (part.empty() || part.size() > 3) return std::nullopt;
  // A leading zero is refused when more digits follow, so "0" is an octet but "01" and "007" are
  // not.
  if (part.size() > 1 && part[0] == '0') return std::nullopt;
  // The bound of 255 refuses "256" or "999", which pass the three-digit length check.
  const auto value = parse_decimal(part, 255);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// Centuries are leap years only when divisible by 400: 1900 is not, 2000 is.
bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // kDays is indexed by month - 1, so callers check the month is 1 to 12 before calling.
  return kDays[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date, counted in eras of 400 years
// starting on March 1st so that the leap day falls at the end of a year.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // January and February count as months 11 and 12 of the year before, so the leap day is the last
  // day of its year.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = year / 400;  // years here are never negative
  const std::int64_t year_of_era = year - era * 400;
  // The day of the March-based year: March 1 gives (0 + 2) / 5 + 1 - 1 = 0, and January 1 gives
  // (153 * 10 + 2) / 5 = 306, the days from March 1 to January 1.
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  // Leap days are added as year_of_era / 4 minus year_of_era / 100; the 400-year leap day is not
  // needed, as year_of_era stays below 400.
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // Each era holds 146097 days. For 1970-01-01: year becomes 1969, era 4, year_of_era 369,
  // day_of_year 306, day_of_era 134685 + 92 - 3 + 306 = 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::string ascii_lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal compares the lengths too, so texts of different lengths
  // are never equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Each search starts after the last separator found. "a,,b" gives "a", "" and "b"; an empty text
  // gives one empty part.
  for (std::size_t found = text.find(separator); found != std::string_view::npos; found = text.find(separator, start)) {
    parts.push_back(text.substr(start, found - start));
    start = found + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The bound is tested before multiplying: with max 255 and 25 read so far, a digit 6 gives
    // (255 - 6) / 10 = 24, below 25, and is refused, while a 5 gives 25 and yields 255.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_identifier(std::string_view text) {
  // Empty text and text over 128 bytes are refused before any byte is looked at.
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text) {
    if (!is_identifier_byte(c)) return false;
  }
  return true;
}

bool is_uuid_v4_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool ok = false;
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      ok = c == '-';
    } else if (i == 14) {
      ok = c == '4';
    } else if (i == 19) {
      ok = c == '8' || c == '9' || c == 'a' || c == 'b';
    } else {
      // Only 'a' to 'f' count as letters here, so upper-case UUID text is refused.
      ok = is_lower_hex_digit(c);
    }
    if (!ok) return false;
  }
  return true;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4_dotted(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) {
    // Each pass searches what is left after the parts already taken.
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == octets.size();
    // The first three parts must end at a dot; the fourth must end the text.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    // For the fourth part dot is npos, so substr takes the rest of the text. "1.2.3" fails at its
    // third part, which has no dot after it; "1.2.3.4.5" fails at its fourth, which does.
    const auto octet = ipv4_octet(text.substr(0, dot));
    if (!octet) return std::nullopt;
    octets[i] = *octet;
    // Drops the part and its dot, so the next search starts on the next part.
    if (!last) text.remove_prefix(dot + 1);
  }
  return octets;
}

std::size_t count_unicode_scalars(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) {
    // Every scalar value has exactly one byte that is not a continuation byte 10xxxxxx.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::optional<std::int64_t> parse_utc_timestamp(std::string_view text) {
  // Twenty is the exact length of "YYYY-MM-DDTHH:MM:SSZ", so every position tested below exists.
  if (text.size() != 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  // parse_decimal accepts only digits, so signs or spaces inside a field make it none.
  const auto year = decimal_value(text.substr(0, 4));
  const auto month = decimal_value(text.substr(5, 2));
  const auto day = decimal_value(text.substr(8, 2));
  const auto hour = decimal_value(text.substr(11, 2));
  const auto minute = decimal_value(text.substr(14, 2));
  const auto second = decimal_value(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The 1970 floor also keeps the year given to days_from_civil from being negative.
  if (*year < 1970 || *year > 9999 || *month < 1 || *month > 12) return std::nullopt;
  // February's length follows the leap year rule: 2024-02-29 passes, 2023-02-29 is refused.
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // For 1970-01-02T00:00:01Z: 1 day * 86400 + 1 second = 86401.
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace kestrane::util
