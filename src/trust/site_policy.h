#pragma once

// The site policy: which PLC endpoints may be contacted, which writes may be
// performed and how many write operations may start per hour. Everything here is
// pure; the caller reads the file and reacts to the answers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.h"
#include "util/result.h"

namespace kestrane::trust {

inline constexpr std::size_t kMaxSitePolicyBytes = 65536;
// The reason an update gives, in the policy file and in the audit line that records it.
inline constexpr std::size_t kMaxReasonCharacters = 200;
inline constexpr std::string_view kSitePolicySchema = "quastrel-site-policy/2";
inline constexpr std::string_view kSiteProfileFamily = "kestrane-mx-profile/1";
inline constexpr std::string_view kWriteAllowlistSchema = "plc-l1-write-allowlist/1";

using Ipv4Address = std::array<std::uint8_t, 4>;

// The writable devices of a target: Y and M are bit devices, D is the word device.
enum class WriteDevice { Y, M, D };

// One accepted endpoint rule: a private network whose host bits are zero, and a port.
struct EndpointNet {
  Ipv4Address network{};
  std::uint16_t port = 0;
  std::uint8_t prefix = 0;

  friend bool operator==(const EndpointNet&, const EndpointNet&) = default;
};

// One accepted allow entry. A bit entry permits the values 0 and 1; a range entry
// permits min to max.
struct AllowEntry {
  std::uint32_t index_min = 0;
  std::uint32_t index_max = 0;
  bool is_range = false;
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  WriteDevice device = WriteDevice::Y;

  friend bool operator==(const AllowEntry&, const AllowEntry&) = default;
};

// Built only by validate_site_policy and never changed afterwards.
struct SitePolicy {
  std::string policy_sha256;
  std::vector<EndpointNet> endpoints;
  std::string site_id;
  std::string plc_device_key;
  std::vector<AllowEntry> allow;
  std::string allowlist_sha256;
  std::optional<std::string> previous_sha256;
  std::uint64_t revision = 0;
  std::uint64_t max_write_operations_per_hour = 0;

  friend bool operator==(const SitePolicy&, const SitePolicy&) = default;
};

// The whole check of the file's bytes; the first failing check decides.
util::Result<SitePolicy> validate_site_policy(util::ByteView bytes);

// One endpoint rule's `cidr` text and `port`.
util::Result<EndpointNet> parse_endpoint_rule(std::string_view cidr, std::uint64_t port);

bool site_endpoints_allow(const SitePolicy& policy, const Ipv4Address& address, std::uint16_t port);

bool allowlist_permits_write(const SitePolicy& policy, WriteDevice device, std::uint32_t index, std::uint16_t value);

}  // namespace kestrane::trust
