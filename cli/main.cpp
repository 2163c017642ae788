#include "Convert.h"
#include "quenlow/Error.h"
#include "quenlow/FileIO.h"
#include "quenlow/System.h"
#include "Options.h"
#include "QuenlowVersion.h"

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int usageError(const std::string& message)
{
    std::fprintf(stderr, "quenlow-convert: %s\nTry 'quenlow-convert --help'.\n", message.c_str());
    return 2;
}

int printOut(std::string_view text)
{
    try {
        quenlow::cli::writeStdout(text);
        return 0;
    } catch (const quenlow::Error& e) {
        std::fprintf(stderr, "quenlow-convert: %s: %s\n", e.what(), e.reason().c_str());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file: a closed descriptor 0-2 would be taken by the next one.
    quenlow::cli::useStandardStreams(quenlow::sys::guardStandardStreams());
    quenlow::sys::removeTemporariesOnSignal();
    // A reader that goes away (`| head`) ends the run as it ends any filter's.
    quenlow::sys::stopOnBrokenPipe();
    quenlow::reportFileSizeLimitAsError();
    // The demo page's date is written as the user's locale writes dates; nothing else here reads one.
    std::setlocale(LC_TIME, "");

    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    quenlow::cli::Options options;
    try {
        options = quenlow::cli::parseOptions(args);
        quenlow::cli::checkTargets(options);
    } catch (const quenlow::cli::UsageError& e) {
        return usageError(e.what());
    }

    switch (options.action) {
    case quenlow::cli::Action::Help:
        return printOut(quenlow::cli::usageText());
    case quenlow::cli::Action::Version:
        return printOut("quenlow-convert " QUENLOW_VERSION_TEXT " (" QUENLOW_VERSION ")\n"
                        QUENLOW_COPYRIGHT "\n"
                        "License MIT: <https://opensource.org/licenses/MIT>.\n"
                        "This is free software: you are free to change and redistribute it.\n"
                        "There is NO WARRANTY, to the extent permitted by law.\n");
    case quenlow::cli::Action::Convert:
        break;
    }
    return quenlow::cli::convertAll(options);
}
