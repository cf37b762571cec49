// SPDX-License-Identifier: MIT
#include "forms/application.h"

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProxyStyle>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QUrl>
#include <QWindow>

#include "forms/fonts.h"

namespace tevla {

namespace {

// Gives the program's windows a shared tooltip delay, places them on the screen and runs one
// reusable help window. The proxy style answers the tooltip delay itself and passes other hints to
// its base. HelpJump makes the help window at first use, loads a topic compiled into the program
// and, if the window was hidden, estimates its frame with ExpectedFrameMargins and has PlaceBeside
// look for a spot clear of the opener.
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

// The first call installs the proxy; a later one finds it in place and changes its number, so
// proxies do not pile up.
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

// The help window is made without a parent, so Qt would not delete it.
TApplication::~TApplication() { delete help_; }

// The help file is compiled into the program: ":/TEVLA.HLP/TOPIC.html", and
// in English ":/TEVLA.HLP/en/TOPIC.html".
QString TApplication::TopicPath(const QString& topic) const {
    return ":/" + HelpFile + "/" + (HelpLanguage.isEmpty() ? "" : HelpLanguage + "/") + topic +
           ".html";
}

// The browser takes a URL and QFile a ":/" path; "qrc" before the path makes the one from the
// other.
QString TApplication::TopicUrl(const QString& topic) const { return "qrc" + TopicPath(topic); }

// Tries right, left, below and above the opener, then a narrower window at its side, and overlaps
// it only as a last resort. Sizes and places include the window frame. QRect's right() is left +
// width - 1, hence the + 1: an opener at 100 with width 400 has right() 499, so the first
// candidate starts at 508.
QRect PlaceBeside(QSize size, QRect opener, QRect available, int min_width) {
    const int gap = 8;
    size = size.boundedTo(available.size());
    // Level with the opener's top, but moved up where the window would pass the bottom: in an area
    // 1080 high from 0, an opener at 700 and a height of 520 give 560.
    const int y = std::clamp(opener.top(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - size.height()));
    const int x = std::clamp(opener.left(), available.left(),
                             std::max(available.left(), available.right() + 1 - size.width()));
    const QRect candidates[] = {
        {QPoint(opener.right() + 1 + gap, y), size},
        {QPoint(opener.left() - gap - size.width(), y), size},
        {QPoint(x, opener.bottom() + 1 + gap), size},
        {QPoint(x, opener.top() - gap - size.height()), size},
    };
    for (const QRect& place : candidates) {
        if (available.contains(place)) return place;
    }
    // Narrower, on the side with more room, rather than over the opener.
    const int right = available.right() - opener.right() - gap;
    // With an area 1000 wide from 0 and an opener at 300 with width 350, there is 342 on the right
    // and 292 on the left. A minimum of 328 then gives a window of 342 on the right, from 658 to
    // 999.
    const int left = opener.left() - gap - available.left();
    if (std::max(right, left) >= min_width) {
        const int width = std::min(size.width(), std::max(right, left));
        return right >= left ? QRect(opener.right() + 1 + gap, y, width, size.height())
                             : QRect(opener.left() - gap - width, y, width, size.height());
    }
    // Nowhere clear of it: keep it on the screen.
    QRect place = candidates[0];
    // Pulled left from beside the opener just until its right edge meets the area's.
    place.moveLeft(std::min(place.left(), available.right() + 1 - size.width()));
    return place;
}

namespace {

// A window has no handle until its native window is made; the null margins then mean "not known".
QMargins FrameOf(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// The widest border the common window managers draw (openbox 1, xfwm4 and
// mutter's X frames up to 4).
constexpr int kBorderAllowance = 4;

}  // namespace

// A window not yet framed reports no margins, so the opener's frame stands in for it, and failing
// that an estimate: a title bar of 24 gives 4 left, 28 top, 4 right and 4 bottom.
QMargins ExpectedFrameMargins(QWidget* window, const QWidget* opener) {
    if (const QMargins own = FrameOf(window); !own.isNull()) return own;
    if (opener) {
        if (const QMargins theirs = FrameOf(opener->window()); !theirs.isNull()) return theirs;
    }
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return {kBorderAllowance, title + kBorderAllowance, kBorderAllowance, kBorderAllowance};
}

void CentreOnScreen(QWidget* dialog, const QWidget* owner) {
    const QScreen* screen =
        owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    QSize frame = dialog->frameGeometry().size();
    // Equal sizes mean that no frame is known yet; the title bar's height is added so that the box
    // does not sit too low once framed.
    if (frame == dialog->size()) {
        frame.rheight() += dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    }
    const QRect area = screen->geometry();
    // move() places the frame's top-left corner.
    dialog->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

namespace {
// The help window's size, and how narrow it may become to fit beside.
constexpr int kHelpWidth = 560, kHelpHeight = 520, kHelpMinWidth = 320;
}  // namespace

void TApplication::HelpJump(const QString& context, QWidget* opener) {
    if (!help_) {
        help_ = new QTextBrowser;
        help_->setObjectName("HelpWindow");
        // Closing only hides the window, so help_ stays valid and the next jump reuses it.
        help_->setAttribute(Qt::WA_DeleteOnClose, false);
        help_->setWindowTitle(tr("%1 ヘルプ").arg(Title));
        help_->setOpenExternalLinks(false);
        help_->setFont(SystemFont(15));
        help_->resize(kHelpWidth, kHelpHeight);
        help_->setSource(QUrl(TopicUrl("contents")));
        for (const QKeySequence& keys :
             {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            auto* close = new QShortcut(keys, help_);
            connect(close, &QShortcut::activated, help_, &QWidget::close);
        }
    }
    const QString topic = TopicUrl(context);
    // An unknown topic shows the contents page instead of an empty window.
    const bool known = QFile::exists(TopicPath(context));
    help_->setSource(QUrl(known ? topic : TopicUrl("contents")));
    // A help window already open keeps the place and size the user gave it.
    if (!help_->isVisible() && opener) {
        help_->resize(kHelpWidth, kHelpHeight);
        const QWidget* window = opener->window();
        const QScreen* screen =
            window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        // The frame as the window manager will draw it, borders included, so
        // that the window is wholly on the screen from its first showing.
        help_->winId();
        const QMargins margins = ExpectedFrameMargins(help_, window);
        const QSize frame = help_->size().grownBy(margins);
        const QSize extra = frame - help_->size();
        // PlaceBeside works on whole frames, so the least width grows by the borders too: two of 4
        // make 320 into 328.
        const QRect place = PlaceBeside(frame, window->frameGeometry(), screen->availableGeometry(),
                                        kHelpMinWidth + extra.width());
        // resize() takes the size without the frame, while move() places the frame's corner, so
        // only the size gives up the margins.
        help_->resize(place.size() - extra);
        help_->move(place.topLeft());
    }
    help_->show();
    // show() does nothing for a window already visible, which may lie behind others.
    help_->raise();
    help_->activateWindow();
}

QString TApplication::CurrentHelpTopic() const {
    if (!help_) return {};
    // "qrc:/TEVLA.HLP/en/contents.html" gives "contents", the same as without the language folder.
    return QFileInfo(help_->source().path()).completeBaseName();
}

}  // namespace tevla
