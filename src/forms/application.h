// SPDX-License-Identifier: MIT
// The application object: the program's title and its help file, and the
// help window that shows the file's topics.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTextBrowser>

namespace tevla {

class TApplication : public QObject {
    Q_OBJECT
public:
    explicit TApplication(QObject* parent = nullptr);
    ~TApplication() override;

    QString Title;
    QString HelpFile;
    // The help pages' language: empty for the Japanese ones, "en" for English.
    QString HelpLanguage;

    // Opens the help window on the help file and jumps to the topic whose
    // context string is given ("HID_N0001"); the contents when there is none.
    // A help window that was not up opens beside `opener` (the window whose
    // command asked for it), on its screen, so that it covers none of it.
    // Esc or Ctrl+W close it.
    void HelpJump(const QString& context, QWidget* opener = nullptr);

    // The topic the help window shows, for the tests; empty before any help.
    QString CurrentHelpTopic() const;
    QTextBrowser* HelpWindow() const { return help_; }

private:
    QString TopicPath(const QString& topic) const;
    QString TopicUrl(const QString& topic) const;
    QPointer<QTextBrowser> help_;
};

// Where a window of `size` goes beside `opener` (both frames) within the
// screen's `available` area: to its right, else its left, else below, else
// above; where none has room, narrowed (to `min_width` at the least) on the
// side with more room; else on the screen, over the opener.
QRect PlaceBeside(QSize size, QRect opener, QRect available, int min_width = 0);

// The frame the window system puts around `window`: the one it has once
// known; before its first showing the frame of `opener`'s window, which the
// same window manager decorated; else a title bar and a border on every side
// as wide as window managers draw them.
QMargins ExpectedFrameMargins(QWidget* window, const QWidget* opener);

// Moves a dialog so that its frame, title bar included, is centred on the
// screen of `owner` (the primary screen without one). Before a dialog's
// first showing its frame is not known yet; the style's title bar height
// stands in for it.
void CentreOnScreen(QWidget* dialog, const QWidget* owner);

// Applies the hint pause (how long the mouse must rest before a hint shows)
// to the application's style.
void SetHintPause(int milliseconds);

}  // namespace tevla
