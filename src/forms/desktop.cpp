// SPDX-License-Identifier: MIT
#include "forms/desktop.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

namespace tevla {

namespace {

// Works out where the strip can stand and what the window system lets it do. Stored places are in
// device pixels and windows are placed in the toolkit's, so Monitor converts between the two
// around its own top-left corner; PlaceStrip goes from a stored place to a window's, and
// DevicePlace goes back. AskDesktop gathers the facts from the platform and the X window manager,
// and AbilitiesOf turns them into abilities with reasons. PlaceHeeded judges where the strip was
// really mapped, PlaceIgnored withdraws the placing ability, and HowBoxShows and DesktopLimits
// read the outcome.
int Scaled(int length, double scale) { return static_cast<int>(std::lround(length * scale)); }

// The row of lamp boxes within the strip, RS to RUN, in the toolkit's pixels.
constexpr QRect kLampRow(6, 16, 116, 7);

// The origin is in device pixels already, so only the part's offset and size are scaled: at scale
// 2 the lamp row lies (12, 32) from the origin and measures 232 x 14.
QRect ScaledFrom(QPoint origin, QRect part, double scale) {
    return {origin + QPoint(Scaled(part.x(), scale), Scaled(part.y(), scale)),
            QSize(Scaled(part.width(), scale), Scaled(part.height(), scale))};
}

QPoint HeldAgainst(int top, int left, QRect monitor) {
    // QRect's bottom() is the last row inside: on a monitor with rows 0 to 1079 a top of 1079
    // stays, while 1080 and 4 both become 5.
    if (top > monitor.bottom() || top < monitor.top() + 5) top = monitor.top() + 5;
    if (left > monitor.right()) left = monitor.left();  // a left beyond its left edge stays
    return {left, top};
}

// Widened to 64 bits before the multiplication, so that a large area cannot overflow an int.
qint64 Area(QRect r) { return r.isEmpty() ? 0 : qint64{r.width()} * r.height(); }

}  // namespace

QRect Monitor::Device() const {
    // The corner is not scaled: 1280 x 720 at scale 1.5 becomes 1920 x 1080 at the same top left.
    return {logical.topLeft(),
            QSize(Scaled(logical.width(), scale), Scaled(logical.height(), scale))};
}

QPoint Monitor::ToDevice(QPoint p) const {
    const QPoint o = logical.topLeft();
    return o + QPoint(Scaled(p.x() - o.x(), scale), Scaled(p.y() - o.y(), scale));
}

QPoint Monitor::ToLogical(QPoint p) const {
    // Rounded down, so that a place on the monitor's last device pixel stays on it.
    const QPoint o = logical.topLeft();
    // At scale 2 the device offset 1919 gives 959, where rounding would give 960, one past a
    // 960-pixel monitor. Unlike a cast alone, floor also keeps -1 outside, as -1 and not 0.
    const auto down = [this](int length) { return static_cast<int>(std::floor(length / scale)); };
    return o + QPoint(down(p.x() - o.x()), down(p.y() - o.y()));
}

std::vector<Monitor> DesktopMonitors() {
    std::vector<Monitor> monitors;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) monitors.push_back({primary->geometry(), primary->devicePixelRatio()});
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) monitors.push_back({screen->geometry(), screen->devicePixelRatio()});
    }
    // PlaceStrip and DevicePlace call front() without a check, so the list must hold at least one
    // monitor.
    if (monitors.empty()) monitors.push_back({QRect(0, 0, 640, 480), 1.0});
    return monitors;
}

QPoint PlaceStrip(int top, int left, QSize strip, const std::vector<Monitor>& monitors) {
    const QPoint stored(left, top);
    const auto strip_on = [&](const Monitor& m, QPoint at) {
        return ScaledFrom(at, QRect(QPoint(0, 0), strip), m.scale);
    };
    const Monitor* best = nullptr;
    qint64 most = 0;
    for (const Monitor& m : monitors) {
        const qint64 shown = Area(strip_on(m, stored) & m.Device());
        // Strictly greater, so that a tie goes to the earlier monitor, the primary before the
        // others, and a strip seen nowhere leaves `best` null.
        if (shown > most) {
            most = shown;
            best = &m;
        }
    }
    if (best) {
        const QPoint place = HeldAgainst(top, left, best->Device());
        // The lamp row must fit, not the whole strip: on a monitor 1920 wide at scale 1 and left
        // edge 0, a left from -6 to 1798 passes, since the row covers left + 6 to left + 121.
        if (best->Device().contains(ScaledFrom(place, kLampRow, best->scale))) {
            return best->ToLogical(place);
        }
    }
    const Monitor& primary = monitors.front();
    QPoint place = HeldAgainst(top, left, primary.Device());
    const bool anywhere = std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
        return strip_on(m, place).intersects(m.Device());
    });
    // HeldAgainst keeps a left beyond the left edge, so a strip far out there would otherwise stay
    // out of sight.
    if (!anywhere) place.setX(primary.Device().left());
    return primary.ToLogical(place);
}

QPoint DevicePlace(QPoint logical, const std::vector<Monitor>& monitors) {
    for (const Monitor& m : monitors) {
        if (m.logical.contains(logical)) return m.ToDevice(logical);
    }
    // Beyond every monitor (a left past the left edge): counted from the
    // nearest one.
    const Monitor* nearest = &monitors.front();
    int distance = INT32_MAX;
    for (const Monitor& m : monitors) {
        // Clamping gives the monitor's point closest to the place, and the distance to it ranks
        // the monitors.
        const QPoint inside(std::clamp(logical.x(), m.logical.left(), m.logical.right()),
                            std::clamp(logical.y(), m.logical.top(), m.logical.bottom()));
        const int d = (inside - logical).manhattanLength();
        if (d < distance) {
            distance = d;
            nearest = &m;
        }
    }
    // The place itself is converted, not the clamped point, so the overhang survives: (-10, 50)
    // beside a monitor at (0, 0) with scale 2 gives (-20, 100).
    return nearest->ToDevice(logical);
}

