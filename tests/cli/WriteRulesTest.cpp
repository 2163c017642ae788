// What the converter may and may not do to the files around it: each case
// runs the real binary in a fresh folder and compares every file afterwards.
#include "RunConvert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

namespace {

using namespace clitest;
using namespace std::string_literals;

// Every entry under `root`: a file's bytes, a link's target, or what else it is.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    // Entries are keyed by their path relative to `root`, and std::map keeps them sorted, so two
    // snapshots compare equal exactly when the same names hold the same contents.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(root);
        // The ".run" folder and everything under it are left out, so files the test itself writes
        // there, such as the converter's captured standard error, never count as changes.
        if (rel.begin()->string() == ".run") {
            it.disable_recursion_pending();
            continue;
        }
        // symlink_status describes the link itself rather than what it points to, so a dangling
        // link is still recorded and a link is never confused with its target.
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            files[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(st))
            files[rel.string()] = slurp(it->path());
        else
            files[rel.string()] = fs::is_directory(st) ? "<folder>" : "<special>";
    }
    return files;
}

// The script expected from the one-paragraph page "<p>new</p>": a single document.write call with
// a trailing space inside the quotes and a CRLF line end.
const std::string kScript = "document.write('<p>new</p> ');\r\n";
// The opening of a demo page that the converter counts as its own. The cases use it to build such
// a page and to check that a demo page was written.
const std::string kHeader = "<!-- This file was created by Quenlow on ";
// A page that begins with kHeader, which the cases expect to be replaced without --force. A page
// without that header needs --force.
const std::string kOurPage = kHeader + "01/02/2026 10:00:00 -->\r\n<HTML>\r\n</HTML>";

// An expected file: its exact bytes, or "starts:" / "contains:" and a part of them.
bool matches(const std::string& expected, const std::string& actual)
{
    // "starts:" is 7 characters long, so substr(7) is the expected prefix. For example,
    // "starts:<!--" checks that the actual text begins with "<!--".
    if (expected.starts_with("starts:"))
        return actual.starts_with(expected.substr(7));
    // "contains:" is 9 characters long; whatever follows it may appear anywhere in the actual
    // bytes.
    if (expected.starts_with("contains:"))
        return actual.find(expected.substr(9)) != std::string::npos;
    return expected == actual;
}

// One row of the table in NothingIsLostOrSilentlyReplaced. It sets up a folder, runs the converter
// there, and lists every entry expected to differ afterwards.
struct WriteCase {
    const char* name;
    // Fills the fresh folder before the "before" snapshot is taken, so everything it creates is
    // protected by the final comparison.
    std::function<void(const fs::path&)> setup;
    std::vector<std::string> args;  // run in the case's folder
    // The expected exit status. In these rows 0 means success, 1 means a file could not be read or
    // written, and 2 is a usage error that carries the --help hint.
    int status;
    std::string err;                // without the "quenlow-convert: " lead; empty: nothing
    std::map<std::string, std::string> changed; // entries that differ afterwards; all others stay as they were
    // Adjusts the Invocation after the arguments and folder are set: redirections, closed
    // descriptors, limits, or running as another user. When empty, the plain run is used.
    std::function<void(Invocation&)> tune = {};
};

// AddressSanitizer and ThreadSanitizer reserve far more address space than any small memory limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryLimitsWork = false;
#else
// Rows that set memoryLimitKb are skipped unless this is true, so sanitizer builds do not fail for
// reasons unrelated to the converter.
constexpr bool kMemoryLimitsWork = true;
#endif

// A short name for spit, used throughout the setup lambdas.
void put(const fs::path& p, const std::string& bytes) { spit(p, bytes); }

