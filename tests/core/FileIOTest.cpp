#include "Error.h"
#include "FileIO.h"
#include "FileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

class FileIO : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "quenlow-fileio-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void put(const std::string& p, const std::string& bytes)
    {
        std::ofstream(p, std::ios::binary) << bytes;
    }

    static std::string get(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.insert(e.path().filename().string());
        return names;
    }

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

const std::string kBytes = "a\r\nb\0c\xe9\xff\r\x80"s;

} // namespace

TEST_F(FileIO, ReadsBytesAsTheyAre)
{
    put(path("s.html"), kBytes);
    EXPECT_EQ(quenlow::readFile(path("s.html")), kBytes);
    put(path("empty"), "");
    EXPECT_EQ(quenlow::readFile(path("empty")), "");
}

TEST_F(FileIO, ReaderGivesTheFileInChunks)
{
    std::string big;
    for (int i = 0; i < 10000; ++i)
        big += static_cast<char>(i * 7);
    put(path("big"), big);
    quenlow::FileReader reader(path("big"));
    EXPECT_EQ(reader.sizeHint(), big.size());
    std::string got;
    char buf[777];
    while (const std::size_t n = reader.read(buf, sizeof buf))
        got.append(buf, n);
    EXPECT_EQ(got, big);
}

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
    quenlow::writeFileSafely(path("a.js"), "short");
    EXPECT_EQ(get(path("a.js")), "short");
    quenlow::writeFileSafely(path("a.js"), "");
    EXPECT_EQ(get(path("a.js")), "");
    EXPECT_EQ(entries(), std::set<std::string>{"a.js"}) << "no temporary file is left";

    quenlow::SafeFile f(path("b.js"));
    f.write("one ");
    f.write("two");
    f.commit();
    EXPECT_EQ(get(path("b.js")), "one two");
}

TEST_F(FileIO, NewFilesFollowTheUmask)
{
    const mode_t old = ::umask(027);
    quenlow::writeFileSafely(path("new.js"), "x");
    ::umask(old);
    EXPECT_EQ(modeOf(path("new.js")), 0640u);
}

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
    quenlow::reportFileSizeLimitAsError();

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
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
    fs::current_path(dir_);
    quenlow::writeFileSafely("rel.js", "r");
    fs::current_path(saved);
    EXPECT_EQ(get(path("rel.js")), "r");
    EXPECT_EQ(entries(), std::set<std::string>{"rel.js"});
}

TEST_F(FileIO, OnlyRegularFilesAreReadWhole)
{
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    // A pipe with no writer would block an ordinary open for good.
    expectErrorText([&] { quenlow::readFile(path("pipe")); }, "Cannot open file " + path("pipe"), "Not a regular file");
    expectErrorText([] { quenlow::readFile("/dev/zero"); }, "Cannot open file /dev/zero", "Not a regular file");
}

TEST_F(FileIO, MayReplaceOnlyWhatQuenlowWrote)
{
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
    for (const auto& c : cases) {
        put(path("f"), c.bytes);
        EXPECT_EQ(quenlow::mayReplace(path("f"), c.kind), c.replace) << c.name;
    }
    EXPECT_TRUE(quenlow::mayReplace(path("missing"), quenlow::Replace::DemoPage));
}

TEST_F(FileIO, LinksAreWrittenThrough)
{
    fs::create_directory(path("sub"));
    put(path("sub/real.js"), "old");
    fs::create_symlink("sub/real.js", path("link.js"));
    fs::create_symlink("link.js", path("chain.js"));
    quenlow::writeFileSafely(path("chain.js"), "new");
    EXPECT_TRUE(fs::is_symlink(path("chain.js")));
    EXPECT_TRUE(fs::is_symlink(path("link.js")));
    EXPECT_EQ(get(path("sub/real.js")), "new");

    fs::create_symlink("made.js", path("dangling.js"));
    quenlow::writeFileSafely(path("dangling.js"), "made");
    EXPECT_EQ(get(path("made.js")), "made");

    fs::create_symlink("loop2.js", path("loop1.js"));
    fs::create_symlink("loop1.js", path("loop2.js"));
    expectError([&] { quenlow::writeFileSafely(path("loop1.js"), "x"); }, "Cannot create file " + path("loop1.js"), ELOOP);
    EXPECT_EQ(entries(), (std::set<std::string>{"chain.js", "dangling.js", "link.js", "loop1.js", "loop2.js", "made.js", "sub"}));
}

