#include "tagview/UnitQuorbel.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // No title of its own: boxes that fall back to the application's name
    // show the program's file name, whatever the file is called.
    QApplication::setApplicationName(TForm1::ProgramName());
    TForm1 form;
    Form1 = &form;
    form.show();
    return app.exec();
}
