// kestrane_profile_digest: prints the SHA-256 of the frame profile's document as
// this tree builds it, the value EXPECTED_PROFILE_SHA256 (src/profile/profile_pins.h)
// must hold. Run it after changing the profile table or its document:
//
//   cmake --build --preset dev --target profile-digest

#include <iostream>

#include "profile/profile_document.h"
#include "profile/profile_pins.h"

int main() {
  const std::string digest = kestrane::profile::profile_table_digest();
  std::cout << digest << '\n';
  if (digest != kestrane::profile::EXPECTED_PROFILE_SHA256) {
    std::cerr << "EXPECTED_PROFILE_SHA256 in src/profile/profile_pins.h differs; set it to the value above\n";
    return 1;
  }
  return 0;
}
