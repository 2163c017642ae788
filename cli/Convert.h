#pragma once

// The converter's one entry point for a run that reads sources: convertAll().

#include "quenlow/System.h"
#include "Options.h"

#include <string>

namespace quenlow::cli {

/**
 * Converts every source the options name, writing scripts (and demo pages)
 * as asked, or decodes the one script of --decode. `streams` says which
 * standard streams were closed at start-up (see sys::guardStandardStreams).
 * Errors go to standard error as "quenlow-convert: MESSAGE: REASON"; a
 * failed source does not stop the others unless standard output has failed.
 * Returns the exit status: 0, or 1 when anything could not be read or written.
 */
int convertAll(const Options& options, const sys::StandardStreams& streams);

/** The demo page's date and time: demoDateTime(), as the window writes it too. */
std::string dateTimeText();

} // namespace quenlow::cli
