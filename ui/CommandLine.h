#pragma once

#include <QStringList>

#include <optional>

/**
 * What the window's command line asks for. --help and --version are
 * answered here, before any display is needed; anything else names the
 * file to open.
 *
 *     const WindowArguments args = readArguments(argc, argv);
 *     if (args.exitWith)
 *         return *args.exitWith;
 */
struct WindowArguments {
    /** Set when the program should end now with this status (help, version, a bad option). */
    std::optional<int> exitWith;
    /** Files to open, in the order given. */
    QStringList files;
};

WindowArguments readArguments(int argc, char* argv[]);
