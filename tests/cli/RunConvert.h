#pragma once

// Runs the real quenlow-convert binary in a child process and collects what
// it prints, so that the tests see exactly what a user's shell would.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest {

namespace fs = std::filesystem;

struct Invocation {
    std::vector<std::string> args;
    std::optional<std::string> input;   ///< standard input; /dev/null when absent
    fs::path cwd;                       ///< empty: the test's own
    std::optional<int> fileLimit;       ///< `ulimit -f` value for the run
    std::string stdinPath;              ///< a file to read standard input from, instead of `input`
    std::string stdoutPath;             ///< e.g. "/dev/full"; empty: captured
    int stdoutFlags = O_WRONLY | O_CREAT | O_TRUNC; ///< how stdoutPath opens: O_APPEND is `>>`, O_RDWR `1<>`
    bool closeStdout = false;
    bool closeStdin = false;
    bool closeStderr = false;
    std::optional<long> memoryLimitKb;  ///< `ulimit -v` value for the run
    std::optional<int> processLimit;    ///< the user's processes (prlimit --nproc): 1 leaves no thread to start
    bool asNobody = false;              ///< run as uid/gid 65534 when the suite runs as root
    std::vector<std::string> env;       ///< NAME=VALUE added to the environment (LC_ALL is C unless set here)
};

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, std::string_view data)
{
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline Result run(const Invocation& call, const fs::path& scratch)
{
    const fs::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
    if (call.input)
        spit(in, *call.input);

    std::vector<std::string> argv;
    // Set before the user changes, so that no shell of that user need reach the binary.
    if (call.processLimit)
        argv = {"/usr/bin/prlimit", "--nproc=" + std::to_string(*call.processLimit), "--"};
    // An ordinary user is refused what root is not; one who is not root already is one.
    if (call.asNobody && ::geteuid() == 0) {
        // A process limit counts every process of the user, so other runs as nobody at the same
        // time would use it up before the converter starts: then a user id of this run's own.
        const std::string uid = call.processLimit ? std::to_string(61000 + ::getpid() % 4000) : "65534";
        argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=65534", "--clear-groups"});
    }
    std::string limits;
    if (call.fileLimit)
        limits += "ulimit -f " + std::to_string(*call.fileLimit) + " && ";
    if (call.memoryLimitKb)
        limits += "ulimit -v " + std::to_string(*call.memoryLimitKb) + " && ";
    if (!limits.empty())
        argv.insert(argv.end(), {"/bin/sh", "-c", limits + "exec \"$0\" \"$@\""});
    argv.push_back(QUENLOW_CONVERT);
    argv.insert(argv.end(), call.args.begin(), call.args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // Made before the fork, which leaves the child nothing to allocate.
    // One locale's dates whatever the shell's, unless the call names one.
    std::vector<std::string> environment = call.env;
    const auto named = [&](std::string_view entry) {
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        return name == "LC_ALL=" || std::ranges::any_of(call.env, [&](const std::string& e) { return e.starts_with(name); });
    };
    if (!std::ranges::any_of(call.env, [](const std::string& e) { return e.starts_with("LC_ALL="); }))
        environment.emplace_back("LC_ALL=C");
    for (char** e = environ; *e; ++e)
        if (!named(*e))
            environment.emplace_back(*e);
    std::vector<char*> cenv;
    for (auto& e : environment)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int i = ::open(!call.stdinPath.empty() ? call.stdinPath.c_str() : call.input ? in.c_str() : "/dev/null",
                             O_RDONLY);
        const int o = call.stdoutPath.empty() ? ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                              : ::open(call.stdoutPath.c_str(), call.stdoutFlags, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (call.closeStdout)
            ::close(1);
        if (call.closeStdin)
            ::close(0);
        if (call.closeStderr)
            ::close(2);
        if (!call.cwd.empty() && ::chdir(call.cwd.c_str()) != 0)
            ::_exit(126);

        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (call.stdoutPath.empty() && !call.closeStdout)
        r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return r;
}

/** A fresh folder for one test, removed afterwards. */
class TempDir {
public:
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "quenlow-cli-XXXXXX").string();
        if (!::mkdtemp(t.data()))
            std::abort();
        path_ = t;
        fs::create_directory(path_ / ".run");
    }
    ~TempDir() { fs::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    fs::path scratch() const { return path_ / ".run"; }

    /** Names in the folder, sorted, the scratch folder left out. */
    std::vector<std::string> names(const fs::path& sub = {}) const
    {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(sub.empty() ? path_ : path_ / sub))
            if (e.path().filename() != ".run")
                r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }

private:
    fs::path path_;
};

} // namespace clitest
