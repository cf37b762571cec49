// SPDX-License-Identifier: MIT
// What the window tests share: the program on a settings file of its own,
// the port command, keys as a person presses them, and the tests' main.
#include "forms_rig.h"

#include <QElapsedTimer>

namespace tevla {

QSize DesktopSize() { return QGuiApplication::primaryScreen()->virtualGeometry().size(); }

void RunPortCommand(Rig& rig, const std::function<void(TDlgOpt&)>& act) {
    bool acted = false;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(rig.dlg().isVisible());
        EXPECT_EQ(rig.dlg().focusWidget(), rig.dlg().OKBtn);
        // As on a desktop, the dialog that opens is the active window.
        rig.dlg().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&rig.dlg()));
        act(rig.dlg());
        acted = true;
    });
    rig.form().pop_portClick();
    EXPECT_TRUE(acted);
    EXPECT_FALSE(rig.dlg().isVisible());
}

void Press(std::initializer_list<Qt::Key> keys) {
    for (Qt::Key key : keys) QTest::keyClick(QApplication::focusWidget(), key);
}

void Type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), text); }

std::string Focused() { return QApplication::focusWidget()->objectName().toStdString(); }

bool WaitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) QTest::qWait(20);
    return condition();
}

}  // namespace tevla

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