TEST(WriteRules, NothingIsLostOrSilentlyReplaced)
{
    // The usual source: converting it yields exactly kScript.
    const auto page = [](const fs::path& d) { put(d / "a.html", "<p>new</p>"); };
    // 252 x's plus ".js" make 255 characters, the usual longest single file name on Linux file
    // systems. The row checks that such a name is written without an extra suffix pushing it past
    // that limit.
    const std::string longName = std::string(252, 'x') + ".js";
    const auto text = [](const fs::path& d) { put(d / "s.txt", "hello\n"); };
    // d.js already holds exactly kScript, so it serves as the --decode source and, where needed,
    // as a file that is the converter's own output.
    const auto ours = [](const fs::path& d) { put(d / "d.js", kScript); };
    // Usage errors end with this hint on a second line, before the newline that the comparison
    // adds.
    const auto usage = [](const std::string& message) { return message + "\nTry 'quenlow-convert --help'."; };
    // The caller's redirections; a file limit, so that a script read back as it grows stops rather than hangs.
    const auto stdoutTo = [](const char* name, int flags) {
        // The returned tune points standard output at a file in the case's folder, opened with
        // `flags`, as the shell would for ">>" or "<>".
        return [=](Invocation& c) {
            c.stdoutPath = (c.cwd / name).string();
            c.stdoutFlags = flags;
            c.fileLimit = 64;
        };
    };
    // Feeds a file from the case's folder on standard input, so that rows can check that the
    // converter recognises it as the source.
    const auto stdinFrom = [](const char* name) { return [=](Invocation& c) { c.stdinPath = (c.cwd / name).string(); }; };
    // Runs two tunes in order on the same Invocation, for rows that need both a redirected input
    // and a redirected output.
    const auto both = [](auto first, auto second) { return [=](Invocation& c) { first(c); second(c); }; };
    const auto closeStdout = [](Invocation& c) { c.closeStdout = true; };
    const auto closeStderr = [](Invocation& c) { c.closeStderr = true; };
    // The flags a shell uses for ">>": writes go to the end, and nothing is truncated on open.
    const int append = O_WRONLY | O_APPEND;
    // Two sources plus an empty "out" folder, for the --out-dir rows where a script would collide
    // with a source or with another script.
    const auto sources = [&](const fs::path& d) { page(d); put(d / "b.txt", "b"); fs::create_directory(d / "out"); };
    // What b.txt's single "b" converts to; the row that keeps app.js expects this to still be
    // written as b.js.
    const std::string bScript = "document.write('b<BR>');\r\n";
    // An empty `changed` map in a failing row means the whole folder must be left exactly as it
    // was. Every refusal is checked to be complete, not just reported.
    const WriteCase cases[] = {
        {"standard input closed",
         [](const fs::path& d) { put(d / "out.js", "old"); }, {"-o", "out.js"},
         1, "Cannot read standard input: Bad file descriptor", {},
         [](Invocation& c) { c.input.reset(); c.closeStdin = true; }},
        {"read-only file, as an ordinary user",
         [&](const fs::path& d) { page(d); put(d / "out.js", "old"); fs::permissions(d / "out.js", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read); },
         {"-o", "out.js", "a.html"}, 1, "Cannot create file out.js: Permission denied", {},
         [](Invocation& c) { c.asNobody = true; }},
        {"link is written through",
         [&](const fs::path& d) { page(d); put(d / "real.js", "old"); fs::create_symlink("real.js", d / "link.js"); },
         {"-o", "link.js", "a.html"}, 0, "", {{"real.js", kScript}}},
        {"link into another folder",
         [&](const fs::path& d) { page(d); fs::create_directory(d / "sub"); put(d / "sub/real.js", "old"); fs::create_symlink("sub/real.js", d / "link.js"); },
         {"-o", "link.js", "a.html"}, 0, "", {{"sub/real.js", kScript}}},
        {"dangling link gets its target",
         [&](const fs::path& d) { page(d); fs::create_symlink("made.js", d / "link.js"); },
         {"-o", "link.js", "a.html"}, 0, "", {{"made.js", kScript}}},
        {"script onto its source",
         page, {"-o", "a.html", "a.html"}, 1, "Cannot create file a.html: It is the file being converted", {}},
        {"script onto its source through a link",
         [&](const fs::path& d) { page(d); fs::create_symlink("a.html", d / "out.js"); },
         {"-o", "out.js", "a.html"}, 1, "Cannot create file out.js: It is the file being converted", {}},
        {"out-dir onto the source",
         [](const fs::path& d) { put(d / "mycode.js", "var x = 1;\n"); },
         {"--out-dir", ".", "mycode.js"}, 1, "Cannot create file ./mycode.js: It is the file being converted", {}},
        {"demo page onto the source",
         [](const fs::path& d) { put(d / "demo.html", "<p>mine</p>"); },
         {"--demo", "-o", "page.js", "demo.html"}, 1, "Cannot create file demo.html: It is the file being converted", {}},
        {"a demo.html of the user's",
         [&](const fs::path& d) { page(d); put(d / "demo.html", "<p>mine</p>"); },
         {"--demo", "-o", "page.js", "a.html"}, 1,
         "Cannot create file demo.html: It was not written by Quenlow; --force replaces it", {}},
        {"--force replaces it",
         [&](const fs::path& d) { page(d); put(d / "demo.html", "<p>mine</p>"); },
         {"--demo", "--force", "-o", "page.js", "a.html"}, 0, "", {{"page.js", kScript}, {"demo.html", "starts:" + kHeader}}},
        {"a demo.html of Quenlow's is replaced unasked",
         [&](const fs::path& d) { page(d); put(d / "demo.html", kOurPage); },
         {"--demo", "-o", "page.js", "a.html"}, 0, "", {{"page.js", kScript}, {"demo.html", "starts:" + kHeader}}},
        {"script path is a folder",
         [&](const fs::path& d) { page(d); fs::create_directory(d / "page.js"); put(d / "demo.html", kOurPage); },
         {"--demo", "-o", "page.js", "a.html"}, 1, "Cannot create file page.js: Is a directory", {}},
        {"script named as its page",
         [&](const fs::path& d) { page(d); put(d / "demo.html", kOurPage); },
         {"--demo", "-o", "demo.html", "a.html"}, 1,
         "Cannot create file demo.html: The script and its demo page would be the same file", {}},
        {"script linked to its page",
         [&](const fs::path& d) { page(d); fs::create_symlink("demo.html", d / "s.js"); },
         {"--demo", "-o", "s.js", "a.html"}, 1,
         "Cannot create file s.js: The script and its demo page would be the same file", {}},
        {"script linked to its page through a link to its own folder",
         [&](const fs::path& d) { page(d); fs::create_directory_symlink(".", d / "other"); fs::create_symlink("other/demo.html", d / "x.js"); },
         {"--demo", "-o", "x.js", "a.html"}, 1,
         "Cannot create file x.js: The script and its demo page would be the same file", {}},
        {"page in a folder named from its parent has an absolute SRC",
         [&](const fs::path& d) { page(d); fs::create_directory(d / "sub"); },
         {"--demo", "-o", "sub/page.js", "a.html"}, 0, "",
         {{"sub/page.js", kScript}, {"sub/demo.html", "contains:SRC = \"@/sub/page.js\""}}},
        {"the longest name a folder takes",
         page, {"-o", longName, "a.html"}, 0, "", {{longName, kScript}}},
        {"standard output appends to the source",
         text, {"s.txt"}, 1, "s.txt: the source is standard output", {}, stdoutTo("s.txt", append)},
        {"standard output opened on the source to read and write",
         text, {"s.txt"}, 1, "s.txt: the source is standard output", {}, stdoutTo("s.txt", O_RDWR)},
        {"standard output is the source through a link",
         [&](const fs::path& d) { text(d); fs::create_symlink("s.txt", d / "link.txt"); },
         {"link.txt"}, 1, "link.txt: the source is standard output", {}, stdoutTo("s.txt", append)},
        {"standard output is the source named /dev/stdin",
         text, {"/dev/stdin"}, 1, "/dev/stdin: the source is standard output", {},
         both(stdinFrom("s.txt"), stdoutTo("s.txt", append))},
        {"standard output is standard input, the source",
         text, {}, 1, "standard input: the source is standard output", {},
         both(stdinFrom("s.txt"), stdoutTo("s.txt", O_RDWR))},
        {"one of several sources on standard output: none is converted",
         [&](const fs::path& d) { page(d); text(d); }, {"a.html", "s.txt"}, 1, "s.txt: the source is standard output", {},
         stdoutTo("s.txt", append)},
        {"a script decoded onto itself on standard output",
         ours, {"--decode", "d.js"}, 1, "d.js: the source is standard output", {}, stdoutTo("d.js", append)},
        {"the source squeezed onto itself on standard output",
         text, {"--squeeze-source", "s.txt"}, 1, "s.txt: the source is standard output", {}, stdoutTo("s.txt", append)},
        {"standard output appends to a file that is no source",
         [&](const fs::path& d) { page(d); put(d / "log", "earlier\n"); }, {"a.html"}, 0, "",
         {{"log", "earlier\n" + kScript}}, stdoutTo("log", append)},
        {"script onto standard input's file",
         text, {"-o", "s.txt"}, 1, "Cannot create file s.txt: It is the file being converted", {}, stdinFrom("s.txt")},
        {"script through a link onto standard input's file",
         [&](const fs::path& d) { text(d); fs::create_symlink("s.txt", d / "link.js"); },
         {"-o", "link.js", "-"}, 1, "Cannot create file link.js: It is the file being converted", {}, stdinFrom("s.txt")},
        {"script onto standard input's descriptor",
         text, {"-o", "/dev/fd/0"}, 1, "Cannot create file /dev/fd/0: It is the file being converted", {},
         stdinFrom("s.txt")},
        {"decoded text onto standard input's file",
         ours, {"--decode", "-o", "d.js"}, 1, "Cannot create file d.js: It is the file being converted", {},
         stdinFrom("d.js")},
        {"demo page onto standard input's file, --force or not",
         [](const fs::path& d) { put(d / "demo.html", "<p>mine</p>"); }, {"--demo", "--force", "-o", "page.js"}, 1,
         "Cannot create file demo.html: It is the file being converted", {}, stdinFrom("demo.html")},
        {"out-dir script is a later source, through a link",
         [&](const fs::path& d) { sources(d); fs::create_symlink("../b.txt", d / "out/a.js"); },
         {"--out-dir", "out", "a.html", "b.txt"}, 2,
         usage("the script of a.html, out/a.js, would replace the source b.txt"), {}},
        {"out-dir script is an earlier source, through a link",
         [&](const fs::path& d) { sources(d); fs::create_symlink("../b.txt", d / "out/a.js"); },
         {"--out-dir", "out", "b.txt", "a.html"}, 2,
         usage("the script of a.html, out/a.js, would replace the source b.txt"), {}},
        {"out-dir script is another source by a hard link",
         [&](const fs::path& d) { sources(d); fs::create_hard_link(d / "b.txt", d / "out/a.js"); },
         {"--out-dir", "out", "a.html", "b.txt"}, 2,
         usage("the script of a.html, out/a.js, would replace the source b.txt"), {}},
        {"two out-dir scripts are one new file",
         [&](const fs::path& d) { sources(d); fs::create_symlink("b.js", d / "out/a.js"); },
         {"--out-dir", "out", "a.html", "b.txt"}, 2, usage("a.html and b.txt would both write one file: out/a.js is out/b.js"), {}},
        {"two out-dir scripts are one existing file",
         [&](const fs::path& d) { sources(d); put(d / "out/b.js", kScript); fs::create_symlink("b.js", d / "out/a.js"); },
         {"--out-dir", "out", "a.html", "b.txt"}, 2, usage("a.html and b.txt would both write one file: out/a.js is out/b.js"), {}},
        {"two out-dir scripts link to one new file elsewhere",
         [&](const fs::path& d) {
             // Both scripts are links to the same missing file, so the converter has to notice
             // that the two would create one new file even though neither exists yet.
             sources(d);
             fs::create_symlink("../new.js", d / "out/a.js");
             fs::create_symlink("../new.js", d / "out/b.js");
         },
         {"--out-dir", "out", "a.html", "b.txt"}, 2, usage("a.html and b.txt would both write one file: out/a.js is out/b.js"), {}},
        {"out-dir onto a NAME.js of the user's",
         [](const fs::path& d) { put(d / "app.html", "<p>new</p>"); put(d / "app.js", "var mine = 1;\n"); },
         {"--out-dir", ".", "app.html"}, 1,
         "Cannot create file ./app.js: It was not written by Quenlow; --force replaces it", {}},
        {"out-dir onto the user's code through a link",
         [](const fs::path& d) {
             // app.js is a link to lib/mine.js, code without the converter's marks. The refusal
             // has to look through the link at the target's contents.
             put(d / "app.html", "<p>new</p>");
             fs::create_directory(d / "lib");
             put(d / "lib/mine.js", "var mine = 1;\n");
             fs::create_symlink("lib/mine.js", d / "app.js");
         },
         {"--out-dir", ".", "app.html"}, 1,
         "Cannot create file ./app.js: It was not written by Quenlow; --force replaces it", {}},
        {"out-dir: the user's NAME.js kept, the other sources converted",
         [](const fs::path& d) { put(d / "app.html", "<p>new</p>"); put(d / "app.js", "var mine = 1;\n"); put(d / "b.txt", "b"); },
         {"--out-dir", ".", "app.html", "b.txt"}, 1,
         "Cannot create file ./app.js: It was not written by Quenlow; --force replaces it", {{"b.js", bScript}}},
        {"--force replaces the user's NAME.js",
         [](const fs::path& d) { put(d / "app.html", "<p>new</p>"); put(d / "app.js", "var mine = 1;\n"); },
         {"--force", "--out-dir", ".", "app.html"}, 0, "", {{"app.js", kScript}}},
        {"a NAME.js of Quenlow's is replaced unasked",
         [](const fs::path& d) { put(d / "app.html", "<p>new</p>"); put(d / "app.js", "document.write('old');\r\n"); },
         {"--out-dir", ".", "app.html"}, 0, "", {{"app.js", kScript}}},
        {"script to /dev/stdout closed at start",
         page, {"-o", "/dev/stdout", "a.html"}, 1, "Cannot create file /dev/stdout: Bad file descriptor", {}, closeStdout},
        {"script to /dev/fd/1 closed at start",
         page, {"-o", "/dev/fd/1", "a.html"}, 1, "Cannot create file /dev/fd/1: Bad file descriptor", {}, closeStdout},
        {"script to /proc/self/fd/1 closed at start",
         page, {"-o", "/proc/self/fd/1", "a.html"}, 1, "Cannot create file /proc/self/fd/1: Bad file descriptor", {},
         closeStdout},
        {"script through a link to /dev/stdout closed at start",
         [&](const fs::path& d) { page(d); fs::create_symlink("/dev/stdout", d / "out.js"); },
         {"-o", "out.js", "a.html"}, 1, "Cannot create file out.js: Bad file descriptor", {}, closeStdout},
        {"decoded text to /dev/stdout closed at start",
         ours, {"--decode", "-o", "/dev/stdout", "d.js"}, 1, "Cannot create file /dev/stdout: Bad file descriptor", {},
         closeStdout},
        // Standard error is closed too: the exit status is all that can tell.
        {"script to /dev/stderr closed at start", page, {"-o", "/dev/stderr", "a.html"}, 1, "", {}, closeStderr},
        {"script to /dev/fd/2 closed at start", page, {"-o", "/dev/fd/2", "a.html"}, 1, "", {}, closeStderr},
        {"demo beside /dev/stdout",
         page, {"--demo", "-o", "/dev/stdout", "a.html"}, 2,
         usage("--demo needs a script file, not a device or stream: /dev/stdout"), {}},
        {"demo beside /dev/fd/1",
         page, {"--demo", "-o", "/dev/fd/1", "a.html"}, 2,
         usage("--demo needs a script file, not a device or stream: /dev/fd/1"), {}},
        {"demo beside a device",
         page, {"--demo", "-o", "/dev/null", "a.html"}, 2,
         usage("--demo needs a script file, not a device or stream: /dev/null"), {}},
        {"demo beside a link to a device",
         [&](const fs::path& d) { page(d); fs::create_symlink("/dev/null", d / "s.js"); },
         {"--demo", "-o", "s.js", "a.html"}, 2, usage("--demo needs a script file, not a device or stream: s.js"), {}},
        {"too little memory for a whole body",
         [](const fs::path& d) { put(d / "big.html", std::string(80 << 20, 'a')); put(d / "x.js", "old"); },
         {"--body-only", "-o", "x.js", "big.html"}, 1, "Not enough memory to convert big.html", {},
         [](Invocation& c) { c.memoryLimitKb = 60 << 10; }},
    };

    // Each row gets its own TempDir, so one row's files can never affect another's.
    for (const WriteCase& c : cases) {
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all); // for the ordinary user's case
        // The setup runs before the snapshot, so its files are the baseline that the converter
        // must leave alone.
        c.setup(dir.path());
        const auto before = snapshot(dir.path());
        Invocation call;
        call.args = c.args;
        call.cwd = dir.path();
        // Applied after the defaults so that a row can override cwd-based paths; stdoutTo and
        // stdinFrom read call.cwd here.
        if (c.tune)
            c.tune(call);
        // The check comes after tune because only a tuned row sets memoryLimitKb.
        if (call.memoryLimitKb && !kMemoryLimitsWork)
            continue;
        const Result r = run(call, dir.scratch());
        // The converter's standard error is printed with the name, so a wrong status shows why.
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // Rows store only the message. The test adds the "quenlow-convert: " lead and the newline,
        // and an empty message means standard error must be empty.
        EXPECT_EQ(r.err, c.err.empty() ? "" : "quenlow-convert: " + c.err + "\n") << c.name;

        auto after = snapshot(dir.path());
        for (const auto& [name, expected] : c.changed) {
            std::string want = expected;
            // The first '@' stands for the case folder's absolute path. For example, "contains:SRC
            // = \"@/sub/page.js\"" is looked for as "SRC = \"<folder>/sub/page.js\"", because that
            // path changes on every run.
            if (const auto at = want.find('@'); at != std::string::npos)
                want.replace(at, 1, dir.path().string());
            // The containment check comes first. If the entry is missing, operator[] in the
            // message adds an empty one, and the erase below removes it again.
            EXPECT_TRUE(after.contains(name) && matches(want, after[name])) << c.name << ": " << name << " is\n" << after[name];
            // Removing each checked entry leaves `after` holding only what should match the old
            // snapshot.
            after.erase(name);
        }
        // Entries listed as changed but absent before, such as made.js, are simply not found here.
        // Any other new entry, such as a leftover temporary, makes the maps differ.
        auto unchanged = before;
        for (const auto& [name, expected] : c.changed)
            unchanged.erase(name);
        EXPECT_EQ(after, unchanged) << c.name << ": every other file as it was, and no temporary left";
    }
}

