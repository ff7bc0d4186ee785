/*
 * Parses the endpoint rules of a site policy into EndpointNet values and matches addresses against
 * them. parse_endpoint_rule splits the CIDR text at its slash and parses the dotted address and a
 * one- or two-digit prefix. It then refuses, in this order, bad format, a prefix outside 8 to 32,
 * set host bits, and a network outside the private ranges. site_endpoints_allow compares addresses
 * as 32-bit big-endian numbers under each rule's prefix mask.
 */
#include <algorithm>

#include "trust/codes.h"
#include "trust/site_policy.h"
#include "util/text_forms.h"

namespace kestrane::trust {
namespace {

constexpr std::uint64_t kMaxPort = 65535;
constexpr unsigned kMinPrefix = 8;
constexpr unsigned kMaxPrefix = 32;

// One or two digits, no leading zero on two; none otherwise.
std::optional<unsigned> prefix_digits(std::string_view text) {
  // Example: "8" and "24" pass, while "08" and "100" do not.
  if (text.size() > 2 || (text.size() == 2 && text[0] == '0')) return std::nullopt;
  const auto value = util::parse_decimal(text, 99);
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

std::uint32_t address_number(const Ipv4Address& address) {
  return static_cast<std::uint32_t>(address[0]) << 24 | static_cast<std::uint32_t>(address[1]) << 16 |
         static_cast<std::uint32_t>(address[2]) << 8 | address[3];
}

// The low (32 - prefix) bits; computed in 64 bits so no prefix shifts out of range.
std::uint32_t host_mask(unsigned prefix) {
  // Example: prefix 24 gives 0xFF, prefix 32 gives 0, and prefix 8 gives 0xFFFFFF.
  return static_cast<std::uint32_t>((std::uint64_t{1} << (kMaxPrefix - std::min(prefix, kMaxPrefix))) - 1);
}

// The network lies wholly inside 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool is_private_network(const Ipv4Address& network, unsigned prefix) {
  if (network[0] == 10) return true;
  if (network[0] == 172 && network[1] >= 16 && network[1] <= 31) return prefix >= 12;
  if (network[0] == 192 && network[1] == 168) return prefix >= 16;
  return false;
}

}  // namespace

util::Result<EndpointNet> parse_endpoint_rule(std::string_view cidr, std::uint64_t port) {
  const auto slash = cidr.find('/');
  if (slash == std::string_view::npos) return codes::SITE_POLICY_ENDPOINT_FORMAT;
  const auto address = util::parse_ipv4_dotted(cidr.substr(0, slash));
  const auto prefix = prefix_digits(cidr.substr(slash + 1));
  if (!address || !prefix || port < 1 || port > kMaxPort) return codes::SITE_POLICY_ENDPOINT_FORMAT;
  if (*prefix < kMinPrefix || *prefix > kMaxPrefix) return codes::SITE_POLICY_ENDPOINT_FORMAT;
  if ((address_number(*address) & host_mask(*prefix)) != 0) return codes::SITE_POLICY_ENDPOINT_HOST_BITS;
  if (!is_private_network(*address, *prefix)) return codes::SITE_POLICY_ENDPOINT_NOT_RFC1918;
  return EndpointNet{*address, static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(*prefix)};
}

bool site_endpoints_allow(const SitePolicy& policy, const Ipv4Address& address, std::uint16_t port) {
  const std::uint32_t number = address_number(address);
  return std::any_of(policy.endpoints.begin(), policy.endpoints.end(), [&](const EndpointNet& rule) {
    return rule.port == port && (number & ~host_mask(rule.prefix)) == address_number(rule.network);
  });
}

}  // namespace kestrane::trust
