#pragma once

#include <string_view>

#include "platform/file.h"
#include "util/result.h"
#include "util/security_descriptor_text.h"

// Folders and files made new with an explicit security descriptor, their name
// appearing only once that security is in place, so no one can reach the
// object under looser rules first. Paths are Windows path texts; failures
// carry the Windows error number. A descriptor that the backend cannot make
// real is refused (not_supported) and nothing is made.
namespace kestrane::platform {

// Creates one folder holding exactly `security`; its parent must exist
// (path_not_found otherwise) and the name must be free (already_exists
// otherwise). The parent is flushed, so the new name survives a crash.
util::Result<void> create_directory_with_security(std::string_view path, const util::SecurityDescriptor& security);

// Creates one new file (as open_file with create_new) holding exactly
// `security`, open with `access` and `share` when its name appears
// (file_exists when the name is taken). The parent is flushed.
util::Result<FileHandle> create_file_with_security(std::string_view path, Access access, Share share, OpenFlags flags,
                                                   const util::SecurityDescriptor& security);

}  // namespace kestrane::platform
