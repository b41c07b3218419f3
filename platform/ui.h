#pragma once
// Message boxes, the application error box and the web-address opener, each
// with a seam through which tests answer or record them without a screen.

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

class QWidget;

namespace platform {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

struct MessageBoxRequest {
    QString caption;
    QString text;
    TMsgDlgType type;
    int buttons;
};

// Shows a modal box; returns the modal result of the button pressed.
// The caption defaults to the application title.
int MessageDlg(const QString &text, TMsgDlgType type, int buttons, QWidget *parent = nullptr,
               const QString &caption = {});

// The application's error box: the exception's text, captioned with the
// application title.
void ShowException(const std::exception &e, QWidget *parent = nullptr);

// Runs an event handler's body and shows any exception in the error box, so
// that no exception crosses Qt's event loop.
template <typename F>
void RunGuarded(F &&body, QWidget *parent = nullptr)
{
    try {
        body();
    } catch (const std::exception &e) {
        ShowException(e, parent);
    }
}

// An explanation that does not hold the window: shown and left for the
// user to read and close. details (text to copy) goes below a "Show
// Details..." button; empty: none.
struct NoticeRequest {
    QString caption;
    QString text;
    QString details;
};
void ShowNotice(const QString &text, const QString &details, QWidget *parent = nullptr);

// Opens a web address with the desktop's handler; false when none took it.
bool OpenUrl(const QString &url);

// A file the user picks in the desktop's file dialog, to read or to write.
struct FileDialogRequest {
    QString caption;
    QStringList filters; // "YAML (*.yaml *.yml)", "All files (*)"
    QString folder;      // where it starts; empty: the dialog's own choice
    bool save = false;   // a file to write: overwriting one is confirmed
    QString defaultSuffix; // given to a name typed without one (save only)
};
// The chosen file's path; empty when cancelled.
QString AskFileName(const FileDialogRequest &request, QWidget *parent = nullptr);

// Seams. While a hook is set the box is not shown: the hook answers it.
using MessageBoxHook = std::function<int(const MessageBoxRequest &)>;
void SetMessageBoxHook(MessageBoxHook hook);
using UrlHook = std::function<bool(const QString &)>;
void SetUrlHook(UrlHook hook);
using NoticeHook = std::function<void(const NoticeRequest &)>;
void SetNoticeHook(NoticeHook hook);
// Answers with the path (empty: cancelled).
using FileDialogHook = std::function<QString(const FileDialogRequest &)>;
void SetFileDialogHook(FileDialogHook hook);

} // namespace platform
