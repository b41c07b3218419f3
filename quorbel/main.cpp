#include "platform/ui.h"
#include "quorbel/quorbelmain.h"

#include <QApplication>

#include <exception>

namespace {

// Last line of defence: an error that escapes an event handler is shown in
// the application's error box and ends the program, instead of unwinding
// through Qt's event loop.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            platform::ShowException(e);
        } catch (...) {
            platform::MessageDlg(QStringLiteral("Unknown error"), platform::TMsgDlgType::mtError, platform::mbOK);
        }
        exit(1);
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorbel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorbel"));
    QApplication::setApplicationVersion(QStringLiteral("2.59"));

    // Start-up runs while the main window is created; a failure there has
    // been shown already and the program ends without its window.
    if (!CreateQuorbelForms())
        return 1;
    QuorbelForm->show();
    const int result = app.exec();
    DestroyQuorbelForms();
    return result;
}
