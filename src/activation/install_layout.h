#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kestrane::activation {

// The two fixed roots the helper installs into; it writes nowhere else.
inline constexpr std::string_view kMachineRoot = "C:\\ProgramData\\Quastrel";
inline constexpr std::string_view kProgramRoot = "C:\\Program Files\\Quastrel";
// The volume that holds both roots.
inline constexpr std::string_view kFixedVolume = "\\\\.\\C:";

// One install location. The last three carry a text: a product digest
// (Version, Binary) or an execution id (Receipt).
class Target {
 public:
  enum class Kind : std::uint8_t {
    Machine,
    Receipts,
    Marker,
    SiteDir,
    TrustDir,
    NativeDir,
    Site,
    Audit,
    Trust,
    Program,
    ProgramNative,
    ProgramBuild,
    Version,
    Binary,
    Receipt,
  };

  // A location without text; `kind` is one of Machine to ProgramBuild.
  explicit Target(Kind kind) : kind_(kind) {}
  static Target version(std::string product_digest) { return Target(Kind::Version, std::move(product_digest)); }
  static Target binary(std::string product_digest) { return Target(Kind::Binary, std::move(product_digest)); }
  static Target receipt(std::string execution_id) { return Target(Kind::Receipt, std::move(execution_id)); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // The location's path: its root, then each part after one backslash (a part
  // spanning two levels keeps its forward slash, which is a separator too).
  std::string path() const;
  // How receipt events name it: the variant's name as a string, or for a
  // location with text an object {"<name>": text}.
  util::JsonValue to_value() const;

 private:
  Target(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// What every protected file-system step of one run takes. Dropping it closes
// the folders the run created and held.
struct InstallContext {
  std::string operator_sid;
  std::string volume_path;
  std::vector<platform::FileHandle> held_directories;
};

// True when nothing stands at the target's location; false when something
// does and its path passes the path guard, whose refusal passes through.
util::Result<bool> probe_destination(const InstallContext& context, const Target& target);

}  // namespace kestrane::activation
