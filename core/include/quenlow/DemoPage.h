#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace quenlow {

/** The file name of the page written beside every script. */
inline constexpr std::string_view kDemoFileName = "demo.html";

/**
 * The page's first line: "<!-- This file was created by Quenlow on ", the
 * date and time as the caller formats them, then " -->".
 */
std::string demoHeader(std::string_view dateTime);

/**
 * The date and time for the page's first line, as the platform writes them
 * by default: the date in the LC_TIME locale's short form (strftime's %x),
 * then, unless it is exactly midnight, a space and the time in its long form
 * (%X). Under the C locale: "12/17/26 18:20:00". The moment is now, local
 * time, or, when SOURCE_DATE_EPOCH holds a whole number of seconds, that one
 * in UTC, so that a page made twice is the same. The caller sets the locale
 * (setlocale(LC_TIME, ""), which a Qt application does by itself).
 */
std::string demoDateTime();

/** demoDateTime() for the moment `when`, already broken down. */
std::string demoDateTime(const std::tm& when);

/**
 * How the demo page loads its script: while the page is read, or `defer`,
 * which only the insert form survives. Deferred, it still runs before the
 * page's own ready handlers, which then find what it inserted.
 */
enum class Loading { Parsed, Deferred };

/**
 * The tags that load the script, from "<SCRIPT" through "</NOSCRIPT>", with
 * `src` put into the SRC attribute exactly as given. A non-empty `charset`
 * adds a charset attribute after the type, so that a browser reads a UTF-8
 * script right even though the page declares no encoding; Loading::Deferred
 * adds `defer` last.
 */
std::string scriptBlock(std::string_view src, std::string_view charset = {}, Loading loading = Loading::Parsed);

/**
 * The page for a whole source: header, the source's `doctype` if any,
 * "<HTML>", the script block, "</HTML>", lines joined by CR LF, no break at
 * the end. `charset` and `loading` as for scriptBlock().
 *
 *     wholeDemoPage("15/12/2026 20:14:15", "/tmp/a.js")
 */
std::string wholeDemoPage(std::string_view dateTime, std::string_view src,
                          std::string_view charset = {}, Loading loading = Loading::Parsed,
                          std::string_view doctype = {});

/**
 * The page for part of a source: the header, CR LF, then `pageText`, which is
 * the source with the script block already put where the converted part was.
 */
std::string partialDemoPage(std::string_view dateTime, std::string_view pageText);

/** What surrounds the converted part of a source, for a partial page. */
struct PageSurround {
    std::string_view before;
    std::string_view after;
};

/**
 * Hands a demo page to `out` piece by piece, never all of it at once: the
 * whole-page form when `surround` is null, with `doctype` (the source's, as
 * readSourceHead() gives it) on the line after the header; otherwise the header, CR LF,
 * `before`, `block` and `after`, whose line breaks (CR LF, CR or LF) are
 * written as CR LF. `block` is a scriptBlock().
 *
 *     writeDemoPage(now, scriptBlock(src), nullptr, [&](std::string_view s) { file.write(s); });
 */
void writeDemoPage(std::string_view dateTime, std::string_view block, const PageSurround* surround,
                   const std::function<void(std::string_view)>& out, std::string_view doctype = {});

/**
 * `text` with [start, start + length) replaced by `replacement` (the range is
 * clipped to the text): how a partial page's body is made.
 */
std::string replaceRange(std::string_view text, std::size_t start, std::size_t length,
                         std::string_view replacement);

/**
 * The SRC value for a script path: the path as it stands, with only the bytes
 * that would stop a browser reading it as one local path ('"', '#', '?', '%',
 * '&', control bytes, bytes from 128 up, and '\' where it is not a path
 * separator) percent-encoded.
 *
 *     scriptSrc("/tmp/a #1.js")   // "/tmp/a %231.js"
 */
std::string scriptSrc(std::string_view scriptPath);

/**
 * Everything up to and including the last path separator ("/" here; "/", "\"
 * or a drive's ":" on Windows); empty when there is none.
 *
 *     folderPart("/tmp/x/a.js")   // "/tmp/x/"
 */
std::string folderPart(std::string_view path);

/** Where the demo page for a script goes: folderPart(scriptPath) + "demo.html". */
std::string demoPagePath(std::string_view scriptPath);

} // namespace quenlow
