// The parts of the file-system layer that are the same on every platform.
#include "quenlow/FileSystem.h"

#include <string>
#include <utility>

namespace quenlow::fsys {

namespace {

// Maps each Refusal value to its message, so a refusal can travel as an ordinary std::error_code.
class RefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "quenlow"; }
    std::string message(int value) const override
    {
        switch (static_cast<Refusal>(value)) {
        case Refusal::NotRegularFile: return "Not a regular file";
        case Refusal::SourceItself: return "It is the file being converted";
        case Refusal::ScriptIsPage: return "The script and its demo page would be the same file";
        case Refusal::NotOurs: return "It was not written by Quenlow";
        }
        // Reached for any int that is not one of the listed Refusal values.
        return "Refused";
    }
};

} // namespace

std::error_code make_error_code(Refusal refusal) noexcept
{
    // One category object for the whole program: error codes compare by category identity, so all
    // refusals must share it.
    static const RefusalCategory category;
    return {static_cast<int>(refusal), category};
}

InputFile::~InputFile() { release(); }

// Delegates to move assignment, which calls release() on this newly made object before taking the
// other's handle.
InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        release();
        // Leaving -1 and false in the source stops its destructor from closing the handle that now
        // belongs here.
        handle_ = std::exchange(other.handle_, -1);
        owned_ = std::exchange(other.owned_, false);
        status_ = other.status_;
    }
    return *this;
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        // Removes this object's own temporary, if any, before taking over the other's.
        discard();
        handle_ = std::exchange(other.handle_, -1);
        temporary_ = std::exchange(other.temporary_, false);
        written_ = std::exchange(other.written_, 0);
        flushedTo_ = std::exchange(other.flushedTo_, 0);
        folder_ = std::move(other.folder_);
        folderHandle_ = std::exchange(other.folderHandle_, -1);
        name_ = std::move(other.name_);
        slot_ = std::exchange(other.slot_, -1);
        // The emptied name means the moved-from object's discard() finds nothing to unlink.
        other.folder_.clear();
        other.name_.clear();
    }
    return *this;
}

WriteTarget::~WriteTarget() { release(); }

WriteTarget::WriteTarget(WriteTarget&& other) noexcept { *this = std::move(other); }

WriteTarget& WriteTarget::operator=(WriteTarget&& other) noexcept
{
    if (this != &other) {
        release();
        folderHandle_ = std::exchange(other.folderHandle_, -1);
        fileHandle_ = std::exchange(other.fileHandle_, -1);
        existing_ = std::exchange(other.existing_, {});
        folderId_ = std::exchange(other.folderId_, {});
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        directPath_ = std::move(other.directPath_);
    }
    return *this;
}

// Two existing files match by id; two missing ones match by folder id and name, via sameName. An
// existing file never matches a missing one.
bool WriteTarget::sameFile(const WriteTarget& other) const
{
    const bool here = existing_.type != Type::Missing;
    if (here != (other.existing_.type != Type::Missing))
        return false;
    if (here)
        return existing_.id == other.existing_.id;
    return folderId_ == other.folderId_ && sameName(name_, other.name_);
}

} // namespace quenlow::fsys
