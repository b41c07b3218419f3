#pragma once
// Help > User guide: the guide (Markdown) shown readable in a window of the
// console's own, pictures included, so that no outside viewer is needed.
// One instance, created at the first F1 and reused.

#include <QDialog>
#include <QString>

class QTextBrowser;
class QUrl;

class TUserGuideForm : public QDialog {
    Q_OBJECT
public:
    explicit TUserGuideForm(QWidget *parent = nullptr);
    ~TUserGuideForm() override;

    // Why the guide at path cannot be shown (missing, not a file,
    // unreadable); empty when it can.
    static QString ReadProblem(const QString &path);
    // Shows the guide at path: its first heading becomes the caption and
    // pictures are found beside it. Call ReadProblem first.
    void Load(const QString &path);
    QString GuidePath() const { return GuidePath_; }

    // Sized within the available area of the screen that owner is on and
    // centred over owner as far as that allows.
    void PlaceOver(const QWidget *owner);

    // The anchor name a heading gets, as Markdown renderers make them for
    // "#..." links: lower case, blanks as "-", punctuation left out.
    static QString HeadingAnchor(const QString &heading);

    QTextBrowser *GuideBrowser;

    // A link in the guide: "#..." scrolls to its heading, anything else goes
    // to the desktop's handler.
    void GuideBrowserAnchorClicked(const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Links in the palette's link colour, made readable on its background.
    void ColourLinks();
    // Pictures wider than the text area are shown scaled down to fit it.
    void FitPictures();
    QString GuidePath_;
    int FittedWidth_ = -1;
};

extern TUserGuideForm *UserGuideForm;
