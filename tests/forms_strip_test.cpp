// SPDX-License-Identifier: MIT
// The strip and its menu: the components, the lamps, the hints, the title
// bar, the remembered place, and what a screen reader is told.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <QAccessible>
#include <QContextMenuEvent>
#include <QToolTip>

#include "forms_rig.h"

namespace tevla {
namespace {

// The window must be active before the key is sent, so the wait is an assertion: without it a
// failure here could mean a missing activation and not a missing shortcut.
TEST(Menu, ShiftF10OpensItAsTheMenuKeyDoes) {
    Rig rig;
    TForm1& f = rig.form();
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(&f, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(f.PopupMenu1->isVisible());
    f.PopupMenu1->close();
}

TEST(Accessibility, EachLampSaysItsLineAndState) {
    // Installed before the window is built and before a lamp is first queried, because Qt caches
    // the accessible interface it creates for an object and would keep handing out a plain one.
    LampBox::InstallAccessibility();
    Rig rig;
    TForm1& f = rig.form();
    // The name is the lamp's caption, a colon and the state; the description and value are the
    // state alone. CI has its own pair of colours: clRed reads as ringing and clMaroon as off,
    // where the other lines use clLime and clGreen.
    const struct {
        Lamp lamp;
        LampColour colour;
        const char* name;
        const char* state;
    } cases[] = {
        {Lamp::RS, LampColour::clLime, "RS 送信要求 (RTS): オン", "オン"},
        {Lamp::CS, LampColour::clGreen, "CS 送信可 (CTS): オフ", "オフ"},
        {Lamp::ER, LampColour::clSilver, "ER データ端末レディ (DTR): 読めません", "読めません"},
        {Lamp::DR, LampColour::clLime, "DR データセットレディ (DSR): オン", "オン"},
        {Lamp::CD, LampColour::clGreen, "CD キャリア検出 (DCD): オフ", "オフ"},
        {Lamp::CI, LampColour::clRed, "CI 着信 (RI): 呼び出し中", "呼び出し中"},
        {Lamp::CI, LampColour::clMaroon, "CI 着信 (RI): オフ", "オフ"},
        {Lamp::RUN, LampColour::clLime, "RUN 動作表示: オン", "オン"},
    };
    for (const auto& c : cases) {
        // The colour goes in through the board and is read back from the box, so the path from
        // board to strip is covered as well as the wording.
        rig.program->Board.set(c.lamp, c.colour);
        // The Lamp value is used as the index into LampBoxes, so the order of the enum and of the
        // array must stay the same.
        QAccessibleInterface* a =
            QAccessible::queryAccessibleInterface(f.LampBoxes[static_cast<std::size_t>(c.lamp)]);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::StaticText) << "a label, not an unknown object";
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
        EXPECT_EQ(a->text(QAccessible::Description).toStdString(), c.state) << c.name;
        EXPECT_EQ(a->text(QAccessible::Value).toStdString(), c.state) << c.name;
    }
    // Every label of the strip has a name: the hint areas too.
    for (QLabel* hint : f.HintAreas) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(hint);
        // The hint areas carry no text of their own, as the component test below checks, so their
        // accessible name has to come from somewhere other than the label's text.
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << hint->objectName().toStdString();
    }
}

// The greyscale of a lamp's pixels (Rec. 601 luma, as a monochrome display
// or a colour-blind eye would come close to), and the contrast of two greys
// by relative luminance.
double Luminance(int grey) {
    // The grey, 0 to 255, is scaled to 0 to 1 and its sRGB curve undone: a straight line near
    // black, a power above it. Grey 128 gives c = 0.502 and a luminance of about 0.216, well below
    // half.
    const double c = grey / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Contrast(int a, int b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Paints the lamp into an image, which needs no shown window, and returns its greys row by row, so
// a pixel is g[y][x] and not g[x][y].
std::vector<std::vector<int>> Greys(LampBox* lamp) {
    const QImage image = lamp->grab().toImage();
    std::vector<std::vector<int>> g(image.height(), std::vector<int>(image.width()));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) g[y][x] = qGray(image.pixel(x, y));
    }
    return g;
}

enum class Seen { kFilled, kHollow, kCrossed, kOther };

// What the lamp's greys show inside its frame: one grey throughout
// (filled); a centre that stands out against its ring by 3:1 (hollow); a
// diagonal that stands out against its sides by 3:1 (crossed).
Seen SeenShape(const std::vector<std::vector<int>>& g) {
    // The one-pixel frame is left out on each side, and at() shifts by one to match. A 12 by 7
    // lamp leaves 10 by 5 pixels to judge, the RUN lamp 5 by 5.
    const int h = static_cast<int>(g.size()) - 2, w = static_cast<int>(g[0].size()) - 2;
    const auto at = [&g](int x, int y) { return g[y + 1][x + 1]; };
    bool uniform = true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) uniform = uniform && at(x, y) == at(0, 0);
    if (uniform) return Seen::kFilled;
    // Hollow and crossed shapes both have four equal corners: the ring passes through them, and so
    // do the diagonals. The middle of the left edge tells them apart, as it belongs to the ring
    // but lies beside the diagonals.
    const bool corners_alike =
        at(0, 0) == at(w - 1, h - 1) && at(0, 0) == at(w - 1, 0) && at(0, 0) == at(0, h - 1);
    // On a 10 by 5 interior this compares the centre (5, 2) with the corner (0, 0).
    if (corners_alike && at(0, h / 2) == at(0, 0) && Contrast(at(w / 2, h / 2), at(0, 0)) >= 3)
        return Seen::kHollow;
    // Here the corner stands for the diagonal and the middle of the top edge for the side next to
    // it: (5, 0) against (0, 0) on a 10 by 5 interior.
    if (corners_alike && at(0, h / 2) != at(0, 0) && Contrast(at(w / 2, 0), at(0, 0)) >= 3)
        return Seen::kCrossed;
    return Seen::kOther;
}

