#pragma once

#include "quenlow/Scope.h"
#include "quenlow/Script.h"

#include <cstddef>

#include <string>
#include <string_view>
#include <vector>

/**
 * A deliberately literal model of the conversion: the line pass runs from the
 * last line to the first, the character pass from the end of the text to the
 * start, inserting into and deleting from one string as it goes. It is slow
 * (quadratic) and meant only as an oracle for the fast core on small inputs.
 *
 *     quenlow::reference::generate("Hi <b>\r\n", {quenlow::Mode::Text});
 *     // "document.write('Hi < b><BR>');\r\n"
 */
namespace quenlow::reference {

/**
 * A line list's split: at CR LF, lone CR and lone LF; a final break adds no
 * empty line; a NUL ends the text.
 */
std::vector<std::string> splitLines(std::string_view text);

/** Every line followed by CR LF. */
std::string joinLines(const std::vector<std::string>& lines);

/** The statement lines for `scope`, each followed by CR LF. */
std::string generate(std::string_view scope, const ScriptOptions& options);

/**
 * What those statements write into a page: the same passes with no
 * backslashes added, each line then followed by "\n" with writeln; the
 * exact form writes the source itself, up to a NUL.
 */
std::string written(std::string_view scope, const ScriptOptions& options);

/** The "Squeeze" rewrite of a pane's whole text. */
std::string squeeze(std::string_view text);

/** The "Body only" scope, with the same choices for a missing tag as the core. */
TextRange bodyScope(std::string_view text);

/**
 * Forward search, ASCII case-insensitive, within [start, start + length) of
 * `text` (clipped to the text). Returns the position of the first match, or
 * npos.
 */
std::size_t findNoCase(std::string_view text, std::string_view what,
                       std::size_t start = 0,
                       std::size_t length = std::string_view::npos);

/** Every mode with every force, writeln and squeeze, and the exact form with and without writeln. */
std::vector<ScriptOptions> allOptions();

/** A short name for an option set, such as "HTML force squeeze", for messages. */
std::string describe(const ScriptOptions& options);

} // namespace quenlow::reference
