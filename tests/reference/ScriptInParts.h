#pragma once

// The script made as the converter makes it on several threads: a part begins
// at the source's start and just past the first line break of every chunk
// after, each part is generated on its own, and the parts are joined in order.
// Here one after another, so that a test sees the cutting and joining alone.

#include "quenlow/Script.h"
#include "quenlow/ScriptParts.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::reference {

inline std::string scriptInParts(const ScriptOptions& options, const std::vector<std::string_view>& chunks)
{
    ScriptParts whole(options);
    std::vector<std::string> outs(1);
    ScriptGenerator part = whole.part();
    for (std::size_t i = 0; i < chunks.size() && !part.ended(); ++i) {
        std::string_view chunk = chunks[i];
        const std::size_t cut = i == 0 ? std::string_view::npos : ScriptParts::partStart(chunk);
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
    ScriptParts::endPart(part, outs.back());
    std::string script;
    if (std::ranges::any_of(outs, [](const std::string& s) { return !s.empty(); }))
        whole.begin(script);
    for (const std::string& s : outs)
        script += s;
    whole.finish(script);
    return script;
}

} // namespace quenlow::reference
