// Writes sources and the scripts the core makes of them into a folder, with a
// manifest for check_scripts.js:
//   KIND ENCODING MODE FORCE WRITELN SQUEEZE EXACT SOURCE SCRIPT
// KIND is "generate" (SCRIPT is the generator's output for SOURCE),
// "insert" and "insert-into" (the same in the insert form, the second into
// the element with id "main"),
// "squeeze" (SCRIPT writes the squeezed source in one statement) or
// "squeeze+generate" (the generator's output for the squeezed source).

#include "quenlow/FileIO.h"
#include "Reference.h"
#include "quenlow/Script.h"
#include "quenlow/Squeeze.h"

#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using quenlow::Mode;
using quenlow::ScriptOptions;
using quenlow::reference::allOptions;

namespace {

struct Source {
    std::string bytes;
    const char* encoding; // how node must read it: "utf8" or "latin1"
};

std::vector<Source> fixedSources()
{
    return {
        {"Hi <b>there</b>\r\nSecond\r\n", "latin1"},
        {"<p>\r\n  It's here\r\n\r\n</p>\r\n", "latin1"},
        {"a\\b'c\"d@e\r\n''\\\\\"\"@@\r\n\\'\r\nends in a backslash\\\r\n@\r\n", "latin1"},
        {"\\\r\n\\\\\r\n'\r\n\"", "latin1"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 na\xc3\xafve caf\xc3\xa9 \xe2\x82\xac\r\n"
         "  \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e <b>\r\n\r\n\t\xf0\x9f\x98\x80 '\"\r\n"
         "\xc2\xa0kept\xc2\xa0\r\nline\xe2\x80\xa8separator\r\n", "utf8"},
        {"caf\xe9 \xa0nbsp\xa0\r\n\xff\xfe\x80\x85\x9f\r\n\xe9'\xe9\\\xe9\r\n", "latin1"},
        {"\t a\tb \t\r\n   \r\n\r\n\tc", "latin1"},
        {"a'\r\nb\0c\r\n"s, "latin1"},
        {"a\rb\nc\r\n\n\r", "latin1"},
        {"<<a><</a>\r\n<BR>\r\n<\r\n", "latin1"},
        {"\x01x\x1fy\x7f\r\n\x0b\x0c z \x0b", "latin1"},
        {"", "latin1"},
        {"<script>\r\n// mark\r\nvar s = '</script>' + \"</SCRIPT \";\r\n</Script\n>\r<pre>\n  x\r\n\t y\n</pre>",
         "latin1"},
        // A line longer than the exact writeln form holds back.
        {std::string(70000, 'w') + "\n" + std::string(70000, '\'') + "\r\nend", "latin1"},
    };
}

// Random sources from the bytes that matter, to catch what the fixed ones miss.
std::vector<Source> randomSources(int count)
{
    static const char* pieces[] = {"'", "\"", "\\", "@", "<", "\r", "\n", "\r\n", "\t", " ", " ",
                                   "a", "Z", "\xa0", "\xe9", "\xff", "\x80", "\x01"};
    std::mt19937 rng(1215);
    std::vector<Source> out;
    for (int i = 0; i < count; ++i) {
        std::string s;
        for (auto n = rng() % 40; n > 0; --n)
            s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        out.push_back({s, "latin1"});
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: js_cases DIR\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    try {
        std::vector<Source> sources = fixedSources();
        for (auto& s : randomSources(80))
            sources.push_back(std::move(s));

        std::string manifest;
        int n = 0;
        const auto add = [&](const char* kind, const char* encoding, const ScriptOptions& o,
                             const std::string& source, const std::string& script) {
            const std::string script_name = "case" + std::to_string(n++) + ".js";
            quenlow::writeFileSafely(dir + script_name, script);
            manifest += std::string(kind) + " " + encoding + (o.mode == Mode::Html ? " html" : " text")
                        + (o.forceText ? " 1" : " 0") + (o.useWriteln ? " 1" : " 0")
                        + (o.squeeze ? " 1" : " 0") + (o.exact ? " 1 " : " 0 ") + source + " " + script_name
                        + "\n";
        };

        for (std::size_t k = 0; k < sources.size(); ++k) {
            const auto& src = sources[k];
            const std::string source_name = "source" + std::to_string(k) + ".txt";
            quenlow::writeFileSafely(dir + source_name, src.bytes);
            for (const auto& o : allOptions()) {
                add("generate", src.encoding, o, source_name, quenlow::generateScript(src.bytes, o));
                ScriptOptions insert = o;
                insert.insert = true;
                add("insert", src.encoding, o, source_name, quenlow::generateScript(src.bytes, insert));
                insert.into = "main";
                add("insert-into", src.encoding, o, source_name, quenlow::generateScript(src.bytes, insert));
            }

            // The squeeze works on the pane's text: breaks as CR LF, no NUL.
            const std::string pane = quenlow::normalizeBreaks(src.bytes);
            if (pane.find('\0') != std::string::npos)
                continue;
            const std::string squeezed = quenlow::squeezeText(pane);
            const ScriptOptions html{Mode::Html, false, false, true};
            add("squeeze", src.encoding, html, source_name, "document.write('" + squeezed + "');\r\n");
            add("squeeze+generate", src.encoding, html, source_name, quenlow::generateScript(squeezed, html));
        }
        quenlow::writeFileSafely(dir + "cases.txt", manifest);
        std::printf("%d scripts from %zu sources in %s\n", n, sources.size(), dir.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