// Runs once with empty settings, where the lamps must stay plain, and once with shapes=1, where
// each colour must have its shape. The end switches the cue on by a call instead.
TEST(ShapeCue, StatesDifferInShapeInGreyscaleAndOnlyOnRequest) {
    const struct {
        LampColour colour;
        Seen shape;
    } states[] = {
        {LampColour::clLime, Seen::kFilled},    {LampColour::clGreen, Seen::kHollow},
        {LampColour::clRed, Seen::kFilled},     {LampColour::clMaroon, Seen::kHollow},
        {LampColour::clSilver, Seen::kCrossed},
    };
    for (const char* ini : {"", "[stile]\nshapes=1\n"}) {
        Rig rig(ini, true);
        TForm1& f = rig.form();
        const bool cue = *ini != '\0';
        EXPECT_EQ(f.ShapeCue(), cue);
        // These three cover both box sizes, 12 by 7 and 7 by 7. Each takes all five colours, even
        // those its line does not show, because the shape is expected to follow the colour and not
        // the lamp.
        for (LampBox* lamp : {f.LampBoxes[4], f.LampBoxes[5], f.LampBoxes[6]}) {  // CD, CI, RUN
            for (const auto& s : states) {
                lamp->setColour(s.colour);
                const QImage image = lamp->grab().toImage();
                if (!cue) {
                    // Exactly the coloured box of the plain strip.
                    for (int y = 1; y + 1 < image.height(); ++y)
                        for (int x = 1; x + 1 < image.width(); ++x)
                            ASSERT_EQ(image.pixelColor(x, y), ToQColor(s.colour));
                    continue;
                }
                EXPECT_EQ(SeenShape(Greys(lamp)), s.shape)
                    << lamp->objectName().toStdString() << " " << LampColourName(s.colour);
            }
        }
        if (!cue) continue;
        // Ringing against CI off, and unreadable against lit, where the
        // colours alone gave 1.28:1 and 1.33:1 in grey: a pixel of each pair
        // differs by 3:1 or more.
        const auto best = [](const std::vector<std::vector<int>>& a,
                             const std::vector<std::vector<int>>& b) {
            // Starts at 1, the lowest value Contrast can return. Both images must have the same
            // size, as b is read with the bounds of a; that holds because both come from the same
            // lamp.
            double most = 1;
            for (std::size_t y = 0; y < a.size(); ++y)
                for (std::size_t x = 0; x < a[y].size(); ++x)
                    most = std::max(most, Contrast(a[y][x], b[y][x]));
            return most;
        };
        LampBox* ci = f.LampBoxes[5];
        // Sets the colour and grabs at once. C++ does not fix which argument of best() is
        // evaluated first, and this way neither order mixes up the two pictures.
        const auto grey = [ci](LampColour c) {
            ci->setColour(c);
            return Greys(ci);
        };
        EXPECT_GE(best(grey(LampColour::clRed), grey(LampColour::clMaroon)), 3);
        EXPECT_GE(best(grey(LampColour::clRed), grey(LampColour::clGreen)), 3);
        EXPECT_GE(best(grey(LampColour::clLime), grey(LampColour::clSilver)), 3);
    }
    Rig rig;
    rig.form().SetShapeCue(true);  // as --shapes does
    EXPECT_TRUE(rig.form().ShapeCue());
    EXPECT_EQ(rig.ini(), "") << "the option is not written to the file";
}

