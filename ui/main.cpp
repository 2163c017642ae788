#include "FileIO.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Before anything opens a file: a closed descriptor 0-2 would be taken by the next one.
    quenlow::fsys::guardStandardStreams();
    quenlow::fsys::removeTemporariesOnSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quenlow");
    quenlow::reportFileSizeLimitAsError();

    TForm1 form;
    Form1 = &form;
    form.showMaximized();
    const int result = QApplication::exec();
    Form1 = nullptr;
    return result;
}
