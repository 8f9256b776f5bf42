/*
 * Shows an empty main window and runs the event loop until it ends.
 */
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Folidex"));
    window.resize(1100, 575);
    window.show();
    return app.exec();
}
