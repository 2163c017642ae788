// libFuzzer target: the fast core against the literal reference, plus what
// must hold of any script whatever the source.
//
// Input: byte 0 picks the options (bit 0 HTML mode, bit 1 force HTML as text,
// bit 2 writeln, bit 3 squeeze, bit 4 the exact form) and, in its high bits,
// how the streaming calls get their chunks; the rest is the source.

#include "quenlow/DemoPage.h"
#include "quenlow/LineList.h"
#include "quenlow/PageWarnings.h"
#include "Reference.h"
#include "ScriptInParts.h"
#include "InsertForm.h"
#include "quenlow/Scope.h"
#include "quenlow/Script.h"
#include "quenlow/ScriptDecoder.h"
#include "quenlow/Squeeze.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quenlow;

// Prints the failed check and at most 200 bytes of the offending text, then aborts so that
// libFuzzer records the input as a crash. The "%.*s" form takes an explicit length, so the view
// needs no terminating NUL.
[[noreturn]] void fail(const char* what, std::string_view detail = {})
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (!detail.empty())
        std::fprintf(stderr, "  near: \"%.*s\"\n", static_cast<int>(std::min<std::size_t>(detail.size(), 200)),
                     detail.data());
    std::abort();
}

// Every check in this target goes through here, so any failed property ends the run with the same
// report.
void require(bool ok, const char* what, std::string_view detail = {})
{
    if (!ok)
        fail(what, detail);
}

// Chunk lengths from 1 to 17 in a fixed pseudo-random order, so that every
// split point, a CR LF pair or a run of blanks included, gets cut somewhere.
class Chunks {
public:
    // The seed is 0 to 7, from the control byte's top three bits. Adding 1 keeps seed 0 from
    // starting the generator at a zero state.
    explicit Chunks(unsigned seed) : state_(seed * 2654435761u + 1) {}
    std::size_t next()
    {
        // A linear congruential step. Its low bits repeat quickly, so the next line takes the bits
        // from 16 up.
        state_ = state_ * 1103515245u + 12345u;
        // "% 17" gives 0 to 16, and the added 1 keeps every chunk at least one byte long, so a
        // loop over chunks always advances.
        return 1 + (state_ >> 16) % 17;
    }

private:
    unsigned state_;
};

// Calls feed on consecutive, non-overlapping pieces that together make up the text, in order.
// Empty text never calls feed. The last piece is clipped: with 5 bytes left and a draw of 17, it
// is 5 bytes long.
template <typename Feed>
void inChunks(std::string_view text, unsigned seed, Feed feed)
{
    Chunks chunks(seed);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = std::min(chunks.next(), text.size() - pos);
        feed(text.substr(pos, n));
        pos += n;
    }
}

// Every quote, backslash and "@" comes as a pair with a backslash before it:
// an odd run of backslashes before each quote, an even run elsewhere. The
// exact form also writes breaks as \r and \n, and "<\/" in a script end tag.
bool escapesPaired(std::string_view s, bool exact)
{
    // Walks the string one pair or one byte at a time. Consuming the escaped byte with the
    // backslash is what makes "\\\\" one valid pair rather than two openers.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            // A backslash as the last byte has nothing to escape.
            if (i + 1 == s.size())
                return false;
            // After the increment, s[i] is the escaped byte and s[i - 2] the byte before the
            // backslash. In "<\/", i points at '/' and s[i - 2] is '<'.
            const char next = s[++i];
            if (next != '\'' && next != '"' && next != '\\' && next != '@'
                && !(exact && (next == 'r' || next == 'n' || (next == '/' && i >= 2 && s[i - 2] == '<'))))
                return false;
        } else if (c == '\'' || c == '"' || c == '@') {
            // A bare quote or "@" was not reached through a preceding backslash, so it is
            // unescaped.
            return false;
        }
    }
    return true;
}

