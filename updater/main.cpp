#include "CUpgrade.h"

#include <QCoreApplication>

// upgrade <unpacked package folder> <application folder> <application name>
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    CUpgrade upgrade;
    return upgrade.run(app.arguments().mid(1));
}
