/*
 * Reads the window's command line, walking the arguments after the program name in order. Help and
 * version print their text to stdout and end the walk with status 0. An unknown option prints a
 * complaint to stderr and ends it with status 2. Every other argument is kept as a file to open,
 * and after "--" every argument counts as a file.
 */
#include "CommandLine.h"

#include "QuenlowVersion.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kUsage =
    "Usage: quenlow [FILE]\n"
    "Opens the Quenlow window, which turns a web page or a text file into an\n"
    "external JavaScript file of document.write statements. FILE, when given, is\n"
    "opened as the source: as HTML for .htm, .html and .shtml, as text otherwise.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The converter for the command line is quenlow-convert.\n";

} // namespace

WindowArguments readArguments(int argc, char* argv[])
{
    WindowArguments args;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-h" || a == "--help")) {
            std::fputs(kUsage, stdout);
            args.exitWith = 0;
            return args;
        } else if (options && (a == "-V" || a == "--version")) {
            std::fputs("quenlow " QUENLOW_VERSION_TEXT "\n", stdout);
            args.exitWith = 0;
            return args;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "quenlow: unrecognized option '%s'\nTry 'quenlow --help' for more information.\n",
                         a.c_str());
            args.exitWith = 2;
            return args;
        } else {
            // decodeName turns the local 8-bit name into a QString.
            args.files << QFile::decodeName(argv[i]);
        }
    }
    return args;
}