// --out-dir puts its scripts in place together; one that is refused or
// cannot be written is told in its place among the others' warnings, its
// target stays as it was, and the scripts around it are written.
TEST(WriteRules, OutDirFailureInTheMiddleLeavesItsTargetAlone)
{
    // A <pre> block whose line breaks would be lost. With --html it converts but draws the warning
    // that marks each source's place in standard error.
    const std::string pre = "<pre>\n  x\n</pre>\n";
    // The expected conversion of `pre`, with the breaks and indentation collapsed to single
    // spaces.
    const std::string preScript = "document.write('<pre> x </pre> ');\r\n";
    const std::string oldScript = "document.write('old');\r\n";
    const auto warned = [](const std::string& source) {
        return "quenlow-convert: " + source + ":1: <pre> element will lose its line breaks and indentation; use --exact\n";
    };
    // Three sources in order a, b, c, with out/a.js already there. Only out/b.js is then spoiled,
    // so the failure sits in the middle of the batch.
    const auto sources = [&](const fs::path& d) {
        put(d / "a.html", pre);
        put(d / "b.html", "<p>b</p>");
        put(d / "c.html", pre);
        fs::create_directory(d / "out");
        fs::permissions(d / "out", fs::perms::all);
        put(d / "out/a.js", oldScript);
        // Mode 0666 on out/a.js and full rights on "out" let the ordinary-user row still replace
        // a.js, so only b.js fails for lack of rights.
        fs::permissions(d / "out/a.js", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                            | fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    };
    // Each row turns out/b.js into a different obstacle. The run, its arguments and the expected
    // outcome for a.js and c.js stay the same.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> spoil; // out/b.js
        std::string error;
        // Set for the permission row, because a run with root rights would not be stopped by the
        // file's mode.
        bool asNobody = false;
    } cases[] = {
        {"read-only, as an ordinary user",
         [](const fs::path& b) { put(b, "document.write('old');\r\n"); fs::permissions(b, fs::perms::owner_read | fs::perms::others_read); },
         "Cannot create file out/b.js: Permission denied", true},
        {"the user's own code",
         [](const fs::path& b) { put(b, "var mine = 1;\n"); },
         "Cannot create file out/b.js: It was not written by Quenlow; --force replaces it"},
        {"a folder", [](const fs::path& b) { fs::create_directory(b); put(b / "keep", "k"); },
         "Cannot create file out/b.js: Is a directory"},
        {"a link to a missing folder", [](const fs::path& b) { fs::create_symlink("../none/b.js", b); },
         "Cannot create file out/b.js: No such file or directory"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all); // for the ordinary user's case
        sources(dir.path());
        // Spoiling happens after the common setup and before the snapshot, so b.js's obstacle is
        // part of what must stay untouched.
        c.spoil(dir / "out/b.js");
        const auto before = snapshot(dir.path());
        Invocation call;
        // b.html is the middle source, so scripts are due both before and after the one that
        // fails.
        call.args = {"--html", "--out-dir", "out", "a.html", "b.html", "c.html"};
        call.cwd = dir.path();
        call.asNobody = c.asNobody;
        const Result r = run(call, dir.scratch());
        EXPECT_EQ(r.status, 1) << c.name;
        // The error for b.js appears in source order, after a.html's warning and before c.html's,
        // not collected at the end.
        EXPECT_EQ(r.err, warned("a.html") + "quenlow-convert: " + c.error + "\n" + warned("c.html")) << c.name;
        auto after = snapshot(dir.path());
        // a.js is replaced and c.js is created even though b.js between them failed.
        EXPECT_EQ(after["out/a.js"], preScript) << c.name;
        EXPECT_EQ(after["out/c.js"], preScript) << c.name;
        after.erase("out/a.js");
        after.erase("out/c.js");
        auto unchanged = before;
        unchanged.erase("out/a.js");
        // With the two written scripts removed from both maps, what remains must be identical,
        // including out/b.js and anything spoil put inside it.
        EXPECT_EQ(after, unchanged) << c.name << ": out/b.js as it was, and no temporary left";
    }
}

