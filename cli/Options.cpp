// The command line read as getopt_long would, the conflicts between options,
// and the checks of the targets it names.

#include "Options.h"

#include "quenlow/Conversion.h"
#include "quenlow/FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>

namespace quenlow::cli {

namespace {

// Gives the part after the last slash, or the whole path when it has none; a path ending in a
// slash gives an empty name, so "out/" gives "".
std::string_view baseName(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Throws when `given` holds, naming `a` first and `b` second, so the message reads as "A cannot be
// used with B".
void requireAbsent(bool given, std::string_view a, std::string_view b)
{
    if (given)
        throw UsageError(std::string(a) + " cannot be used with " + std::string(b));
}

// The actions the command line named: Options keeps one, and a second is
// refused by the name the user typed.
struct Asked {
    // These record the flags themselves because each of them also overwrites o.action: after
    // "--decode --squeeze-source" the action is SqueezeSource, but both fields are true, so check
    // still finds the conflict.
    bool decode = false;
    bool squeezeSource = false;
};

// `option`, when given, refuses each of `others` given beside it: the first named wins.
void refuse(bool given, std::string_view option, std::initializer_list<std::pair<bool, std::string_view>> others)
{
    // Nothing is refused when `option` was not given; otherwise the first listed partner that was
    // given throws, so the order of `others` decides which conflict is reported.
    if (!given)
        return;
    for (const auto& [other, name] : others)
        requireAbsent(other, option, name);
}

void check(const Options& o, const Asked& asked)
{
    // The checks run in a fixed order and the first failure throws, so a line with several faults
    // reports only the earliest of them.
    const bool toFile = !o.output.empty();
    const bool toDir = !o.outDir.empty();
    requireAbsent(toFile && toDir, "-o", "--out-dir");
    if (toFile && o.files.size() > 1)
        throw UsageError("-o takes one source; use --out-dir for several");
    if (o.demo && !toFile)
        throw UsageError("--demo needs -o FILE");
    // Without --demo or --out-dir there is no demo.html or directory script for --force to
    // replace.
    if (o.force && !o.demo && !toDir)
        throw UsageError("--force needs --demo or --out-dir");
    if (toDir) {
        // Each script's name comes from its source's name, and "-" has none; an empty file list
        // would mean standard input too.
        if (o.files.empty() || std::ranges::any_of(o.files, isStdin))
            throw UsageError("--out-dir needs source files; standard input has no name");
        // Maps each script path, as text, to the first source that gives it. With --out-dir out,
        // "a.htm" and "b/a.txt" both give "out/a.js", and the second one throws. Names that differ
        // as text but reach one file are left to checkOutDir.
        std::map<std::string, std::string> seen;
        for (const auto& f : o.files) {
            auto [it, fresh] = seen.emplace(scriptPathIn(o.outDir, f), f);
            if (!fresh)
                throw UsageError(it->second + " and " + f + " would both write " + it->first);
        }
    }
    // --into only says where --insert puts the strings, so it means nothing alone.
    if (!o.into.empty() && !o.insert)
        throw UsageError("--into needs --insert");
    const bool text = o.mode == Mode::Text;
    const bool exact = o.form == Form::Exact;
    // `!o.squeeze` stands for --no-squeeze, since squeeze is true unless that flag cleared it;
    // `o.mode.has_value()` is true only when --html or --text was typed.
    refuse(asked.decode, "--decode",
           {{o.mode.has_value(), "--html or --text"}, {o.forceText, "--force-text"}, {o.useWriteln, "--writeln"},
            {o.bodyOnly, "--body-only"}, {!o.squeeze, "--no-squeeze"}, {asked.squeezeSource, "--squeeze-source"},
            {o.insert, "--insert"}, {exact, "--exact"}, {o.demo, "--demo"}, {toDir, "--out-dir"}});
    if (asked.decode && o.files.size() > 1)
        throw UsageError("--decode takes one script");
    refuse(exact, "--exact",
           {{text, "--text"}, {o.forceText, "--force-text"}, {!o.squeeze, "--no-squeeze"},
            {asked.squeezeSource, "--squeeze-source"}});
    refuse(asked.squeezeSource, "--squeeze-source",
           {{text, "--text"}, {o.forceText, "--force-text"}, {o.useWriteln, "--writeln"}, {o.bodyOnly, "--body-only"},
            {!o.squeeze, "--no-squeeze"}, {o.demo, "--demo"}, {toDir, "--out-dir"}, {o.insert, "--insert"}});
}

// Where a script would go, as the file it replaces or, when none is there
// yet, its folder and name: two names of one place compare equal.
struct Place {
    // `exists` is the first member, so existing files and not-yet-created names sort apart; `name`
    // stays empty for an existing file, whose device and inode already identify it.
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name;
    // The defaulted comparison orders member by member, which gives the ordering std::map and
    // std::multimap need, and treats two Places as the same key only when every member matches.
    auto operator<=>(const Place&) const = default;
};

// Gives no value when the path cannot be resolved or statted, or when it names neither a regular
// file nor a missing entry in a real directory; callers skip such paths.
std::optional<Place> placeOf(const std::string& path)
{
    std::error_code error;
    const std::string target = fsys::followLinks(path, error);
    if (error)
        return {};
    const fsys::Status s = fsys::status(target, error);
    if (error)
        return {};
    if (s.type == fsys::Type::Regular)
        return Place {true, s.id.device, s.id.inode, {}};
    if (s.type != fsys::Type::Missing)
        return {}; // a folder fails later; a device or pipe is written into, so two scripts both arrive
    // For a missing script the key is the folder's device and inode plus the last name, so two
    // spellings of one directory, such as "out" and "out/.", give equal Places for "x.js".
    const fsys::Status folder = fsys::status(fsys::folderOf(target), error);
    if (error || folder.type != fsys::Type::Directory)
        return {};
    return Place {false, folder.id.device, folder.id.inode, std::string(baseName(target))};
}

// Maps, not pairs of loops: a glob may give thousands of sources.
void checkOutDir(const Options& o)
{
    // A multimap, because one file may be named twice, or under two names; each entry keeps the
    // index of the argument, so the error can quote the name as typed.
    std::multimap<Place, std::size_t> sources;
    for (std::size_t j = 0; j < o.files.size(); ++j) {
        std::error_code error;
        const fsys::Status s = fsys::status(o.files[j], error);
        // Only sources that status reports as regular files are entered; others cannot be
        // overwritten in place by a script's Place.
        if (s.type == fsys::Type::Regular)
            sources.emplace(Place {true, s.id.device, s.id.inode, {}}, j);
    }
    std::map<Place, std::size_t> written;
    for (std::size_t i = 0; i < o.files.size(); ++i) {
        const std::string script = scriptPathIn(o.outDir, o.files[i]);
        const std::optional<Place> place = placeOf(script);
        // Such a script is not compared here; per placeOf, it fails when written or is a device or
        // pipe.
        if (!place)
            continue;
        // A script over its own source is refused with that file's other errors.
        const auto [from, to] = sources.equal_range(*place);
        // A match at the script's own index is skipped, since that case is refused with that
        // file's other errors; a match at any other index throws, naming both sources.
        for (auto it = from; it != to; ++it)
            if (it->second != i)
                throw UsageError("the script of " + o.files[i] + ", " + script + ", would replace the source "
                                 + o.files[it->second]);
        // Keeps the first source to claim each Place. If out/b.js is a hard link to out/a.js,
        // sources "a.htm" and "b.htm" share an inode, so the second throws and names both paths.
        const auto [it, fresh] = written.emplace(*place, i);
        if (!fresh)
            throw UsageError(o.files[it->second] + " and " + o.files[i] + " would both write one file: "
                             + scriptPathIn(o.outDir, o.files[it->second]) + " is " + script);
    }
}

} // namespace

void checkTargets(const Options& o)
{
    // Help and version write no files, so no target is checked.
    if (o.action == Action::Help || o.action == Action::Version)
        return;
    if (o.demo) {
        // The page goes beside the script and names it: a stream has neither a folder nor a path.
        std::error_code error;
        const std::string target = fsys::followLinks(o.output, error);
        // A path is a stream when it names an open descriptor or its status type is Other, such as
        // a device or pipe; the page needs a real folder to sit in.
        const bool stream = fsys::namesOpenDescriptor(target) || fsys::status(target, error).type == fsys::Type::Other;
        if (stream)
            throw UsageError("--demo needs a script file, not a device or stream: " + o.output);
    }
    if (!o.outDir.empty())
        checkOutDir(o);
}

Options parseOptions(std::span<const std::string_view> args)
{
    Options o;
    Asked asked;
    // "-o -" leaves `output` empty, so only this flag lets a second -o be refused and "-o -
    // --out-dir" be caught after the loop.
    bool outputGiven = false; // "-o -" leaves the output empty, as if not given
    // Repeating one mode is allowed; only switching from one to the other throws, whichever comes
    // first.
    const auto setMode = [&](Mode m) {
        if (o.mode && *o.mode != m)
            throw UsageError("--html cannot be used with --text");
        o.mode = m;
    };
    // Refuses an empty value and a second use; `name` is the option's spelling for the message.
    const auto setPath = [](std::string& target, std::string_view name, std::string_view value) {
        if (value.empty())
            throw UsageError("option '" + std::string(name) + "' needs a non-empty value");
        if (!target.empty())
            throw UsageError("option '" + std::string(name) + "' given twice");
        target = value;
    };
    const auto setOutput = [&](std::string_view value) {
        if (value.empty())
            throw UsageError("option '-o' needs a non-empty value");
        if (outputGiven)
            throw UsageError("option '-o' given twice");
        outputGiven = true;
        if (!isStdin(value))
            o.output = value;
    };

    // Refuses every byte from 0 to 0x20 (space, TAB, line feed and the other control codes); bytes
    // above that pass.
    const auto setId = [&](std::string_view id) {
        if (!o.into.empty())
            throw UsageError("option '--into' given twice");
        // An element's id holds no blanks, so one with them could never be found.
        if (id.empty() || std::ranges::any_of(id, [](char c) { return static_cast<unsigned char>(c) <= 0x20; }))
            throw UsageError("--into needs an id without blanks or control characters");
        o.into = id;
    };

    struct LongOption {
        std::string_view name;
        bool takesValue;
        std::function<void(std::string_view)> apply;
    };
    // The table order is the order of the candidates in an "ambiguous" message. "--force" is an
    // exact match and wins at once, while "--forc" matches both "force-text" and "force"; "--in"
    // matches both "insert" and "into".
    const LongOption longOptions[] = {
        {"help", false, [&](std::string_view) { o.action = Action::Help; }},
        {"version", false, [&](std::string_view) { o.action = Action::Version; }},
        {"html", false, [&](std::string_view) { setMode(Mode::Html); }},
        {"text", false, [&](std::string_view) { setMode(Mode::Text); }},
        {"force-text", false, [&](std::string_view) { o.forceText = true; }},
        {"writeln", false, [&](std::string_view) { o.useWriteln = true; }},
        {"body-only", false, [&](std::string_view) { o.bodyOnly = true; }},
        {"no-squeeze", false, [&](std::string_view) { o.squeeze = false; }},
        {"squeeze-source", false, [&](std::string_view) {
             asked.squeezeSource = true;
             o.action = Action::SqueezeSource;
         }},
        {"exact", false, [&](std::string_view) { o.form = Form::Exact; }},
        {"insert", false, [&](std::string_view) { o.insert = true; }},
        {"into", true, setId},
        {"decode", false, [&](std::string_view) {
             asked.decode = true;
             o.action = Action::Decode;
         }},
        {"demo", false, [&](std::string_view) { o.demo = true; }},
        {"force", false, [&](std::string_view) { o.force = true; }},
        {"out-dir", true, [&](std::string_view v) { setPath(o.outDir, "--out-dir", v); }},
        {"warnings", true, [&](std::string_view v) {
             // The value must be exactly "all"; any other word, including an empty one from
             // "--warnings=", throws.
             if (v != "all")
                 throw UsageError("option '--warnings' takes 'all', not '" + std::string(v) + "'");
             o.allWarnings = true;
         }},
    };
    // As getopt_long reads them: the whole name, or a prefix of just one.
    const auto findLong = [&](std::string_view typed, std::string_view arg) -> const LongOption& {
        std::vector<const LongOption*> candidates;
        for (const LongOption& option : longOptions) {
            if (option.name == typed)
                return option;
            if (!typed.empty() && option.name.starts_with(typed))
                candidates.push_back(&option);
        }
        if (candidates.empty())
            throw UsageError("unknown option '" + std::string(arg) + "'");
        if (candidates.size() > 1) {
            std::string message = "option '--" + std::string(typed) + "' is ambiguous; possibilities:";
            for (const LongOption* c : candidates)
                message += " '--" + std::string(c->name) + "'";
            throw UsageError(message);
        }
        return *candidates.front();
    };

    // Help and version end the reading: what follows is not looked at.
    const auto answered = [&] { return o.action == Action::Help || o.action == Action::Version; };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // After "--" every word is a source, even "-x"; "-" is standard input; an empty argument
        // does not start with '-', so it is a source too.
        if (optionsEnded || a == "-" || !a.starts_with('-')) {
            o.files.emplace_back(a);
            continue;
        }
        // Takes the next argument whatever it looks like, so "-o --html" writes to a file named
        // "--html".
        const auto value = [&](std::string_view name) -> std::string_view {
            if (i + 1 == args.size())
                throw UsageError("option '" + std::string(name) + "' needs a value");
            return args[++i];
        };
        if (a == "--") {
            optionsEnded = true;
        } else if (a.starts_with("--")) {
            const std::string_view body = a.substr(2);
            const auto equals = body.find('=');
            // With no '=', substr(0, npos) is the whole body, so "--html" looks up "html".
            const LongOption& option = findLong(body.substr(0, equals), a);
            const std::string name = "--" + std::string(option.name);
            // Without '=', an option that takes a value reads the next argument, so "--out-dir d"
            // equals "--out-dir=d"; "--html=x" is refused.
            if (equals == std::string_view::npos)
                option.apply(option.takesValue ? value(name) : std::string_view {});
            else if (option.takesValue)
                option.apply(body.substr(equals + 1));
            else
                throw UsageError("option '" + name + "' takes no value");
        } else {
            // Short options, several to one word as with getopt: "-Vh", "-ofile".
            for (std::size_t k = 1; k < a.size(); ++k) {
                // Each letter is read in turn: "-ofile" takes "file" as the value, while a bare
                // "-o" takes the next argument. The break stops the loop because the rest of the
                // word was used up.
                const char c = a[k];
                if (c == 'h') {
                    o.action = Action::Help;
                } else if (c == 'V') {
                    o.action = Action::Version;
                } else if (c == 'o') {
                    setOutput(k + 1 < a.size() ? a.substr(k + 1) : value("-o"));
                    break;
                } else {
                    throw UsageError("unknown option '-" + std::string(1, c) + "'");
                }
                // Returning here means "-hx" prints help rather than reporting 'x' as unknown.
                if (answered())
                    return o;
            }
        }
        if (answered())
            return o;
    }
    // With "-o -" the output is empty, so check's `toFile` is false and would miss the conflict;
    // `outputGiven` still knows -o was typed.
    if (outputGiven && o.output.empty() && !o.outDir.empty())
        throw UsageError("-o cannot be used with --out-dir");
    // Conflicts are checked only once every argument is read, so their order on the line does not
    // matter; help and version returned earlier and are never checked.
    check(o, asked);
    return o;
}

std::string_view usageText()
{
    return "Usage: quenlow-convert [OPTIONS] [FILE...]\n"
           "Turn a web page or a text file into a script of document.write statements.\n"
           "\n"
           "  FILE              source; none or \"-\" reads standard input\n"
           "  --html            HTML mode (default for .htm .html .shtml files)\n"
           "  --text            TEXT mode (default otherwise, and for standard input)\n"
           "  --force-text      \"Force HTML as text\"\n"
           "  --writeln         use document.writeln\n"
           "  --body-only       convert only the body element\n"
           "  --no-squeeze      HTML mode: no squeeze (on by default, as in the window): each line,\n"
           "                    trimmed, is a statement of its own ending in a space where its line\n"
           "                    feed was (no line feed is written); TABs inside a line are kept\n"
           "  --squeeze-source  print the source squeezed in place (HTML mode) instead of a script\n"
           "  --exact           HTML mode: keep every byte, blanks and line breaks included, so the\n"
           "                    page works as the source does (one statement per source line)\n"
           "  --insert          the async-safe form: gather the strings and insert them once, before\n"
           "                    the script's own tag, so it also works with async, defer or when injected\n"
           "                    (its demo page loads it with defer)\n"
           "  --into ID         with --insert: insert at the end of the element with that id instead\n"
           "  --decode          FILE is a script (FILE.js or -): print the text its document.write\n"
           "                    statements write (Quenlow's insert form too)\n"
           "  -o FILE           write the script to FILE instead of standard output (\"-\" is that)\n"
           "  --out-dir DIR     write DIR/<name>.js for each FILE (several sources in one call)\n"
           "  --demo            with -o: also write demo.html beside the script\n"
           "  --force           with --demo: replace a demo.html that Quenlow did not write;\n"
           "                    with --out-dir: replace a NAME.js that is not a Quenlow script\n"
           "  --warnings=all    name every place a warning is about, not one line per kind\n"
           "  -h, --help        print this help and exit\n"
           "  -V, --version     print the version and licence and exit\n"
           "\n"
           "A long option may be shortened to any prefix that names only one.\n"
           "\n"
           "A source whose inline scripts, <pre> elements or white-space styles the default HTML\n"
           "form would break is named on standard error, one line per kind with the count and the\n"
           "first lines; the script is written all the same.\n"
           "\n"
           "Exit status: 0 on success, 1 when a file cannot be read or written or a script cannot be\n"
           "decoded, 2 on a usage error.\n";
}

Mode modeFor(const Options& options, std::string_view file)
{
    // An explicit --html or --text wins; --squeeze-source and --exact only work on HTML, so they
    // default to it; otherwise the file's name decides.
    if (options.mode)
        return *options.mode;
    if (options.action == Action::SqueezeSource || options.form == Form::Exact)
        return Mode::Html;
    return modeForName(file);
}

ScriptOptions scriptOptionsFor(const Options& options, std::string_view file)
{
    // The file's own mode is worked out first, then passed with the flags that shape the script;
    // --exact becomes the `exact` flag.
    return quenlow::scriptOptionsFor({.mode = modeFor(options, file),
                                      .forceText = options.forceText,
                                      .useWriteln = options.useWriteln,
                                      .squeeze = options.squeeze,
                                      .exact = options.form == Form::Exact,
                                      .insert = options.insert,
                                      .into = options.into});
}

std::string scriptPathIn(std::string_view dir, std::string_view file)
{
    // Only the last extension is dropped, and only when the dot is not the name's first character:
    // "src/page.tar.html" gives "page.tar", while ".htaccess" stays whole.
    std::string_view name = baseName(file);
    const auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    std::string path(dir);
    // A slash is added only when DIR lacks one, so "out" and "out/" both give "out/a.js" for
    // "a.htm".
    if (!path.ends_with('/'))
        path += '/';
    path += name;
    path += ".js";
    return path;
}

} // namespace quenlow::cli