TEST_F(FileIO, TheSourceIsRefusedUnderAnyName)
{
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
    const quenlow::fsys::Status byName = quenlow::fsys::status(path("s.txt"), error);
    const int file = ::open(path("s.txt").c_str(), O_RDONLY);
    int pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipe), 0);
    const quenlow::fsys::Status opened = quenlow::fsys::descriptorStatus(file, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(opened.type, quenlow::fsys::Type::Regular);
    EXPECT_EQ(opened.id, byName.id);
    EXPECT_EQ(quenlow::fsys::descriptorStatus(pipe[1], error).type, quenlow::fsys::Type::Other);
    EXPECT_NE(quenlow::fsys::descriptorStatus(pipe[1], error).id, byName.id);
    ::close(file);
    ::close(pipe[0]);
    ::close(pipe[1]);
    quenlow::fsys::descriptorStatus(file, error);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

// Root is not stopped by a read-only file; an ordinary user must be, so the
// check runs as one in a child process whoever runs the suite.
TEST_F(FileIO, ReadOnlyFileIsRefusedToAnOrdinaryUser)
{
    put(path("ro.js"), "old");
    ASSERT_EQ(::chmod(path("ro.js").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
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
    EXPECT_EQ(get(path("ro.js")), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"ro.js"});
}

TEST_F(FileIO, ReplacedFileKeepsItsAccessList)
{
    put(path("a.js"), "old");
    ASSERT_EQ(::chmod(path("a.js").c_str(), 0640), 0);
    const std::string file = path("a.js");
    ASSERT_EQ(std::system(("setfacl -m u:1234:rw,g:5678:r '" + file + "'").c_str()), 0) << "setfacl (package acl) is needed";
    const auto acl = [&] {
        const std::string out = path("acl.txt");
        std::system(("getfacl -c '" + file + "' > '" + out + "' 2>/dev/null").c_str());
        std::string text = get(out);
        fs::remove(out);
        return text;
    };
    const std::string before = acl();
    ASSERT_NE(before.find("user:1234:rw-"), std::string::npos) << before;
    quenlow::writeFileSafely(file, "new");
    EXPECT_EQ(get(file), "new");
    EXPECT_EQ(acl(), before);
    EXPECT_EQ(modeOf(file), 0660u) << "the mask, shown as the group bits, stays as the list had it";
}

TEST_F(FileIO, ScriptAndPageAppearTogetherOrNotAtAll)
{
    const std::string ours = "<!-- This file was created by Quenlow on 01/02/2026 -->\r\nold page";
    put(path("a.js"), "old script");
    put(path("demo.html"), ours);
    {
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
    save.commit();
    EXPECT_EQ(get(path("a.js")), "new script");
    EXPECT_EQ(get(path("demo.html")), "new page");
    EXPECT_EQ(entries(), (std::set<std::string>{"a.js", "demo.html"}));

    put(path("demo.html"), "<p>mine</p>");
    const quenlow::ScriptSaveRequest request {path("a.js"), {}, quenlow::Replace::Any, false};
    EXPECT_EQ(quenlow::ScriptSave::filesToConfirm(request), std::vector<std::string>{path("demo.html")});
    expectErrorText([&] { quenlow::ScriptSave refused(request); }, "Cannot create file " + path("demo.html"),
                    "It was not written by Quenlow");
    expectErrorText([&] { quenlow::ScriptSave same({path("demo.html"), {}, quenlow::Replace::Any, true}); },
                    "Cannot create file " + path("demo.html"), "The script and its demo page would be the same file");
    EXPECT_EQ(get(path("demo.html")), "<p>mine</p>");
}

// The converter lays its threads out by this count: a process held to one
// processor (taskset, a container's cpuset) must not count the machine's.
TEST(Processors, CountOnlyThoseThisProcessMayRunOn)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_GE(quenlow::fsys::processorsToUse(), 1u);
    EXPECT_LE(quenlow::fsys::processorsToUse(), static_cast<unsigned>(CPU_COUNT(&all)));
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned counted = quenlow::fsys::processorsToUse();
    ::sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(counted, 1u);
}
