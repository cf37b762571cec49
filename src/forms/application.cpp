#include "forms/application.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

#include "forms/fonts.h"

namespace tevla {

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