// Splits the script at each CR LF, checks that every line is a single write or writeln statement
// with a clean, escaped body, and counts the lines against the generator's own count.
void checkStatements(std::string_view script, const ScriptOptions& options, std::size_t statements)
{
    const std::string_view suffix = "');";
    // Text-like output is text mode or HTML forced to text. In the exact form neither the <BR>
    // rule nor the "< " rule below applies.
    const bool textLike = !options.exact && (options.mode == Mode::Text || options.forceText);
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < script.size(); ++count) {
        const std::size_t end = script.find("\r\n", pos);
        // The last statement also needs its CR LF, so a script without a final break fails here.
        require(end != std::string_view::npos, "statement without CR LF", script.substr(pos));
        const std::string_view line = script.substr(pos, end - pos);
        // The exact writeln form writes a line without an LF with write.
        const bool writeln = options.useWriteln && !(options.exact && line.starts_with("document.write('"));
        const std::string_view prefix = writeln ? "document.writeln('" : "document.write('";
        require(line.size() >= prefix.size() + suffix.size() && line.starts_with(prefix) && line.ends_with(suffix),
                "statement prefix or suffix", line);
        // The body is the string literal's contents, between "('" and "');".
        std::string_view body = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
        // The view is built with length 3 so that the search set includes the NUL byte.
        require(body.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                "raw CR, LF or NUL in a statement", line);
        require(escapesPaired(body, options.exact), "unescaped quote, backslash or @", line);
        if (options.exact) {
            // Lowercases an ASCII copy, so "</SCRIPT", "</Script" and "</script" are all caught.
            std::string lower(body);
            std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
            require(lower.find("</script") == std::string::npos, "a script end tag left in a string", line);
        }
        // In text-like write output each line carries its own <BR>. It is stripped so that the "<"
        // check below does not trip on it.
        if (textLike && !options.useWriteln) {
            require(body.ends_with("<BR>"), "text line without <BR>", line);
            body.remove_suffix(4);
        }
        if (textLike) {
            // In text-like output every "<" must be followed by a space. A body "a<b" fails, and
            // so does a body ending in "<".
            for (std::size_t lt = body.find('<'); lt != std::string_view::npos; lt = body.find('<', lt + 1))
                require(lt + 1 < body.size() && body[lt + 1] == ' ', "'<' without a space after it", line);
        }
        // Skips the two break bytes to reach the next statement.
        pos = end + 2;
    }
    require(count == statements, "statements() differs from the lines written");
}

// Made in parts, as the converter makes it on several threads.
void checkParts(std::string_view source, const ScriptOptions& options, unsigned seed, std::string_view fast)
{
    // The exact form is not checked in parts.
    if (options.exact)
        return;
    // The chunks are views into source, so source must outlive the call to scriptInParts.
    std::vector<std::string_view> chunks;
    inChunks(source, seed, [&](std::string_view chunk) { chunks.push_back(chunk); });
    require(reference::scriptInParts(options, chunks) == fast, "the script made in parts differs from one call", source);
}

void checkGenerator(std::string_view source, const ScriptOptions& options, unsigned seed)
{
    // The single-call output is the baseline that the reference, the streamed output, the parts
    // and the decoded text are all compared against.
    const std::string fast = generateScript(source, options);
    require(fast == reference::generate(source, options), "generateScript differs from the reference", source);

    ScriptGenerator gen(options);
    std::string streamed;
    // feed appends whatever output is ready to streamed, and finish appends the rest. Only the
    // concatenation is compared.
    inChunks(source, seed, [&](std::string_view chunk) { gen.feed(chunk, streamed); });
    gen.finish(streamed);
    require(streamed == fast, "chunked feeding differs from one call", source);
    // statements() is read after finish, so it covers the whole script.
    checkStatements(fast, options, gen.statements());
    checkParts(source, options, seed, fast);

    // The pane gives the source with CR LF breaks; the kind of break only matters to the exact form.
    if (!options.exact)
        require(generateScript(normalizeBreaks(source), options) == fast, "line break kind changes the script", source);

    // Round trip: decoding the generated script must give exactly the text the reference says the
    // page would show.
    const DecodedScript decoded = decodeScript(fast);
    require(!decoded.error, "a generated script does not decode", fast);
    require(decoded.text == reference::written(source, options), "decode(create(x)) differs from the reference", source);
}

