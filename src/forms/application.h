// SPDX-License-Identifier: MIT
// The application object: the program's title and its help file, and the
// help window that shows the file's topics.
#pragma once

#include <QObject>
#include <QPointer>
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

    // Opens the help window on the help file and jumps to the topic whose
    // context string is given ("HID_N0001"); the contents when there is none.
    void HelpJump(const QString& context);

    // The topic the help window shows, for the tests; empty before any help.
    QString CurrentHelpTopic() const;
    QTextBrowser* HelpWindow() const { return help_; }

private:
    QString TopicUrl(const QString& topic) const;
    QPointer<QTextBrowser> help_;
};

// Applies the hint pause (how long the mouse must rest before a hint shows)
// to the application's style.
void SetHintPause(int milliseconds);

}  // namespace tevla
