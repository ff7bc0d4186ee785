#pragma once

#include <string>
#include <vector>

#include "platform/posix/descriptor.h"
#include "util/result.h"

// Windows refuses to move or remove an object while a handle is open on it or
// on anything below it, unless that handle shares deletion. The share modes of
// this backend are flock locks, so the same rule holds by taking, for the time
// of the change, an exclusive lock on every file and folder that it moves or
// removes: a lock that any open through the seam, in any process, would
// conflict with. Data opens never share deletion here. Processes that bypass
// the seam take no locks and are beyond its reach.
namespace kestrane::platform::posix {

// What a move holds, let go one by one in the reverse order of taking when
// dropped. A folder's own members are taken before anything inside its
// subfolders, so whatever lies deeper is let go first: an opener that takes a
// lock file beside a subfolder and then goes down into it never meets a lock
// of the move below, once it holds that lock file. (Windows holds nothing of a
// moved tree once the move is done; letting go of several locks takes time
// here, and this order is what keeps that time harmless.)
class HeldTree {
 public:
  HeldTree() = default;
  HeldTree(HeldTree&&) noexcept = default;
  HeldTree& operator=(HeldTree&&) = delete;
  HeldTree(const HeldTree&) = delete;
  HeldTree& operator=(const HeldTree&) = delete;
  ~HeldTree() { let_go(); }

  void add(Descriptor object) { held_.push_back(std::move(object)); }
  // Lets go of everything, the last taken first.
  void let_go();

 private:
  std::vector<Descriptor> held_;
};

// `name` in `parent` and, when `with_contents`, everything below it (links are
// moved as themselves and hold nothing), each locked exclusively for as long
// as the result lives; sharing_violation when any of them is held.
util::Result<HeldTree> hold_for_move(const Descriptor& parent, const std::string& name, bool with_contents);

}  // namespace kestrane::platform::posix
