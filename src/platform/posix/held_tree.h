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

// `name` in `parent` and, when `with_contents`, everything below it (links are
// moved as themselves and hold nothing), each locked exclusively for as long
// as the result lives; sharing_violation when any of them is held.
util::Result<std::vector<Descriptor>> hold_for_move(const Descriptor& parent, const std::string& name,
                                                    bool with_contents);

}  // namespace kestrane::platform::posix