TEST(Accessibility, TheWindowSaysWhichPortItWatchesAndHow) {
    // Builds a description from a port name, whose prefix decides the kind. The empty name has to
    // be tested before the fallback, or it would count as a tty; "ttyUSB0" matches nothing earlier
    // and ends there.
    const auto port = [](const char* name, std::optional<std::uint16_t> base, LineSource source,
                         MachineKind machine = MachineKind::kHardware,
                         std::optional<int> tty = {}) {
        PortDescription d;
        const std::string text = name;
        d.reading.port.name = text;
        d.reading.port.kind = text.starts_with("COM")     ? WatchedPort::Kind::kCom
                              : text.starts_with("card:") ? WatchedPort::Kind::kCard
                              : text == "builtin"         ? WatchedPort::Kind::kBuiltin
                              : text.empty()              ? WatchedPort::Kind::kNone
                                                          : WatchedPort::Kind::kTty;
        d.reading.port.base = base;
        d.reading.source = source;
        d.reading.kernel_tty = tty;
        d.machine = machine;
        return d;
    };
    // The base is told in four hex digits, 0x3F8 as 03F8. A COM port without a base is reported as
    // absent from the BIOS table, with no source. A simulated or demo machine is named in place of
    // the source, even though these cases say kRegisters.
    const struct {
        PortDescription watched;
        const char* text;
    } cases[] = {
        {port("COM1", 0x3F8, LineSource::kRegisters), "COM1 (03F8)、レジスタ"},
        {port("COM2", 0x2F8, LineSource::kKernel, MachineKind::kHardware, 1),
         "COM2 (02F8)、カーネル (ttyS1)"},
        {port("COM2", 0x2F8, LineSource::kNone), "COM2 (02F8)、読めません"},
        {port("COM3", {}, LineSource::kRegisters), "COM3 (BIOS の表にありません)"},
        {port("card:02D8", 0x2D8, LineSource::kRegisters, MachineKind::kSimulated),
         "PC-9800 カード (02D8)、シミュレーション"},
        {port("builtin", {}, LineSource::kRegisters, MachineKind::kDemo),
         "PC-9800 標準ポート、デモ"},
        {port("", {}, LineSource::kRegisters), "ポートなし"},
        {port("ttyUSB0", {}, LineSource::kHolder), "ttyUSB0、保持しているプログラム経由"},
    };
    Rig rig;
    for (const auto& c : cases) {
        // The description is read with no tick in between, so setting the describer must refresh
        // it at once.
        rig.form().SetPortDescriber([&c] { return c.watched; });
        EXPECT_EQ(rig.form().accessibleDescription().toStdString(), c.text);
    }
    // Asked again every tick: a port saved from the dialog is told at once.
    PortDescription now = port("COM1", 0x3F8, LineSource::kRegisters);
    // The describer holds a reference to now, so the assignment below changes its answer without
    // registering it again, and the tick is what has to fetch it.
    rig.form().SetPortDescriber([&now] { return now; });
    now = port("COM4", 0x2E8, LineSource::kRegisters);
    rig.form().Timer1Timer();
    EXPECT_EQ(rig.form().accessibleDescription().toStdString(), "COM4 (02E8)、レジスタ");
}