namespace {

// The converter started on `args` in `dir`, its source `fifo` open for
// writing once it reads it, so that the test acts while it is blocked there,
// after every source before it; -1 for the descriptor if it never opened.
struct BlockedRun {
    // The child's process id from fork.
    pid_t pid = -1;
    // The write end of the source pipe. Once open, the converter is blocked reading the last
    // source until the test writes to and closes it.
    int fifo = -1;
};

// Forks and execs the converter with standard error going to .run/stderr in `dir`, then keeps
// trying to open the pipe for writing until the converter opens it to read.
BlockedRun runUntilReading(const fs::path& dir, const fs::path& fifo, const std::vector<std::string>& args)
{
    BlockedRun run;
    // The converter's own path goes first as argv[0], and execv is called with the same path.
    std::vector<std::string> argv = {QUENLOW_CONVERT};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // execv takes a null-terminated array of char*; the strings in `argv` stay alive in the child
    // until exec replaces it.
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string err = (dir / ".run/stderr").string();
    run.pid = ::fork();
    // In the child, exit code 126 means the chdir failed and 127 means the exec failed, so the
    // parent's status tells which step went wrong.
    if (run.pid == 0) {
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(e, 2);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    // Opened without waiting: it succeeds only once the converter has the other end.
    for (int tries = 0; tries < 3000 && run.fifo < 0; ++tries) {
        // A non-blocking open for writing on a FIFO fails while no process has it open for
        // reading. The loop waits up to 3000 × 10 ms, about 30 seconds.
        run.fifo = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (run.fifo < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Blocking mode is restored so that the test's later write waits for the converter instead of
    // failing part way.
    if (run.fifo >= 0)
        ::fcntl(run.fifo, F_SETFL, 0);
    return run;
}

} // namespace

// Scripts wait for the whole batch: while a later source is still being
// read, the earlier targets keep their old text, with no temporary beside
// them. One that cannot be put in place then (its target became a folder)
// is told before the later source's warning, and leaves that folder alone.
TEST(WriteRules, OutDirScriptsAppearWholeAndTogether)
{
    // The converter may exit before the test writes. Ignoring SIGPIPE turns that write into an
    // error instead of stopping the test process.
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const std::string old = "document.write('old');\r\n";
    // Three quick sources come before late.html, so their scripts are pending while the converter
    // blocks on the pipe.
    for (const char* name : {"a", "b", "c"})
        put(dir / (std::string(name) + ".html"), "<p>" + std::string(name) + "</p>");
    fs::create_directory(dir / "out");
    put(dir / "out/a.js", old);
    put(dir / "out/b.js", old);
    // late.html is a named pipe, so reading it blocks until the test writes to it and closes it.
    ASSERT_EQ(::mkfifo((dir / "late.html").c_str(), 0644), 0);
    const BlockedRun run = runUntilReading(dir.path(), dir / "late.html",
                                           {"--html", "--out-dir", "out", "a.html", "b.html", "c.html", "late.html"});
    // An open pipe proves the converter reached the last source after converting a, b and c.
    ASSERT_GE(run.fifo, 0) << slurp(dir / ".run/stderr");
    EXPECT_EQ(slurp(dir / "out/a.js"), old);
    EXPECT_EQ(slurp(dir / "out/b.js"), old);
    // Neither c.js nor a temporary exists yet: the earlier scripts are held back until the batch
    // ends.
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"a.js", "b.js"})) << "nothing new shows yet";
    // b.js is turned into a folder with a file in it while the converter waits, so putting b.js in
    // place must fail at the end without touching the folder.
    fs::remove(dir / "out/b.js");
    fs::create_directory(dir / "out/b.js");
    put(dir / "out/b.js/keep", "k");
    const std::string late = "<pre>\n  x\n</pre>\n";
    // The late source contains a <pre>, so its warning shows where b.js's error falls in the
    // output.
    ASSERT_EQ(::write(run.fifo, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    ::close(run.fifo);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    // Exit status 1: the batch finished, but one script could not be written.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // b.js's error comes before late.html's warning, even though b.js was refused only when the
    // batch was put in place.
    EXPECT_EQ(slurp(dir / ".run/stderr"),
              "quenlow-convert: Cannot create file out/b.js: Is a directory\n"
              "quenlow-convert: late.html:1: <pre> element will lose its line breaks and indentation; use --exact\n");
    EXPECT_EQ(slurp(dir / "out/a.js"), "document.write('<p>a</p> ');\r\n");
    EXPECT_EQ(slurp(dir / "out/c.js"), "document.write('<p>c</p> ');\r\n");
    EXPECT_EQ(slurp(dir / "out/late.js"), "document.write('<pre> x </pre> ');\r\n");
    // The folder that replaced b.js still holds only "keep".
    EXPECT_EQ(dir.names("out/b.js"), std::vector<std::string>{"keep"});
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"a.js", "b.js", "c.js", "late.js"})) << "no temporary";
}

