#pragma once

#include "platform/file.h"
#include "platform/windows/win32.h"

// The front's open arguments in the words CreateFileW takes.
namespace kestrane::platform::windows {

// An open for no access asks for none: the system still lets its attributes
// be read, and no access list can refuse it. One for the security adds
// READ_CONTROL and never meets a share mode; a hold (read_control) adds the
// traverse right too, which for a folder is the execute right and takes part
// in the sharing check, so that the hold's share mode, without deletion,
// stops every rename and delete of the folder (READ_CONTROL alone stops none).
inline DWORD desired_access(Access access) {
  if (access == Access::none) return 0;
  DWORD rights = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  if (access == Access::security) return rights | READ_CONTROL;
  if (access == Access::read_control) return rights | READ_CONTROL | FILE_TRAVERSE;
  if (has_flag(access, Access::read)) rights |= GENERIC_READ;
  // Append alone, without plain write: the system itself puts every write at the end.
  if (has_flag(access, Access::write)) {
    rights |= GENERIC_WRITE;
  } else if (has_flag(access, Access::append)) {
    rights |= FILE_APPEND_DATA;
  }
  return rights;
}

inline DWORD share_mode(Share share) {
  DWORD mode = 0;
  if (has_flag(share, Share::read)) mode |= FILE_SHARE_READ;
  if (has_flag(share, Share::write)) mode |= FILE_SHARE_WRITE;
  if (has_flag(share, Share::deletion)) mode |= FILE_SHARE_DELETE;
  return mode;
}

inline DWORD creation_disposition(Disposition disposition) {
  switch (disposition) {
    case Disposition::create_new:
      return CREATE_NEW;
    case Disposition::open_always:
      return OPEN_ALWAYS;
    case Disposition::open_existing:
      break;
  }
  return OPEN_EXISTING;
}

// A link at the final name is never followed: it is always opened as itself,
// and refused afterwards unless the caller asked for it.
inline DWORD open_flags(OpenFlags flags) {
  DWORD system_flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  if (has_flag(flags, OpenFlags::backup_semantics)) system_flags |= FILE_FLAG_BACKUP_SEMANTICS;
  return system_flags;
}

}  // namespace kestrane::platform::windows