// A port named on the command line: that port alone is watched, the
// settings file's port is neither read nor written, and the port dialog is
// off, with the reason in its hint.
TEST(MainWindow, APortFromTheCommandLineLeavesTheFilesPortAlone) {
    TempDir dir;
    const std::string ini = "[types]\nos=1\n[dosv]\nport=0\n";
    WriteAll(dir.path() / "TEVLA.INI", ini);
    FakePortIo io;
    // The table is keyed in steps of two: COM1's base is under 0, COM2's under 2.
    io.bios = {{0, 0x3F8}, {2, 0x2F8}};
    // Base + 4 is the modem control register and base + 6 the modem status. COM2 has RTS and DTR
    // set (0x03) while COM1 reads all zero, so a lime RS can come from COM2 alone.
    io.io = {{0x2FC, 0x03}, {0x2FE, 0xB0}, {0x3FC, 0x00}, {0x3FE, 0x00}};
    const PortSpec com2 = ParsePortSpec("com2");
    LineSources sources{.io = &io};
    Program program(sources, dir.path() / "TEVLA.INI", {}, AbilitiesOf("offscreen", {}), &com2);
    TForm1& f = *program.Form1;
    EXPECT_FALSE(f.pop_port->isEnabled());
    EXPECT_NE(f.pop_port->toolTip().toStdString().find("--port"), std::string::npos);
    // A disabled action ignores trigger(), so the handler is also called directly: it has to
    // refuse by itself and leave the dialog closed.
    f.pop_port->trigger();
    f.pop_portClick();
    EXPECT_FALSE(program.DlgOpt()->isVisible());
    f.Timer1Timer();
    EXPECT_EQ(program.Monitor.port_name(), "COM2");
    EXPECT_EQ(program.Board.colour(Lamp::RS), LampColour::clLime) << "COM2's lines, not COM1's";
    // The whole text is compared, so even a rewrite that kept port=0 but changed the layout would
    // fail.
    EXPECT_EQ(ReadAll(dir.path() / "TEVLA.INI"), ini);
}

TEST(MainWindow, ComponentsSitAtTheirPlacesInTheirStackingOrder) {
    Rig rig;
    TForm1& f = rig.form();
    const char* names[] = {"RS", "CS", "ER", "DR", "CD", "CI", "RUN"};
    const QRect boxes[] = {{6, 16, 12, 7},  {22, 16, 12, 7}, {38, 16, 12, 7}, {54, 16, 12, 7},
                           {70, 16, 12, 7}, {86, 16, 12, 7}, {115, 16, 7, 7}};
    const QRect hints[] = {{7, 4, 12, 29},  {23, 4, 12, 29}, {38, 4, 12, 29}, {54, 4, 12, 29},
                           {70, 4, 12, 29}, {86, 4, 12, 29}, {114, 5, 13, 29}};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(f.LampBoxes[i]->objectName(), QString("Edit") + names[i]);
        EXPECT_EQ(f.LampBoxes[i]->geometry(), boxes[i]);
        EXPECT_EQ(f.LampBoxes[i]->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(f.HintAreas[i]->objectName(), QString("Label") + names[i]);
        EXPECT_EQ(f.HintAreas[i]->geometry(), hints[i]);
        EXPECT_TRUE(f.HintAreas[i]->text().isEmpty());
        // RUN has no name label, so NameLabels is read for the first six lamps. The labels are
        // numbered from 1: Label1 belongs to RS, at index 0.
        if (i < 6) {
            EXPECT_EQ(f.NameLabels[i]->objectName(), QString("Label%1").arg(i + 1));
            EXPECT_EQ(f.NameLabels[i]->text(), names[i]);
            EXPECT_EQ(f.NameLabels[i]->geometry(), QRect(boxes[i].x(), 4, 12, 11));
            EXPECT_EQ(f.NameLabels[i]->font().pixelSize(), 11);
            EXPECT_EQ(f.HintAreas[i]->toolTip(), QString("   ") + names[i]);
        }
    }
    EXPECT_EQ(f.HintAreas[6]->toolTip(), "RUNﾗﾝﾌﾟ  ");

    // What the mouse rests on: a box over its label over its hint area.
    QWidget* client = f.ClientArea();
    // childAt returns the topmost child, so these points test the stacking order. Label1 covers x
    // 6 to 17 and LabelRS x 7 to 18, which leaves x = 18 to the hint area.
    EXPECT_EQ(client->childAt(10, 18), f.LampBoxes[0]);
    EXPECT_EQ(client->childAt(10, 8), f.NameLabels[0]);
    EXPECT_EQ(client->childAt(10, 26), f.HintAreas[0]);
    EXPECT_EQ(client->childAt(18, 8), f.HintAreas[0]) << "the part of LabelRS that Label1 leaves";
    EXPECT_EQ(client->childAt(118, 18), f.LampBoxes[6]);
    EXPECT_EQ(client->childAt(118, 10), f.HintAreas[6]);
}

