#pragma once

// The command line: what a run is asked to do (Options), read and checked
// for conflicts, and what follows from it for each source.

#include "quenlow/Script.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::cli {

/** A command line that cannot be run; the message names what is wrong. */
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/** What a run does: one of these, so that no two can be asked for at once. */
enum class Action {
    Convert,       ///< a script of each source
    SqueezeSource, ///< --squeeze-source: the source squeezed in place, not a script
    Decode,        ///< --decode: the text a script writes
    Help,
    Version,
};

/** How much of the source a script keeps. */
enum class Form {
    Trimmed, ///< as the window's forms: lines trimmed, squeezed unless --no-squeeze
    Exact,   ///< --exact: every byte kept
};

/** What the command line asks for, checked for conflicts. */
struct Options {
    Action action = Action::Convert;
    std::optional<Mode> mode;   ///< from --html / --text; otherwise chosen per file
    bool forceText = false;
    bool useWriteln = false;
    bool bodyOnly = false;
    bool squeeze = true;        ///< cleared by --no-squeeze
    bool insert = false;        ///< --insert: the async-safe form
    std::string into;           ///< --into ID
    Form form = Form::Trimmed;
    bool demo = false;
    bool allWarnings = false;   ///< --warnings=all: a line for every warning, not one per kind
    bool force = false;         ///< --force: replace a demo.html or --out-dir script Quenlow did not write
    std::string output;         ///< -o FILE; empty for standard output
    std::string outDir;         ///< --out-dir DIR; empty when not given
    std::vector<std::string> files; ///< empty, or "-", for standard input
};

/**
 * Reads the arguments after the program name. Throws UsageError for an
 * unknown option, a missing value or options that contradict each other.
 *
 *     parseOptions({"--html", "-o", "a.js", "a.htm"})
 */
Options parseOptions(std::span<const std::string_view> args);

/**
 * The checks that look at the files a command line names, made before
 * anything is read or written: --demo's script is a file, not a device or
 * stream; with --out-dir no script is another source or another source's
 * script, under any name. Throws UsageError.
 */
void checkTargets(const Options& options);

/** The --help text. */
std::string_view usageText();

/** The mode a file is read in: the one asked for, else by its extension. */
Mode modeFor(const Options& options, std::string_view file);

/** The generator's options for one file. */
ScriptOptions scriptOptionsFor(const Options& options, std::string_view file);

/** DIR/<name>.js for a source: its last extension, if any, becomes ".js". */
std::string scriptPathIn(std::string_view dir, std::string_view file);

/** True for the name that stands for standard input. */
inline bool isStdin(std::string_view file) { return file == "-"; }

} // namespace quenlow::cli
