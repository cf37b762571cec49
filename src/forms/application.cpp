// SPDX-License-Identifier: MIT
#include "forms/application.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QUrl>

#include "forms/fonts.h"

namespace tevla {

namespace {

class HintPauseStyle : public QProxyStyle {
public:
    HintPauseStyle(QStyle* base, int pause_ms) : QProxyStyle(base), pause_ms_(pause_ms) {}
    void SetPause(int pause_ms) { pause_ms_ = pause_ms; }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return pause_ms_;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    int pause_ms_;
};

}  // namespace

void SetHintPause(int milliseconds) {
    if (auto* style = dynamic_cast<HintPauseStyle*>(QApplication::style())) {
        style->SetPause(milliseconds);
        return;
    }
    // The application deletes its old style when given a new one, so the
    // proxy wraps a fresh copy of it.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    QApplication::setStyle(new HintPauseStyle(base, milliseconds));
}

TApplication::TApplication(QObject* parent) : QObject(parent) {}

TApplication::~TApplication() { delete help_; }

// The help file is compiled into the program: ":/TEVLA.HLP/TOPIC.html".
QString TApplication::TopicUrl(const QString& topic) const {
    return "qrc:/" + HelpFile + "/" + topic + ".html";
}

void TApplication::HelpJump(const QString& context) {
    if (!help_) {
        help_ = new QTextBrowser;
        help_->setAttribute(Qt::WA_DeleteOnClose, false);
        help_->setWindowTitle(Title + " ヘルプ");
        help_->setOpenExternalLinks(false);
        help_->setFont(SystemFont(15));
        help_->resize(560, 520);
        help_->setSource(QUrl(TopicUrl("contents")));
    }
    const QString topic = TopicUrl(context);
    const bool known = QFile::exists(":/" + HelpFile + "/" + context + ".html");
    help_->setSource(QUrl(known ? topic : TopicUrl("contents")));
    help_->show();
    help_->raise();
    help_->activateWindow();
}

QString TApplication::CurrentHelpTopic() const {
    if (!help_) return {};
    return QFileInfo(help_->source().path()).completeBaseName();
}

}  // namespace tevla