// Stopped while scripts wait for the batch: each target as it was, nothing new, no temporary.
TEST(WriteRules, InterruptedOutDirBatchLeavesNothing)
{
    std::signal(SIGPIPE, SIG_IGN);
    // SIGKILL is included, so the pending scripts must leave nothing named in "out" even when no
    // handler runs.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        TempDir dir;
        for (const char* name : {"a", "b", "c"})
            put(dir / (std::string(name) + ".html"), "<p>" + std::string(name) + "</p>");
        fs::create_directory(dir / "out");
        put(dir / "out/a.js", "document.write('old');\r\n");
        ASSERT_EQ(::mkfifo((dir / "late.html").c_str(), 0644), 0);
        const BlockedRun run = runUntilReading(dir.path(), dir / "late.html",
                                               {"--html", "--out-dir", "out", "a.html", "b.html", "c.html", "late.html"});
        ASSERT_GE(run.fifo, 0) << slurp(dir / ".run/stderr");
        // Only part of a page is written and the pipe stays open, so the converter is still
        // reading when the signal arrives.
        const std::string part = "<p>part of a page</p>\n";
        (void)!::write(run.fifo, part.data(), part.size());
        ::kill(run.pid, signal);
        int status = 0;
        ::waitpid(run.pid, &status, 0);
        ::close(run.fifo);
        // The converter must die by the signal itself, not exit normally.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        EXPECT_EQ(slurp(dir / "out/a.js"), "document.write('old');\r\n") << signal;
        // Only the old a.js remains: no b.js, no c.js, no temporary.
        EXPECT_EQ(dir.names("out"), std::vector<std::string>{"a.js"}) << signal;
    }
}

