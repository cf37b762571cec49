// SPDX-License-Identifier: MIT
#include "forms/mdmo.h"

#include <climits>
#include <utility>

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include "forms/about.h"
#include "forms/application.h"
#include "forms/fonts.h"
#include "forms/mdopt.h"

namespace tevla {

namespace {

struct Column {
    const char* name;  // the lamp's name, as its label shows it
    const char* line;  // what a screen reader calls it
    QRect label;       // name label (none for RUN)
    QRect box;         // lamp box
    QRect hint_area;
    const char* hint;
};

// Lamp order of the board: RS CS ER DR CD CI RUN.
const Column kColumns[] = {
    {"RS",
     QT_TRANSLATE_NOOP("tevla::TForm1", "RS 送信要求 (RTS)"),
     {6, 4, 12, 11},
     {6, 16, 12, 7},
     {7, 4, 12, 29},
     "   RS"},
    {"CS",
     QT_TRANSLATE_NOOP("tevla::TForm1", "CS 送信可 (CTS)"),
     {22, 4, 12, 11},
     {22, 16, 12, 7},
     {23, 4, 12, 29},
     "   CS"},
    {"ER",
     QT_TRANSLATE_NOOP("tevla::TForm1", "ER データ端末レディ (DTR)"),
     {38, 4, 12, 11},
     {38, 16, 12, 7},
     {38, 4, 12, 29},
     "   ER"},
    {"DR",
     QT_TRANSLATE_NOOP("tevla::TForm1", "DR データセットレディ (DSR)"),
     {54, 4, 12, 11},
     {54, 16, 12, 7},
     {54, 4, 12, 29},
     "   DR"},
    {"CD",
     QT_TRANSLATE_NOOP("tevla::TForm1", "CD キャリア検出 (DCD)"),
     {70, 4, 12, 11},
     {70, 16, 12, 7},
     {70, 4, 12, 29},
     "   CD"},
    {"CI",
     QT_TRANSLATE_NOOP("tevla::TForm1", "CI 着信 (RI)"),
     {86, 4, 12, 11},
     {86, 16, 12, 7},
     {86, 4, 12, 29},
     "   CI"},
    {"RUN",
     QT_TRANSLATE_NOOP("tevla::TForm1", "RUN 動作表示"),
     {},
     {115, 16, 7, 7},
     {114, 5, 13, 29},
     QT_TRANSLATE_NOOP("tevla::TForm1", "RUNﾗﾝﾌﾟ  ")},
};

// A lamp's name, in the gothic face, made smaller where the face on this
// desktop is too wide for its column. Measuring a text loads the font
// database, the largest piece of the start-up; measured at the first paint,
// it comes after the window is mapped, as any label's own first layout does.
class NameLabel : public QLabel {
public:
    NameLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setFont(GothicFont(11));
    }
    void Fit() {
        if (fitted_) return;
        fitted_ = true;
        setFont(FitFont(font(), text(), width()));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        Fit();
        QLabel::paintEvent(event);
    }

private:
    bool fitted_ = false;
};

// A command the window system does not allow is not offered; the item's
// hint says why.
void Unavailable(QAction* action, const QString& why) {
    action->setEnabled(false);
    action->setToolTip(why);
    action->setStatusTip(why);
}

// A key's value when the key is not in the file.
constexpr int kNotInFile = INT_MIN;

}  // namespace

TForm1::TForm1(TApplication& application, Profile& profile, PortSettings& settings,
               LampBoard& board, SignalMonitor& monitor, DesktopAbilities desktop, bool fixed_port)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      application_(application),
      profile_(profile),
      settings_(settings),
      board_(board),
      monitor_(monitor),
      desktop_(std::move(desktop)),
      fixed_port_(fixed_port) {
    setObjectName("Form1");
    setWindowTitle("TEVLA");
    setFont(FixedSysFont(19));
    setFixedSize(kClientWidth, kClientHeight);
    // The strip is a panel of the desktop's button face, so the lamps stand
    // out of it as they do on a control panel.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    BuildComponents();
    BuildMenu();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kPollIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();  // ticks begin when the message loop runs, and never stop

    Timer_stile = new QTimer(this);
    Timer_stile->setObjectName("Timer_stile");
    Timer_stile->setInterval(1000);
    Timer_stile->setSingleShot(true);
    connect(Timer_stile, &QTimer::timeout, this, &TForm1::Timer_stileTimer);

    board_.setListener([this](Lamp lamp, LampColour colour) {
        LampBoxes[static_cast<std::size_t>(lamp)]->setColour(colour);
    });

    // Shift+F10 opens the menu, as the Menu key does.
    auto* menu_key = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    connect(menu_key, &QShortcut::activated, this,
            [this] { PopupMenu1->popup(mapToGlobal(QPoint(width() / 2, height() / 2))); });

    FormCreate();
}

