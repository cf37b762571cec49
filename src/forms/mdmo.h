// SPDX-License-Identifier: MIT
// The main window: a 128 × 29 strip of six labelled lamps and a RUN lamp,
// the poll timer, and the context menu that carries every command.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "forms/desktop.h"
#include "forms/lamp_box.h"
#include "poll/signal_monitor.h"
#include "settings/port_settings.h"
#include "settings/profile.h"

namespace tevla {

class TApplication;
class TAboutBox;
class TDlgOpt;

// What the window watches: what the last tick read, of which port.
struct PortDescription {
    Reading reading;
    MachineKind machine = MachineKind::kHardware;
};

// The port as the window names it: "COM1 (03F8)", "PC-9800 標準ポート",
// "ttyUSB0"; a COM port with no address by its name alone.
QString PortTitle(const WatchedPort& port);

// What the window's accessible description says is watched: the port, its
// address and where its lines were read ("COM1 (03F8)、レジスタ").
QString DescribePort(const PortDescription& description);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 128;
    static constexpr int kClientHeight = 29;
    // What the title bar adds: the caption above the client area (its top
    // frame line included) and the frame line below it.
    static constexpr int kCaptionHeight = 20;
    static constexpr int kTitleExtraHeight = 21;
    static constexpr int kFrame = 1;

    // `desktop`: what the window system lets the strip do; where it cannot
    // place the window or keep it above, the commands that would are
    // disabled and write nothing.
    // `fixed_port`: the port was chosen on the command line, so the
    // settings file's port keys are neither read nor written.
    TForm1(TApplication& application, Profile& profile, PortSettings& settings, LampBoard& board,
           SignalMonitor& monitor, DesktopAbilities desktop = {}, bool fixed_port = false);
    ~TForm1() override;

    // The dialogs the menu opens, each made the first time it is asked
    // for: most runs never open one.
    void SetDialogs(std::function<TAboutBox*()> about, std::function<TDlgOpt*()> dlg_opt);

    // Kept in the lamps' hints for as long as it holds: why the lamps
    // cannot show the port (no access to the hardware, no such tty...) or
    // the window cannot do what the settings ask. Empty: the plain hints.
    void ShowNotice(const QString& notice);

    // A warning box beside the strip, not over it, and not modal, so that
    // the lamps stay live: shown once the strip's first frame is up, so that
    // making it never delays the lamps. `name` is its object name.
    // Where the desktop will not put a box beside the strip, a box that no
    // command of the user's asked for (`answers_command` false) is not shown:
    // the caller keeps its text in the lamps' hints (ShowNotice), as the
    // start and port notices are kept.
    void ShowBox(const QString& name, const QString& text, bool answers_command = false);

    // Whether `what` is told now: true the first time for each `what`
    // (a cause and the item it refuses), false after.
    bool FirstTold(const QString& what) { return told_.insert(what).second; }

    // Run after every tick, once the lamps show it.
    std::function<void()> AfterTick;

    // Window position and size as the window system sees it.
    int Top() const { return y(); }
    int Left() const { return x(); }
    int Height() const { return height(); }
    int Width() const { return width(); }

    bool StayOnTop() const { return on_top_; }
    const DesktopAbilities& Desktop() const { return desktop_; }

    // Tells the user, in a box beside the strip, that `what` will not be
    // remembered and why (and `consequence`, what the window does about it):
    // once for each item and cause, not at every refused write.
    void TellRefusedWrite(const QString& what, const ProfileWrite& write,
                          const QString& consequence = {});

    // The lamps' states in shape as well as in colour (stile/shapes=1, or
    // --shapes): lit filled, off hollow, unreadable crossed out.
    void SetShapeCue(bool on);
    bool ShapeCue() const { return LampBoxes[0]->shapeCue(); }
    bool TitleBar() const { return title_bar_; }

    // Components, by the names the tests and the hints know them by.
    std::array<QLabel*, 6> NameLabels{};  // Label1 ... Label6
    std::array<LampBox*, 7> LampBoxes{};  // EditRS ... EditCI, EditRUN
    std::array<QLabel*, 7> HintAreas{};   // LabelRS ... LabelCI, LabelRUN
    QMenu* PopupMenu1 = nullptr;
    QAction *pop_port, *pop_pos, *N4, *pop_top, *pop_title, *N1, *pop_help, *pop_ver, *N3, *pop_end;
    QTimer* Timer1 = nullptr;
    QTimer* Timer_stile = nullptr;

    // Event handlers.
    void FormCreate();
    void Timer1Timer();

    // Tells the window how to learn which port it watches, for its
    // accessible description; asked on every tick.
    void SetPortDescriber(std::function<PortDescription()> describe);
    void Timer_stileTimer();
    void pop_portClick();
    void pop_posClick();
    void pop_topClick();
    void pop_titleClick();
    void pop_helpClick();
    void pop_verClick();
    void pop_endClick();

    void RestoreWindowPosition();
    // Once the strip is mapped: whether the window manager left it where it
    // was put. Where it did not, 位置記憶 is offered disabled with the reason,
    // and, if the settings file holds a place, the lamps' hints say that it
    // cannot be restored here. The stored place itself stays in the file.
    void CheckPlaceHeeded();
    void SaveWindowPosition();
    void SaveStayOnTop();
    void ApplyStayOnTop();

    // The widget that holds the lamps: the client area.
    QWidget* ClientArea() const { return client_; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void UpdateDescription();
    void BuildComponents();
    void BuildMenu();
    void SetFormStyleOnTop(bool on);
    void SetBorderStyleSingle(bool single);
    QRect CaptionRect() const;
    // A desktop limit met by a command: said in a box once for each, beside
    // the strip where the desktop lets a box stand there.
    void TellDesktopLimit(bool place, bool above);
    void RefreshHints();
    bool StoredPlace() const;

    TApplication& application_;
    Profile& profile_;
    PortSettings& settings_;
    LampBoard& board_;
    SignalMonitor& monitor_;
    DesktopAbilities desktop_;
    bool fixed_port_;
    std::set<QString> told_;
    std::optional<QPoint> asked_place_;  // where the strip was put, until seen mapped
    QString notice_;                     // the program's notice, for the hints
    QString desktop_note_;               // what the desktop refuses of the settings
    bool first_frame_shown_ = false;
    std::vector<std::function<void()>> after_first_frame_;
    std::function<PortDescription()> describe_;
    std::function<TAboutBox*()> about_;
    std::function<TDlgOpt*()> dlg_opt_;

    QWidget* client_ = nullptr;
    std::array<QWidget*, 2> frame_sides_{};  // the title bar's frame, left and right
    bool on_top_ = false;
    bool title_bar_ = false;
    QPoint drag_offset_;
    bool dragging_ = false;
};

}  // namespace tevla
