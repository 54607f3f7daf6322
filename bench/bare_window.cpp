// The yardstick for the program's start-up: a bare Qt widgets program that shows one empty
// window of the main window's size and runs its event loop.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(962, 648);
    window.show();
    return app.exec();
}
