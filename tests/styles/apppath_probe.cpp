// Prints the program's own path as Qt reports it, the path "Read Me" builds on.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%s\n", qPrintable(QCoreApplication::applicationFilePath()));
    return 0;
}
