// SPDX-License-Identifier: MIT
// What the desktop allows (staying on top, placing the window) and what
// the settings file refuses.
#include <gtest/gtest.h>

#include <QMessageBox>

#include "forms_rig.h"

namespace tevla {
namespace {

TEST(StayOnTop, StoredStateIsAppliedAboutOneSecondAfterStart) {
    // A stored 7 counts as on, just as 1 would. Applying it leaves the 7 in the file; the user's
    // own toggle then writes a plain 0.
    Rig rig("[stile]\ntop=7\n");
    TForm1& f = rig.form();
    f.show();
    EXPECT_FALSE(f.StayOnTop()) << "not during creation";
    EXPECT_FALSE(f.pop_top->isChecked());
    ASSERT_TRUE(WaitFor([&] { return f.StayOnTop(); }));
    EXPECT_TRUE(f.pop_top->isChecked());
    // The flag is read from the native window as well, since the form's own state could change
    // without the window following.
    EXPECT_TRUE(f.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(f.Timer_stile->isActive()) << "it fires once";
    EXPECT_EQ(rig.ini(), "[stile]\ntop=7\n") << "applying writes nothing";
    f.pop_topClick();
    EXPECT_FALSE(f.StayOnTop());
    EXPECT_FALSE(f.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(rig.ini(), "[stile]\ntop=0\n");
}

// With nothing stored, the toggle turns staying on top on while the start timer is still pending.
// When that timer fires it must not put the window back to the state from before the click.
TEST(StayOnTop, ToggleWithinTheFirstSecondStands) {
    Rig rig;
    TForm1& f = rig.form();
    f.show();
    f.pop_topClick();
    EXPECT_TRUE(f.StayOnTop());
    EXPECT_EQ(rig.ini(), "[stile]\ntop=1\n");
    ASSERT_TRUE(WaitFor([&] { return !f.Timer_stile->isActive(); }));
    EXPECT_TRUE(f.StayOnTop());
    EXPECT_TRUE(f.pop_top->isChecked());
}

// Qt hides a widget when its window flags change, so the form has to show itself again at the same
// place. Both commands run twice, interleaved, to change the flags in different combinations and
// end where they began.
TEST(StayOnTop, SurvivesAsAWindowOfTheSamePlaceAndLamps) {
    Rig rig("[pos]\ntop=50\nleft=60\n");
    TForm1& f = rig.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    rig.program->Board.set(Lamp::CD, LampColour::clLime);
    f.pop_topClick();
    f.pop_titleClick();
    f.pop_topClick();
    f.pop_titleClick();
    // The stored top=50 and left=60 become x 60 and y 50.
    EXPECT_EQ(f.geometry(), QRect(60, 50, 128, 29));
    EXPECT_TRUE(f.isVisible());
    // Index 4 is CD, counting from zero in the order RS, CS, ER, DR, CD, CI.
    EXPECT_EQ(f.LampBoxes[4]->colour(), LampColour::clLime);
}

// An empty wm_keeps_above means that the answer is unknown. Under xcb that counts as no, under
// wayland-egl even a true changes nothing, and offscreen can do both without an answer.
TEST(Desktop, AbilitiesOfEachPlatform) {
    const struct {
        const char* platform;
        std::optional<bool> wm_keeps_above;
        bool place, above;
    } cases[] = {
        {"xcb", true, true, true},           {"xcb", false, true, false},
        {"xcb", std::nullopt, true, false},  {"wayland", std::nullopt, false, false},
        {"wayland-egl", true, false, false}, {"offscreen", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        const DesktopAbilities a = AbilitiesOf(c.platform, c.wm_keeps_above);
        EXPECT_EQ(a.can_place, c.place);
        EXPECT_EQ(a.can_keep_above, c.above);
        // The reasons double as the disabled items' hints, so a missing one would leave an item
        // off without a word, and a surplus one would explain a limit that is not there.
        EXPECT_EQ(a.no_place_reason.isEmpty(), c.place) << "a reason exactly where it cannot";
        EXPECT_EQ(a.no_above_reason.isEmpty(), c.above);
    }
}

TEST(Desktop, ABoxStandsBesideTheStripOrIsShownOnlyWhenACommandAskedForIt) {
    const DesktopAbilities openbox = AbilitiesOf("xcb", true);
    const struct {
        const char* name;
        DesktopAbilities desktop;
        // How a box is shown when nobody asked for it, and when it answers a command. The two
        // differ just where the window cannot be placed: unasked, the message stays in the hints;
        // as an answer, it is shown wherever the desktop puts it.
        BoxShown unasked, answering;
        const char* place_reason;  // in 位置記憶's hint; null where it works
    } cases[] = {
        {"X, a window manager that heeds the place", openbox, BoxShown::kBeside, BoxShown::kBeside,
         nullptr},
        {"X, no window manager", AbilitiesOf("xcb", false, false), BoxShown::kBeside,
         BoxShown::kBeside, nullptr},
        {"X, the place ignored (sway's XWayland)", PlaceIgnored(AbilitiesOf("xcb", false)),
         BoxShown::kInTheHintsOnly, BoxShown::kWhereTheDesktopPutsIt, "無視"},
        {"native Wayland", AbilitiesOf("wayland", {}), BoxShown::kInTheHintsOnly,
         BoxShown::kWhereTheDesktopPutsIt, "Wayland"},
        {"native Wayland, and the place seen ignored", PlaceIgnored(AbilitiesOf("wayland", {})),
         BoxShown::kInTheHintsOnly, BoxShown::kWhereTheDesktopPutsIt, "Wayland"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HowBoxShows(c.desktop, false), c.unasked);
        EXPECT_EQ(HowBoxShows(c.desktop, true), c.answering);
        EXPECT_EQ(c.desktop.can_place, c.place_reason == nullptr);
        // On Wayland the reason still names Wayland after the place was seen ignored, so
        // PlaceIgnored must not replace a reason that is already there.
        if (c.place_reason) {
            EXPECT_TRUE(c.desktop.no_place_reason.contains(QString::fromUtf8(c.place_reason)))
                << c.desktop.no_place_reason.toStdString();
        }
    }
    EXPECT_EQ(PlaceIgnored(openbox).can_keep_above, openbox.can_keep_above)
        << "an ignored place says nothing of staying on top";
}

// Finds a box by its Qt object name among the form's descendants, or gives null if there is none.
QMessageBox* BoxNamed(TForm1& form, const char* name) { return form.findChild<QMessageBox*>(name); }

TEST(Desktop, WhereTheWindowCannotBePlacedOrKeptAboveItsCommandsAreOffAndWriteNothing) {
    const struct {
        const char* name;
        DesktopAbilities desktop;
        bool place, above;
        const char* said;  // in the start notice, or null for no notice
    } cases[] = {
        {"native Wayland", AbilitiesOf("wayland", {}), false, false, "Wayland"},
        {"an X window manager without _NET_WM_STATE_ABOVE", AbilitiesOf("xcb", false), true, false,
         "_NET_WM_STATE_ABOVE"},
        {"an X window manager that keeps windows above", AbilitiesOf("xcb", true), true, true,
         nullptr},
    };
    // Both items are stored, so the start has something to restore and any unwanted write shows as
    // a changed line. The place top=100, left=200 is the point (200, 100).
    const std::string before = "[pos]\ntop=100\nleft=200\n[stile]\ntop=1\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(before, true, c.desktop);
        TForm1& f = rig.form();
        rig.sources.machine = MachineKind::kSimulated;  // only the desktop to tell of
        rig.program->ShowStartNotice();
        f.show();
        QApplication::processEvents();
        // Compares two truths: the form stands at the stored place exactly when the desktop lets
        // it be placed. A desktop that cannot place must leave the form elsewhere.
        EXPECT_EQ(f.pos() == QPoint(200, 100), c.place) << "restored only where it is heeded";
        EXPECT_EQ(f.pop_pos->isEnabled(), c.place);
        EXPECT_EQ(f.pop_top->isEnabled(), c.above);
        // The reason in its hint (a menu shows only hints set on purpose).
        EXPECT_EQ(f.pop_pos->statusTip().isEmpty(), c.place);
        EXPECT_EQ(f.pop_top->statusTip().isEmpty(), c.above);
        if (!c.place) EXPECT_EQ(f.pop_pos->toolTip(), c.desktop.no_place_reason);
        if (!c.above) EXPECT_EQ(f.pop_top->toolTip(), c.desktop.no_above_reason);
        EXPECT_TRUE(f.PopupMenu1->toolTipsVisible());

        // The stored state is applied when this timer fires, so checking sooner would pass on a
        // desktop that cannot keep above without having tested anything.
        ASSERT_TRUE(WaitFor([&] { return !f.Timer_stile->isActive(); }));
        EXPECT_EQ(f.StayOnTop(), c.above) << "the stored state applied only where it works";
        EXPECT_EQ(f.pop_top->isChecked(), f.StayOnTop()) << "the mark shows the real state";

        // As a user would: the items through the menu, by their access keys.
        for (const Qt::Key key : {Qt::Key_S, Qt::Key_L}) {
            f.PopupMenu1->popup(f.mapToGlobal(QPoint(10, 10)));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(f.PopupMenu1));
            QTest::keyClick(f.PopupMenu1, key);
            QApplication::processEvents();
            f.PopupMenu1->hide();
        }
        // Moved off the stored place, so that saving it would change the file: from (200, 100) to
        // (203, 104).
        f.move(f.pos() + QPoint(3, 4));
        // Calling the handlers directly goes past the disabled menu items, so the handlers
        // themselves must refuse.
        f.pop_posClick();  // and however else a handler could be reached
        f.pop_topClick();
        if (c.place && c.above) {
            // The toggles by key and by call may cancel out, but the place has moved, so the file
            // must differ.
            EXPECT_NE(rig.ini(), before);
        } else {
            const std::string ini = rig.ini();
            // Each section must stay as it was exactly when its command is off. With xcb and no
            // _NET_WM_STATE_ABOVE, [pos] has to change while [stile] keeps top=1.
            EXPECT_EQ(ini.find("[pos]\ntop=100\nleft=200\n") != std::string::npos, !c.place) << ini;
            EXPECT_EQ(ini.find("[stile]\ntop=1\n") != std::string::npos, !c.above) << ini;
            EXPECT_EQ(f.pop_top->isChecked(), f.StayOnTop());
        }

        QMessageBox* box = BoxNamed(f, "StartNotice");
        if (!c.said) {
            EXPECT_EQ(box, nullptr);
            continue;
        }
        // The lamps' hints carry the notice even where no box may be shown, as on Wayland.
        EXPECT_TRUE(f.HintAreas[0]->toolTip().contains(c.said));
        if (!c.place) {
            // There the desktop puts a box where it likes, sway over the strip.
            EXPECT_EQ(box, nullptr) << "no box unasked where it could hide the lamps";
            continue;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(c.said)) << box->text().toStdString();
        EXPECT_FALSE(box->frameGeometry().intersects(f.frameGeometry())) << "beside the strip";
        // Further polls must not bring the start notice up again.
        for (int i = 0; i < 3; ++i) f.Timer1Timer();
        QApplication::processEvents();
        EXPECT_EQ(f.findChildren<QMessageBox*>().size(), 1) << "said once";
        box->close();
    }
}

TEST(RefusedWrite, ABoxForEachItemAndCauseBesideTheStripAndTheMarkShowsTheWindow) {
    // A plain file where the settings folder should be: the folder cannot be
    // made (root, who may write any file, is refused too).
    Rig rig({}, false, AbilitiesOf("offscreen", {}), "blocker/TEVLA.INI");
    // Written after the rig is made and before the first command, so the start passes without a
    // box and the first refusal comes from the toggle.
    WriteAll(rig.dir.path() / "blocker", "not a folder");
    TForm1& f = rig.form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // Looked up afresh at each call, because boxes are added as events are handled. They share one
    // object name, so they are counted by that name and told apart by their text.
    const auto boxes = [&] { return f.findChildren<QMessageBox*>("RefusedWrite"); };
    const auto box_saying = [&](const char* what) -> QMessageBox* {
        for (QMessageBox* box : boxes()) {
            if (box->text().contains(QString::fromUtf8(what))) return box;
        }
        return nullptr;
    };

    f.pop_topClick();
    EXPECT_TRUE(f.StayOnTop());
    EXPECT_TRUE(f.pop_top->isChecked()) << "the window is on top, so the mark shows it";
    // The box does not appear within the click itself, so the events have to run before it can be
    // counted.
    ASSERT_TRUE(WaitFor([&] { return boxes().size() == 1; }));
    const QString text = boxes()[0]->text();
    EXPECT_TRUE(text.contains("「いつも見たい」は記憶されません")) << text.toStdString();
    EXPECT_TRUE(text.contains("フォルダ")) << "why";
    EXPECT_TRUE(text.contains(QString::fromStdString(rig.file().string())));
    EXPECT_FALSE(boxes()[0]->isModal()) << "the strip goes on";
    EXPECT_FALSE(boxes()[0]->frameGeometry().intersects(f.frameGeometry())) << "beside the strip";

    // The same item for the same cause: no second box. Each other item
    // that the cause refuses changes what the user sees, and is told.
    f.pop_topClick();
    EXPECT_FALSE(f.StayOnTop());
    EXPECT_FALSE(f.pop_top->isChecked());
    QApplication::processEvents();
    EXPECT_EQ(boxes().size(), 1) << "the same item and cause are told once";
    f.pop_posClick();
    // Pressing OK without changing anything still tries to save the ports, which is the third item
    // to be refused.
    RunPortCommand(rig, [](TDlgOpt& d) { QTest::mouseClick(d.OKBtn, Qt::LeftButton); });
    ASSERT_TRUE(WaitFor([&] { return boxes().size() == 3; })) << boxes().size();
    EXPECT_NE(box_saying("ウィンドウの位置は記憶されません"), nullptr);
    EXPECT_NE(box_saying("ポートの選択は記憶されません"), nullptr);
    // Four refused writes against three boxes: staying on top twice, the place once and the ports
    // once. Telling the user once must not thin out the reports.
    EXPECT_EQ(std::count_if(rig.reports.begin(), rig.reports.end(),
                            [](const std::string& r) { return r.starts_with("cannot write"); }),
              4)
        << "and reported every time";

    // Another cause: the settings file is a folder, so it cannot be read.
    std::filesystem::remove(rig.dir.path() / "blocker");
    // This makes the folder that was blocked and, in it, a folder under the settings file's own
    // name. The place was already refused for the first cause, so a fourth box shows that the
    // cause counts as well as the item.
    std::filesystem::create_directories(rig.file());
    f.pop_posClick();
    ASSERT_TRUE(WaitFor([&] { return boxes().size() == 4; })) << boxes().size();
    const QMessageBox* unreadable = box_saying("読めない");
    ASSERT_NE(unreadable, nullptr);
    EXPECT_TRUE(unreadable->text().contains("ウィンドウの位置は記憶されません"));
}

TEST(RefusedWrite, ThePortDialogsSaveSaysSoAndTheLampsKeepThePortTheFileHas) {
    Rig rig({}, false, AbilitiesOf("offscreen", {}), "blocker/TEVLA.INI");
    WriteAll(rig.dir.path() / "blocker", "not a folder");
    rig.form().show();
    RunPortCommand(rig, [](TDlgOpt& d) {
        // Picks another choice before OK, so that the settings would differ from the defaults if
        // the dialog's values were taken despite the refused write.
        QTest::mouseClick(d.OS_GRP->Item(1), Qt::LeftButton);
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    });
    const auto boxes = [&] { return rig.form().findChildren<QMessageBox*>("RefusedWrite"); };
    ASSERT_TRUE(WaitFor([&] { return boxes().size() == 1; }));
    EXPECT_TRUE(boxes()[0]->text().contains("ポートの選択は記憶されません"));
    EXPECT_TRUE(boxes()[0]->text().contains("今までのポート")) << "and what the lamps show";
    // Nothing could be stored, so what the file says amounts to a default PortSettings. Taking the
    // new choice here would make the lamps disagree with the next start.
    EXPECT_EQ(rig.program->Settings, PortSettings{}) << "the window watches what the file says";
}

// A limit of the desktop is a box only where the stored settings or a
// command ask for what it cannot do, in words true of that desktop; else the
// disabled item's hint alone says it.
TEST(Desktop, ALimitIsToldOnlyWhereTheSettingsOrACommandAskForIt) {
    // The last column counts the limits that the start left untold. Wayland with nothing stored
    // lacks both abilities and has told neither, giving 2; with a place stored, the start has told
    // that one, giving 1.
    const struct {
        const char* name;
        DesktopAbilities desktop;
        const char* ini;
        const char* said;   // in the start notice; null: no box at start
        const char* lacks;  // nowhere in it
        int limit_boxes;    // after both commands, twice: those the start did not tell
    } cases[] = {
        {"no window manager, nothing asked", AbilitiesOf("xcb", false, false), "", nullptr, nullptr,
         1},
        {"no window manager, a place stored", AbilitiesOf("xcb", false, false),
         "[pos]\ntop=100\nleft=200\n", nullptr, nullptr, 1},
        {"no window manager, on top stored", AbilitiesOf("xcb", false, false), "[stile]\ntop=1\n",
         "ウィンドウマネージャが動いていない", "このウィンドウマネージャ", 0},
        {"a window manager without it, on top stored", AbilitiesOf("xcb", false),
         "[stile]\ntop=1\n", "_NET_WM_STATE_ABOVE", nullptr, 0},
        {"a window manager without it, off stored", AbilitiesOf("xcb", false), "[stile]\ntop=0\n",
         nullptr, nullptr, 1},
        {"Wayland, nothing asked", AbilitiesOf("wayland", {}), "", nullptr, nullptr, 2},
        {"Wayland, a place stored", AbilitiesOf("wayland", {}), "[pos]\ntop=100\nleft=200\n",
         "「位置記憶」は使えません", "いつも見たい", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.ini, true, c.desktop);
        TForm1& f = rig.form();
        rig.sources.machine = MachineKind::kSimulated;  // only the desktop to tell of
        rig.program->ShowStartNotice();
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        ASSERT_TRUE(WaitFor([&] { return !f.Timer_stile->isActive(); }));
        QApplication::processEvents();
        QMessageBox* box = BoxNamed(f, "StartNotice");
        if (!c.said) {
            // The message after << is evaluated only if the check fails, and then box is not null,
            // so reading its text is sound.
            EXPECT_EQ(box, nullptr) << box->text().toStdString();
            EXPECT_EQ(f.HintAreas[0]->toolTip(), "   RS") << "nor in the lamps' hints";
        } else {
            // In a box beside the strip where one can stand there; in the
            // lamps' hints always.
            EXPECT_EQ(box != nullptr, c.desktop.can_place);
            const QString hint = f.HintAreas[0]->toolTip();
            EXPECT_TRUE(hint.contains(QString::fromUtf8(c.said))) << hint.toStdString();
            // On Wayland with only a place stored, the notice must leave out staying on top, which
            // nobody has asked for yet.
            if (c.lacks) EXPECT_FALSE(hint.contains(QString::fromUtf8(c.lacks)));
            // The hint has the lamp's own text first and the notice after it, hence the comparison
            // at the end.
            if (box) EXPECT_TRUE(hint.endsWith(box->text()));
        }
        // The disabled items' hints say it in any case.
        if (!c.desktop.can_keep_above) EXPECT_EQ(f.pop_top->toolTip(), c.desktop.no_above_reason);
        if (!c.desktop.can_place) EXPECT_EQ(f.pop_pos->toolTip(), c.desktop.no_place_reason);
        // A command that asks for it anyway: told once, beside the strip
        // where the desktop lets a box stand there, else where it puts it.
        for (int i = 0; i < 2; ++i) {
            // Both commands run in both rounds. The first round may bring up boxes; the second
            // must add none.
            f.pop_topClick();
            f.pop_posClick();
        }
        QApplication::processEvents();
        const auto limits = f.findChildren<QMessageBox*>("DesktopLimit");
        EXPECT_EQ(limits.size(), c.limit_boxes);
        for (QMessageBox* limit : limits) {
            // Where the desktop chooses a box's place, overlap with the strip is out of the
            // program's hands and is not checked.
            if (!c.desktop.can_place) continue;
            EXPECT_FALSE(limit->frameGeometry().intersects(f.frameGeometry()))
                << "beside the strip";
        }
        EXPECT_FALSE(f.StayOnTop());
        // The default of -1 tells a missing key from a stored 0, so a stray top=0 written to an
        // empty file would be caught.
        EXPECT_EQ(ProfileInt(rig.ini(), "stile", "top", -1), ProfileInt(c.ini, "stile", "top", -1))
            << "nothing written for what the desktop cannot do";
    }
}

}  // namespace
}  // namespace tevla
