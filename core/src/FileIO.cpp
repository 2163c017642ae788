#include "quenlow/FileIO.h"

#include "quenlow/DemoPage.h"
#include "quenlow/Error.h"

#include <algorithm>
#include <csignal>
#include <vector>

namespace quenlow {

namespace {

[[noreturn]] void cannotOpen(const std::string& path, std::error_code error)
{
    throw Error("Cannot open file " + path, error);
}

[[noreturn]] void cannotCreate(const std::string& path, std::error_code error)
{
    throw Error("Cannot create file " + path, error);
}

// Reads a file a chunk at a time until `take` says it has seen enough.
template <typename Take>
bool scanFile(const std::string& path, Take&& take)
{
    std::error_code error;
    fsys::InputFile file = fsys::InputFile::open(path, true, error);
    if (error)
        return false;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::size_t n = file.read(buffer.data(), buffer.size(), error);
        if (error)
            return false;
        if (!take(std::string_view(buffer.data(), n)))
            return true;
        if (n == 0)
            return true;
    }
}

bool isQuenlowPage(const std::string& path)
{
    const std::string header = demoHeader("");
    const std::string_view start = std::string_view(header).substr(0, header.size() - 4); // without " -->"
    std::string head;
    bool empty = true;
    scanFile(path, [&](std::string_view chunk) {
        empty = empty && chunk.empty();
        head.append(chunk.substr(0, start.size() - head.size()));
        return head.size() < start.size() && !chunk.empty();
    });
    return empty || head == start;
}

// Lines of document.write('…'); or document.writeln('…'); and nothing else,
// checked as it streams past, so that a script of one 100 MB line costs no memory.
class ScriptShape {
public:
    void feed(std::string_view chunk)
    {
        const char* p = chunk.data();
        const char* const end = p + chunk.size();
        while (p != end && ok_) {
            if (state_ == State::Literal) {
                // Most of a script is string content: run to what ends or escapes it.
                while (p != end && !special(*p))
                    ++p;
                if (p == end)
                    return;
            }
            step(*p++);
        }
    }

    bool finish() const
    {
        const bool lastLineClosed = state_ == State::Close && matched_ == kClose.size();
        return ok_ && (state_ == State::LineStart || state_ == State::AfterCr || lastLineClosed);
    }

private:
    enum class State { LineStart, Prefix, Literal, Escape, Close, AfterCr };

    static constexpr std::string_view kWrite = "document.write('";
    static constexpr std::string_view kWriteln = "document.writeln('";
    static constexpr std::string_view kClose = "');";
    static constexpr std::size_t kParting = std::string_view("document.write").size();

    static bool special(char c) { return c == '\\' || c == '\'' || c == '\r' || c == '\n'; }

    void step(char c)
    {
        switch (state_) {
        case State::AfterCr:
            if (c == '\n') {
                state_ = State::LineStart;
                return;
            }
            [[fallthrough]];
        case State::LineStart:
            state_ = State::Prefix;
            matched_ = 0;
            form_ = kWrite;
            [[fallthrough]];
        case State::Prefix:
            // The two forms part after "document.write": "(" or "l".
            if (matched_ == kParting && c == kWriteln[kParting])
                form_ = kWriteln;
            ok_ = c == form_[matched_];
            if (++matched_ == form_.size())
                state_ = State::Literal;
            return;
        case State::Literal:
            if (c == '\\') {
                state_ = State::Escape;
            } else if (c == '\'') {
                state_ = State::Close;
                matched_ = 1;
            } else {
                ok_ = false; // a line break inside the string
            }
            return;
        case State::Escape:
            ok_ = c != '\r' && c != '\n';
            state_ = State::Literal;
            return;
        case State::Close:
            if (matched_ < kClose.size()) {
                ok_ = c == kClose[matched_++];
                return;
            }
            if (c == '\r')
                state_ = State::AfterCr;
            else if (c == '\n')
                state_ = State::LineStart;
            else
                ok_ = false;
            return;
        }
    }