TForm1::~TForm1() { board_.setListener({}); }

void TForm1::SetDialogs(std::function<TAboutBox*()> about, std::function<TDlgOpt*()> dlg_opt) {
    about_ = std::move(about);
    dlg_opt_ = std::move(dlg_opt);
}

void TForm1::BuildComponents() {
    client_ = new QWidget(this);
    client_->setObjectName("ClientArea");
    client_->setGeometry(0, 0, kClientWidth, kClientHeight);

    // Created bottom to top: hint areas, name labels, lamp boxes. A hint so
    // shows only on the part of its area that nothing else covers.
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        const Column& c = kColumns[i];
        auto* hint = new QLabel(client_);
        hint->setObjectName(QString("Label") + c.name);
        hint->setGeometry(c.hint_area);
        hint->setFont(FixedSysFont(15));
        hint->setToolTip(tr(c.hint));
        // Named, so that a screen reader does not meet seven blank labels.
        hint->setAccessibleName(tr("%1 のヒント").arg(tr(c.hint).trimmed()));
        HintAreas[i] = hint;
    }
    for (std::size_t i = 0; i < NameLabels.size(); ++i) {
        const Column& c = kColumns[i];
        auto* label = new NameLabel(QString(c.name), client_);
        label->setObjectName(QString("Label%1").arg(i + 1));
        label->setGeometry(c.label);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setContentsMargins(0, 0, 0, 0);
        NameLabels[i] = label;
    }
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        LampBoxes[i] = new LampBox(QString("Edit") + kColumns[i].name, kColumns[i].box, client_,
                                   tr(kColumns[i].line), kAllLamps[i] == Lamp::CI);
        LampBoxes[i]->setColour(board_.colour(kAllLamps[i]));
    }
    for (QWidget*& side : frame_sides_) {
        side = new QWidget(this);
        side->setAutoFillBackground(true);
        side->setBackgroundRole(QPalette::WindowText);
        side->hide();
    }
}

void TForm1::BuildMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    const auto item = [this](const char* name, const QString& caption, void (TForm1::*handler)()) {
        QAction* action = PopupMenu1->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    const auto separator = [this](const char* name) {
        QAction* action = PopupMenu1->addSeparator();
        action->setObjectName(name);
        return action;
    };
    pop_port = item("pop_port", tr("ポート(&P)..."), &TForm1::pop_portClick);
    pop_pos = item("pop_pos", tr("位置記憶(&S)"), &TForm1::pop_posClick);
    N4 = separator("N4");
    pop_top = item("pop_top", tr("いつも見たい(&L)"), &TForm1::pop_topClick);
    pop_title = item("pop_title", tr("タイトル見たい(&T)"), &TForm1::pop_titleClick);
    N1 = separator("N1");
    pop_help = item("pop_help", tr("ヘルプ(&H)..."), &TForm1::pop_helpClick);
    pop_ver = item("pop_ver", tr("バージョン情報(&A)..."), &TForm1::pop_verClick);
    N3 = separator("N3");
    pop_end = item("pop_end", tr("終了(&X)"), &TForm1::pop_endClick);
    // The check marks show the window modes; the handlers set them, so that
    // a click cannot toggle a mark without its mode.
    pop_top->setCheckable(true);
    pop_title->setCheckable(true);
    PopupMenu1->setToolTipsVisible(true);
    if (fixed_port_) {
        Unavailable(pop_port, tr("ポートはコマンド行 (--port) で選ばれています。"));
    }
    if (!desktop_.can_place) Unavailable(pop_pos, desktop_.no_place_reason);
    if (!desktop_.can_keep_above) Unavailable(pop_top, desktop_.no_above_reason);
}

void TForm1::FormCreate() {
    monitor_.ResetRunPhase();
    if (!fixed_port_) ReadPortSettings(profile_, settings_);
    RestoreWindowPosition();
    pop_title->setChecked(false);
    SetBorderStyleSingle(false);
    SetHintPause(500);
    if (profile_.GetInt(key::kStile, key::kShapes, 0) != 0) SetShapeCue(true);
    Timer_stile->start();
}

void TForm1::SetShapeCue(bool on) {
    for (LampBox* lamp : LampBoxes) lamp->setShapeCue(on);
}