// The insert form, of every other form: its strings in other frames, streamed
// the same, and decoded to the same text.
void checkInsertForm(std::string_view source, ScriptOptions options, unsigned seed)
{
    // Builds the expected insert form out of the write form. Each "document.write" after a CR LF
    // loses its first 9 bytes, "document.", leaving "write(...)" or "writeln(...)".
    std::string statements = generateScript(source, options);
    for (std::size_t at = 0; (at = statements.find("\r\ndocument.write", at)) != std::string::npos;)
        statements.erase(at + 2, 9);
    // The first statement has no CR LF before it, so its prefix is removed here.
    if (statements.starts_with("document."))
        statements.erase(0, 9);
    options.insert = true;
    // The seed's low bit picks between no target and a target containing a quote, which must come
    // out escaped as 'x\'y'.
    options.into = (seed & 1) != 0 ? "x'y" : "";
    // A source that produces no statements produces no insert script at all: no prologue and no
    // epilogue. The prologue and epilogue are compared with CR LF breaks.
    const std::string expected = statements.empty() ? std::string()
        : normalizeBreaks(detail::kInsertPrologue) + statements + normalizeBreaks(detail::kInsertEpilogue)
              + (options.into.empty() ? "null);\r\n" : "'x\\'y');\r\n");
    const std::string fast = generateScript(source, options);
    require(fast == expected, "the insert form is not the write form in other frames", source);

    ScriptGenerator gen(options);
    std::string streamed;
    inChunks(source, seed, [&](std::string_view chunk) { gen.feed(chunk, streamed); });
    gen.finish(streamed);
    require(streamed == fast, "chunked insert form differs from one call", source);
    checkParts(source, options, seed, fast);

    const DecodedScript decoded = decodeScript(fast);
    require(!decoded.error, "an insert-form script does not decode", fast);
    require(decoded.text == reference::written(source, options), "decode of the insert form differs", source);
}

// The page scanner: never stuck, where a chunk ends changes nothing, and
// passing over plain tags a block at a time finds what reading every byte does.
void checkScanner(std::string_view source, unsigned seed, const std::vector<PageWarning>& byteByByte)
{
    // scanPage is the block-wise scan, while byteByByte comes from a scanner that reads single
    // bytes. Both must report equal warnings.
    const auto whole = scanPage(source);
    require(whole == byteByByte, "block-wise page scan differs from reading byte by byte", source);
    PageScanner scanner;
    inChunks(source, seed, [&](std::string_view chunk) { scanner.feed(chunk); });
    scanner.finish();
    require(scanner.warnings() == whole, "chunked page scan differs from one call", source);
    // Line numbers are 1-based, and a page with N breaks has at most N + 1 lines.
    for (const auto& w : whole)
        require(w.line >= 1 && w.line <= countBreaks(source) + 1, "warning beyond the page's lines", source);
}

void checkSqueeze(std::string_view text, unsigned seed)
{
    // Compares the squeeze with the reference and with streaming, then checks that the output is
    // one line with every quote escaped.
    const std::string fast = squeezeText(text);
    require(fast == reference::squeeze(text), "squeezeText differs from the reference", text);
    std::string streamed;
    inChunks(text, seed, [&](std::string_view chunk) { squeezeAppend(chunk, streamed); });
    require(streamed == fast, "chunked squeeze differs from one call", text);
    require(fast.find_first_of("\r\n\t") == std::string::npos, "CR, LF or TAB left by squeeze", fast);
    require(escapesPaired(fast, false), "squeeze left a quote unescaped", fast);
}

