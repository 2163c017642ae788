#pragma once

// What a pipeline makes of a source's text: its script, or the source
// squeezed in place. The one place the converter calls the generator's
// parts, so that a pipeline may make its product a part at a time.

#include "quenlow/Script.h"
#include "quenlow/System.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quenlow::cli {

/**
 * A product made of the whole text on one thread, feed() by feed() then
 * finish(); or in parts cut where partStart() says, each made on its own by
 * a part(), their outputs written in order between beginParts() (before the
 * first byte of theirs, and only if there is one) and endParts(). Both ways
 * give the same bytes. A product that cannot be cut is one part. part() may
 * run on one thread while beginParts() or endParts() run on another.
 *
 *     auto product = scriptProduct(options);
 *     product->feed("a\r\n", out);
 *     product->finish(out);
 */
class Product {
public:
    /** The product of one part of the text. */
    class Part {
    public:
        virtual ~Part() = default;
        virtual void feed(std::string_view text, sys::BigString& out) = 0;
        /** Only for the part that holds the end of the text. */
        virtual void end(sys::BigString& out) = 0;
    };

    virtual ~Product() = default;

    virtual void feed(std::string_view text, sys::BigString& out) = 0;
    virtual void finish(sys::BigString& out) = 0;

    /** Whether it is made in more parts than one. */
    virtual bool cuts() const noexcept = 0;
    /** Where a part may begin in `text`: past its first line break; npos when nowhere, always when it is not cut. */
    virtual std::size_t partStart(std::string_view text) const noexcept = 0;
    virtual std::unique_ptr<Part> part() const = 0;
    virtual void beginParts(std::string& out) = 0;
    virtual void endParts(std::string& out) = 0;
};

/** The script of the text (ScriptGenerator); the exact form is one part. */
std::unique_ptr<Product> scriptProduct(const ScriptOptions& options);

/** The text with its line breaks made CR LF and squeezed (squeezeText()), then one CR LF if there was any. */
std::unique_ptr<Product> squeezedSource();

} // namespace quenlow::cli
