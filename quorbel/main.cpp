#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quorbel"));
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Quorbel"));
    w.resize(800, 400);
    w.show();
    return app.exec();
}
