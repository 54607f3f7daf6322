#include "CController.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTextStream(stdout) << "uvc-updater: the window is not built yet; nothing to start.\n";
    return 0;
}
