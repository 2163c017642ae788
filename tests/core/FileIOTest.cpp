/*
 * Tests the file layer on a real Linux file system. It covers reading, writes through SafeFile,
 * writeFileSafely, ScriptSave and SafeBatch that show nothing until commit, and the fsys
 * descriptor helpers. Each case works in its own mkdtemp folder from the fixture, and many also
 * check the folder's listing so that any temporary left behind is seen. Cases that need another
 * user, a signal or a resource limit run the code in a forked child through asUser, endedBy or a
 * direct fork, so the test process keeps its identity, handlers and limits. An environment
 * variable read in SetUp makes the whole suite use named temporaries, so two runs cover both
 * kinds.
 */
#include "quenlow/Error.h"
#include "quenlow/FileIO.h"
#include "quenlow/FileSystem.h"
#include "quenlow/System.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

class FileIO : public testing::Test {
protected:
    // Set before every case, so a case never inherits the setting from an earlier one in the same
    // process.
    void SetUp() override
    {
        // The second run of this suite takes the way of file systems that cannot make a temporary without a name.
        quenlow::fsys::forceNamedTemporaries(std::getenv("QUENLOW_TEST_NAMED_TEMPORARIES") != nullptr);
        // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed. If it fails,
        // ASSERT ends the case before dir_ is used.
        std::string tmpl = (fs::temp_directory_path() / "quenlow-fileio-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    // Removes the whole tree, including anything a failed case left behind.
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Binary mode keeps NUL and CR bytes as given. The file is truncated first, so shorter
    // contents replace longer ones whole.
    static void put(const std::string& p, const std::string& bytes)
    {
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Reads the file whole in binary. A file that cannot be opened yields the empty string rather
    // than an error.
    static std::string get(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Direct children only, by name. Tests compare this set to prove that no temporary file was
    // left beside the target.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.insert(e.path().filename().string());
        return names;
    }

    // Keeps the permission, setuid, setgid and sticky bits and drops the type bits. A failed stat
    // is reported as a test failure and gives 0.
    static mode_t modeOf(const std::string& p)
    {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    fs::path dir_;
};

// The message names the path; the reason is the system's.
template <typename F>
void expectError(F&& f, const std::string& message, int error)
{
    try {
        f();
        // Reached only if f returned normally.
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const quenlow::Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_EQ(e.reason(), std::strerror(error));
    }
}

template <typename F>
void expectErrorText(F&& f, const std::string& message, const std::string& reason)
{
    try {
        f();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const quenlow::Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_EQ(e.reason(), reason);
    }
}

// The s suffix keeps the embedded NUL and all the bytes after it, where a plain literal would end
// at the NUL.
const std::string kBytes = "a\r\nb\0c\xe9\xff\r\x80"s;

// Runs `f` in a child as user `uid` (root stays root); what it threw as
// "message: reason", "" when it did not.
template <typename F>
std::string asUser(uid_t uid, F&& f)
{
    // The pipe carries the child's outcome back to the parent.
    int out[2];
    if (::pipe(out) != 0)
        return "!pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string text;
        // Groups are dropped and the gid set while the process still has root; once the uid
        // changes, setgroups and setresgid would be refused.
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) {
            text = "!could not become user " + std::to_string(uid);
        } else {
            try {
                f();
            } catch (const quenlow::Error& e) {
                text = std::string(e.what()) + ": " + e.reason();
            }
        }
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    // Reads until EOF, which comes once the child exits and its write end closes. The parent
    // closed its own write end above for that reason.
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that died of a signal gives "!child died". Strings starting with "!" mark a failure
    // of the harness and match no expected value.
    return WIFEXITED(status) ? text : "!child died";
}

// Runs `body` in a child set up as a program starts, with the clean-up of
// removeTemporariesOnSignal(); `body` ends by sending itself `signal`, and
// returns an exit status should it live on. Whether the signal ended it.
template <typename Body>
testing::AssertionResult endedBy(int signal, Body&& body)
{
    // The child keeps the parent's state, including the fixture's folder. It exits with _exit, so
    // neither gtest nor atexit code runs in it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_DUMPABLE, 0); // no core file from the crash signals
        // A zero core limit as well, so a crash signal writes nothing.
        const rlimit none {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(signal, SIG_DFL); // whatever earlier cases here set
        // Installed after the reset, so the program's own clean-up is in place when body raises
        // the signal.
        quenlow::sys::removeTemporariesOnSignal();
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Succeeds only when this very signal ended the child. If the body returned 5 or 6, the status
    // is printed instead.
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "signal " << signal << ": " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// Sets a file under /proc/sys for the life of the object, and puts back what
// was there. Held under a lock: the suite's two runs, in parallel, would
// otherwise put back each other's value mid-case.
class Sysctl {
public:
    // The lock file is shared by both runs of the suite. flock blocks until the other run's Sysctl
    // releases it when its descriptor closes in the destructor.
    Sysctl(std::string file, const std::string& value) : file_(std::move(file))
    {
        lock_ = ::open("/tmp/quenlow-sysctl.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ >= 0)
            ::flock(lock_, LOCK_EX);
        std::ifstream in(file_);
        std::getline(in, old_);
        // An unreadable file leaves set_ false and old_ empty, so the destructor writes nothing
        // back.
        if (!in)
            return;
        std::ofstream(file_) << value;
        std::string now;
        // Reads the value back, because the kernel may refuse a write without the stream reporting
        // it.
        std::getline(std::ifstream(file_) >> std::ws, now);
        set_ = now == value;
    }
    ~Sysctl()
    {
        // Restores only a value that was read, and never writes an empty one.
        if (!old_.empty())
            std::ofstream(file_) << old_;
        if (lock_ >= 0)
            ::close(lock_);
    }
    // True only when the new value was written and read back the same.
    bool set() const { return set_; }

private:
    std::string file_;
    std::string old_;
    bool set_ = false;
    int lock_ = -1;
};

} // namespace

TEST_F(FileIO, ReadsBytesAsTheyAre)
{
    put(path("s.html"), kBytes);
    EXPECT_EQ(quenlow::readFile(path("s.html")), kBytes);
    // The empty file reads as empty and does not fail.
    put(path("empty"), "");
    EXPECT_EQ(quenlow::readFile(path("empty")), "");
}

TEST_F(FileIO, ReaderGivesTheFileInChunks)
{
    // 10000 bytes. i * 7 narrowed to char cycles through every byte value.
    std::string big;
    for (int i = 0; i < 10000; ++i)
        big += static_cast<char>(i * 7);
    put(path("big"), big);
    quenlow::FileReader reader(path("big"));
    // For a regular file the hint is its exact size.
    EXPECT_EQ(reader.sizeHint(), big.size());
    std::string got;
    // 777 does not divide 10000: twelve full reads then one of 676 bytes, after which read returns
    // 0 and ends the loop.
    char buf[777];
    while (const std::size_t n = reader.read(buf, sizeof buf))
        got.append(buf, n);
    EXPECT_EQ(got, big);
}

// what() names the path and reason() carries strerror. The three cases are a missing file, a
// folder (EISDIR) and a missing parent folder.
TEST_F(FileIO, ReadErrorsNameThePath)
{
    expectError([&] { quenlow::readFile(path("missing.html")); },
                "Cannot open file " + path("missing.html"), ENOENT);
    expectError([&] { quenlow::readFile(dir_.string()); }, "Cannot open file " + dir_.string(), EISDIR);
    expectError([&] { quenlow::FileReader r(path("no/such.txt")); },
                "Cannot open file " + path("no/such.txt"), ENOENT);
}

TEST_F(FileIO, WritesNewAndExistingFiles)
{
    quenlow::writeFileSafely(path("a.js"), kBytes);
    EXPECT_EQ(get(path("a.js")), kBytes);
    // Shorter contents, and then empty ones, must replace the file whole, with no tail of the old
    // bytes left.
    quenlow::writeFileSafely(path("a.js"), "short");
    EXPECT_EQ(get(path("a.js")), "short");
    quenlow::writeFileSafely(path("a.js"), "");
    EXPECT_EQ(get(path("a.js")), "");
    EXPECT_EQ(entries(), std::set<std::string>{"a.js"}) << "no temporary file is left";

    // Writes accumulate in order and appear only at commit.
    quenlow::SafeFile f(path("b.js"));
    f.write("one ");
    f.write("two");
    f.commit();
    EXPECT_EQ(get(path("b.js")), "one two");
}

TEST_F(FileIO, NewFilesFollowTheUmask)
{
    // New files get 0666 less the umask: 0666 with 027 cleared is 0640.
    const mode_t old = ::umask(027);
    quenlow::writeFileSafely(path("new.js"), "x");
    ::umask(old);
    EXPECT_EQ(modeOf(path("new.js")), 0640u);
}

// Replacing a file must keep whatever mode the old one had, rather than the umask's. 0604 gives
// other more than group.
TEST_F(FileIO, RewriteKeepsPermissionBits)
{
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0755}, mode_t{0604}}) {
        put(path("p.js"), "old");
        ASSERT_EQ(::chmod(path("p.js").c_str(), mode), 0);
        quenlow::writeFileSafely(path("p.js"), "new");
        EXPECT_EQ(get(path("p.js")), "new");
        EXPECT_EQ(modeOf(path("p.js")), mode) << std::oct << mode;
    }
}

// The parent folder is missing, so creation fails with ENOENT and nothing is made in the test
// folder.
TEST_F(FileIO, MissingFolderFailsCleanly)
{
    const std::string target = path("missing/a.js");
    expectError([&] { quenlow::writeFileSafely(target, "x"); }, "Cannot create file " + target, ENOENT);
    EXPECT_TRUE(entries().empty());
}

TEST_F(FileIO, TargetThatIsAFolderStaysAFolder)
{
    fs::create_directory(path("sub"));
    put(path("sub/keep"), "k");
    // A folder at the target is neither replaced nor emptied. The error is EISDIR and the folder's
    // file is untouched.
    expectError([&] { quenlow::writeFileSafely(path("sub"), "x"); }, "Cannot create file " + path("sub"), EISDIR);
    EXPECT_TRUE(fs::is_directory(path("sub")));
    EXPECT_EQ(get(path("sub/keep")), "k");
    EXPECT_EQ(entries(), std::set<std::string>{"sub"});
}

// A file-size limit makes the write itself fail part way, as a full disk
// would; root is not exempt, unlike permission bits.
TEST_F(FileIO, FailedWriteLeavesTheOldFile)
{
    put(path("a.js"), kBytes);
    ASSERT_EQ(::chmod(path("a.js").c_str(), 0640), 0);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. This call
    // comes before the limit is lowered, so the case can see the EFBIG error checked below
    // instead.
    quenlow::reportFileSizeLimitAsError();

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // A 4096-byte soft limit, well under the 100000 bytes written, so the write fails part way
    // through.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    std::string message;
    try {
        quenlow::writeFileSafely(path("a.js"), std::string(100000, 'x'));
    } catch (const quenlow::Error& e) {
        threw = true;
        message = e.what();
        EXPECT_EQ(e.reason(), std::strerror(EFBIG));
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);

    // Besides the error, the old file keeps its bytes and its 0640 mode, and no temporary remains.
    EXPECT_TRUE(threw);
    EXPECT_EQ(message, "Cannot create file " + path("a.js"));
    EXPECT_EQ(get(path("a.js")), kBytes);
    EXPECT_EQ(modeOf(path("a.js")), 0640u);
    EXPECT_EQ(entries(), std::set<std::string>{"a.js"});
}

TEST_F(FileIO, AbandonedFileChangesNothing)
{
    put(path("a.js"), kBytes);
    {
        // Destroyed at the end of the block without commit, which must discard the pending write.
        quenlow::SafeFile f(path("a.js"));
        f.write("half of it");
        EXPECT_EQ(get(path("a.js")), kBytes) << "nothing shows before commit()";
    }
    EXPECT_EQ(get(path("a.js")), kBytes);
    EXPECT_EQ(entries(), std::set<std::string>{"a.js"});
}

TEST_F(FileIO, RelativePathWritesIntoTheCurrentFolder)
{
    const fs::path saved = fs::current_path();
    // The relative name resolves against the current folder. The process's folder is put back
    // before the checks.
    fs::current_path(dir_);
    quenlow::writeFileSafely("rel.js", "r");
    fs::current_path(saved);
    EXPECT_EQ(get(path("rel.js")), "r");
    EXPECT_EQ(entries(), std::set<std::string>{"rel.js"});
}

TEST_F(FileIO, OnlyRegularFilesAreReadWhole)
{
    // Reading a pipe or a device whole is refused before any read, with "Not a regular file" as
    // the reason.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    // A pipe with no writer would block an ordinary open for good.
    expectErrorText([&] { quenlow::readFile(path("pipe")); }, "Cannot open file " + path("pipe"), "Not a regular file");
    // A character device whose reads never end.
    expectErrorText([] { quenlow::readFile("/dev/zero"); }, "Cannot open file /dev/zero", "Not a regular file");
}

TEST_F(FileIO, MayReplaceOnlyWhatQuenlowWrote)
{
    // A header line that the program writes at the top of its demo pages.
    const std::string header = "<!-- This file was created by Quenlow on 01/02/2026 -->";
    const struct {
        const char* name;
        quenlow::Replace kind;
        std::string bytes;
        bool replace;
    } cases[] = {
        {"empty page", quenlow::Replace::DemoPage, "", true},
        {"our page", quenlow::Replace::DemoPage, header + "\r\n<HTML>\r\n</HTML>", true},
        {"our partial page, edited", quenlow::Replace::DemoPage, header + "\r\n<html><p>changed</p>", true},
        {"user's page", quenlow::Replace::DemoPage, "<html><p>mine</p></html>", false},
        {"header not first", quenlow::Replace::DemoPage, "\r\n" + header, false},
        {"our script", quenlow::Replace::Script, "document.write('a\\'b');\r\ndocument.writeln('');\r\n", true},
        {"script with LF breaks", quenlow::Replace::Script, "document.write('a');\ndocument.write('b');", true},
        {"user's script", quenlow::Replace::Script, "alert(1);\r\n", false},
        {"a statement and more", quenlow::Replace::Script, "document.write('a'); alert(1);\r\n", false},
        {"quote ends the string early", quenlow::Replace::Script, "document.write('a'+x+'b');\r\n", false},
        {"a blank line", quenlow::Replace::Script, "document.write('a');\r\n\r\n", false},
        {"any file the user named", quenlow::Replace::Any, "<p>mine</p>", true},
    };
    // As the cases show, a demo page may be replaced if it is empty or starts with the header. A
    // script may be replaced if it is made only of single document.write or writeln calls of one
    // quoted string, each on its own CR LF or LF line. A blank line, a second statement or
    // concatenation marks a file as the user's. Replace::Any accepts anything.
    for (const auto& c : cases) {
        put(path("f"), c.bytes);
        EXPECT_EQ(quenlow::mayReplace(path("f"), c.kind), c.replace) << c.name;
    }
    // A file that does not exist may always be made.
    EXPECT_TRUE(quenlow::mayReplace(path("missing"), quenlow::Replace::DemoPage));
}

TEST_F(FileIO, LinksAreWrittenThrough)
{
    fs::create_directory(path("sub"));
    put(path("sub/real.js"), "old");
    // chain.js leads to link.js, which leads to sub/real.js. The write must land in the real file
    // and leave both links in place.
    fs::create_symlink("sub/real.js", path("link.js"));
    fs::create_symlink("link.js", path("chain.js"));
    quenlow::writeFileSafely(path("chain.js"), "new");
    EXPECT_TRUE(fs::is_symlink(path("chain.js")));
    EXPECT_TRUE(fs::is_symlink(path("link.js")));
    EXPECT_EQ(get(path("sub/real.js")), "new");

    // A dangling link is written through, which makes its target.
    fs::create_symlink("made.js", path("dangling.js"));
    quenlow::writeFileSafely(path("dangling.js"), "made");
    EXPECT_EQ(get(path("made.js")), "made");

    fs::create_symlink("loop2.js", path("loop1.js"));
    fs::create_symlink("loop1.js", path("loop2.js"));
    // A link loop fails with ELOOP, and the loop is left as it was.
    expectError([&] { quenlow::writeFileSafely(path("loop1.js"), "x"); }, "Cannot create file " + path("loop1.js"), ELOOP);
    EXPECT_EQ(entries(), (std::set<std::string>{"chain.js", "dangling.js", "link.js", "loop1.js", "loop2.js", "made.js", "sub"}));
}

TEST_F(FileIO, TheSourceIsRefusedUnderAnyName)
{
    // The source is recognised as the file it is, not by its name. A hard link and a symbolic link
    // to it are refused like the name itself, and its contents survive.
    put(path("page.html"), "source");
    fs::create_hard_link(path("page.html"), path("hard.js"));
    fs::create_symlink("page.html", path("soft.js"));
    const std::string sources[] = {path("page.html")};
    for (const char* name : {"page.html", "hard.js", "soft.js"})
        expectErrorText([&] { quenlow::writeFileSafely(path(name), "x", sources); },
                        "Cannot create file " + path(name), "It is the file being converted");
    EXPECT_EQ(get(path("page.html")), "source");
}

// A standard stream is known by the names that stand for it, and by the file it is open on.
TEST_F(FileIO, DescriptorsByNameAndByWhatTheyAreOpenOn)
{
    const struct {
        std::string name;
        int fd;
    } names[] = {
        {"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/0", 0}, {"/dev/fd/17", 17}, {"/proc/self/fd/1", 1},
        {"/proc/" + std::to_string(::getpid()) + "/fd/2", 2},
        {"/proc/" + std::to_string(::getppid()) + "/fd/1", -1}, // another process's
        {"/dev/fd/", -1}, {"/dev/fd/1x", -1}, {"/dev/fd/1/x", -1}, {"fd/1", -1}, {path("stdout"), -1},
    };
    for (const auto& n : names)
        EXPECT_EQ(quenlow::fsys::descriptorNamed(n.name), n.fd) << n.name;

    put(path("s.txt"), "x");
    std::error_code error;
    // The id got by name must equal the id got from a descriptor open on the same file.
    const quenlow::fsys::Status byName = quenlow::fsys::status(path("s.txt"), error);
    const int file = ::open(path("s.txt").c_str(), O_RDONLY);
    int pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipe), 0);
    const quenlow::fsys::Status opened = quenlow::fsys::descriptorStatus(file, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(opened.type, quenlow::fsys::Type::Regular);
    EXPECT_EQ(opened.id, byName.id);
    // A pipe is Type::Other, and its id differs from the file's.
    EXPECT_EQ(quenlow::fsys::descriptorStatus(pipe[1], error).type, quenlow::fsys::Type::Other);
    EXPECT_NE(quenlow::fsys::descriptorStatus(pipe[1], error).id, byName.id);
    ::close(file);
    ::close(pipe[0]);
    ::close(pipe[1]);
    // The descriptor was closed above, so this must fail with EBADF.
    quenlow::fsys::descriptorStatus(file, error);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

// Root is not stopped by a read-only file; an ordinary user must be, so the
// check runs as one in a child process whoever runs the suite.
TEST_F(FileIO, ReadOnlyFileIsRefusedToAnOrdinaryUser)
{
    put(path("ro.js"), "old");
    ASSERT_EQ(::chmod(path("ro.js").c_str(), 0444), 0);
    // The folder is opened to everyone, so the unprivileged child can still make its temporary
    // there. The file's read-only mode is then the only obstacle.
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only a root run switches users. An ordinary user runs the check as itself.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
                                 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        try {
            quenlow::writeFileSafely(path("ro.js"), "new");
        } catch (const quenlow::Error& e) {
            ::_exit(e.what() == "Cannot create file " + path("ro.js") && e.reason() == std::strerror(EACCES) ? 0 : 3);
        }
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become an ordinary user; 3: wrong error; 4: written";
    // The old contents stay and no temporary is left.
    EXPECT_EQ(get(path("ro.js")), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"ro.js"});
}

TEST_F(FileIO, ReplacedFileKeepsItsAccessList)
{
    put(path("a.js"), "old");
    ASSERT_EQ(::chmod(path("a.js").c_str(), 0640), 0);
    const std::string file = path("a.js");
    // Adds an access list entry for a user and a group, which also gives the file a mask.
    ASSERT_EQ(std::system(("setfacl -m u:1234:rw,g:5678:r '" + file + "'").c_str()), 0) << "setfacl (package acl) is needed";
    const auto acl = [&] {
        const std::string out = path("acl.txt");
        // -c leaves out the header, so the two listings can be compared directly. The exit status
        // is ignored because the text itself is checked.
        [[maybe_unused]] const int status = std::system(("getfacl -c '" + file + "' > '" + out + "' 2>/dev/null").c_str());
        std::string text = get(out);
        fs::remove(out);
        return text;
    };
    const std::string before = acl();
    ASSERT_NE(before.find("user:1234:rw-"), std::string::npos) << before;
    quenlow::writeFileSafely(file, "new");
    EXPECT_EQ(get(file), "new");
    EXPECT_EQ(acl(), before);
    // The mask from the list shows in the group bits: 0640 with an rw mask reads as 0660.
    EXPECT_EQ(modeOf(file), 0660u) << "the mask, shown as the group bits, stays as the list had it";
}

TEST_F(FileIO, ScriptAndPageAppearTogetherOrNotAtAll)
{
    const std::string ours = "<!-- This file was created by Quenlow on 01/02/2026 -->\r\nold page";
    put(path("a.js"), "old script");
    put(path("demo.html"), ours);
    {
        // The demo page is demo.html beside the script, as the checks below show. Both writers are
        // dropped without commit, so neither file may change.
        quenlow::ScriptSave save({path("a.js"), {}, quenlow::Replace::Any, false});
        save.script().write("new script");
        save.page().write("new page");
        // Abandoned: nothing changes.
    }
    EXPECT_EQ(get(path("a.js")), "old script");
    EXPECT_EQ(get(path("demo.html")), ours);

    quenlow::ScriptSave save({path("a.js"), {}, quenlow::Replace::Any, false});
    save.script().write("new script");
    save.page().write("new page");
    // One commit publishes both files, and no temporary is left.
    save.commit();
    EXPECT_EQ(get(path("a.js")), "new script");
    EXPECT_EQ(get(path("demo.html")), "new page");
    EXPECT_EQ(entries(), (std::set<std::string>{"a.js", "demo.html"}));

    // A demo page the user wrote is listed in filesToConfirm, and the save is refused at
    // construction.
    put(path("demo.html"), "<p>mine</p>");
    const quenlow::ScriptSaveRequest request {path("a.js"), {}, quenlow::Replace::Any, false};
    EXPECT_EQ(quenlow::ScriptSave::filesToConfirm(request), std::vector<std::string>{path("demo.html")});
    expectErrorText([&] { quenlow::ScriptSave refused(request); }, "Cannot create file " + path("demo.html"),
                    "It was not written by Quenlow");
    // With the fourth field set, a script named demo.html would be its own page and is refused.
    expectErrorText([&] { quenlow::ScriptSave same({path("demo.html"), {}, quenlow::Replace::Any, true}); },
                    "Cannot create file " + path("demo.html"), "The script and its demo page would be the same file");
    EXPECT_EQ(get(path("demo.html")), "<p>mine</p>");
}

// A shared sticky folder, as /tmp: a link another user planted there is not
// followed for anyone else, root included, exactly as the kernel refuses it
// to cp; links the saver owns, or in folders of the saver's own, are.
TEST_F(FileIO, LinksAreFollowedAsTheSystemFollowsThem)
{
    // Only root can set the sysctl and act as both users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: sets fs.protected_symlinks and acts as two users";
    const Sysctl protect("/proc/sys/fs/protected_symlinks", "1");
    if (!protect.set())
        GTEST_SKIP() << "fs.protected_symlinks cannot be set here";

    constexpr uid_t planter = 65534, victim = 1234;
    // The top folder lets other users pass through it, while the shared folder is sticky and
    // writable by all.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string shared = path("shared"), home = path("home");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directory(home);
    // The second user owns home and its .bashrc. The root-only file stays readable by root alone.
    ASSERT_EQ(::chown(home.c_str(), victim, victim), 0);
    const std::string rc = home + "/.bashrc", secret = path("root-only");
    put(rc, "victim's");
    ASSERT_EQ(::chown(rc.c_str(), victim, victim), 0);
    put(secret, "root's");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // lchown sets the owner of the link itself, which is what the kernel compares under
    // protected_symlinks.
    const auto plant = [](const std::string& to, const std::string& at, uid_t owner) {
        ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
        ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
    };
    plant(rc, shared + "/to-victim.js", planter);
    plant(secret, shared + "/to-root.js", planter);
    plant(home + "/made.js", shared + "/to-nothing.js", planter);
    // A link planted where out.js's demo page would go.
    plant(rc, shared + "/demo.html", planter);
    plant(home + "/own-made.js", shared + "/own.js", victim);
    plant(".bashrc", home + "/rc.js", victim);
    plant("new.js", home + "/dangling.js", victim);

    const std::string denied = std::strerror(EACCES);
    // Each factory returns a closure that asUser runs in the child.
    const auto script = [](const std::string& p) { return [p] { quenlow::writeFileSafely(p, "new"); }; };
    const auto withPage = [](const std::string& p) {
        return [p] {
            quenlow::ScriptSave save({p, {}, quenlow::Replace::Any, true});
            save.script().write("new");
            save.page().write("new");
            save.commit();
        };
    };
    const struct {
        const char* name;
        uid_t saver;
        std::function<void()> save;
        std::string error; // empty: saved
        std::string written; // the file that then holds "new"
    } cases[] = {
        {"another user's link to my file", victim, script(shared + "/to-victim.js"), "Cannot create file " + shared + "/to-victim.js: " + denied, ""},
        {"another user's link to a root-only file, saved by root", 0, script(shared + "/to-root.js"), "Cannot create file " + shared + "/to-root.js: " + denied, ""},
        {"another user's link to my file, saved by root", 0, script(shared + "/to-victim.js"), "Cannot create file " + shared + "/to-victim.js: " + denied, ""},
        {"another user's link to a name not there yet", victim, script(shared + "/to-nothing.js"), "Cannot create file " + shared + "/to-nothing.js: " + denied, ""},
        {"the demo page beside my script is another user's link", victim, withPage(shared + "/out.js"), "Cannot create file " + shared + "/demo.html: " + denied, ""},
        {"the same, saved by root", 0, withPage(shared + "/out.js"), "Cannot create file " + shared + "/demo.html: " + denied, ""},
        {"my own link in the shared folder", victim, script(shared + "/own.js"), "", home + "/own-made.js"},
        {"a link in my folder to my file", victim, script(home + "/rc.js"), "", rc},
        {"a dangling link in my folder", victim, script(home + "/dangling.js"), "", home + "/new.js"},
    };
    for (const auto& c : cases) {
        // Full paths in both folders. Comparing them before and after shows that no file was made,
        // no temporary was left and no link was replaced.
        const auto before = [&] {
            std::set<std::string> names;
            for (const auto& folder : {shared, home})
                for (const auto& e : fs::directory_iterator(folder))
                    names.insert(e.path().string());
            return names;
        };
        const std::set<std::string> was = before();
        EXPECT_EQ(asUser(c.saver, c.save), c.error) << c.name;
        // The root-only file must hold its text after every case.
        EXPECT_EQ(get(secret), "root's") << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(get(c.written), "new") << c.name;
            // The written file is removed, and .bashrc rebuilt, so that each case starts from the
            // same folders.
            fs::remove(c.written);
            if (c.written == rc)
                put(rc, "victim's");
        } else {
            EXPECT_EQ(get(rc), "victim's") << c.name;
        }
        EXPECT_EQ(before(), was) << c.name << ": no file made, no temporary left, the links as they were";
    }
    // Not one of them was changed or followed into a new file.
    EXPECT_TRUE(fs::is_symlink(shared + "/to-nothing.js"));
    // The dangling planted link was never followed into a new file.
    EXPECT_FALSE(fs::exists(home + "/made.js"));
}

