#pragma once

#include <string_view>

#include "localstate/data_roots.h"
#include "util/result.h"

// The folder checks that come before anything in the data root is opened.
// The data root and the installed policies (`site`, `trust` and their files)
// are held in site mode: writable by the built-in administrative principals
// only. `native` and everything in it are held in native mode, which also
// lets the process user and other single accounts write them. Nothing here
// creates, opens for writing or changes anything.
namespace kestrane::localstate {

// Site mode for each entry of `roots`, in order: every loader runs it first.
util::Result<void> check_data_roots(const LocalContext& context);

// One object in site mode, or in native mode with the process user trusted.
util::Result<void> check_site_object(const LocalContext& context, std::string_view path);
util::Result<void> check_native_object(const LocalContext& context, std::string_view path);

// The data root, `native`, then every present member of `native` in table
// order; a member that is a file or a link is refused, an absent one skipped.
util::Result<void> check_native_dirs(const LocalContext& context);

// The same, for the single member "trust_events".
util::Result<void> check_trust_events_dir(const LocalContext& context);

}  // namespace kestrane::localstate
