/*
 * Puts message boxes, notices, the file dialog and web links behind free functions, each of which
 * first looks for a hook. A hook that is set receives the request and answers in place of the
 * desktop; otherwise a Qt widget or QDesktopServices does the work. The hooks are the only state
 * kept between calls, and setting one replaces it for the whole process. Questions and errors
 * block until answered, whereas a notice is left open and its call returns at once.
 */
#include "platform/ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace platform {

namespace {
// Each hook lives in a function-local static, built on first use, so it can be set or read early
// without depending on the order of static initialisation.
MessageBoxHook &boxHook()
{
    static MessageBoxHook hook;
    return hook;
}
UrlHook &urlHook()
{
    static UrlHook hook;
    return hook;
}
NoticeHook &noticeHook()
{
    static NoticeHook hook;
    return hook;
}
FileDialogHook &fileDialogHook()
{
    static FileDialogHook hook;
    return hook;
}
} // namespace

void SetFileDialogHook(FileDialogHook hook)
{
    // Storing an empty function brings the real dialog back, since AskFileName tests the hook as a
    // bool.
    fileDialogHook() = std::move(hook);
}

QString AskFileName(const FileDialogRequest &request, QWidget *parent)
{
    if (fileDialogHook())
        return fileDialogHook()(request);
    // Made for each question and gone after it: a dialog kept hidden goes on
    // watching its folder.
    QFileDialog dialog(parent, request.caption);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.filters.isEmpty())
        dialog.setNameFilters(request.filters);
    if (request.save && !request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.folder.isEmpty())
        dialog.setDirectory(request.folder);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void SetNoticeHook(NoticeHook hook)
{
    noticeHook() = std::move(hook);
}

void ShowNotice(const QString &text, const QString &details, QWidget *parent)
{
    const NoticeRequest req{QApplication::applicationDisplayName(), text, details};
    if (noticeHook()) {
        noticeHook()(req);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Information, req.caption, text, QMessageBox::Ok, parent);
    // show() returns at once and nothing here keeps the pointer, so the box has to delete itself
    // when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!details.isEmpty())
        box->setDetailedText(details);
    box->show();
}

void SetMessageBoxHook(MessageBoxHook hook)
{
    boxHook() = std::move(hook);
}

void SetUrlHook(UrlHook hook)
{
    urlHook() = std::move(hook);
}

int MessageDlg(const QString &text, TMsgDlgType type, int buttons, QWidget *parent, const QString &caption)
{
    // The default caption is filled in before the hook is asked, so a hook sees the same title as
    // the box would show.
    MessageBoxRequest req{caption.isEmpty() ? QApplication::applicationDisplayName() : caption, text, type,
                          buttons};
    if (boxHook())
        return boxHook()(req);

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type) {
    case TMsgDlgType::mtWarning: icon = QMessageBox::Warning; break;
    case TMsgDlgType::mtError: icon = QMessageBox::Critical; break;
    case TMsgDlgType::mtInformation: icon = QMessageBox::Information; break;
    case TMsgDlgType::mtConfirmation: icon = QMessageBox::Question; break;
    case TMsgDlgType::mtCustom: break;
    }
    QMessageBox box(icon, req.caption, text, QMessageBox::NoButton, parent);
    // buttons is a set of bits: mbYes | mbNo is 1 | 2 = 3 and adds those two. A value of 0 gets Ok
    // below, so it can answer mrOk.
    if (buttons & mbYes) box.addButton(QMessageBox::Yes);
    if (buttons & mbNo) box.addButton(QMessageBox::No);
    if (buttons & mbOK) box.addButton(QMessageBox::Ok);
    if (buttons & mbCancel) box.addButton(QMessageBox::Cancel);
    if (buttons == 0) box.addButton(QMessageBox::Ok);
    switch (box.exec()) {
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Cancel: return mrCancel;
    default: return mrNone;
    }
}

void ShowException(const std::exception &e, QWidget *parent)
{
    // what() gives bytes, read here in the locale's encoding. Ok is the one button, so the result
    // says nothing and is dropped.
    MessageDlg(QString::fromLocal8Bit(e.what()), TMsgDlgType::mtError, mbOK, parent);
}

bool OpenUrl(const QString &url)
{
    if (urlHook())
        return urlHook()(url);
    return QDesktopServices::openUrl(QUrl(url));
}

} // namespace platform
