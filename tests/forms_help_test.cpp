// SPDX-License-Identifier: MIT
// The help window: its topics, and where it opens and how it closes.
#include <gtest/gtest.h>

#include <QKeySequence>

#include "forms_rig.h"

namespace tevla {
namespace {

// The rectangles are taken inside the callback while both windows are up, and compared once the
// dialog has ended. Each closing key gets a new Rig, so the second round does not start from a
// window the first has closed.
TEST(Help, OpensBesideTheDialogAndClosesWithEscapeOrCtrlW) {
    for (const auto& close : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(close.toString().toStdString());
        // The strip on the second monitor: the dialog opens on that one, and
        // its help beside it.
        Rig rig("[pos]\ntop=300\nleft=2000\n");
        rig.form().show();
        QRect dialog, help;
        RunPortCommand(rig, [&](TDlgOpt& d) {
            QTest::mouseClick(d.HelpBtn, Qt::LeftButton);
            QWidget* h = rig.program->Application.HelpWindow();
            ASSERT_TRUE(h && h->isVisible());
            // frameGeometry includes the window manager's borders and title bar, so the checks
            // below are about what is seen on the desktop and not just the client areas.
            dialog = d.frameGeometry();
            help = h->frameGeometry();
            // Key shortcuts go by the active window, and activation is asynchronous, so the test
            // waits for it before sending the closing key.
            h->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(h));
            QTest::keySequence(h, close);
            EXPECT_FALSE(h->isVisible());
            // Rejecting ends the dialog without saving, which lets RunPortCommand finish.
            d.reject();
        });
        EXPECT_FALSE(help.intersects(dialog)) << "help over the dialog";
        // The two vertical spans must share at least one row. With a dialog on rows 300 to 517, a
        // help window ending on row 300 still passes and one ending on row 299 does not.
        EXPECT_TRUE(help.top() <= dialog.bottom() && help.bottom() >= dialog.top())
            << "beside the dialog, not somewhere else";
        const QRect second = QGuiApplication::screens().value(1)->availableGeometry();
        EXPECT_TRUE(second.contains(dialog)) << "the dialog on the strip's monitor";
        EXPECT_TRUE(second.contains(help)) << "help on the same monitor";
    }
}

TEST(Help, TheFrameIsWhollyOnTheScreenFromItsFirstShowing) {
    // Strips where the help window only just fits beside them, if its
    // frame's borders are forgotten.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Pairs are top, then left, as in the file. QRect::right() is the last pixel inside, hence the
    // + 1: on a screen 1280 wide, 1279 + 1 - 128 puts the strip at 1152, flush with the right
    // edge. The third place does the same at the bottom with the strip's height of 29.
    const std::pair<int, int> places[] = {
        {300, 584},  // 584 + 128 + 8 + 560: the right edge exactly
        {300, screen.right() + 1 - 128},
        {screen.bottom() + 1 - 29, 300},
        {5, 0},
    };
    for (const auto& [top, left] : places) {
        SCOPED_TRACE(std::to_string(left) + "," + std::to_string(top));
        Rig rig("[pos]\ntop=" + std::to_string(top) + "\nleft=" + std::to_string(left) + "\n");
        rig.form().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.form()));
        rig.form().pop_helpClick();
        QWidget* help = rig.program->Application.HelpWindow();
        ASSERT_TRUE(help && help->isVisible());
        const QRect frame = help->frameGeometry();
        // Without a window manager the two rectangles would be equal, and the containment check
        // below would say nothing about borders.
        EXPECT_NE(frame, help->geometry()) << "the window has its frame";
        EXPECT_TRUE(screen.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_FALSE(frame.intersects(rig.form().frameGeometry())) << "beside the strip";
        help->close();
    }
}

TEST(Help, MenuAndDialogOpenTheirTopics) {
    Rig rig;
    rig.form().pop_helpClick();
    EXPECT_EQ(rig.program->Application.CurrentHelpTopic(), "HID_N0001");
    EXPECT_TRUE(rig.program->Application.HelpWindow()->isVisible());
    EXPECT_TRUE(rig.program->Application.HelpWindow()->toPlainText().contains("いつも見たい"));
    // The handler is called directly, so the dialog need not be up for its topic to open. The help
    // window now shows this topic in place of the menu's.
    rig.dlg().HelpBtnClick();
    EXPECT_EQ(rig.program->Application.CurrentHelpTopic(), "HID_N0004");
    EXPECT_TRUE(rig.program->Application.HelpWindow()->toPlainText().contains("ポート設定"));
    // An unknown topic falls back to the contents page and does not leave the previous topic
    // standing.
    rig.program->Application.HelpJump("NO_SUCH_TOPIC");
    EXPECT_EQ(rig.program->Application.CurrentHelpTopic(), "contents");
}

}  // namespace
}  // namespace tevla