void TForm1::RestoreWindowPosition() {
    // Where the window system places windows itself, it would not heed us.
    if (!desktop_.can_place) return;
    const int top = profile_.GetInt(key::kPos, key::kTop, 0);
    const int left = profile_.GetInt(key::kPos, key::kLeft, 0);
    move(PlaceStrip(top, left, size(), DesktopMonitors()));
    // Only an X window manager can move the strip from there before the
    // user does; elsewhere nothing but the program places it.
    if (QGuiApplication::platformName() == "xcb") asked_place_ = pos();
}

bool TForm1::StoredPlace() const {
    return profile_.GetInt(key::kPos, key::kTop, kNotInFile) != kNotInFile ||
           profile_.GetInt(key::kPos, key::kLeft, kNotInFile) != kNotInFile;
}

void TForm1::CheckPlaceHeeded() {
    if (!asked_place_ || !isVisible()) return;
    std::vector<QRect> work_areas;
    for (const QScreen* s : QGuiApplication::screens())
        work_areas.push_back(s->availableGeometry());
    if (PlaceHeeded(*asked_place_, pos(), size(), work_areas)) return;
    asked_place_.reset();
    desktop_ = PlaceIgnored(std::move(desktop_));
    Unavailable(pop_pos, desktop_.no_place_reason);
    // Only a place the settings file asks for is worth a word; that nothing
    // can be remembered here is the disabled item's hint.
    if (StoredPlace() && FirstTold("limit place")) {
        desktop_note_ = DesktopLimits(desktop_, true, false);
        RefreshHints();
    }
}

void TForm1::Timer1Timer() {
    monitor_.PollTick();
    UpdateDescription();
    if (AfterTick) AfterTick();
}

void TForm1::SetPortDescriber(std::function<PortDescription()> describe) {
    describe_ = std::move(describe);
    UpdateDescription();
}

QString PortTitle(const WatchedPort& port) {
    const QString base = port.base ? QString::asprintf("%04X", unsigned{*port.base}) : QString();
    if (port.kind == WatchedPort::Kind::kBuiltin) return TForm1::tr("PC-9800 標準ポート");
    if (port.kind == WatchedPort::Kind::kCard) return TForm1::tr("PC-9800 カード (%1)").arg(base);
    // A COM port not in the table, or a serial tty with no I/O port: by its
    // name alone.
    if (!port.base) return QString::fromStdString(port.name);
    return TForm1::tr("%1 (%2)").arg(QString::fromStdString(port.name), base);
}

QString DescribePort(const PortDescription& description) {
    const Reading& reading = description.reading;
    const WatchedPort& port = reading.port;
    if (port.name.empty()) return TForm1::tr("ポートなし");
    if (port.kind == WatchedPort::Kind::kCom && !port.base) {
        return TForm1::tr("%1 (BIOS の表にありません)").arg(QString::fromStdString(port.name));
    }
    const QString where = PortTitle(port);
    QString source;
    switch (reading.source) {
        case LineSource::kNone:
            source = TForm1::tr("読めません");
            break;
        case LineSource::kRegisters:
            source = description.machine == MachineKind::kDemo ? TForm1::tr("デモ")
                     : description.machine == MachineKind::kSimulated
                         ? TForm1::tr("シミュレーション")
                         : TForm1::tr("レジスタ");
            break;
        case LineSource::kKernel:
            source = TForm1::tr("カーネル (ttyS%1)").arg(reading.kernel_tty.value_or(-1));
            break;
        case LineSource::kHolder:
            source = TForm1::tr("保持しているプログラム経由");
            break;
        case LineSource::kOpened:
            source = TForm1::tr("TEVLA が開いて (--open)");
            break;
    }
    return TForm1::tr("%1、%2").arg(where, source);
}

void TForm1::UpdateDescription() {
    if (!describe_) return;
    const QString text = DescribePort(describe_());
    if (text != accessibleDescription()) setAccessibleDescription(text);
}

void TForm1::Timer_stileTimer() {
    Timer_stile->stop();
    // A window manager may place the strip after its first frame; by now it
    // has. Asked before the stay-on-top state is applied, which gives the
    // window a new X window that the window manager places again.
    CheckPlaceHeeded();
    asked_place_.reset();
    ApplyStayOnTop();
}

void TForm1::ApplyStayOnTop() {
    // The mark shows what the window really does: never on top where it cannot be.
    if (!desktop_.can_keep_above) return;
    const bool on = profile_.GetInt(key::kStile, key::kTop, 0) != 0;
    pop_top->setChecked(on);
    SetFormStyleOnTop(on);
}

void TForm1::SaveStayOnTop() {
    const ProfileWrite written =
        profile_.WriteKeys({{key::kStile, key::kTop, pop_top->isChecked() ? "1" : "0"}});
    if (!written.ok()) TellRefusedWrite(tr("「いつも見たい」"), written);
}

