#include "FileIO.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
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
