// SPDX-License-Identifier: MIT
// What the desktop offers the strip: its monitors, in the pixels the
// settings file keeps places in, and whether the window system lets a
// window place itself and stay above the others.
#pragma once

#include <optional>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace tevla {

// One monitor: where it lies in the toolkit's pixels and how many of the
// device's pixels make one of those (2 when the desktop scales by two).
// The toolkit keeps each monitor's top-left corner where the device has it,
// so only the size and what lies within it are scaled.
struct Monitor {
    QRect logical;
    double scale = 1.0;

    QRect Device() const;
    QPoint ToDevice(QPoint logical_point) const;
    QPoint ToLogical(QPoint device_point) const;
};

// The desktop's monitors, the primary one first.
std::vector<Monitor> DesktopMonitors();

// Where the strip (its size `strip` in the toolkit's pixels) goes for a
// stored top and left, in device pixels; the result is in the toolkit's
// pixels. The remembered place is held against the monitor that shows the
// most of it: a top at or below that monitor's bottom edge, or within 5
// pixels of its top, becomes 5 below its top; a left at or past its right
// edge becomes its left edge, and a left beyond its left edge stays. Where
// that leaves less than the whole row of lamps on the monitor (or the place
// is on none), the same rule is applied on the primary monitor, and a left
// that still puts the strip on no monitor at all becomes the primary's left
// edge. `monitors` holds the primary first and is not empty.
QPoint PlaceStrip(int top, int left, QSize strip, const std::vector<Monitor>& monitors);

// A place of the window in the toolkit's pixels, in device pixels as the
// settings file keeps them: on the monitor that holds the point.
QPoint DevicePlace(QPoint logical, const std::vector<Monitor>& monitors);

// What the window system lets the strip do.
struct DesktopAbilities {
    bool can_place = true;       // a window goes where it asks to go
    bool can_keep_above = true;  // a window can ask to stay above the others
    QString no_place_reason;     // why not, in the user's language
    QString no_above_reason;
};

// Pure: the abilities of the toolkit's platform `platform` ("xcb",
// "wayland"...). `wm_keeps_above`: on X, whether the window manager lists
// _NET_WM_STATE_ABOVE among the states it supports (none when unknown).
// `window_manager`: on X, whether a window manager runs at all; without one
// nothing keeps a window above the others, and the reason says so.
DesktopAbilities AbilitiesOf(const QString& platform, std::optional<bool> wm_keeps_above,
                             bool window_manager = true);

// What the window cannot do here of what was asked of it (`place`: a stored
// place, or remembering one; `above`: staying on top), and why, in the
// user's language; empty when nothing asked is refused.
QString DesktopLimits(const DesktopAbilities& desktop, bool place, bool above);

// The abilities of the desktop the program runs on, asked of it.
DesktopAbilities AskDesktop();

// Whether the window manager heeded the place the strip asked for (`asked`,
// the strip being `size`) when it mapped it at `mapped`: it did where the
// strip is where it asked to be, or was only moved into a monitor's work
// area (off a top bar or a panel, as GNOME and Xfce keep windows), along
// either axis or both. `work_areas`: each monitor's, in the toolkit's pixels.
bool PlaceHeeded(QPoint asked, QPoint mapped, QSize size, const std::vector<QRect>& work_areas);

// `desktop` once the strip, mapped, was found somewhere other than where it
// asked to go: the X window manager places windows itself and ignores the
// place they ask for (sway's XWayland does), so a stored place cannot be
// restored and a box cannot be put beside the strip.
DesktopAbilities PlaceIgnored(DesktopAbilities desktop);

// How a box that speaks of the strip is shown. Beside it where the desktop
// lets a window place itself. Elsewhere the window system puts the box where
// it likes, and sway centres it on the strip: a box the user's own command
// asked for is shown all the same (it answers what they just did, and one
// OK closes it), while one nobody asked for is not shown at all, its text being
// in the lamps' hints, so that it never hides the lamps unasked.
enum class BoxShown { kBeside, kWhereTheDesktopPutsIt, kInTheHintsOnly };
BoxShown HowBoxShows(const DesktopAbilities& desktop, bool answers_command);

}  // namespace tevla