    State state_ = State::LineStart;
    std::string_view form_ = kWrite;
    std::size_t matched_ = 0;
    bool ok_ = true;
};

bool isQuenlowScript(const std::string& path)
{
    ScriptShape shape;
    if (!scanFile(path, [&](std::string_view chunk) {
            shape.feed(chunk);
            return !chunk.empty();
        }))
        return false;
    return shape.finish();
}

// What `path` names once the system has followed its links.
fsys::Status resolvedStatus(const std::string& path)
{
    std::error_code error;
    return fsys::status(path, error);
}

bool mayReplace(const std::string& path, const fsys::Status& s, Replace kind)
{
    if (s.type != fsys::Type::Regular || s.size == 0 || kind == Replace::Any)
        return true;
    return kind == Replace::DemoPage ? isQuenlowPage(path) : isQuenlowScript(path);
}

// The files a target must not be: the sources, by identity, not by name.
bool isOneOf(const fsys::Status& target, std::span<const std::string> sources)
{
    if (target.type == fsys::Type::Missing)
        return false;
    for (const std::string& source : sources) {
        std::error_code ignored;
        const fsys::Status s = fsys::status(source, ignored);
        if (s.type != fsys::Type::Missing && s.id == target.id)
            return true;
    }
    return false;
}

bool sameTarget(const SafeFile& a, const SafeFile& b)
{
    return a.destination().sameFile(b.destination());
}

} // namespace

FileReader::FileReader(const std::string& path, bool regularOnly) : path_(path)
{
    std::error_code error;
    file_ = fsys::InputFile::open(path, regularOnly, error);
    if (error)
        cannotOpen(path_, error);
}

std::size_t FileReader::read(char* buffer, std::size_t capacity)
{
    std::error_code error;
    const std::size_t n = file_.read(buffer, capacity, error);
    if (error)
        cannotOpen(path_, error);
    return n;
}

std::string readFile(const std::string& path)
{
    FileReader reader(path, true);
    std::string data;
    data.resize(reader.sizeHint() + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size())
            data.resize(data.size() * 2 + 4096);
        const std::size_t n = reader.read(data.data() + used, data.size() - used);
        if (n == 0)
            break;
        used += n;
    }
    data.resize(used);
    return data;
}

bool mayReplace(const std::string& path, Replace kind)
{
    return mayReplace(path, resolvedStatus(path), kind);
}

SafeFile::SafeFile(std::string path, std::span<const std::string> sources) : path_(std::move(path))
{
    std::error_code error;
    destination_ = fsys::WriteTarget::open(path_, error);
    if (error)
        fail(error);
    target_ = destination_.path();
    existing_ = destination_.existing();
    if (isOneOf(existing_, sources))
        fail(fsys::Refusal::SourceItself);

    switch (destination_.writtenInto() ? fsys::Type::Other : existing_.type) {
    case fsys::Type::Directory:
        fail(std::make_error_code(std::errc::is_a_directory));
    case fsys::Type::Other:
        // A device, a pipe or a descriptor handed to us cannot be replaced, only written into, as cp does.
        if ((error = fsys::writeAccess(destination_)))
            fail(error);
        file_ = fsys::OutputFile::direct(destination_, error);
        if (error)
            fail(error);
        return;
    case fsys::Type::Regular:
        // Renaming over a read-only file would succeed; the user asked it not to change.
        if ((error = fsys::writeAccess(destination_)))
            fail(error);
        break;
    case fsys::Type::Missing:
        break;
    }
    file_ = fsys::OutputFile::temporaryFor(destination_, error);
    if (error)
        fail(error);
    if (existing_.type == fsys::Type::Regular && (error = file_.copyAttributesFrom(destination_)))
        fail(error);
}

void SafeFile::fail(std::error_code error) const
{
    cannotCreate(path_, error);
}

void SafeFile::write(std::string_view data)
{
    if (!file_.isOpen())
        fail(std::make_error_code(std::errc::bad_file_descriptor));
    if (const std::error_code error = file_.write(data))
        fail(error);
    written_ += data.size();
}

void SafeFile::sync()
{
    if (!file_.isOpen())
        fail(std::make_error_code(std::errc::bad_file_descriptor));
    if (const std::error_code error = file_.sync())
        fail(error);
    synced_ = true;
}

void SafeFile::commit()
{
    if (!synced_)
        sync();
    putInPlace();
    // The rename itself must reach the disk too. A failure here comes after
    // the file is in place, so it is not the save's.
    if (file_.isTemporary())
        (void)fsys::syncFolder(destination_);
}

