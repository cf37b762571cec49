// SPDX-License-Identifier: MIT
// The port dialog, driven as a user drives it: the layout, the keys, and
// what OK writes.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <QAbstractItemView>
#include <QAccessible>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "forms_rig.h"

namespace tevla {
namespace {

// The box's edit field, where the focus goes, is named by the label; the box
// itself, which Qt names by its text, is labelled by it.
TEST(Accessibility, TheAddressBoxIsNamedByItsLabelNotItsValue) {
    Rig rig("[dos]\nport=1\nio=02D8\n", true);
    TDlgOpt& d = rig.dlg();
    // Loading fills the controls from the settings, and the layout step then shows the address
    // box, since port=1 chooses the card.
    d.LoadPortDialog();
    d.UpdatePortDialogLayout();
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(d.Cmb_IO_DOS);
    ASSERT_NE(box, nullptr);
    bool labelled = false;
    // A widget can have several related objects, so the list is searched for the label and not
    // just its first entry compared.
    for (const auto& [other, relation] : box->relations(QAccessible::Label)) {
        labelled = labelled || other->object() == d.Lbl_IO_DOS;
    }
    EXPECT_TRUE(labelled) << "its label is its label for a screen reader too";
    // The edit field has an accessible object of its own, apart from the box's. Its name must be
    // the label's text, or a screen reader would announce the address with no hint of what it is.
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(d.Cmb_IO_DOS->lineEdit());
    EXPECT_EQ(edit->text(QAccessible::Name), d.Lbl_IO_DOS->text());
}

// isHidden() is true only for a control that was itself hidden, so this works on a dialog that has
// not been shown, where isVisible() would be false throughout. Only the controls listed here are
// seen: one added to the dialog has to be added to the list before the layout tests can notice it.
std::set<std::string> Visible(TDlgOpt& d) {
    std::set<std::string> shown;
    for (QWidget* w : std::initializer_list<QWidget*>{
             d.OS_GRP, d.PORT_GRP, d.PORT_NO_DOSV, d.Bevel1, d.Lbl_IO_DOS, d.Cmb_IO_DOS,
             d.Cmb_IO_DOSV, d.OKBtn, d.CancelBtn, d.HelpBtn}) {
        if (!w->isHidden()) shown.insert(w->objectName().toStdString());
    }
    return shown;
}

const std::set<std::string> kButtons = {"OKBtn", "CancelBtn", "HelpBtn"};

// The set is taken by value, so the three buttons, which belong to all the layouts, are added to a
// copy and a row of the table names only what differs.
std::set<std::string> With(std::set<std::string> more) {
    more.insert(kButtons.begin(), kButtons.end());
    return more;
}

TEST(PortDialog, LayoutFollowsTheSelection) {
    // The first two numbers are what the file says, the next two the button chosen for them. Too
    // high a value picks the last button and a negative one picks none, -1. The layout goes by
    // zero or not: os -3 has no button chosen and still shows the DOS/V ports, and dos -4 still
    // shows the card's address box.
    const struct {
        int os, dos;
        int os_index, port_index;
        std::set<std::string> shown;
    } cases[] = {
        {0, 0, 0, 0, With({"OS_GRP", "PORT_GRP"})},
        {0, 1, 0, 1, With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"})},
        {0, 9, 0, 1, With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"})},
        {0, -4, 0, -1, With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"})},
        {1, 0, 1, 0, With({"OS_GRP", "PORT_NO_DOSV"})},
        {5, 1, 1, 1, With({"OS_GRP", "PORT_NO_DOSV"})},
        {-3, 1, -1, 1, With({"OS_GRP", "PORT_NO_DOSV"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "os " << c.os << " dos " << c.dos);
        Rig rig("[types]\nos=" + std::to_string(c.os) + "\n[dos]\nport=" + std::to_string(c.dos) +
                "\nio=02D0\n");
        TDlgOpt& d = rig.dlg();
        d.LoadPortDialog();
        d.UpdatePortDialogLayout();
        EXPECT_EQ(d.OS_GRP->ItemIndex(), c.os_index);
        EXPECT_EQ(d.PORT_GRP->ItemIndex(), c.port_index);
        EXPECT_EQ(Visible(d), c.shown);
        // The address is loaded whether or not its box is shown, so choosing the card later finds
        // it in place.
        EXPECT_EQ(d.Cmb_IO_DOS->currentText(), "02D0");
    }
}

TEST(PortDialog, ClicksOnTheGroupsChangeTheLayout) {
    Rig rig;
    TDlgOpt& d = rig.dlg();
    d.LoadPortDialog();
    d.UpdatePortDialogLayout();
    d.show();
    // Clicks are sent at positions on the window, so it has to be up before the first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::mouseClick(d.PORT_GRP->Item(1), Qt::LeftButton);
    EXPECT_EQ(Visible(d), With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"}));
    QTest::mouseClick(d.OS_GRP->Item(1), Qt::LeftButton);
    EXPECT_EQ(Visible(d), With({"OS_GRP", "PORT_NO_DOSV"}));
    // Going back to DOS brings the address controls back too: the card chosen earlier is still
    // chosen while its group is hidden.
    QTest::mouseClick(d.OS_GRP->Item(0), Qt::LeftButton);
    EXPECT_EQ(Visible(d), With({"OS_GRP", "PORT_GRP", "Bevel1", "Lbl_IO_DOS", "Cmb_IO_DOS"}));
    d.hide();
}

TEST(PortDialog, ControlsCaptionsAndTabOrder) {
    Rig rig;
    TDlgOpt& d = rig.dlg();
    EXPECT_EQ(d.windowTitle(), "ポート設定");
    // Sizes and places are checked before the first showing, since showing may widen the buttons.
    EXPECT_EQ(d.size(), QSize(385, 218));
    EXPECT_EQ(d.OS_GRP->Caption(), " OS ");
    EXPECT_EQ(d.OS_GRP->geometry(), QRect(14, 20, 115, 77));
    EXPECT_EQ(d.PORT_GRP->Caption(), " ﾎﾟｰﾄ ");
    EXPECT_EQ(d.PORT_GRP->Item(0)->text(), "標準");
    EXPECT_EQ(d.PORT_GRP->Item(1)->text(), "ｶｰﾄﾞ");
    EXPECT_EQ(d.PORT_NO_DOSV->geometry(), QRect(144, 20, 113, 119));
    EXPECT_EQ(d.PORT_NO_DOSV->Item(3)->text(), "ポート４");
    EXPECT_EQ(d.Cmb_IO_DOS->geometry(), QRect(48, 151, 112, 26));
    EXPECT_EQ(d.Cmb_IO_DOS->count(), 4);
    EXPECT_EQ(d.Cmb_IO_DOSV->itemText(4), "02E0");
    EXPECT_EQ(d.Lbl_IO_DOS->text(), "I/O ﾎﾟｰﾄ ｱﾄﾞﾚｽ (Hex)");
    EXPECT_TRUE(d.OKBtn->isDefault());
    // Glyphs and widths wait for the dialog's first showing: looking them up
    // at start would cost the strip's start-up.
    EXPECT_TRUE(d.OKBtn->icon().isNull());
    d.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(d.OS_GRP->title(), " OS ");
    // The drop-down lists keep the rows of the dialog's layout.
    for (QComboBox* box : {d.Cmb_IO_DOS, d.Cmb_IO_DOSV}) {
        EXPECT_EQ(box->view()->sizeHintForRow(0), 18) << box->objectName().toStdString();
    }
    // The buttons keep their right edges and rows, and are at least as wide
    // as drawn; wider where caption and glyph need it with the fonts here.
    const struct {
        // All three drawn buttons end at the same right edge: 277 + 92, 274 + 95 and 275 + 94 all
        // make 369, so right() is 368.
        QPushButton* button;
        QRect drawn;
    } buttons[] = {{d.OKBtn, {277, 24, 92, 33}},
                   {d.CancelBtn, {274, 72, 95, 33}},
                   {d.HelpBtn, {275, 144, 94, 33}}};
    for (const auto& b : buttons) {
        const QRect g = b.button->geometry();
        EXPECT_EQ(g.right(), b.drawn.right());
        EXPECT_EQ(g.top(), b.drawn.top());
        EXPECT_EQ(g.height(), b.drawn.height());
        // A button grows to the left. If the OK button needed 100 pixels in place of 92, it would
        // start at 269 and still end at 368.
        EXPECT_EQ(g.width(), std::max(b.drawn.width(), b.button->sizeHint().width()));
        EXPECT_FALSE(b.button->icon().isNull());
    }
    // The focus chain, less the widgets that take no focus.
    std::vector<std::string> chain;
    // The chain is a ring through hidden widgets too, so both address boxes and both port groups
    // appear whatever the layout shows. The walk stops after eight names. With fewer stops it
    // would come round to OKBtn again and the comparison would fail.
    for (QWidget* w = d.OKBtn; chain.size() < 8; w = w->nextInFocusChain()) {
        // Widgets with a focus proxy are left out because they pass the focus on, as the edit
        // field inside a combo box does to the box.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            chain.push_back(w->objectName().toStdString());
    }
    EXPECT_EQ(chain,
              (std::vector<std::string>{"OKBtn", "CancelBtn", "HelpBtn", "OS_GRP_0", "Cmb_IO_DOSV",
                                        "PORT_GRP_0", "Cmb_IO_DOS", "PORT_NO_DOSV_0"}));
    d.hide();
}

TEST(PortDialog, EveryComPortByKeyboardAfterChoosingDosV) {
    // From DOS: Tab to the OS group, Down to DOS/V, Tab to the port group,
    // Down to the port, Return.
    for (int port = 0; port < 4; ++port) {
        SCOPED_TRACE(port);
        Rig rig;
        RunPortCommand(rig, [port](TDlgOpt&) {
            // The focus starts on OK, so three Tabs pass Cancel and Help and land on the chosen
            // button of the OS group.
            Press({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab});
            EXPECT_EQ(Focused(), "OS_GRP_0");
            Press({Qt::Key_Down});
            EXPECT_EQ(Focused(), "OS_GRP_1");
            Press({Qt::Key_Tab});
            EXPECT_EQ(Focused(), "PORT_NO_DOSV_0") << "the group's chosen button";
            // The group opens on the first port, so port 0 takes no Down at all and port 3 takes
            // three.
            for (int i = 0; i < port; ++i) Press({Qt::Key_Down});
            EXPECT_EQ(Focused(), "PORT_NO_DOSV_" + std::to_string(port));
            // Return on a radio button presses the dialog's default button, OK, so the choice is
            // saved without leaving the group.
            Press({Qt::Key_Return});
        });
        EXPECT_EQ(rig.program->Settings.OsType, kOsDosV);
        EXPECT_EQ(rig.program->Settings.DosvPort, port);
    }
}

TEST(PortDialog, CardAndItsAddressByKeyboard) {
    // name | settings | keys after reaching the address box | saved [dos]
    struct Case {
        const char* name;
        const char* typed;  // nullptr: choose from the list with Down
        int downs;
        const char* saved;
    } cases[] = {
        {"typed over the selection", "2e8", 0, "[dos]\nport=1\nio=02E8\n"},
        {"second address in the list", nullptr, 1, "[dos]\nport=1\nio=00D0\n"},
        {"last address in the list", nullptr, 3, "[dos]\nport=1\nio=02D0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        RunPortCommand(rig, [&c](TDlgOpt& d) {
            // The hidden DOS/V address box stands between the OS and port groups in the focus
            // chain. Tab skips it, so the fourth Tab reaches the port group.
            Press({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab});
            EXPECT_EQ(Focused(), "PORT_GRP_0");
            Press({Qt::Key_Down});
            EXPECT_EQ(d.PORT_GRP->ItemIndex(), 1);
            EXPECT_TRUE(d.Cmb_IO_DOS->isVisible());
            Press({Qt::Key_Tab});
            EXPECT_TRUE(d.Cmb_IO_DOS->hasFocus());
            // Tabbing into the box selects its text, so typing replaces the address: 2e8 takes the
            // place of 02D8 and is saved as 02E8.
            if (c.typed) Type(c.typed);
            // Down steps through the list without opening it. From the default 02D8 one step gives
            // 00D0 and three give 02D0.
            for (int i = 0; i < c.downs; ++i) Press({Qt::Key_Down});
            Press({Qt::Key_Return});
        });
        // Only the [dos] section is looked for, so the check does not depend on the order of the
        // sections.
        EXPECT_NE(rig.ini().find(c.saved), std::string::npos) << rig.ini();
    }
}

TEST(PortDialog, BackToDosByKeyboardAndShiftTabComesBack) {
    Rig rig("[types]\nos=1\n[dosv]\nport=2\n");
    RunPortCommand(rig, [](TDlgOpt& d) {
        Press({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab});
        EXPECT_EQ(Focused(), "OS_GRP_1");
        Press({Qt::Key_Tab});
        EXPECT_EQ(Focused(), "PORT_NO_DOSV_2");
        // Shift+Tab reaches a widget as Backtab. It must return to the chosen button of the OS
        // group and not to the group's first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(Focused(), "OS_GRP_1");
        Press({Qt::Key_Up});
        EXPECT_EQ(d.OS_GRP->ItemIndex(), 0);
        Press({Qt::Key_Tab});
        EXPECT_EQ(Focused(), "PORT_GRP_0");
        // The built-in port has no address box, so the next stop after its group is the start of
        // the ring.
        Press({Qt::Key_Tab});
        EXPECT_EQ(Focused(), "OKBtn") << "round to the start: no hidden control in the way";
        Press({Qt::Key_Return});
    });
    EXPECT_EQ(rig.program->Settings.OsType, kOsDos);
    EXPECT_EQ(rig.program->Settings.DosPort, kDosBuiltin);
}

TEST(PortDialog, OkSavesInOrderInFourDigitForm) {
    Rig rig;
    RunPortCommand(rig, [](TDlgOpt& d) {
        QTest::mouseClick(d.OS_GRP->Item(1), Qt::LeftButton);
        QTest::mouseClick(d.PORT_NO_DOSV->Item(1), Qt::LeftButton);
        // The DOS/V address has no visible box, so its text is set from code. It is still
        // converted and written: 2f8 becomes 02F8.
        d.Cmb_IO_DOSV->setEditText("2f8");
        QTest::keyClick(&d, Qt::Key_Return);
    });
    // In a file with nothing in it the sections are written in the order types, dosv, dos,
    // including the values the user left alone.
    EXPECT_EQ(rig.ini(), "[types]\nos=1\n[dosv]\nport=1\nio=02F8\n[dos]\nport=0\nio=02D8\n");
    // The fields are the OS type, the DOS/V port and its address, then the DOS port and its
    // address.
    EXPECT_EQ(rig.program->Settings, (PortSettings{1, 1, "02F8", 0, "02D8"}));

    // The next tick watches COM2.
    rig.io.bios = {{0, 0x3F8}, {2, 0x2F8}};
    rig.form().Timer1Timer();
    // COM2's base address is the second word of the BIOS table, at offset 2. From base 0x2F8 the
    // modem control register is at + 4, 0x2FC, and the modem status register at + 6, 0x2FE.
    EXPECT_EQ(rig.io.reads, (std::vector<std::string>{"bios 0x2", "io 0x2FC", "io 0x2FE"}));
}

TEST(PortDialog, SavesEveryComPortAndTheNextTickReadsIt) {
    const char* const names[] = {"ポート１", "ポート２", "ポート３", "ポート４"};
    for (int port = 0; port < 4; ++port) {
        SCOPED_TRACE(port);
        // The Rig starts on the port after the one to be chosen, 3 wrapping round to 0, so the
        // click has something to change and a save that did nothing would be caught.
        Rig rig("[types]\nos=1\n[dosv]\nport=" + std::to_string((port + 1) % 4) + "\n");
        RunPortCommand(rig, [&](TDlgOpt& d) {
            EXPECT_EQ(d.PORT_NO_DOSV->Item(port)->text(), QString::fromUtf8(names[port]));
            QTest::mouseClick(d.PORT_NO_DOSV->Item(port), Qt::LeftButton);
            QTest::keyClick(&d, Qt::Key_Return);
        });
        EXPECT_EQ(rig.program->Settings.DosvPort, port);
        EXPECT_NE(rig.ini().find("[dosv]\nport=" + std::to_string(port) + "\n"), std::string::npos);
        // Reads made before the save are dropped, so the first entry below belongs to the tick
        // under test.
        rig.io.reads.clear();
        rig.form().Timer1Timer();
        ASSERT_FALSE(rig.io.reads.empty());
        // The BIOS table holds two bytes a port, so the offsets are 0, 2, 4 and 6, which read the
        // same in decimal and hex.
        EXPECT_EQ(rig.io.reads.front(), "bios 0x" + std::to_string(2 * port));
    }
}

TEST(PortDialog, CardAddressTypedInLowerCaseIsStoredAsFourUpperCaseDigits) {
    Rig rig("[dos]\nport=1\nio=3f8\n");
    RunPortCommand(rig, [](TDlgOpt& d) {
        // The box shows the address just as the file has it. Padding and upper case come only with
        // saving.
        EXPECT_EQ(d.Cmb_IO_DOS->currentText(), "3f8");
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    });
    // A section already in the file is updated where it stands, so [dos] stays first, and the
    // missing sections are added after it in the usual order.
    EXPECT_EQ(rig.ini(), "[dos]\nport=1\nio=03F8\n[types]\nos=0\n[dosv]\nport=0\nio=03F8\n");
    EXPECT_EQ(rig.program->Settings.DosIo, "03F8");
}

TEST(PortDialog, CancelAndEscapeChangeNothing) {
    for (bool escape : {false, true}) {
        const std::string before = "[types]\nos=1\n[dosv]\nport=2\n";
        Rig rig(before);
        RunPortCommand(rig, [escape](TDlgOpt& d) {
            QTest::mouseClick(d.OS_GRP->Item(0), Qt::LeftButton);
            QTest::mouseClick(d.PORT_GRP->Item(1), Qt::LeftButton);
            // The edits touch both groups and the address, so that a single one leaking into the
            // file or the settings would show.
            d.Cmb_IO_DOS->setEditText("0100");
            if (escape) {
                QTest::keyClick(&d, Qt::Key_Escape);
            } else {
                QTest::mouseClick(d.CancelBtn, Qt::LeftButton);
            }
        });
        EXPECT_EQ(rig.ini(), before);
        EXPECT_EQ(rig.program->Settings, (PortSettings{1, 2, "03F8", 0, "02D8"}));
        // The second opening shows that the controls are loaded afresh from the settings: the
        // abandoned choices and the address 0100 must be gone.
        RunPortCommand(rig, [](TDlgOpt& d) {
            EXPECT_EQ(d.OS_GRP->ItemIndex(), 1);
            EXPECT_EQ(d.PORT_NO_DOSV->ItemIndex(), 2);
            EXPECT_EQ(d.Cmb_IO_DOS->currentText(), "02D8");
            d.reject();
        });
    }
}

TEST(PortDialog, BadVisibleCardAddressKeepsTheDialogOpenAndWritesNothing) {
    const std::string before = "[types]\nos=1\n";
    Rig rig(before);
    std::vector<QString> errors;
    // The hook collects the messages, so their number and wording can be checked while the dialog
    // is still running.
    rig.dlg().ShowError = [&](const QString& m) { errors.push_back(m); };
    RunPortCommand(rig, [&](TDlgOpt& d) {
        QTest::mouseClick(d.OS_GRP->Item(0), Qt::LeftButton);
        QTest::mouseClick(d.PORT_GRP->Item(1), Qt::LeftButton);
        d.Cmb_IO_DOS->setEditText("3G8");
        // G is not a hex digit, so OK must stop before anything is written. The focus goes to the
        // box with its text selected, ready to be typed over, and both the file and the settings
        // stay as they were.
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "'$3G8' は整数ではありません");
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.focusWidget(), d.Cmb_IO_DOS);
        EXPECT_EQ(d.Cmb_IO_DOS->lineEdit()->selectedText(), "3G8");
        EXPECT_EQ(rig.ini(), before);
        EXPECT_EQ(rig.program->Settings.OsType, 1);

        d.Cmb_IO_DOS->setEditText("2E8");
        // The same dialog accepts the corrected address, with no new message: the count of errors
        // below is still one.
        QTest::mouseClick(d.OKBtn, Qt::LeftButton);
    });
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(rig.ini(), "[types]\nos=0\n[dosv]\nport=0\nio=03F8\n[dos]\nport=1\nio=02E8\n");
    EXPECT_EQ(rig.program->Settings, (PortSettings{0, 0, "03F8", 1, "02E8"}));
}

// An address in a box the layout hides that does not convert (edited by
// hand in the file) stays as it stands and holds nothing up: the visible
// choices are written, the selection reloaded, and no box speaks of what the
// user cannot see. Driven by keys, as a user chooses.
TEST(PortDialog, AHiddenAddressThatDoesNotConvertStaysAsItStandsAndBlocksNothing) {
    const struct {
        const char* name;
        const char* before;
        std::vector<Qt::Key> keys;  // from OK, where the dialog opens
        // The bad address must come back letter for letter while the visible choices change round
        // it. In the second row io=zz stays, port=2 is added after it in the same section, and the
        // missing [dos] follows at the end. The forms 0x2D8 and -1 count as unconvertible too, and
        // are kept as written.
        const char* after;
        const char* watched;  // the port the next tick reads
    } cases[] = {
        {"a card address under DOS/V, COM2 chosen",
         "[types]\nos=1\n[dos]\nport=1\nio=XYZ\n",
         {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Down, Qt::Key_Return},
         "[types]\nos=1\n[dos]\nport=1\nio=XYZ\n[dosv]\nport=1\nio=03F8\n",
         "COM2"},
        {"the DOS/V address, always hidden, COM3 chosen",
         "[dosv]\nio=zz\n[types]\nos=1\n",
         {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Down, Qt::Key_Down,
          Qt::Key_Return},
         "[dosv]\nio=zz\nport=2\n[types]\nos=1\n[dos]\nport=0\nio=02D8\n",
         "COM3"},
        {"a card address beside the built-in port, DOS/V and COM1 chosen",
         "[dos]\nport=0\nio=0x2D8\n",
         {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Down, Qt::Key_Return},
         "[dos]\nport=0\nio=0x2D8\n[types]\nos=1\n[dosv]\nport=0\nio=03F8\n",
         "COM1"},
        {"the card's address hidden again by choosing the built-in port",
         "[dos]\nport=1\nio=-1\n",
         {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Up, Qt::Key_Return},
         "[dos]\nport=0\nio=-1\n[types]\nos=0\n[dosv]\nport=0\nio=03F8\n",
         "builtin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.before);
        // Every COM port with a UART whose lines are on, so the lamps show
        // which port is read.
        rig.io.bios = {{0, 0x3F8}, {2, 0x2F8}, {4, 0x3E8}};
        for (const int base : {0x3F8, 0x2F8, 0x3E8}) {
            // For base 0x3F8 these are ports 0x3FC and 0x3FE, the modem control and modem status
            // registers, from which the RS and CD lamps are lit.
            rig.io.io[base + 4] = 0x03;
            rig.io.io[base + 6] = 0xB0;
        }
        std::vector<QString> errors;
        rig.dlg().ShowError = [&](const QString& m) { errors.push_back(m); };
        RunPortCommand(rig, [&](TDlgOpt&) {
            for (const Qt::Key key : c.keys) Press({key});
        });
        // A message box that was only queued would appear now, before the search for one.
        QApplication::processEvents();
        EXPECT_EQ(errors, std::vector<QString>{});
        EXPECT_TRUE(rig.form().findChildren<QMessageBox*>().isEmpty()) << "no box at all";
        EXPECT_EQ(rig.ini(), c.after);
        // The file is read again into fresh settings and compared with the program's, so a hidden
        // address changed on only one side would show.
        PortSettings file;
        ReadPortSettings(rig.program->SettingsFile, file);
        EXPECT_EQ(rig.program->Settings, file) << "reloaded: the window watches what the file says";
        rig.form().Timer1Timer();
        EXPECT_EQ(rig.program->Monitor.port_name(), c.watched);
        // Only the COM ports were given a UART above, so the lamps are not checked in the row that
        // ends on the built-in port.
        if (std::string(c.watched).starts_with("COM")) {
            EXPECT_EQ(rig.program->Board.colour(Lamp::RS), LampColour::clLime);
            EXPECT_EQ(rig.program->Board.colour(Lamp::CD), LampColour::clLime);
        }
    }
}

// How many times the file was replaced while `act` ran: the renames into
// its folder under its name.
int ReplacesDuring(const std::filesystem::path& file, const std::function<void()>& act) {
    // Non-blocking, so that the reading loop below ends when the queue is empty and does not wait
    // for another event.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The folder is watched and not the file: a rename puts a new file under the name, and a watch
    // on the old one would stay with the old. It must be in place before act runs, as earlier
    // events are not reported.
    inotify_add_watch(fd, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    act();
    int replaces = 0;
    // The events are read in place through a cast pointer, so the buffer needs the alignment of
    // the event structure.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // Only a rename onto the file's own name counts. Closing a written file also wakes the
            // watch but is not a replacement, and an event with no name has a length of zero.
            if ((event->mask & IN_MOVED_TO) && event->len && file.filename() == event->name) {
                ++replaces;
            }
            // The name follows the fixed part and len includes its padding, so a step of sizeof
            // alone would land inside the name.
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return replaces;
}

TEST(PortDialog, OkReplacesTheFileOnceSoAReaderNeverSeesAHalfMadeSelection) {
    Rig rig("[types]\nos=0\n[dosv]\nport=0\nio=03F8\n[dos]\nport=1\nio=02D8\n");
    // A program following the file, as tevla-cli does: it must never find
    // the new machine type with the old port, nor the old type with the new.
    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    // Only the reader thread writes to this vector, and the test looks at it after join(), so it
    // needs no lock.
    std::vector<std::string> half_made;
    std::thread reader([&] {
        while (!stop) {
            // Both values are taken from one loaded text. Two loads could fall on either side of
            // the replacement and report a mix that was never in the file.
            const std::string text = Profile(rig.file()).Load();
            const int os = ProfileInt(text, "types", "os", -1);
            const int port = ProfileInt(text, "dosv", "port", -1);
            // Both conditions are false before the save, with os 0 and port 0, and both true after
            // it, with os 1 and port 2. A text with os 1 and port 0, or os 0 and port 2, makes
            // them differ and is kept as evidence.
            if ((os == 1) != (port == 2)) half_made.push_back(text);
            ++reads;
        }
    });
    const int replaces = ReplacesDuring(rig.file(), [&] {
        RunPortCommand(rig, [](TDlgOpt& d) {
            QTest::mouseClick(d.OS_GRP->Item(1), Qt::LeftButton);
            QTest::mouseClick(d.PORT_NO_DOSV->Item(2), Qt::LeftButton);
            QTest::mouseClick(d.OKBtn, Qt::LeftButton);
        });
        // The wait is inside the watched action, so a second replacement made shortly after OK
        // would be counted, and the reader gets time to see the finished file.
        QTest::qWait(20);
    });
    stop = true;
    // Joining comes before the checks, because a failure is judged from what the thread collected.
    reader.join();
    EXPECT_EQ(replaces, 1);
    EXPECT_EQ(half_made, std::vector<std::string>{});
    // With no reads at all the empty list above would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(rig.ini(), "[types]\nos=1\n[dosv]\nport=2\nio=03F8\n[dos]\nport=1\nio=02D8\n");
    EXPECT_EQ(rig.program->Settings, (PortSettings{1, 2, "03F8", 1, "02D8"}));
}

TEST(PortDialog, OutOfRangeOsTypeOpensOnDosVAndSavesOne) {
    Rig rig("[types]\nos=5\n");
    RunPortCommand(rig, [](TDlgOpt& d) {
        EXPECT_EQ(d.OS_GRP->ItemIndex(), 1);
        EXPECT_EQ(Visible(d), With({"OS_GRP", "PORT_NO_DOSV"}));
        // Nothing is changed before accepting, so the 1 that is saved comes from the button shown
        // for the 5 in the file.
        d.accept();
    });
    EXPECT_EQ(rig.program->Settings.OsType, 1);
    // The first 15 characters reach just into the next section's name, so they show that os=1 is
    // the whole of [types] without fixing the rest of the file.
    EXPECT_EQ(rig.ini().substr(0, 15), "[types]\nos=1\n[d");
}

TEST(RadioGroup, ItemIndexIsClamped) {
    QWidget parent;
    RadioGroup g("g", "g", {"a", "b", "c"}, {0, 0, 80, 90}, &parent);
    // With three buttons the last index is 2, so 3 and 99 both give 2. Anything below zero gives
    // -1, no button chosen, and the final row shows that a group left so can be set again.
    const std::pair<int, int> cases[] = {{1, 1},   {2, 2},   {3, 2}, {99, 2},
                                         {-1, -1}, {-7, -1}, {0, 0}};
    for (auto [set, got] : cases) {
        g.SetItemIndex(set);
        EXPECT_EQ(g.ItemIndex(), got) << set;
    }
}

}  // namespace
}  // namespace tevla
