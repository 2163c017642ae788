#pragma once

#include "quenlow/System.h"
#include "Options.h"

#include <string>

namespace quenlow::cli {

/**
 * Converts every source the options name, writing scripts (and demo pages)
 * as asked. Errors go to standard error as "quenlow-convert: MESSAGE: REASON";
 * a failed source does not stop the others unless standard output has failed.
 * Returns the exit status: 0, or 1 when anything could not be read or written.
 */
int convertAll(const Options& options);

/** Tells the converter which standard streams were closed at start-up (see sys::guardStandardStreams). */
void useStandardStreams(const sys::StandardStreams& streams);

/** Writes to standard output, all of it, or throws Error. */
void writeStdout(std::string_view data);

/** The demo page's date and time: demoDateTime(), as the window writes it too. */
std::string dateTimeText();

} // namespace quenlow::cli