DesktopAbilities AbilitiesOf(const QString& platform, std::optional<bool> wm_keeps_above,
                             bool window_manager) {
    DesktopAbilities abilities;
    if (platform.startsWith("wayland")) {
        // A Wayland client can neither place its window nor keep it above others.
        abilities.can_place = false;
        abilities.can_keep_above = false;
        abilities.no_place_reason = QCoreApplication::translate(
            "tevla::DesktopAbilities",
            "Wayland のデスクトップでは、ウィンドウが自分の位置を決められません。");
        abilities.no_above_reason = QCoreApplication::translate(
            "tevla::DesktopAbilities",
            "Wayland のデスクトップでは、ウィンドウを最前面に保てません。");
    } else if (platform == "xcb" && !window_manager) {
        // Tested before the missing state, because AskWindowManager reports both when no manager
        // runs, and this reason is the more exact one.
        abilities.can_keep_above = false;
        abilities.no_above_reason = QCoreApplication::translate(
            "tevla::DesktopAbilities",
            "ウィンドウマネージャが動いていないため、ウィンドウを最前面に保てません。");
    } else if (platform == "xcb" && !wm_keeps_above.value_or(false)) {
        // An unknown answer counts as a no here.
        abilities.can_keep_above = false;
        abilities.no_above_reason = QCoreApplication::translate(
            "tevla::DesktopAbilities",
            "このウィンドウマネージャは最前面表示 (_NET_WM_STATE_ABOVE) に対応していません。");
    }
    return abilities;
}

bool PlaceHeeded(QPoint asked, QPoint mapped, QSize size, const std::vector<QRect>& work_areas) {
    if (mapped == asked) return true;
    return std::any_of(work_areas.begin(), work_areas.end(), [&](const QRect& area) {
        // An area smaller than the strip is passed over, since std::clamp needs its lower bound
        // not to exceed the upper.
        if (area.width() < size.width() || area.height() < size.height()) return false;
        // The last left that keeps the strip whole inside: for an area with columns 0 to 1919 and
        // a strip 122 wide, 1919 - 122 + 1 = 1798.
        const int x = std::clamp(asked.x(), area.left(), area.right() - size.width() + 1);
        const int y = std::clamp(asked.y(), area.top(), area.bottom() - size.height() + 1);
        // A window manager may keep a window off a panel along one axis and
        // leave it partly beyond the screen's edge along the other.
        return (mapped.x() == asked.x() || mapped.x() == x) &&
               (mapped.y() == asked.y() || mapped.y() == y);
    });
}

DesktopAbilities PlaceIgnored(DesktopAbilities desktop) {
    if (!desktop.can_place) return desktop;  // already said why, and better
    desktop.can_place = false;
    desktop.no_place_reason = QCoreApplication::translate(
        "tevla::DesktopAbilities",
        "このウィンドウマネージャは、ウィンドウが求める位置を無視して自分で置きます。");
    return desktop;
}

BoxShown HowBoxShows(const DesktopAbilities& desktop, bool answers_command) {
    if (desktop.can_place) return BoxShown::kBeside;
    return answers_command ? BoxShown::kWhereTheDesktopPutsIt : BoxShown::kInTheHintsOnly;
}

QString DesktopLimits(const DesktopAbilities& desktop, bool place, bool above) {
    QStringList lines;
    if (place && !desktop.can_place) {
        lines << QCoreApplication::translate("tevla::Program", "「位置記憶」は使えません。") +
                     desktop.no_place_reason;
    }
    if (above && !desktop.can_keep_above) {
        lines << QCoreApplication::translate("tevla::Program", "「いつも見たい」は使えません。") +
                     desktop.no_above_reason;
    }
    // With no line added this joins to an empty string, which is how the caller learns that
    // nothing asked was refused.
    return lines.join("\n");
}

namespace {

// The defaults stand for a question that could not be put: a manager is presumed to run, and
// whether it keeps windows above is unknown.
struct WindowManager {
    bool running = true;
    std::optional<bool> keeps_above;
};

// Whether an X window manager runs (it lists the states it supports in
// _NET_SUPPORTED on the root window) and whether _NET_WM_STATE_ABOVE is
// among them; none when that cannot be asked.
WindowManager AskWindowManager() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return {};
    const auto atom = [c](const char* name) -> xcb_atom_t {
        // The 0 has the server create a name it does not have yet, so XCB_ATOM_NONE here means
        // that the request failed.
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        // XCB hands over replies allocated with malloc, so they are released with free.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    };
    const xcb_atom_t supported = atom("_NET_SUPPORTED");
    const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
    if (supported == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return {};
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, screen->root, supported, XCB_ATOM_ATOM, 0, 4096);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!reply) return {};
    // A root window without the property answers with type none, which is read as no window
    // manager running.
    if (reply->type != XCB_ATOM_ATOM || reply->format != 32) return {false, false};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length comes in bytes, and each 32-bit atom takes four.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return {true, std::find(atoms, atoms + count, above) != atoms + count};
}

}  // namespace

DesktopAbilities AskDesktop() {
    const QString platform = QGuiApplication::platformName();
    // Other platforms get the defaults, which AbilitiesOf looks at only for "xcb".
    const WindowManager wm = platform == "xcb" ? AskWindowManager() : WindowManager{};
    return AbilitiesOf(platform, wm.keeps_above, wm.running);
}

}  // namespace tevla
