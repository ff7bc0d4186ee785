#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "util/bytes.h"
#include "util/result.h"

// Files that the program verifies and then acts on, read through handles that
// stay open for the whole run together with handles on every folder above
// them, so that what is acted on is what was verified: while they are held,
// nobody can write, delete or move the file or move any of its folders, and
// the identity taken at the read catches any change that slips past.
namespace kestrane::activation {

// What the system reports for an open handle. Creation and access times are
// no part of it. The volume serial is kept whole as the platform gives it.
using FileIdentity = platform::FileInformation;

// One file read and held. It owns its handles: releasing it closes the file's
// handle first, then the folders' handles, nearest first. Never copied.
struct PackageFile {
  util::Bytes bytes;
  // Every folder above the file, nearest first, up to the drive's root.
  std::vector<platform::FileHandle> parent_handles;
  platform::FileHandle handle;
  // Taken after the read; equal to the one taken before it.
  FileIdentity identity;

  PackageFile() = default;
  PackageFile(PackageFile&&) noexcept = default;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile() { release(); }

  void release();
};

// The folder at `path` itself, held as each folder above a package file is
// (read control, no delete sharing, the link itself if one is there) and
// proven a folder that is no reparse point. Errors: "PACKAGE_PARENT_HOLD",
// "FILE_HANDLE_INFORMATION_FAILED", "PACKAGE_PARENT_REPARSE_OR_TYPE".
util::Result<platform::FileHandle> hold_directory(std::string_view path);

// Each folder above `path`, taken from its text and nearest first, opened to
// be held (read control, no delete sharing, the link itself if one is there)
// and proven a folder that is no reparse point. Nothing stays open on failure.
// Errors: those of validate_local_path, "PACKAGE_PARENT_HOLD",
// "FILE_HANDLE_INFORMATION_FAILED", "PACKAGE_PARENT_REPARSE_OR_TYPE".
util::Result<std::vector<platform::FileHandle>> hold_parent_directories(std::string_view path);

// "FILE_HANDLE_INFORMATION_FAILED", the system's number inside.
util::Result<FileIdentity> snapshot_file_identity(const platform::FileHandle& handle);

// The whole file at `path` of at most `bound` bytes, held for reading with
// read sharing only. Errors: those of hold_parent_directories,
// "PACKAGE_FILE_HOLD", "FILE_HANDLE_INFORMATION_FAILED",
// "PACKAGE_TYPE_LINK_OR_BOUND", "PACKAGE_READ", "PACKAGE_CHANGED".
util::Result<PackageFile> read_package_file(std::string_view path, std::uint64_t bound);

// "PACKAGE_CHANGED" when the held file's identity is no longer the one taken
// at its read; "FILE_HANDLE_INFORMATION_FAILED" when it cannot be taken.
util::Result<void> check_package_file_unchanged(const PackageFile& file);

}  // namespace kestrane::activation
