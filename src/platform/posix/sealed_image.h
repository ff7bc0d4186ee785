#pragma once

#include <string>

#include "platform/posix/descriptor.h"
#include "util/bytes.h"
#include "util/result.h"

// A program's bytes as a file nobody can change: an anonymous file in memory,
// close-on-exec, filled with the bytes and then sealed against every write,
// growth and shrinking, and against any change of its seals. Started through
// it, a child runs exactly those bytes, whatever becomes of the file on disk
// they were read from.
namespace kestrane::platform::posix {

util::Result<Descriptor> sealed_program_image(util::ByteView bytes);

// The path an exec opens to run the image: this process's own link to the
// descriptor. A child started by spawn still has the descriptor while its
// exec opens the path, and loses it at the exec, as it is close-on-exec.
std::string image_exec_path(const Descriptor& image);

}  // namespace kestrane::platform::posix
