#pragma once

#include "quenlow/ScriptParts.h"
#include "Sinks.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace quenlow::cli::detail {

/**
 * The script made on several threads, for a processor with cores to spare.
 * The thread that feeds it reads the text, and feed() cuts it into parts
 * where lines begin (ScriptParts::partStart()); workers generate the
 * parts side by side, each into buffers of its own; one thread writes the
 * buffers in the order of the parts, and one scans the page. Every piece of
 * text is kept until the parts that read it and the scanner are done with it.
 */
class ParallelScript final : public ScriptSink, public PieceReader {
public:
    /**
     * `scanning`: scanWith() will be called. Every thread starts here, so
     * that a failure to start one (std::system_error) comes before any text
     * is taken.
     */
    ParallelScript(const ScriptOptions& options, Output& out, bool scanning);
    ~ParallelScript();

    ParallelScript(const ParallelScript&) = delete;
    ParallelScript& operator=(const ParallelScript&) = delete;

    /** Only when made `scanning`. */
    void scanWith(PageScanner& scanner) override;
    void feed(std::string_view text, bool lasting) override;
    void finish() override;

    std::uint64_t given() const noexcept override;
    void awaitDone(std::uint64_t pieces) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quenlow::cli::detail
