#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("RFID"));
    w.resize(266, 216);
    w.show();
    return app.exec();
}