void TForm1::pop_topClick() {
    if (!desktop_.can_keep_above) {
        TellDesktopLimit(false, true);
        return;
    }
    // The action has toggled its own mark already. The new mode is the old
    // mode turned over, and the mark is set from it, so the two cannot drift
    // apart.
    const bool on = !on_top_;
    pop_top->setChecked(on);
    SetFormStyleOnTop(on);
    SaveStayOnTop();
}

void TForm1::pop_titleClick() {
    const bool on = !title_bar_;
    pop_title->setChecked(on);
    SetBorderStyleSingle(on);
}

void TForm1::SaveWindowPosition() {
    if (!desktop_.can_place) {  // the place the toolkit reports is not the window's
        TellDesktopLimit(true, false);
        return;
    }
    int top = Top();
    if (pop_title->isChecked()) top += kCaptionHeight;
    // In the device's pixels, so that a desktop that scales finds the place again.
    const QPoint place = DevicePlace(QPoint(Left(), top), DesktopMonitors());
    const ProfileWrite written =
        profile_.WriteKeys({{key::kPos, key::kTop, std::to_string(place.y())},
                            {key::kPos, key::kLeft, std::to_string(place.x())}});
    if (!written.ok()) TellRefusedWrite(tr("ウィンドウの位置"), written);
}

void TForm1::TellRefusedWrite(const QString& what, const ProfileWrite& write,
                              const QString& consequence) {
    // Told for each item that meets the cause, since each changes what the
    // user sees: a box for every write would bury the strip.
    if (!FirstTold("refused " + what + QString::number(static_cast<int>(write.fault)))) return;
    QString cause;
    switch (write.fault) {
        case ProfileWrite::Fault::kReadOnly:
            cause = tr(
                "設定ファイルが書き込み禁止になっています。書き込めるようにすると記憶されます。");
            break;
        case ProfileWrite::Fault::kFolder:
            cause = tr("設定ファイルのフォルダを作れないか、開けません。");
            break;
        case ProfileWrite::Fault::kUnreadable:
            cause = tr("設定ファイルを読めないため、書き換えません。");
            break;
        case ProfileWrite::Fault::kNotSaved:
            cause = tr("新しい設定ファイルを書けませんでした (ディスクがいっぱいなど)。");
            break;
        case ProfileWrite::Fault::kInvalid:
        case ProfileWrite::Fault::kNone:
            cause = tr("この値は設定ファイルに書けません。");
            break;
    }
    QString text = tr("%1は記憶されません。%2").arg(what, cause);
    if (!consequence.isEmpty()) text += consequence;
    text += "\n" + QString::fromStdString(profile_.path().string());
    // The system's own account of it, where the cause alone does not say it all.
    if (write.fault != ProfileWrite::Fault::kReadOnly) {
        text += "\n" + QString::fromStdString(write.why);
    }
    ShowBox("RefusedWrite", text, true);
}

void TForm1::TellDesktopLimit(bool place, bool above) {
    if (!FirstTold(place ? "limit place" : "limit above")) return;
    ShowBox("DesktopLimit", DesktopLimits(desktop_, place, above), true);
}

void TForm1::ShowBox(const QString& name, const QString& text, bool answers_command) {
    const auto show = [this, name, text, answers_command] {
        // Asked at show time: whether the strip stays where it was put is
        // known only once it is mapped.
        const BoxShown how = HowBoxShows(desktop_, answers_command);
        if (how == BoxShown::kInTheHintsOnly) return;
        auto* box =
            new QMessageBox(QMessageBox::Warning, application_.Title, text, QMessageBox::Ok, this);
        box->setObjectName(name);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->adjustSize();
        // Beside the strip, so that it hides none of the lamps it speaks of.
        const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        const QMargins frame = ExpectedFrameMargins(box, this);
        const QRect place =
            PlaceBeside(box->size().grownBy(frame), frameGeometry(), s->availableGeometry());
        if (how == BoxShown::kBeside) box->move(place.topLeft());
        box->show();
    };
    // Making a box loads its icon and fonts: after the strip's first frame,
    // never before it.
    if (first_frame_shown_) {
        show();
    } else {
        after_first_frame_.push_back(show);
    }
}

void TForm1::pop_posClick() { SaveWindowPosition(); }

void TForm1::pop_helpClick() { application_.HelpJump("HID_N0001", this); }

