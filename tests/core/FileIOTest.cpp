#include "Error.h"
#include "FileIO.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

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