// A script that would be its own demo page is refused however the two are
// spelled: by the file reached, or, for one not there yet, by the folder
// reached and the name in it.
TEST_F(FileIO, ScriptIsNeverItsOwnPageUnderAnySpelling)
{
    const std::string ours = "<!-- This file was created by Quenlow on 01/02/2026 -->\r\nold page";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> setup;
        std::string script;
        bool refused;
    } cases[] = {
        {"through a link to the folder itself, page not there yet",
         [](const fs::path& d) { fs::create_directory_symlink(".", d / "other"); fs::create_symlink("other/demo.html", d / "x.js"); },
         "x.js", true},
        {"the same with the page there",
         [&](const fs::path& d) { fs::create_directory_symlink(".", d / "other"); fs::create_symlink("other/demo.html", d / "x.js"); put((d / "demo.html").string(), ours); },
         "x.js", true},
        {"an absolute link", [](const fs::path& d) { fs::create_symlink(d / "demo.html", d / "x.js"); }, "x.js", true},
        {"out of a folder and back", [](const fs::path& d) { fs::create_directory(d / "sub"); fs::create_symlink("sub/../demo.html", d / "x.js"); }, "x.js", true},
        {"a chain of links", [](const fs::path& d) { fs::create_symlink("y", d / "x.js"); fs::create_symlink("./demo.html", d / "y"); }, "x.js", true},
        {"a script in a linked folder linked back",
         [](const fs::path& d) { fs::create_directory(d / "sub"); fs::create_directory_symlink("sub", d / "alias"); fs::create_symlink("demo.html", d / "sub/x.js"); },
         "alias/x.js", true},
        {"a hard link", [&](const fs::path& d) { put((d / "demo.html").string(), ours); fs::create_hard_link(d / "demo.html", d / "x.js"); }, "x.js", true},
        {"a link to another folder's demo.html", [](const fs::path& d) { fs::create_directory(d / "sub"); fs::create_symlink("sub/demo.html", d / "x.js"); }, "x.js", false},
    };
    // A fresh folder per case, since the cases make clashing links and folders.
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        c.setup(dir_);
        const std::string script = path(c.script);
        try {
            // Only the construction is tested. It must throw for a refused spelling, and the save
            // is then dropped without commit.
            quenlow::ScriptSave save({script, {}, quenlow::Replace::Any, false});
            EXPECT_FALSE(c.refused) << c.name;
        } catch (const quenlow::Error& e) {
            EXPECT_TRUE(c.refused) << c.name << ": " << e.what() << ": " << e.reason();
            EXPECT_EQ(e.what(), "Cannot create file " + script) << c.name;
            EXPECT_EQ(e.reason(), "The script and its demo page would be the same file") << c.name;
        }
    }
}