void TForm1::pop_portClick() {
    if (!dlg_opt_ || fixed_port_) return;
    TDlgOpt& dialog = *dlg_opt_();
    dialog.LoadPortDialog();
    dialog.UpdatePortDialogLayout();
    if (dialog.ShowModal() == QDialog::Accepted) dialog.SavePortDialog();
}

void TForm1::pop_verClick() {
    if (about_) about_()->ShowModal();
}

void TForm1::pop_endClick() { QCoreApplication::quit(); }

void TForm1::SetFormStyleOnTop(bool on) {
    on_top_ = on;
    // On a window that is up, the window system is asked to change its state;
    // the window is not re-created, so its place and lamps stay as they are.
    if (QWindow* window = windowHandle()) {
        window->setFlag(Qt::WindowStaysOnTopHint, on);
    } else {
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
    }
}

void TForm1::SetBorderStyleSingle(bool single) {
    if (single == title_bar_) return;
    title_bar_ = single;
    asked_place_.reset();  // the strip is moved on purpose from here on
    const QRect g = geometry();
    if (single) {
        setFixedSize(kClientWidth, g.height() + kTitleExtraHeight);
        move(g.x(), g.y() - kCaptionHeight);
        // The client area keeps its columns, so the lamps stay exactly where
        // they were on the screen; the frame's side lines lie over its edge
        // columns, where nothing is drawn.
        client_->setGeometry(0, kCaptionHeight, kClientWidth, kClientHeight);
        frame_sides_[0]->setGeometry(0, 0, kFrame, height());
        frame_sides_[1]->setGeometry(width() - kFrame, 0, kFrame, height());
    } else {
        setFixedSize(kClientWidth, g.height() - kTitleExtraHeight);
        move(g.x(), g.y() + kCaptionHeight);
        client_->setGeometry(0, 0, kClientWidth, kClientHeight);
    }
    for (QWidget* side : frame_sides_) {
        side->setVisible(single);
        side->raise();
    }
    update();
}

QRect TForm1::CaptionRect() const {
    return QRect(kFrame, kFrame, width() - 2 * kFrame, kCaptionHeight - kFrame);
}

void TForm1::ShowNotice(const QString& notice) {
    notice_ = notice;
    RefreshHints();
}

void TForm1::RefreshHints() {
    QString told = notice_;
    // The program's notice may say it already (a Wayland desktop is known at start).
    if (!desktop_note_.isEmpty() && !told.contains(desktop_note_)) {
        told += (told.isEmpty() ? "" : "\n") + desktop_note_;
    }
    for (std::size_t i = 0; i < kSignalLamps.size(); ++i) {
        HintAreas[i]->setToolTip(told.isEmpty() ? tr(kColumns[i].hint)
                                                : tr(kColumns[i].hint) + "\n" + told);
    }
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    PopupMenu1->popup(event->globalPos());
    event->accept();
}

void TForm1::mousePressEvent(QMouseEvent* event) {
    if (title_bar_ && event->button() == Qt::LeftButton &&
        CaptionRect().contains(event->position().toPoint())) {
        asked_place_.reset();
        if (windowHandle() && windowHandle()->startSystemMove()) return;
        // The window system cannot move it: follow the mouse ourselves.
        dragging_ = true;
        drag_offset_ = event->globalPosition().toPoint() - pos();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) move(event->globalPosition().toPoint() - drag_offset_);
}

void TForm1::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void TForm1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && title_bar_) update(CaptionRect());
    QWidget::changeEvent(event);
}

void TForm1::paintEvent(QPaintEvent*) {
    if (!first_frame_shown_) {
        // The window and its lamps are painted and flushed together; what
        // waited for them runs once that is done.
        first_frame_shown_ = true;
        QTimer::singleShot(0, this, [this] {
            // First, so that the boxes waiting know where they may go.
            CheckPlaceHeeded();
            for (const auto& act : std::exchange(after_first_frame_, {})) act();
        });
    }
    if (!title_bar_) return;  // the background is the button face, filled by Qt
    QPainter p(this);
    const QPalette& pal = palette();
    p.setPen(pal.color(QPalette::WindowText));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const bool active = isActiveWindow();
    const QRect caption = CaptionRect();
    p.fillRect(caption, active ? pal.color(QPalette::Active, QPalette::Highlight)
                               : pal.color(QPalette::Inactive, QPalette::Mid));
    p.setPen(active ? pal.color(QPalette::Active, QPalette::HighlightedText)
                    : pal.color(QPalette::Inactive, QPalette::WindowText));
    QFont font = SystemFont(13);
    font.setBold(true);
    p.setFont(font);
    p.drawText(caption, Qt::AlignCenter, windowTitle());
}

}  // namespace tevla
