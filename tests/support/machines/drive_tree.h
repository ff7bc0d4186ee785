#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::test_support {

// Every file and folder below a folder of a test's private drives, each file
// with its content, each folder as "<dir>": two trees are equal when nothing
// was written. An absent folder gives an empty tree.
using Tree = std::map<std::string, std::string>;
Tree tree_of(std::string_view folder);
// The paths of `after` that `before` lacks; fails the test when anything of
// `before` changed or went away.
std::vector<std::string> paths_added(const Tree& before, const Tree& after);

}  // namespace kestrane::test_support