TEST(MainWindow, HintShowsOnlyWhereNothingCoversItsArea) {
    Rig rig;
    TForm1& f = rig.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // Hides the last hint before moving, so that a visible one must come from this move. No hint
    // gives an empty string.
    const auto hint_after_rest = [&](QPoint at) {
        QToolTip::hideText();
        QTest::mouseMove(f.windowHandle(), at);
        QTest::qWait(800);  // the hint pause is 500 ms
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(hint_after_rest({10, 26}), "   RS") << "below the lamp box";
    EXPECT_EQ(hint_after_rest({58, 19}), "") << "on the DR lamp box";
    EXPECT_EQ(hint_after_rest({118, 27}), "RUNﾗﾝﾌﾟ  ");
    QToolTip::hideText();
}

TEST(MainWindow, LampBoxesShowTheBoardAndRepaintOnlyWhatChanged) {
    Rig rig("[types]\nos=1\n");
    rig.io.bios = {{0, 0x3F8}};
    // 0x03 sets RTS and DTR, lighting RS and ER. 0x70 sets CTS (0x10), DSR (0x20) and RI (0x40)
    // but not DCD (0x80), so CS and DR are lit, CI is red and CD stays green.
    rig.io.io = {{0x3FC, 0x03}, {0x3FE, 0x70}};
    TForm1& f = rig.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.Timer1Timer();
    const LampColour expected[] = {LampColour::clLime, LampColour::clLime,  LampColour::clLime,
                                   LampColour::clLime, LampColour::clGreen, LampColour::clRed,
                                   LampColour::clLime};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f.LampBoxes[i]->colour(), expected[i]) << i;
    // Lets the paints of the first tick finish before the counter is installed; otherwise they
    // would be counted with those of the second.
    QApplication::processEvents();

    struct PaintCounter : QObject {
        std::map<QObject*, int> paints;
        bool eventFilter(QObject* o, QEvent* e) override {
            // Counts the paint and returns false, so the box still receives the event and draws
            // itself.
            if (e->type() == QEvent::Paint) ++paints[o];
            return false;
        }
    } counter;
    for (LampBox* box : f.LampBoxes) box->installEventFilter(&counter);
    f.Timer1Timer();  // only RUN changes
    QApplication::processEvents();
    EXPECT_EQ(counter.paints.size(), 1u);
    EXPECT_EQ(counter.paints.count(f.LampBoxes[6]), 1u);

    // Taken after the counts are checked, because grab() makes the widgets paint and the filter is
    // still installed.
    QImage shot = f.grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 19), QColor(0, 255, 0)) << "RS lime";
    EXPECT_EQ(shot.pixelColor(74, 19), QColor(0, 128, 0)) << "CD green";
    EXPECT_EQ(shot.pixelColor(90, 19), QColor(255, 0, 0)) << "CI red";
    EXPECT_EQ(shot.pixelColor(118, 19), QColor(0, 128, 0)) << "RUN green after the 2nd tick";
}

