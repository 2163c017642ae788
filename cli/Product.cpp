// The script and the squeezed source, made whole or in parts.

#include "Product.h"

#include "quenlow/ScriptParts.h"
#include "quenlow/Squeeze.h"
#include "quenlow/Text.h"

#include <utility>

namespace quenlow::cli {

namespace {

class GeneratorPart final : public Product::Part {
public:
    GeneratorPart(ScriptGenerator gen, bool cut) : gen_(std::move(gen)), cut_(cut) {}

    void feed(std::string_view text, sys::BigString& out) override { gen_.feed(text, out); }

    void end(sys::BigString& out) override
    {
        if (cut_)
            ScriptParts::endPart(gen_, out);
        else
            gen_.finish(out);
    }

private:
    ScriptGenerator gen_;
    bool cut_;
};

// The exact form frames its statements as each line's end decides, which the
// generator's parts do not take up: its script is made as one part, by a
// generator of the whole, that opens and closes it too.
class ScriptProduct final : public Product {
public:
    explicit ScriptProduct(const ScriptOptions& options)
        : whole_(options), parts_(options), cut_(!options.exact), model_(cut_ ? parts_.part() : whole_)
    {
    }

    void feed(std::string_view text, sys::BigString& out) override { whole_.feed(text, out); }
    void finish(sys::BigString& out) override { whole_.finish(out); }

    bool cuts() const noexcept override { return cut_; }

    std::size_t partStart(std::string_view text) const noexcept override
    {
        return cut_ ? ScriptParts::partStart(text) : std::string_view::npos;
    }

    std::unique_ptr<Part> part() const override
    {
        return std::make_unique<GeneratorPart>(model_, cut_);
    }

    void beginParts(std::string& out) override
    {
        if (cut_)
            parts_.begin(out);
    }

    void endParts(std::string& out) override
    {
        if (cut_)
            parts_.finish(out);
    }

private:
    ScriptGenerator whole_;       // the text made whole
    ScriptParts parts_;           // or in parts: the opening and the end
    bool cut_;
    const ScriptGenerator model_; // what each part's generator starts as, read by part() alone
};

// Cut past a line break, a part starts where a fresh normalizer does.
class SqueezedPart final : public Product::Part {
public:
    void feed(std::string_view text, sys::BigString& out) override
    {
        normal_.clear();
        breaks_.feed(text, normal_);
        squeezeAppend(normal_, out);
    }

    void end(sys::BigString&) override {}

private:
    BreakNormalizer breaks_;
    std::string normal_;
};

class SqueezedSource final : public Product {
public:
    void feed(std::string_view text, sys::BigString& out) override
    {
        const std::size_t before = out.size();
        whole_.feed(text, out);
        any_ = any_ || out.size() != before;
    }

    void finish(sys::BigString& out) override
    {
        // The squeezed pane holds one line, which a save ends with CR LF.
        if (any_)
            out += "\r\n";
    }

    bool cuts() const noexcept override { return true; }
    std::size_t partStart(std::string_view text) const noexcept override { return ScriptParts::partStart(text); }
    std::unique_ptr<Part> part() const override { return std::make_unique<SqueezedPart>(); }
    void beginParts(std::string&) override { any_ = true; }

    void endParts(std::string& out) override
    {
        if (any_)
            out += "\r\n";
    }

private:
    SqueezedPart whole_;
    bool any_ = false;
};

} // namespace

std::unique_ptr<Product> scriptProduct(const ScriptOptions& options)
{
    return std::make_unique<ScriptProduct>(options);
}

std::unique_ptr<Product> squeezedSource()
{
    return std::make_unique<SqueezedSource>();
}

} // namespace quenlow::cli
