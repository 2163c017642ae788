// Writes scripts and demo pages the way "Save .js file" does, through the
// layer both front-ends share, one job per line of a jobs file, so that a
// browser can load them.
//
// Job line, tab-separated:
//   MODE  FLAGS  SEL_START  SEL_LENGTH  SOURCE_HEX  SCRIPT_HEX
// MODE is "html" or "text"; FLAGS holds any of s (squeeze), w (writeln),
// f (force HTML as text), b (body only), e (exact), i (the insert form, its
// demo loading it deferred), m (with i: into the element with id "main"), or
// "-"; a SEL_LENGTH above 0 means "Selected only" with that range of the
// pane's text. Paths are hex so that
// any byte, tab and newline included, can reach the file system.

#include "quenlow/Conversion.h"
#include "quenlow/DemoPage.h"
#include "quenlow/Error.h"
#include "quenlow/FileIO.h"
#include "quenlow/Scope.h"
#include "quenlow/Script.h"
#include "quenlow/SourceText.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kDateTime = "15/12/2026 20:14:15";

std::string fromHex(const std::string& hex)
{
    std::string s;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

void writeJob(const std::vector<std::string>& f)
{
    using namespace quenlow;
    const std::string& flags = f[1];
    ScriptOptions options;
    options.mode = f[0] == "html" ? Mode::Html : Mode::Text;
    options.squeeze = flags.find('s') != std::string::npos;
    options.useWriteln = flags.find('w') != std::string::npos;
    options.forceText = flags.find('f') != std::string::npos;
    options.exact = flags.find('e') != std::string::npos;
    const bool bodyOnly = flags.find('b') != std::string::npos;
    options.insert = flags.find('i') != std::string::npos;
    if (flags.find('m') != std::string::npos)
        options.into = "main";
    const TextRange selection{std::stoul(f[2]), std::stoul(f[3])};
    const std::string scriptPath = fromHex(f[5]);

    // The pane shows a loaded file decoded, its mark taken away, every line break as CR LF.
    SourceDecoder::Encoding found {};
    const std::string text = normalizeBreaks(decodeSource(readFile(fromHex(f[4])), &found));
    const TextRange scope = bodyOnly ? bodyScope(text)
                            : selection.length > 0 ? selection
                                                   : TextRange{0, text.size()};
    const bool partial = bodyOnly || selection.length > 0;

    const std::string script = generateScript(std::string_view(text).substr(scope.start, scope.length), options);
    DemoRequest demo {scriptSrc(scriptPath), std::string(kDateTime), std::nullopt,
                      readSourceHead(text, found != SourceDecoder::Encoding::Bytes)};
    if (partial)
        demo.surround = PageSurround {std::string_view(text).substr(0, scope.start),
                                      std::string_view(text).substr(scope.start + scope.length)};

    std::filesystem::create_directories(std::filesystem::path(folderPart(scriptPath)));
    saveScriptAndPage({scriptPath, {}, Replace::Any, true}, &demo, [&](const auto& out) { out(script); });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " JOBS_FILE\n";
        return 2;
    }
    std::ifstream jobs(argv[1]);
    if (!jobs) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 1;
    }
    std::string line;
    int count = 0;
    try {
        while (std::getline(jobs, line)) {
            const auto fields = splitTabs(line);
            if (fields.size() != 6) {
                std::cerr << "bad job line: " << line << '\n';
                return 1;
            }
            writeJob(fields);
            ++count;
        }
    } catch (const quenlow::Error& e) {
        std::cerr << e.what() << ": " << e.reason() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cout << count << " pages written\n";
    return 0;
}