void SafeFile::putInPlace()
{
    const std::error_code error = file_.isTemporary() ? file_.replace(destination_) : file_.close();
    if (error)
        fail(error);
}

namespace {

// Descriptors a waiting file holds at most: its folder and file as found, the temporary, its folder, a signal's copy.
constexpr std::size_t kDescriptorsEach = 5;
// Bytes that may wait: old and new files take their room on the disk together until the renames.
constexpr std::uint64_t kBytesAtOnce = std::uint64_t {64} << 20;
// Worth starting on its way to the disk as soon as it is written.
constexpr std::uint64_t kWritebackFrom = std::uint64_t {1} << 20;
// A signal's clean-up keeps a few named temporaries; the rest are the other saves'.
constexpr std::size_t kNamedAtOnce = 8;

} // namespace

SafeBatch::SafeBatch()
    // Half of what may be open, for the sources and everything else.
    : room_(std::clamp<std::size_t>(fsys::openFilesAllowed() / 2 / kDescriptorsEach, 1, 4096))
{
}

bool SafeBatch::add(SafeFile&& file)
{
    if (!file.file_.isTemporary()) {
        file.commit();
        return false;
    }
    // A small file goes to the disk with the others at the flush, in fewer and larger requests than one each.
    if (file.written_ >= kWritebackFrom)
        file.file_.startWriteback();
    bytes_ += file.written_;
    if (file.file_.named())
        ++named_;
    files_.push_back(std::move(file));
    return true;
}

bool SafeBatch::full() const noexcept
{
    return files_.size() >= room_ || bytes_ >= kBytesAtOnce || named_ >= kNamedAtOnce;
}

std::vector<std::optional<Error>> SafeBatch::commit()
{
    std::vector<fsys::OutputFile*> outputs;
    outputs.reserve(files_.size());
    for (SafeFile& f : files_)
        outputs.push_back(&f.file_);
    const std::vector<std::error_code> flushed = fsys::syncTogether(outputs);

    std::vector<std::optional<Error>> outcomes(files_.size());
    std::vector<fsys::FileId> folders;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        SafeFile& f = files_[i];
        try {
            if (flushed[i])
                f.fail(flushed[i]);
            f.synced_ = true;
            f.putInPlace();
            // Each folder once, after every rename in it.
            if (std::ranges::find(folders, f.destination_.folder()) == folders.end())
                folders.push_back(f.destination_.folder());
        } catch (const Error& e) {
            outcomes[i] = e;
        }
    }
    for (const fsys::FileId& folder : folders) {
        const auto in = std::ranges::find(files_, folder, [](const SafeFile& f) { return f.destination_.folder(); });
        (void)fsys::syncFolder(in->destination_);
    }
    files_.clear();
    bytes_ = 0;
    named_ = 0;
    return outcomes;
}

void writeFileSafely(const std::string& path, std::string_view data, std::span<const std::string> sources)
{
    SafeFile file(path, sources);
    file.write(data);
    file.commit();
}

std::vector<std::string> ScriptSave::filesToConfirm(const ScriptSaveRequest& request)
{
    std::vector<std::string> files;
    const auto consider = [&](const std::string& path, Replace kind) {
        // A source is refused whatever the answer, so it is not asked about.
        const fsys::Status s = resolvedStatus(path);
        if (!isOneOf(s, request.sources) && !mayReplace(path, s, kind))
            files.push_back(path);
    };
    consider(request.scriptPath, request.script);
    consider(demoPagePath(request.scriptPath), Replace::DemoPage);
    return files;
}

ScriptSave::ScriptSave(const ScriptSaveRequest& request)
    : script_(request.scriptPath, request.sources), page_(demoPagePath(request.scriptPath), request.sources)
{
    if (sameTarget(script_, page_))
        script_.fail(fsys::Refusal::ScriptIsPage);
    if (!request.replaceOthers) {
        const std::vector<std::string> others = filesToConfirm(request);
        if (!others.empty())
            cannotCreate(others.front(), fsys::Refusal::NotOurs);
    }
}

void ScriptSave::commit()
{
    script_.sync();
    page_.sync();
    script_.commit();
    try {
        page_.commit();
    } catch (const Error& e) {
        throw Error(e.what(), e.reason() + "; the script " + script_.path() + " was saved");
    }
}

void reportFileSizeLimitAsError()
{
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace quenlow