TEST(Menu, ItemsCaptionsAndOrder) {
    Rig rig;
    const QList<QAction*> actions = rig.form().PopupMenu1->actions();
    const struct {
        const char* name;
        const char* caption;  // null: separator
        bool checkable;
    } expected[] = {
        {"pop_port", "ポート(&P)...", false},
        {"pop_pos", "位置記憶(&S)", false},
        {"N4", nullptr, false},
        {"pop_top", "いつも見たい(&L)", true},
        {"pop_title", "タイトル見たい(&T)", true},
        {"N1", nullptr, false},
        {"pop_help", "ヘルプ(&H)...", false},
        {"pop_ver", "バージョン情報(&A)...", false},
        {"N3", nullptr, false},
        {"pop_end", "終了(&X)", false},
    };
    // An assertion, since the loop below indexes actions by the length of the expected list.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(actions[i]->objectName(), expected[i].name);
        EXPECT_EQ(actions[i]->isSeparator(), expected[i].caption == nullptr);
        if (expected[i].caption)
            EXPECT_EQ(actions[i]->text(), QString::fromUtf8(expected[i].caption));
        EXPECT_EQ(actions[i]->isCheckable(), expected[i].checkable);
        EXPECT_FALSE(actions[i]->isChecked());
    }
}

TEST(Menu, RightClickAnywhereOpensIt) {
    Rig rig;
    TForm1& f = rig.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    for (QWidget* target :
         {static_cast<QWidget*>(f.LampBoxes[2]), static_cast<QWidget*>(f.NameLabels[4]),
          static_cast<QWidget*>(f.HintAreas[6]), static_cast<QWidget*>(&f)}) {
        SCOPED_TRACE(target->objectName().toStdString());
        const QPoint at = target->rect().center();
        // The event carries the point twice, in the target's own coordinates and in those of the
        // screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        EXPECT_TRUE(f.PopupMenu1->isVisible());
        // Closed before the next target, or the menu left open by this one would pass for the
        // next.
        f.PopupMenu1->hide();
    }
}

TEST(TitleBar, GrowsUpwardsKeepingTheLampsAndGoesBackExactly) {
    Rig rig("[pos]\ntop=100\nleft=40\n");
    TForm1& f = rig.form();
    // The lamp's place in the window plus the window's place gives its place on screen, which must
    // not change when the bar comes or goes.
    const QPoint lamp_on_screen = f.LampBoxes[0]->mapTo(&f, QPoint(0, 0)) + f.pos();
    f.pop_titleClick();
    EXPECT_TRUE(f.pop_title->isChecked());
    EXPECT_TRUE(f.TitleBar());
    // The top rises by 20, from 100 to 80, while the height grows by 21, from 29 to 50, so the
    // bottom edge ends one pixel lower.
    EXPECT_EQ(f.geometry(), QRect(40, 80, 128, 50));
    EXPECT_EQ(f.LampBoxes[0]->mapTo(&f, QPoint(0, 0)) + f.pos(), lamp_on_screen);
    f.pop_titleClick();
    EXPECT_FALSE(f.pop_title->isChecked());
    EXPECT_EQ(f.geometry(), QRect(40, 100, 128, 29));
    EXPECT_EQ(f.LampBoxes[0]->mapTo(&f, QPoint(0, 0)) + f.pos(), lamp_on_screen);
}

TEST(RememberPosition, StoresTheTopOfTheStripWithoutTitleBar) {
    for (bool title : {false, true}) {
        Rig rig("[pos]\ntop=100\nleft=-20\n");
        TForm1& f = rig.form();
        if (title) f.pop_titleClick();
        // With the title bar the window's top is 80 and moves to 83; the stored top is 103, the 20
        // pixels added back. Without it, 100 becomes 103 directly. Left goes from -20 to -13, so
        // negative places must survive too.
        f.move(f.x() + 7, f.y() + 3);  // dragged
        f.pop_posClick();
        EXPECT_EQ(rig.ini(), "[pos]\ntop=103\nleft=-13\n") << (title ? "with" : "without");
        // A second start from the saved text gives the plain strip, 29 high, in both cases: the
        // title bar is not among what is remembered.
        Rig restarted(rig.ini());
        EXPECT_EQ(restarted.form().geometry(), QRect(-13, 103, 128, 29));
    }
}

}  // namespace
}  // namespace tevla