void checkLines(std::string_view text, unsigned seed)
{
    // Compares the split and the rejoin with the reference, then checks break normalization for
    // streaming, pairing, idempotence and line preservation.
    LineList list;
    list.setText(text);
    const auto lines = reference::splitLines(text);
    require(list.lines() == lines, "LineList split differs from the reference", text);
    require(list.text() == reference::joinLines(lines), "LineList text differs from the reference", text);

    const std::string crlf = normalizeBreaks(text);
    BreakNormalizer normalizer;
    std::string streamed;
    inChunks(text, seed, [&](std::string_view chunk) { normalizer.feed(chunk, streamed); });
    normalizer.finish(streamed);
    require(streamed == crlf, "chunked BreakNormalizer differs from one call", text);
    // After normalizing, every CR is directly followed by LF and every LF is directly preceded by
    // CR.
    for (std::size_t i = 0; i < crlf.size(); ++i) {
        if (crlf[i] == '\r')
            require(i + 1 < crlf.size() && crlf[i + 1] == '\n', "lone CR after normalizing", crlf);
        if (crlf[i] == '\n')
            require(i > 0 && crlf[i - 1] == '\r', "lone LF after normalizing", crlf);
    }
    require(normalizeBreaks(crlf) == crlf, "normalizing twice changes the text", crlf);
    LineList again;
    again.setText(crlf);
    require(again.lines() == lines, "normalizing changes the lines", text);
}