// Where the temporary has a name, a signal that ends the program takes it
// away too, found through its folder's descriptor though the folder was
// renamed meanwhile.
TEST_F(FileIO, NamedTemporaryGoesWhateverSignalEndsTheRun)
{
    // Signals whose default action ends the program.
    std::vector<int> signals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                SIGXCPU, SIGXFSZ, SIGPIPE, SIGABRT, SIGSYS, SIGRTMIN, SIGRTMAX};
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer handles these itself, and a signal someone else handles is left to them.
    signals.insert(signals.end(), {SIGSEGV, SIGBUS});
#endif
    for (const int signal : signals) {
        const std::string sub = path("sub"), moved = path("moved");
        fs::remove_all(moved);
        fs::create_directory(sub);
        put(sub + "/out.js", "old");
        EXPECT_TRUE(endedBy(signal, [&] {
            // Forced in the child only, so the case has a named temporary even on the run with
            // unnamed ones.
            quenlow::fsys::forceNamedTemporaries(true);
            quenlow::SafeFile f(sub + "/out.js");
            f.write("half of it");
            // The folder must hold out.js and the temporary, or the case returns 5.
            if (std::distance(fs::directory_iterator(sub), fs::directory_iterator()) != 2)
                return 5; // no named temporary to take away: the case would prove nothing
            // Moved before the signal, so the clean-up cannot find the temporary by its old path.
            fs::rename(sub, moved);
            ::kill(::getpid(), signal);
            // Reached only if the signal did not end the child, which endedBy reports.
            return 6;
        }));
        EXPECT_EQ(get(moved + "/out.js"), "old") << signal;
        // Only out.js is left, with its old text.
        EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 1) << "signal " << signal;
    }
}

