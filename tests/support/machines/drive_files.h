#pragma once

// Files and folders on a test's private drives, made and read through the
// platform seam as a plain user of it would. A step that fails fails the test.

#include <string>
#include <string_view>

#include "util/bytes.h"

namespace kestrane::test_support {

void make_folder(std::string_view path);
// A new file holding `content`, written and flushed; the name must be free.
void make_file(std::string_view path, util::ByteView content);
void make_file(std::string_view path, std::string_view content);
// An existing file made to hold `content` alone, written and flushed in place.
void rewrite_file(std::string_view path, util::ByteView content);
// The whole content of a file, read without any guard.
util::Bytes read_file(std::string_view path);
std::string read_text(std::string_view path);
// Whether anything, a link included, stands at `path`.
bool path_exists(std::string_view path);

util::Bytes bytes_of(std::string_view text);

}  // namespace kestrane::test_support