void checkScopes(std::string_view text, unsigned seed)
{
    const TextRange body = bodyScope(text);
    require(body == reference::bodyScope(text), "bodyScope differs from the reference", text);
    // Written as length <= size - start so that the sum start + length cannot wrap.
    require(body.start <= text.size() && body.length <= text.size() - body.start, "bodyScope outside the text");

    BodyFinder finder;
    std::string parts[3];
    BodyPart last = BodyPart::Before;
    // The sink appends each piece to parts, indexed by the enum's value. It requires the parts to
    // arrive in non-decreasing order, so once the body has started, nothing more is reported as
    // Before.
    const BodyFinder::Sink sink = [&](BodyPart part, std::string_view piece) {
        require(part >= last, "BodyFinder went back to an earlier part", piece);
        last = part;
        parts[static_cast<int>(part)] += piece;
    };
    inChunks(text, seed, [&](std::string_view chunk) { finder.feed(chunk, sink); });
    finder.finish(sink);
    // When a body was found, the three parts must tile the text exactly as bodyScope's range does.
    // Otherwise everything arrives as Before.
    if (finder.found())
        require(parts[0] == text.substr(0, body.start) && parts[1] == text.substr(body.start, body.length)
                    && parts[2] == text.substr(body.start + body.length),
                "chunked BodyFinder differs from bodyScope", text);
    else
        require(parts[0] == text && body.start == 0, "BodyFinder missed a body tag", text);

    // A search for a piece of the text itself, over a range of it.
    const std::size_t start = text.size() / 3;
    // Example: with 24 bytes, start is 8 and length is 12, what is the 6 bytes from offset 6, and
    // matches are tried for i from 8 to 14.
    const std::size_t length = text.size() / 2;
    const std::string_view what = text.substr(text.size() / 4, std::min<std::size_t>(text.size() / 4, 6));
    std::size_t expected = std::string_view::npos;
    // Folds only ASCII letters; bytes from 0x80 up compare as they are.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const std::size_t end = std::min(text.size(), start + length);
    // Searches forward and stops at the first match, so expected is the lowest matching offset
    // inside the range.
    for (std::size_t i = start; i + what.size() <= end && expected == std::string_view::npos; ++i) {
        if (std::equal(what.begin(), what.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            expected = i;
    }
    require(reference::findNoCase(text, what, start, length) == expected, "findNoCase differs from a plain search", text);
}

// Fed a byte at a time, the probe never takes a block at once.
void checkProbe(std::string_view source, unsigned seed, const Utf8Probe& byByte)
{
    // The reference is a probe fed one byte at a time. Feeding the whole source, or chunks of it,
    // must give the same validity and charset.
    Utf8Probe whole;
    whole.feed(source);
    require(whole.valid() == byByte.valid() && whole.charset() == byByte.charset(),
            "UTF-8 probe judges blocks otherwise than bytes", source);
    Utf8Probe chunked;
    inChunks(source, seed, [&](std::string_view chunk) { chunked.feed(chunk); });
    require(chunked.valid() == byByte.valid() && chunked.charset() == byByte.charset(),
            "UTF-8 probe depends on where the chunks end", source);
}

void checkDemoPieces(std::string_view text)
{
    // scriptSrc must yield printable ASCII free of '"', '#', '?' and '&', in which every "%"
    // starts a two-digit hex escape. Decoding those escapes must give back the path.
    const std::string src = scriptSrc(text);
    std::string decoded;
    for (std::size_t i = 0; i < src.size(); ++i) {
        const auto c = static_cast<unsigned char>(src[i]);
        require(c >= 0x20 && c < 0x7F && c != '"' && c != '#' && c != '?' && c != '&', "scriptSrc left a byte", src);
        if (c != '%') {
            decoded += src[i];
            continue;
        }
        // Both hex digits must be present after the "%".
        require(i + 2 < src.size(), "scriptSrc: short escape", src);
        decoded += static_cast<char>(std::stoi(src.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    require(decoded == text, "scriptSrc does not decode to the path", src);

    const std::string folder = folderPart(text);
    // folderPart is a prefix of the path, ends in "/" unless empty, and leaves no "/" after it.
    require(text.starts_with(folder) && (folder.empty() || folder.back() == '/')
                && text.substr(folder.size()).find('/') == std::string_view::npos,
            "folderPart is not the path up to its last '/'", text);

    const std::size_t start = text.size() / 2;
    const std::size_t length = text.size() / 3 + 1;
    const std::string replaced = replaceRange(text, start, length, "<SCRIPT>");
    // The length may run past the end, so the removed span is clipped. With 1 byte, start is 0,
    // length is 1 and cut is 1.
    const std::size_t cut = std::min(length, text.size() - start);
    require(replaced == std::string(text.substr(0, start)) + "<SCRIPT>" + std::string(text.substr(start + cut)),
            "replaceRange", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An empty input has no control byte, so there is nothing to test.
    if (size == 0)
        return 0;
    const unsigned control = data[0];
    const std::string_view source(reinterpret_cast<const char*>(data) + 1, size - 1);

    ScriptOptions options;
    options.mode = (control & 1) != 0 ? Mode::Html : Mode::Text;
    options.forceText = (control & 2) != 0;
    options.useWriteln = (control & 4) != 0;
    options.squeeze = (control & 8) != 0;
    options.exact = (control & 16) != 0;
    // Bits 5 to 7 give a seed of 0 to 7, which picks the chunk pattern.
    const unsigned seed = control >> 5;

    // Every kernel the processor runs, so that none hides behind another.
    const detail::Kernel chosen = detail::activeKernel();
    for (const detail::Kernel kernel : detail::availableKernels()) {
        detail::useKernel(kernel);
        checkGenerator(source, options, seed);
        checkInsertForm(source, options, seed);
        checkSqueeze(source, seed);
    }
    // The byte-by-byte scanner and the probe do not depend on the kernel, so they are built once
    // and shared by every kernel's checks.
    PageScanner slow = PageScanner::byteByByte();
    slow.feed(source);
    slow.finish();
    Utf8Probe byByte;
    for (const char c : source)
        byByte.feed({&c, 1});
    for (const detail::Kernel kernel : detail::availableKernels()) {
        detail::useKernel(kernel);
        checkScanner(source, seed, slow.warnings());
        checkProbe(source, seed, byByte);
    }
    // Lines, scopes and the demo pieces run only under the kernel that was active on entry.
    detail::useKernel(chosen);
    checkLines(source, seed);
    checkScopes(source, seed);
    checkDemoPieces(source);
    return 0;
}