// The folder is held, not its name: a file abandoned after its folder was
// renamed leaves nothing there, and one saved then lands in the folder it
// was opened in.
TEST_F(FileIO, RenamedFolderKeepsItsSave)
{
    fs::create_directory(path("sub"));
    put(path("sub/a.js"), "old");
    {
        quenlow::SafeFile f(path("sub/a.js"));
        f.write("half of it");
        // The folder is renamed while the file is open. The abandoned save must then leave nothing
        // in moved.
        fs::rename(path("sub"), path("moved"));
    }
    EXPECT_EQ(get(path("moved/a.js")), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(path("moved")), fs::directory_iterator()), 1);

    quenlow::SafeFile f(path("moved/a.js"));
    f.write("new");
    fs::rename(path("moved"), path("again"));
    // Committed after a second rename, the new text lands as a.js in the folder's present place,
    // again.
    f.commit();
    EXPECT_EQ(get(path("again/a.js")), "new");
    EXPECT_EQ(entries(), std::set<std::string>{"again"});
    EXPECT_EQ(std::distance(fs::directory_iterator(path("again")), fs::directory_iterator()), 1);
}

// A folder's default access list takes the umask's place for a new file, as
// touch shows; a replaced file keeps the list it had, or none.
TEST_F(FileIO, FolderDefaultAccessListIsTheSystemsToApply)
{
    const std::string folder = path("shared");
    fs::create_directory(folder);
    // A default list on the folder, which files created in it inherit.
    ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rw,g::rw '" + folder + "'").c_str()), 0) << "setfacl (package acl) is needed";
    const auto acl = [&](const std::string& file) {
        const std::string out = path("acl.txt");
        // -p keeps absolute names, and -c drops the header naming the file, so the lists of two
        // different files can match.
        [[maybe_unused]] const int status = std::system(("getfacl -cp '" + file + "' > '" + out + "' 2>/dev/null").c_str());
        std::string text = get(out);
        fs::remove(out);
        return text;
    };
    // A umask of 022 would clear group write. The default list's mask must keep it anyway, as
    // checked at the end.
    const mode_t oldMask = ::umask(022);
    const std::string touched = folder + "/touched";
    // A new file made by touch, which the save's new file must match in list and mode.
    ASSERT_EQ(std::system(("touch '" + touched + "'").c_str()), 0);
    const struct {
        const char* name;
        std::function<void(const std::string&)> setup;
        std::string like; // the file whose list and mode the saved one must have
    } cases[] = {
        {"a new file", [](const std::string&) {}, touched},
        {"a file that had no list", [&](const std::string& f) {
             put(f, "old");
             // Strips any list, sets 640 and copies the file with its mode into like.
             EXPECT_EQ(std::system(("setfacl -b '" + f + "'; chmod 640 '" + f + "'; cp -p '" + f + "' '" + path("like") + "'").c_str()), 0);
         }, path("like")},
        {"a file with a list of its own", [&](const std::string& f) {
             put(f, "old");
             // A list of the file's own, copied onto like, which the save must keep rather than
             // the folder's default.
             EXPECT_EQ(std::system(("setfacl -b -m u:1234:r '" + f + "'; cp -p '" + f + "' '" + path("like") + "'; getfacl -p '" + f + "' | setfacl --set-file=- '" + path("like") + "'").c_str()), 0);
         }, path("like")},
    };
    for (const auto& c : cases) {
        const std::string file = folder + "/new.js";
        fs::remove(file);
        fs::remove(path("like"));
        c.setup(file);
        // Same target each case: removed above, then set up by the case.
        quenlow::writeFileSafely(file, "new");
        EXPECT_EQ(get(file), "new") << c.name;
        EXPECT_EQ(acl(file), acl(c.like)) << c.name;
        EXPECT_EQ(modeOf(file), modeOf(c.like)) << c.name;
    }
    ::umask(oldMask);
    EXPECT_NE(acl(touched).find("user:nobody:rw-"), std::string::npos) << acl(touched);
    // A mask of rw under umask 022 shows that the default list, not the umask, decided.
    EXPECT_NE(acl(touched).find("mask::rw-"), std::string::npos) << "the umask does not apply under a default list";
}

