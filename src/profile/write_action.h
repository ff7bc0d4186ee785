#pragma once

#include "profile/frame_kind.h"
#include "trust/site_policy.h"

namespace kestrane::profile {

// The frame kind that writes a device, and so the only kind a write confirmed
// for that device may use: a bit of M or Y, or a word of D.
constexpr FrameKind write_kind_of(trust::WriteDevice device) {
  switch (device) {
    case trust::WriteDevice::M:
      return FrameKind::write_bit_M;
    case trust::WriteDevice::Y:
      return FrameKind::write_bit_Y;
    case trust::WriteDevice::D:
      break;
  }
  return FrameKind::write_word_D;
}

}  // namespace kestrane::profile
