/*
 * Maps each install location kind to its root and relative part, builds its path and the name
 * receipt events give it, and probes whether anything stands there yet. Paths and names come from
 * one table indexed by the Kind's number, so the table and the enum must stay in the same order.
 */
#include "activation/install_layout.h"

#include <array>

#include "activation/codes.h"
#include "guards/local_path.h"
#include "guards/not_found.h"
#include "platform/directory.h"
#include "util/path_text.h"

namespace kestrane::activation {
namespace {

struct Place {
  std::string_view name;
  std::string_view root;
  std::string_view part;  // below the root; empty for the root itself
};

// By Target::Kind, in its order.
constexpr std::array<Place, 15> kPlaces = {{
    {"Machine", kMachineRoot, ""},
    {"Receipts", kMachineRoot, "install_receipts"},
    {"Marker", kMachineRoot, "installation.marker.json"},
    {"SiteDir", kMachineRoot, "site"},
    {"TrustDir", kMachineRoot, "trust"},
    {"NativeDir", kMachineRoot, "native"},
    {"Site", kMachineRoot, "site/site_policy.json"},
    {"Audit", kMachineRoot, "site/site_policy_audit.jsonl"},
    {"Trust", kMachineRoot, "trust/trust_policy_chain.jsonl"},
    {"Program", kProgramRoot, ""},
    {"ProgramNative", kProgramRoot, "native"},
    {"ProgramBuild", kProgramRoot, "native/build08"},
    {"Version", kProgramRoot, "native/build08"},
    {"Binary", kProgramRoot, "native/build08"},
    {"Receipt", kMachineRoot, "install_receipts"},
}};

// Indexes by the enum's value; at() throws if a Kind beyond the 15 rows reaches it.
const Place& place_of(Target::Kind kind) { return kPlaces.at(static_cast<std::size_t>(kind)); }

}  // namespace

std::string Target::path() const {
  const Place& place = place_of(kind_);
  std::string path(place.root);
  if (!place.part.empty()) path = util::join_path(path, place.part);
  // The three kinds that carry text append it; for example, Target::receipt(id) gives the machine
  // root, then install_receipts, then id plus ".jsonl".
  switch (kind_) {
    case Kind::Version:
      return util::join_path(path, text_);
    case Kind::Binary:
      return util::join_path(util::join_path(path, text_), "kestrane-owner.exe");
    case Kind::Receipt:
      return util::join_path(path, text_ + ".jsonl");
    default:
      return path;
  }
}

util::JsonValue Target::to_value() const {
  const std::string_view name = place_of(kind_).name;
  // For example, Target::version(d) gives {"Version": d}, while Target(Kind::Site) gives just
  // "Site".
  if (kind_ != Kind::Version && kind_ != Kind::Binary && kind_ != Kind::Receipt) return util::JsonValue(name);
  util::JsonObject object;
  object.insert_or_assign(std::string(name), util::JsonValue(text_));
  return util::JsonValue(std::move(object));
}

util::Result<bool> probe_destination(const InstallContext& /*context*/, const Target& target) {
  const std::string path = target.path();
  // Only a not-found error means the place is free; any other failure to read its attributes
  // refuses as DESTINATION_METADATA_UNKNOWN.
  const auto attributes = platform::path_attributes_no_follow(path);
  if (!attributes) {
    if (guards::is_not_found(attributes.error())) return true;
    return util::ErrorCode(codes::DESTINATION_METADATA_UNKNOWN);
  }
  if (auto guarded = guards::validate_local_path(path); !guarded) return guarded.error();
  return false;
}

}  // namespace kestrane::activation
