// SPDX-License-Identifier: MIT
// The about box.
#include <gtest/gtest.h>

#include "forms_rig.h"

namespace tevla {
namespace {

TEST(AboutBox, ShowsNameVersionAndIconAndLeavesNoTrace) {
    Rig rig;
    TAboutBox& a = *rig.program->AboutBox();
    EXPECT_EQ(a.windowTitle(), "TEVLA バージョン情報");
    EXPECT_EQ(a.size(), QSize(299, 176));
    EXPECT_EQ(a.ProductName->text(), "TEVLA");
    EXPECT_EQ(a.Version->text(), "Version 1.02");
    EXPECT_EQ(a.OKButton->geometry(), QRect(98, 126, 106, 38));
    // The same box object is opened twice, so the focus on OK must be right again at the second
    // opening.
    for (int i = 0; i < 2; ++i) {
        // Queued before the box opens, so that the checks run from the event loop while it is up;
        // Return then closes it.
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(a.isVisible());
            EXPECT_FALSE(a.ProgramIcon->pixmap().isNull());
            EXPECT_FALSE(a.OKButton->icon().isNull());
            EXPECT_EQ(a.focusWidget(), a.OKButton);
            QTest::keyClick(&a, Qt::Key_Return);
        });
        rig.form().pop_verClick();
        EXPECT_FALSE(a.isVisible());
    }
    // Opening and closing the box must not create the settings file.
    EXPECT_FALSE(std::filesystem::exists(rig.file()));
}

}  // namespace
}  // namespace tevla