TEST(WriteRules, DevicesAndPipesAreWrittenIntoNotReplaced)
{
    TempDir dir;
    spit(dir / "a.html", "<p>new</p>");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    std::string got;
    // Opening the pipe for reading blocks until the converter opens it for writing, so the reader
    // runs in its own thread.
    std::thread reader([&] { got = slurp(dir / "pipe"); });
    Invocation call;
    call.args = {"-o", (dir / "pipe").string(), (dir / "a.html").string()};
    Result r = run(call, dir.scratch());
    // Should the converter have failed before opening the pipe, let the reader go rather than hang.
    if (const int w = ::open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK); w >= 0)
        ::close(w);
    reader.join();
    // Waiting for the reader before checking makes `got` complete.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, kScript);
    // The pipe must still be a FIFO: the script was written into it, not swapped for a regular
    // file.
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));

    call.args = {"-o", "/dev/null", (dir / "a.html").string()};
    r = run(call, dir.scratch());
    EXPECT_EQ(r.status, 0) << r.err;
    // /dev/null must remain a character device after being named as the script.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // The caller's descriptor itself: a log opened for appending keeps what it had.
    spit(dir / "log", "earlier\n");
    // The shell opens the log with ">>", and exec replaces the shell with the converter, so the
    // exit status is the converter's and /dev/stdout is that appending descriptor.
    const std::string command = "exec '" QUENLOW_CONVERT "' -o /dev/stdout '" + (dir / "a.html").string() + "' >> '"
                                + (dir / "log").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(slurp(dir / "log"), "earlier\n" + kScript);
    // No temporary or other file is left beside the sources.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.html", "log", "pipe"}));
}

