#pragma once

#include <string>
#include <string_view>

#include "activation/activation_plan.h"
#include "activation/install_layout.h"
#include "util/bytes.h"

// A complete installation made the way an install makes it, from a plan made
// by hand (no package behind it), for the tests that read installed trees.
namespace kestrane::activation::test_tree {

inline constexpr std::string_view kOperator = "S-1-5-21-1-2-3-1000";

// A plan whose digests are fixed texts and whose contents are short texts;
// the owner program's bytes are `product_bytes`.
ActivationPlan sample_plan(util::Bytes product_bytes = {});

InstallContext context_of(const ActivationPlan& plan);

// The marker an install of `plan` writes, with `release_sha256` in its place.
util::Bytes marker_bytes(const ActivationPlan& plan, std::string_view release_sha256);

// Makes the two roots' parents, then every installed object with the
// protected creates and its receipts log line by line; the native folder is
// left empty. Fails the test on any failed step.
void install(const ActivationPlan& plan);

}  // namespace kestrane::activation::test_tree