// Every file of a batch keeps its old text, or stays missing, until the
// batch commits; then each has its whole new text under the rules a single
// save keeps: links written through, modes kept, no temporary left.
TEST_F(FileIO, BatchShowsEachFileWholeAndOnlyAtCommit)
{
    fs::create_directory(path("sub"));
    put(path("old.js"), "old");
    ASSERT_EQ(::chmod(path("old.js").c_str(), 0640), 0);
    put(path("sub/real.js"), "old real");
    fs::create_symlink("sub/real.js", path("link.js"));
    // Several files, in two folders, of more than a page; enough to be flushed together.
    const std::vector<std::pair<std::string, std::string>> files = {
        {path("new.js"), std::string(10000, 'n')}, {path("old.js"), kBytes},
        {path("link.js"), "through the link"},     {path("sub/other.js"), std::string(5000, 'o')},
    };
    const std::map<std::string, std::string> before = {
        {path("old.js"), "old"}, {path("sub/real.js"), "old real"}};

    quenlow::SafeBatch batch;
    EXPECT_TRUE(batch.empty());
    for (const auto& [file, text] : files) {
        quenlow::SafeFile f(file);
        f.write(text.substr(0, text.size() / 2));
        f.write(text.substr(text.size() / 2));
        // add takes ownership and reports true when it holds the file for commit.
        EXPECT_TRUE(batch.add(std::move(f)));
    }
    // A device is written into directly, so add reports false and the batch does not hold it.
    EXPECT_FALSE(batch.add(quenlow::SafeFile("/dev/null"))) << "a device is written into, not held";
    for (const auto& [file, text] : before)
        EXPECT_EQ(get(file), text) << file << ": nothing shows before commit()";
    // Files that did not exist stay absent until commit.
    EXPECT_FALSE(fs::exists(path("new.js")));
    EXPECT_FALSE(fs::exists(path("sub/other.js")));

    // One outcome per file, in the order the files were added. An empty optional means the file
    // was put in place.
    const std::vector<std::optional<quenlow::Error>> outcomes = batch.commit();
    ASSERT_EQ(outcomes.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The message, with its dereference, is streamed only on failure, that is, when the
        // outcome holds an error.
        EXPECT_FALSE(outcomes[i]) << files[i].first << ": " << outcomes[i]->what();
        EXPECT_EQ(get(files[i].first), files[i].second) << files[i].first;
    }
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(fs::is_symlink(path("link.js")));
    EXPECT_EQ(get(path("sub/real.js")), "through the link");
    EXPECT_EQ(modeOf(path("old.js")), 0640u);
    EXPECT_EQ(entries(), (std::set<std::string>{"link.js", "new.js", "old.js", "sub"}));
    // sub holds real.js and other.js.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("sub")), fs::directory_iterator()), 2) << "no temporary";
}