// A replaced file is the same file to everyone who had rights to it.
TEST(WriteRules, ReplacedFileKeepsOwnerModeAndAttributes)
{
    TempDir dir;
    spit(dir / "a.html", "<p>new</p>");
    const fs::path js = dir / "page.js";
    spit(js, "old");
    // A mode other than the usual default, so that a replacement file created with default rights
    // would show up.
    ASSERT_EQ(::chmod(js.c_str(), 0640), 0);
    // Only root can give a file another owner and group, so ownership is checked only then.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(js.c_str(), 1234, 5678), 0);
    }
    // User extended attributes are not supported on every file system; the attribute is checked
    // only if it could be set.
    const bool xattrs = ::setxattr(js.c_str(), "user.origin", "ann", 3, 0) == 0;

    Invocation call;
    call.args = {"-o", js.string(), (dir / "a.html").string()};
    const Result r = run(call, dir.scratch());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(js), kScript);
    struct stat st {};
    ASSERT_EQ(::stat(js.c_str(), &st), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    if (xattrs) {
        // Zero-filled, so the three returned bytes are followed by a NUL for EXPECT_STREQ.
        char value[8] = {};
        EXPECT_EQ(::getxattr(js.c_str(), "user.origin", value, sizeof value), 3);
        EXPECT_STREQ(value, "ann");
    }
}

