#pragma once

// The script made as the converter makes it on several threads: a part begins
// at the source's start and just past the first line break of every chunk
// after, each part is generated on its own, and the parts are joined in order.
// Here one after another, so that a test sees the cutting and joining alone.

#include "quenlow/Script.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::reference {

inline std::string scriptInParts(const ScriptOptions& options, const std::vector<std::string_view>& chunks)
{
    const ScriptGenerator whole(options);
    std::vector<std::string> outs(1);
    ScriptGenerator part = whole.part();
    for (std::size_t i = 0; i < chunks.size() && !part.ended(); ++i) {
        std::string_view chunk = chunks[i];
        const std::size_t cut = i == 0 ? std::string_view::npos : ScriptGenerator::partStart(chunk);
        if (cut != std::string_view::npos) {
            part.feed(chunk.substr(0, cut), outs.back());
            if (part.ended())
                break;
            part = whole.part();
            outs.emplace_back();
            chunk.remove_prefix(cut);
        }
        part.feed(chunk, outs.back());
    }
    part.endPart(outs.back());
    ScriptGenerator joiner = whole;
    std::string script;
    if (std::ranges::any_of(outs, [](const std::string& s) { return !s.empty(); }))
        joiner.beginParts(script);
    for (const std::string& s : outs)
        script += s;
    joiner.finish(script);
    return script;
}

} // namespace quenlow::reference