// A file that cannot be put in place when the batch commits (its target
// became a folder, or was made immutable) is told in its place; its target
// stays as it was and the files around it are written all the same.
TEST_F(FileIO, BatchFailureInTheMiddleLeavesThatTargetAlone)
{
    const struct {
        const char* name;
        // Spoils the middle target after its file was added. It returns false when this system
        // cannot do that.
        std::function<bool(const std::string&)> spoil; // false: cannot be done here
        int error;
        std::string left; // what the middle target holds afterwards
    } cases[] = {
        {"a folder in its place",
         [](const std::string& f) {
             fs::remove(f);
             fs::create_directory(f);
             put(f + "/keep", "k");
             return true;
         },
         EISDIR, "<folder>"},
        // Root may replace a read-only file; an immutable one no one may (CAP_LINUX_IMMUTABLE, ext4 and the like).
        {"made immutable",
         [](const std::string& f) {
             const int fd = ::open(f.c_str(), O_RDONLY);
             int flags = 0;
             // The comma expression sets the flag in flags before the second ioctl writes it back.
             const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
                               && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
             if (fd >= 0)
                 ::close(fd);
             return done;
         },
         EPERM, "old b"},
    };
    // Clears the immutable flag again, because otherwise the next case and TearDown could not
    // remove the file.
    const auto mutable_ = [](const std::string& f) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    };
    for (const auto& c : cases) {
        // A previous case may have left a folder here.
        fs::remove_all(path("b.js"));
        for (const char* name : {"a.js", "b.js", "c.js"})
            put(path(name), "old " + std::string(1, name[0]));
        quenlow::SafeBatch batch;
        for (const char* name : {"a.js", "b.js", "c.js"}) {
            quenlow::SafeFile f(path(name));
            f.write("new " + std::string(1, name[0]));
            batch.add(std::move(f));
        }
        if (!c.spoil(path("b.js"))) {
            std::cout << "skipped: " << c.name << "\n";
            // The batch is dropped without commit, leaving the old files.
            continue;
        }
        const std::vector<std::optional<quenlow::Error>> outcomes = batch.commit();
        // Run before any ASSERT, which could return early and leave a file no one may delete.
        mutable_(path("b.js"));
        ASSERT_EQ(outcomes.size(), 3u) << c.name;
        // Each outcome stands on its own: the first and last are put in place, and only the middle
        // one fails.
        EXPECT_FALSE(outcomes[0]) << c.name;
        ASSERT_TRUE(outcomes[1]) << c.name;
        EXPECT_EQ(std::string(outcomes[1]->what()), "Cannot create file " + path("b.js")) << c.name;
        EXPECT_EQ(outcomes[1]->reason(), std::strerror(c.error)) << c.name;
        EXPECT_FALSE(outcomes[2]) << c.name;
        EXPECT_EQ(get(path("a.js")), "new a") << c.name;
        EXPECT_EQ(get(path("c.js")), "new c") << c.name;
        // A folder compares as "<folder>", and an immutable file keeps its old text.
        EXPECT_EQ(fs::is_directory(path("b.js")) ? "<folder>" : get(path("b.js")), c.left) << c.name;
        EXPECT_EQ(entries(), (std::set<std::string>{"a.js", "b.js", "c.js"})) << c.name << ": no temporary";
    }
}

