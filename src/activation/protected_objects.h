#pragma once

#include <string_view>

#include "activation/install_layout.h"
#include "util/bytes.h"
#include "util/result.h"

// The only ways the helper makes or checks an installed object: as a new
// object under the fixed security descriptor, checked, and made durable by a
// flush of the volume. Nothing here retries, waits, repairs or undoes: a
// failure leaves on disk whatever was done before it.
namespace kestrane::activation {

// Opens the volume at `volume_path` and flushes it.
util::Result<void> flush_fixed_volume(std::string_view volume_path);

// Proves that the object at `path` can be changed by no one but the local
// system, Administrators, the installer service and, on an operator-writable
// object, the operator with at most modify rights.
util::Result<void> verify_protected_acl(const InstallContext& context, std::string_view path, bool operator_writable);

// Creates a new folder under the fixed descriptor, checks it, flushes the
// volume and holds the folder in the context until the run ends.
util::Result<void> create_protected_directory(InstallContext& context, std::string_view path, bool operator_writable);

// Writes `bytes` to a new staging file ("<name>.activation-new") under the
// fixed descriptor, checks it, moves it onto the new name without replacing
// anything, checks it again, flushes the volume and reads it back.
util::Result<void> create_protected_file(InstallContext& context, std::string_view path, util::ByteView bytes,
                                         bool operator_writable);

util::Result<void> create_protected_directory_at(InstallContext& context, const Target& target, bool operator_writable);
util::Result<void> create_protected_file_at(InstallContext& context, const Target& target, util::ByteView bytes,
                                            bool operator_writable);

}  // namespace kestrane::activation