// Stopped part way through a long run: no half-written file, no temporary.
TEST(WriteRules, InterruptedRunLeavesNothing)
{
    std::signal(SIGPIPE, SIG_IGN);
    // SIGKILL runs no handler: only a temporary without a name leaves nothing then.
    // SIGPIPE stops the run though this test ignores it, and the child with it.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                             SIGPIPE, SIGKILL}) {
        TempDir dir;
        spit(dir / "out.js", "old");
        const fs::path fifo = dir / "source";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child's standard error goes to /dev/null, keeping the converter's messages about
            // the signal out of the test's output.
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            const rlimit noCore {0, 0}; // SIGQUIT would leave one
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::execl(QUENLOW_CONVERT, QUENLOW_CONVERT, "-o", (dir / "out.js").c_str(), fifo.c_str(), nullptr);
            ::_exit(127);
        }
        {
            // Feed it more than one chunk, so that its output is under way.
            std::ofstream source(fifo, std::ios::binary);
            // Lines of 14 bytes are added until the block passes 1 MiB, and four blocks follow.
            // Writes block on the pipe, so by the flush the converter has been working through
            // several megabytes.
            std::string block;
            while (block.size() < (1 << 20))
                block += "<p>a line</p>\n";
            for (int i = 0; i < 4; ++i)
                source.write(block.data(), static_cast<std::streamsize>(block.size()));
            // The kill comes after the flush and before the stream closes, so the converter never
            // sees end of file.
            source.flush();
            ::kill(pid, signal);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Each signal, SIGPIPE included, must end the converter by that signal.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        // out.js keeps its old bytes, and the folder holds nothing but out.js and the pipe.
        EXPECT_EQ(slurp(dir / "out.js"), "old");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.js", "source"})) << signal;
    }
}

// The text ends at the first NUL, and a note says where; a wide source is decoded.
TEST(WriteRules, SourcesThatEndEarlyOrNeedDecoding)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::string out;
        std::string err;
    };
    // The "s" suffix keeps the embedded NUL in the string. "ab" comes before it, so the expected
    // note gives offset 2.
    spit(dir / "bin.dat", "ab\0cd\r\nef"s);
    // The first two bytes are the UTF-16 little-endian byte order mark, and each character after
    // them takes two bytes. The expected output holds the same text in UTF-8.
    spit(dir / "wide.txt", "\xFF\xFEh\0\xE9\0\n\0"s);
    const Case cases[] = {
        {"NUL in a file", {(dir / "bin.dat").string()}, {}, "document.write('ab<BR>');\r\n",
         (dir / "bin.dat").string() + ": the text ends at the NUL byte at offset 2; what follows it was left out"},
        {"NUL on standard input", {}, "x\0y"s, "document.write('x<BR>');\r\n",
         "standard input: the text ends at the NUL byte at offset 1; what follows it was left out"},
        {"a device that never ends", {"/dev/zero"}, {}, "",
         "/dev/zero: the text ends at the NUL byte at offset 0; what follows it was left out"},
        {"UTF-16 with its mark", {(dir / "wide.txt").string()}, {}, "document.write('h\xC3\xA9<BR>');\r\n", ""},
    };
    // Every row expects status 0: a NUL ends the text with a note on standard error but is not
    // treated as a failure.
    for (const Case& c : cases) {
        Invocation call;
        call.args = c.args;
        // Rows without input leave it empty; only the standard-input row feeds bytes.
        call.input = c.input;
        const Result r = run(call, dir.scratch());
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err.empty() ? "" : "quenlow-convert: " + c.err + "\n") << c.name;
    }
}

} // namespace
