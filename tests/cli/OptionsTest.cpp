/*
 * Tests command-line parsing: `parseOptions` turns an argument list into `Options` or throws
 * `UsageError` with a user-facing message. `modeFor` and `scriptOptionsFor` derive the settings
 * for one source from those `Options`, and `scriptPathIn` names the script written into an output
 * folder. Two local helpers wrap the parser, so each case either inspects the returned `Options`
 * or compares the exact error text.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quenlow::Mode;
using quenlow::cli::Action;
using quenlow::cli::Options;
using quenlow::cli::parseOptions;
using quenlow::cli::UsageError;

// Takes the list by value so that each test can pass a braced list of string literals straight in.
Options parse(std::vector<std::string_view> args)
{
    return parseOptions(args);
}

// Lets a single table hold both accepted and rejected argument lists: a rejection yields the
// exception's text, and an accepted list yields the fixed marker "(accepted)". Any exception other
// than `UsageError` escapes and fails the test.
std::string usageMessage(std::vector<std::string_view> args)
{
    try {
        parse(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(Options, DefaultsReadStandardInputWithSqueezeOn)
{
    // No arguments: `files` is empty, and `mode` stays unset so that each source's mode is decided
    // later by `modeFor`.
    const Options o = parse({});
    EXPECT_EQ(o.action, Action::Convert);
    EXPECT_FALSE(o.mode.has_value());
    EXPECT_TRUE(o.squeeze);
    EXPECT_FALSE(o.forceText || o.useWriteln || o.bodyOnly || o.demo);
    EXPECT_EQ(o.form, quenlow::cli::Form::Trimmed);
    EXPECT_TRUE(o.output.empty());
    EXPECT_TRUE(o.files.empty());
}

TEST(Options, EveryFlagAndValueForm)
{
    // All flags in one list; the value "a b.js" checks that a value containing a blank is kept as
    // one argument.
    const Options o = parse({"--html", "--force-text", "--writeln", "--body-only", "--no-squeeze",
                             "--demo", "-o", "a b.js", "page.htm"});
    EXPECT_EQ(o.mode, Mode::Html);
    EXPECT_TRUE(o.forceText && o.useWriteln && o.bodyOnly && o.demo);
    EXPECT_FALSE(o.squeeze);
    EXPECT_EQ(o.output, "a b.js");
    EXPECT_EQ(o.files, std::vector<std::string>{"page.htm"});

    // A short option's value may be attached, so "-ox.js" gives "x.js".
    EXPECT_EQ(parse({"-ox.js", "a"}).output, "x.js");
    EXPECT_EQ(parse({"--out-dir=d", "a", "b"}).outDir, "d");
    EXPECT_EQ(parse({"--out-dir", "d", "a", "b"}).files, (std::vector<std::string>{"a", "b"}));
    // A lone "-" counts as a source, not an option, and an option that comes after a source is
    // still parsed.
    EXPECT_EQ(parse({"-", "--text"}).files, std::vector<std::string>{"-"});
    // "--" ends option parsing, so everything after it is a source even when it looks like an
    // option.
    EXPECT_EQ(parse({"--", "--html", "-o"}).files, (std::vector<std::string>{"--html", "-o"}));
    EXPECT_EQ(parse({"a", "b"}).files.size(), 2u) << "several sources may go to standard output";

    const Options insert = parse({"--insert", "--into", "main", "a.html"});
    EXPECT_TRUE(insert.insert);
    // The `--insert` and `--into` settings carry through to the per-source script options.
    EXPECT_EQ(scriptOptionsFor(insert, "a.html").into, "main");
    EXPECT_TRUE(scriptOptionsFor(insert, "a.html").insert);
    EXPECT_EQ(parse({"--insert", "--into=x-1"}).into, "x-1");
    // `-o` is accepted with `--decode`, unlike `--demo` and `--out-dir`, which the error table
    // rejects.
    EXPECT_EQ(parse({"--decode", "-o", "page.html", "old.js"}).action, Action::Decode);

    // "-o -" is standard output, as if -o were not given.
    for (const std::vector<std::string_view>& args :
         {std::vector<std::string_view>{"-o", "-", "a"}, {"-o-", "a"}, {"-o", "-", "a", "b"}}) {
        // The third list gives two sources with "-o -", yet no "-o takes one source" error
        // follows, because the dash leaves `output` empty.
        const Options dash = parse(args);
        EXPECT_TRUE(dash.output.empty()) << args[0];
        EXPECT_EQ(dash.files.front(), "a");
    }
}

// Long options as getopt_long reads them: a prefix stands for the one option it begins.
TEST(Options, ShortAndAbbreviatedForms)
{
    EXPECT_EQ(parse({"-h"}).action, Action::Help);
    EXPECT_EQ(parse({"-V"}).action, Action::Version);
    // In "-Vh" the V comes first, so the action is Version rather than Help.
    EXPECT_EQ(parse({"-Vh"}).action, Action::Version) << "the first of a cluster";
    EXPECT_EQ(parse({"--he"}).action, Action::Help);
    EXPECT_EQ(parse({"--vers"}).action, Action::Version);
    EXPECT_EQ(parse({"--v"}).action, Action::Version);
    EXPECT_TRUE(parse({"--body"}).bodyOnly);
    EXPECT_TRUE(parse({"--wr"}).useWriteln);
    EXPECT_TRUE(parse({"--warn=all"}).allWarnings);
    EXPECT_EQ(parse({"--ht"}).mode, Mode::Html);
    EXPECT_FALSE(parse({"--no"}).squeeze);
    EXPECT_EQ(parse({"--sq"}).action, Action::SqueezeSource);
    // "--force" matches one option exactly, so it is not read as an ambiguous prefix of
    // "--force-text".
    EXPECT_TRUE(parse({"--force", "--demo", "-o", "x", "a"}).force) << "a whole name is no prefix of a longer one";
    EXPECT_FALSE(parse({"--force", "--demo", "-o", "x", "a"}).forceText);
    // "--force-" begins only "--force-text", so it selects that option.
    EXPECT_TRUE(parse({"--force-", "a"}).forceText);
    EXPECT_EQ(parse({"--out", "d", "a"}).outDir, "d");
    EXPECT_EQ(parse({"--out=d", "a"}).outDir, "d");
    EXPECT_EQ(parse({"--ins", "--int=m"}).into, "m");
    EXPECT_EQ(parse({"--ins", "--int", "m"}).into, "m");
    EXPECT_EQ(parse({"--dec", "x.js"}).action, Action::Decode);
    // The h comes first in the cluster "-ho", so the action is Help even though o would take "x"
    // as its value.
    EXPECT_EQ(parse({"-ho", "x"}).action, Action::Help);
}

TEST(Options, HelpAndVersionWinOverWhatFollows)
{
    // "--bogus" alone is an error, but after `--help` it goes unreported.
    EXPECT_EQ(parse({"--help", "--bogus"}).action, Action::Help);
    // Two sources with `-o` would normally be rejected, but `--version` decides the action first.
    EXPECT_EQ(parse({"-o", "x", "--version", "a", "b"}).action, Action::Version);
}

TEST(Options, UsageErrors)
{
    struct Case {
        std::vector<std::string_view> args;
        std::string message;
    };
    // Messages must match exactly. An abbreviation that resolves reports the full name ("--out"
    // becomes '--out-dir'). An ambiguous one reports the text as typed, without any "=value" part.
    // A cluster is read left to right, so "-hx" is accepted while "-xh" fails on x.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--out-dirx"}, "unknown option '--out-dirx'"},
        {{"-o"}, "option '-o' needs a value"},
        {{"a", "--out-dir"}, "option '--out-dir' needs a value"},
        {{"-o", ""}, "option '-o' needs a non-empty value"},
        {{"-o", "a", "-o", "b"}, "option '-o' given twice"},
        {{"--html", "--text"}, "--html cannot be used with --text"},
        {{"-o", "a", "--out-dir", "d", "x"}, "-o cannot be used with --out-dir"},
        {{"-o", "a.js", "x", "y"}, "-o takes one source; use --out-dir for several"},
        {{"--demo", "x"}, "--demo needs -o FILE"},
        {{"--demo", "--out-dir", "d", "x"}, "--demo needs -o FILE"},
        {{"--force", "x"}, "--force needs --demo or --out-dir"},
        {{"--decode", "--force", "-o", "x", "a.js"}, "--force needs --demo or --out-dir"},
        {{"--out-dir", "d"}, "--out-dir needs source files; standard input has no name"},
        {{"--out-dir", "d", "a", "-"}, "--out-dir needs source files; standard input has no name"},
        {{"--out-dir", "d", "x/a.html", "y/a.txt"}, "x/a.html and y/a.txt would both write d/a.js"},
        {{"--squeeze-source", "--text"}, "--squeeze-source cannot be used with --text"},
        {{"--squeeze-source", "--writeln"}, "--squeeze-source cannot be used with --writeln"},
        {{"--squeeze-source", "--force-text"}, "--squeeze-source cannot be used with --force-text"},
        {{"--squeeze-source", "--body-only"}, "--squeeze-source cannot be used with --body-only"},
        {{"--squeeze-source", "--no-squeeze"}, "--squeeze-source cannot be used with --no-squeeze"},
        {{"--squeeze-source", "-o", "x", "--demo"}, "--squeeze-source cannot be used with --demo"},
        {{"--squeeze-source", "--out-dir", "d", "a"}, "--squeeze-source cannot be used with --out-dir"},
        {{"--exact", "--text"}, "--exact cannot be used with --text"},
        {{"--exact", "--force-text"}, "--exact cannot be used with --force-text"},
        {{"--no-squeeze", "--exact"}, "--exact cannot be used with --no-squeeze"},
        {{"--exact", "--squeeze-source"}, "--exact cannot be used with --squeeze-source"},
        {{"--squeeze-source", "--insert"}, "--squeeze-source cannot be used with --insert"},
        {{"--into", "main"}, "--into needs --insert"},
        {{"--insert", "--into"}, "option '--into' needs a value"},
        {{"--insert", "--into", "a b"}, "--into needs an id without blanks or control characters"},
        {{"--insert", "--into="}, "--into needs an id without blanks or control characters"},
        {{"--insert", "--into", "a", "--into", "b"}, "option '--into' given twice"},
        {{"--decode", "a.js", "b.js"}, "--decode takes one script"},
        {{"--decode", "--insert"}, "--decode cannot be used with --insert"},
        {{"--decode", "--html"}, "--decode cannot be used with --html or --text"},
        {{"--decode", "--writeln"}, "--decode cannot be used with --writeln"},
        {{"--decode", "--no-squeeze"}, "--decode cannot be used with --no-squeeze"},
        {{"--decode", "-o", "x", "--demo"}, "--decode cannot be used with --demo"},
        {{"--decode", "--out-dir", "d", "a"}, "--decode cannot be used with --out-dir"},
        {{"-o", "-", "-o", "b"}, "option '-o' given twice"},
        {{"-o", "a", "-o", "-"}, "option '-o' given twice"},
        {{"-o", "-", "--out-dir", "d", "x"}, "-o cannot be used with --out-dir"},
        {{"-o", "-", "--demo", "x"}, "--demo needs -o FILE"},
        {{"-hx"}, "(accepted)"},
        {{"-xh"}, "unknown option '-x'"},
        {{"--in"}, "option '--in' is ambiguous; possibilities: '--insert' '--into'"},
        {{"--forc"}, "option '--forc' is ambiguous; possibilities: '--force-text' '--force'"},
        {{"--de", "a"}, "option '--de' is ambiguous; possibilities: '--decode' '--demo'"},
        {{"--h"}, "option '--h' is ambiguous; possibilities: '--help' '--html'"},
        {{"--in=x"}, "option '--in' is ambiguous; possibilities: '--insert' '--into'"},
        {{"--html=yes"}, "option '--html' takes no value"},
        {{"--ht=yes"}, "option '--html' takes no value"},
        {{"--out"}, "option '--out-dir' needs a value"},
        {{"--=x"}, "unknown option '--=x'"},
        {{"--helpme"}, "unknown option '--helpme'"},
    };
    // The first argument is printed with any failure so that the failing case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(usageMessage(c.args), c.message) << c.args.front();
}

TEST(Options, ModeComesFromTheExtensionUnlessAsked)
{
    const Options plain = parse({});
    // The extension is matched without regard to case, so "dir/A.HTM" counts as HTML just like
    // "a.html".
    EXPECT_EQ(modeFor(plain, "a.html"), Mode::Html);
    EXPECT_EQ(modeFor(plain, "dir/A.HTM"), Mode::Html);
    EXPECT_EQ(modeFor(plain, "x.shtml"), Mode::Html);
    // Only .html, .htm and .shtml select HTML; ".xhtml" and a final ".txt" after ".html" both give
    // Text.
    EXPECT_EQ(modeFor(plain, "x.xhtml"), Mode::Text);
    EXPECT_EQ(modeFor(plain, "x.html.txt"), Mode::Text);
    // A file name that starts with a dot has no extension, so ".html" counts as Text, and the ".d"
    // in the folder name is ignored.
    EXPECT_EQ(modeFor(plain, "html.d/.html"), Mode::Text) << "a dot file has no extension";
    EXPECT_EQ(modeFor(plain, "-"), Mode::Text);
    EXPECT_EQ(modeFor(parse({"--html"}), "-"), Mode::Html);
    EXPECT_EQ(modeFor(parse({"--text"}), "a.html"), Mode::Text);
    // `--squeeze-source` and `--exact` force HTML mode, overriding a ".txt" name or standard
    // input.
    EXPECT_EQ(modeFor(parse({"--squeeze-source"}), "notes.txt"), Mode::Html);
    EXPECT_EQ(modeFor(parse({"--exact"}), "-"), Mode::Html);
    EXPECT_TRUE(scriptOptionsFor(parse({"--exact", "--writeln"}), "notes.txt").exact);

    // Squeezing is on by default but is applied only to sources read in HTML mode.
    EXPECT_FALSE(scriptOptionsFor(plain, "a.txt").squeeze) << "squeeze is for HTML mode only";
    EXPECT_TRUE(scriptOptionsFor(plain, "a.html").squeeze);
    EXPECT_FALSE(scriptOptionsFor(parse({"--no-squeeze"}), "a.html").squeeze);
}

TEST(Options, ScriptPathInFolder)
{
    using quenlow::cli::scriptPathIn;
    // Only the last path component is used and its last extension is replaced by ".js". A trailing
    // slash on the folder is not doubled ("out/" gives "out/page.js"). A leading-dot name keeps
    // its name whole and gains ".js" ("o/.profile.js"). A dot in a directory name is ignored
    // ("d.x/readme" gives "o/readme.js").
    EXPECT_EQ(scriptPathIn("out", "a/page.html"), "out/page.js");
    EXPECT_EQ(scriptPathIn("out/", "page"), "out/page.js");
    EXPECT_EQ(scriptPathIn("/o", "x.tar.gz"), "/o/x.tar.js");
    EXPECT_EQ(scriptPathIn("o", ".profile"), "o/.profile.js");
    EXPECT_EQ(scriptPathIn("o", "d.x/readme"), "o/readme.js");
}

} // namespace