// A run stopped while its batch waits leaves every target as it was and no
// temporary: unnamed ones go with the process, named ones with the signal.
TEST_F(FileIO, InterruptedBatchLeavesNoTemporary)
{
    // The same variable SetUp reads, so the case knows which kind of temporary the batch makes.
    const bool named = std::getenv("QUENLOW_TEST_NAMED_TEMPORARIES") != nullptr;
    std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
    if (!named)
        signals.push_back(SIGKILL); // runs no handler: only a temporary without a name leaves nothing then
    for (const int signal : signals) {
        fs::remove_all(path("out"));
        fs::create_directory(path("out"));
        put(path("out/a.js"), "old a");
        EXPECT_TRUE(endedBy(signal, [&] {
            // Four 3000-byte files, one of which replaces an existing a.js.
            quenlow::SafeBatch batch;
            for (const char* name : {"a.js", "b.js", "c.js", "d.js"}) {
                quenlow::SafeFile f(path("out/") + name);
                f.write(std::string(3000, name[0]));
                batch.add(std::move(f));
            }
            // Four named temporaries and a.js make five entries. Otherwise the case returns 5.
            if (named && std::distance(fs::directory_iterator(path("out")), fs::directory_iterator()) != 5)
                return 5; // no named temporaries to take away: the case would prove nothing
            ::kill(::getpid(), signal);
            return 6;
        }));
        EXPECT_EQ(get(path("out/a.js")), "old a") << signal;
        // Only a.js is left, with its old text.
        EXPECT_EQ(std::distance(fs::directory_iterator(path("out")), fs::directory_iterator()), 1) << "signal " << signal;
    }
}
