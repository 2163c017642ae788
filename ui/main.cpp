#include "CommandLine.h"
#include "QuitOnSignal.h"
#include "quenlow/FileIO.h"
#include "quenlow/System.h"
#include "Unit1.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    const WindowArguments args = readArguments(argc, argv);
    if (args.exitWith)
        return *args.exitWith;
    // Before anything opens a file: a closed descriptor 0-2 would be taken by the next one.
    quenlow::sys::guardStandardStreams();
    QApplication app(argc, argv);
    // Termination requests close the window as Exit would; the other signals
    // still take the file layer's temporaries with them.
    quitOnTerminationSignals();
    quenlow::sys::removeTemporariesOnSignal();
    QApplication::setApplicationName("Quenlow");
    quenlow::reportFileSizeLimitAsError();

    TForm1 form;
    Form1 = &form;
    form.showMaximized();
    // Once the window is up, so that a file that cannot be opened is told over it.
    if (!args.files.isEmpty())
        QTimer::singleShot(0, &form, [&] { form.openFile(args.files.front()); });
    const int result = QApplication::exec();
    Form1 = nullptr;
    return result;
}
