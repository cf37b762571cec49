// SPDX-License-Identifier: MIT
// Where the strip goes: the stored place on the monitors, in device pixels,
// and what opens beside it.
#include <gtest/gtest.h>

#include "forms_rig.h"

namespace tevla {
namespace {

// The primary monitor of the tests' desktop, and the second to its right.
QRect Primary() { return QGuiApplication::primaryScreen()->geometry(); }

double Scale() { return QGuiApplication::primaryScreen()->devicePixelRatio(); }

TEST(StartUp, StoredPositionIsClampedToTheMonitor) {
    // Device pixels, as the file keeps them; at scale 1 the window's own.
    ASSERT_EQ(Scale(), 1.0) << "the scaled run has its own test";
    const QSize s = Primary().size();
    const struct {
        int top, left;
        QPoint expected;
    } cases[] = {
        {2, 0, {0, 5}},
        {4, 10, {10, 5}},
        {5, 10, {10, 5}},
        {10000, 0, {0, 5}},
        {s.height(), 0, {0, 5}},
        {s.height() - 1, 0, {0, s.height() - 1}},
        {-7, 0, {0, 5}},
        {300, -30, {-30, 300}},
        {300, s.width() - 1, {s.width() - 1, 300}},  // over both monitors
        {300, 2000, {2000, 300}},                    // on the second monitor: stays there
        {1050, 2000, {2000, 1050}},                  // the second is taller
        {1050, 100, {100, 5}},                       // below the primary, on no monitor
        {300, 3150, {0, 300}},                       // 50 pixels of the second monitor
        {300, 3200, {0, 300}},                       // past every monitor
        {300, -1500, {0, 300}},                      // far beyond the left edge
        {-5000, -5000, {0, 5}},
    };
    for (const auto& c : cases) {
        Rig rig("[pos]\ntop=" + std::to_string(c.top) + "\nleft=" + std::to_string(c.left) + "\n");
        EXPECT_EQ(rig.form().pos(), c.expected) << "top " << c.top << " left " << c.left;
        EXPECT_EQ(rig.ini(),
                  "[pos]\ntop=" + std::to_string(c.top) + "\nleft=" + std::to_string(c.left) + "\n")
            << "the stored keys stay as they are";
    }
    ASSERT_GT(QGuiApplication::screens().size(), 1) << "run with the two-monitor configuration";
}

TEST(Placement, StoredPlacesOnMonitorLayouts) {
    // Two monitors of different sizes, the smaller to the right, leaving a
    // gap below it; two alike, the second left of the primary; two stacked;
    // one alone; a primary scaled by two.
    const std::vector<Monitor> unequal = {{{0, 0, 1280, 800}}, {{1280, 0, 1024, 600}}},
                               left_of_primary = {{{0, 0, 1920, 1080}}, {{-1920, 0, 1920, 1080}}},
                               stacked = {{{0, 0, 1920, 1080}}, {{0, -1080, 1920, 1080}}},
                               alone = {{{0, 0, 1024, 768}}},
                               scaled = {{{0, 0, 960, 540}, 2.0}, {{1920, 0, 1920, 1080}}};
    const struct {
        const char* name;
        const std::vector<Monitor>& monitors;
        int top, left;
        QPoint expected;  // in the toolkit's pixels
    } cases[] = {
        {"on the smaller monitor", unequal, 300, 1500, {1500, 300}},
        {"in the gap below the smaller monitor", unequal, 700, 1700, {0, 700}},
        {"54 pixels of the smaller monitor", unequal, 300, 2250, {0, 300}},
        {"the whole strip on the smaller one, at its right edge", unequal, 300, 2176, {2176, 300}},
        {"below the smaller monitor's bottom", unequal, 600, 1500, {0, 600}},
        {"lamps below the smaller monitor's bottom", unequal, 580, 1500, {0, 580}},
        {"near the smaller monitor's top", unequal, 2, 1500, {1500, 5}},
        {"over both, more on the primary", unequal, 300, 1200, {1200, 300}},
        {"far left, no window manager to save it", unequal, 300, -1500, {0, 300}},
        {"past the right of everything", unequal, 300, 2304, {0, 300}},
        {"below everything", unequal, 900, 1500, {0, 5}},
        {"on the left monitor", left_of_primary, 300, -1500, {-1500, 300}},
        {"beyond the left monitor", left_of_primary, 300, -1930, {-1930, 300}},
        {"far beyond the left monitor", left_of_primary, 300, -2100, {0, 300}},
        {"past the primary's right", left_of_primary, 300, 1920, {0, 300}},
        {"on the upper monitor", stacked, -900, 100, {100, -900}},
        {"near the upper monitor's top", stacked, -1078, 100, {100, -1075}},
        {"below both", stacked, 1080, 100, {100, 5}},
        {"alone: top 2", alone, 2, 0, {0, 5}},
        {"alone: top 10000", alone, 10000, 0, {0, 5}},
        {"alone: top 767 stays", alone, 767, 0, {0, 767}},
        {"alone: left -30 stays", alone, 300, -30, {-30, 300}},
        {"alone: left 1024", alone, 300, 1024, {0, 300}},
        {"alone: left -200, off the screen", alone, 300, -200, {0, 300}},
        {"scaled: device pixels halved", scaled, 400, 300, {150, 200}},
        {"scaled: the lamps at the bottom edge", scaled, 1079, 300, {150, 539}},
        {"scaled: at the device's bottom", scaled, 1080, 300, {150, 2}},  // 5 device pixels
        {"scaled: past the device's right edge", scaled, 300, 1950, {1950, 300}},
        {"scaled: mostly on the second, lamps across both", scaled, 300, 1900, {950, 150}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceStrip(c.top, c.left, QSize(128, 29), c.monitors), c.expected) << c.name;
    }
}

// A window manager that keeps windows off its panels has heeded the place
// all the same; one that puts every window where it likes has not.
TEST(Placement, WhetherTheWindowManagerHeededThePlace) {
    const QSize strip(128, 29);
    const std::vector<QRect> whole = {{0, 0, 1024, 768}},
                             top_bar = {{0, 27, 1024, 741}},  // GNOME's
        panels = {{48, 0, 976, 740}},                         // left dock, bottom panel
        two = {{0, 27, 1280, 997}, {1280, 0, 1024, 768}};
    const struct {
        const char* name;
        QPoint asked, mapped;
        const std::vector<QRect>& work_areas;
        bool heeded;
    } cases[] = {
        {"where it asked", {200, 100}, {200, 100}, whole, true},
        {"centred instead (sway's XWayland)", {200, 100}, {448, 369}, whole, false},
        {"centred, the asked place in the work area", {200, 100}, {448, 369}, top_bar, false},
        {"moved a little for no reason", {200, 100}, {210, 100}, whole, false},
        {"kept below the top bar", {0, 5}, {0, 27}, top_bar, true},
        {"below the top bar, beyond the left edge still", {-30, 5}, {-30, 27}, top_bar, true},
        {"kept right of the dock", {10, 300}, {48, 300}, panels, true},
        {"kept above the bottom panel", {300, 730}, {300, 711}, panels, true},
        {"both at once", {10, 730}, {48, 711}, panels, true},
        {"below the top bar, but not where it asked across", {0, 5}, {300, 27}, top_bar, false},
        {"kept below the first monitor's top bar", {500, 3}, {500, 27}, two, true},
        {"on the second monitor, where it asked", {1400, 3}, {1400, 3}, two, true},
        {"moved to the other monitor", {1400, 300}, {400, 300}, two, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceHeeded(c.asked, c.mapped, strip, c.work_areas), c.heeded) << c.name;
    }
}

TEST(Placement, DevicePixelsBothWays) {
    const std::vector<Monitor> scaled = {{{0, 0, 960, 540}, 2.0}, {{1920, 0, 960, 540}, 2.0}};
    const std::pair<QPoint, QPoint> cases[] = {
        // logical, device
        {{150, 200}, {300, 400}}, {{0, 0}, {0, 0}},      {{1920, 10}, {1920, 20}},
        {{2000, 10}, {2080, 20}}, {{-15, 5}, {-30, 10}},
    };
    for (const auto& [logical, device] : cases) {
        EXPECT_EQ(DevicePlace(logical, scaled), device) << logical.x() << "," << logical.y();
        EXPECT_EQ(PlaceStrip(device.y(), device.x(), {128, 29}, scaled).x(), logical.x());
    }
    const std::vector<Monitor> plain = {{{0, 0, 1280, 1024}}};
    EXPECT_EQ(DevicePlace({-13, 103}, plain), QPoint(-13, 103)) << "at scale 1, the same numbers";
}

// Run by ctest again with QT_SCALE_FACTOR=2 (stored_place_scaled); here at
// scale 1 it pins the numbers of today.
TEST(Scaling, TheStoredPlaceIsInDevicePixels) {
    const double scale = Scale();
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        ASSERT_EQ(scale, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    const QPoint second = QGuiApplication::screens().value(1)->geometry().topLeft();
    const struct {
        int top, left;
        QPoint expected;
    } cases[] = {
        {400, 300, QPoint(300, 400) / scale},
        {300, 2000, second + (QPoint(2000, 300) - second) / scale},
    };
    for (const auto& c : cases) {
        const std::string ini =
            "[pos]\ntop=" + std::to_string(c.top) + "\nleft=" + std::to_string(c.left) + "\n";
        Rig rig(ini);
        EXPECT_EQ(rig.form().pos(), c.expected) << ini;
        rig.form().pop_posClick();
        EXPECT_EQ(rig.ini(), ini) << "remembered where it was restored";
        rig.form().move(rig.form().pos() + QPoint(10, 5));
        rig.form().pop_posClick();
        const QPoint moved(c.left + static_cast<int>(10 * scale),
                           c.top + static_cast<int>(5 * scale));
        EXPECT_EQ(rig.ini(), "[pos]\ntop=" + std::to_string(moved.y()) +
                                 "\nleft=" + std::to_string(moved.x()) + "\n");
    }
}

TEST(Placement, PlaceBesideTable) {
    const QRect screen(0, 0, 1024, 768);
    const QSize help(400, 500);
    const struct {
        const char* name;
        QRect opener;
        QPoint expected;
    } cases[] = {
        {"right of it", {100, 100, 300, 200}, {408, 100}},
        {"left of it, at the right edge", {600, 100, 300, 200}, {192, 100}},
        {"below a wide opener", {0, 0, 1024, 200}, {0, 208}},
        {"above a wide opener low down", {0, 560, 1024, 100}, {0, 52}},
        {"kept on the screen vertically", {100, 600, 100, 29}, {208, 268}},
    };
    for (const auto& c : cases) {
        const QRect place = PlaceBeside(help, c.opener, screen);
        EXPECT_EQ(place.topLeft(), c.expected) << c.name;
        EXPECT_EQ(place.size(), help) << c.name;
        EXPECT_TRUE(screen.contains(place)) << c.name;
    }
    // No room at full width: narrower on the wider side, if not too narrow.
    EXPECT_EQ(PlaceBeside(help, {300, 100, 385, 218}, screen, 320), QRect(693, 100, 331, 500));
    EXPECT_EQ(PlaceBeside(help, {400, 100, 385, 218}, screen, 320), QRect(0, 100, 392, 500))
        << "left";
    // Nowhere clear of it: on the screen all the same.
    const QRect place = PlaceBeside({1000, 700}, {10, 10, 900, 700}, screen, 320);
    EXPECT_TRUE(screen.contains(place));
}

}  // namespace
}  // namespace tevla
