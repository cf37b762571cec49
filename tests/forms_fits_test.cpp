// SPDX-License-Identifier: MIT
// Every text shows whole, with the fonts installed and with Latin faces
// alone, and in either language.
#include <gtest/gtest.h>

#include <map>

#include <QAbstractButton>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QTranslator>

#include "forms_rig.h"

namespace tevla {
namespace {

// Whether every text in `root` shows whole in its rectangle with the fonts
// installed; the ones cut off, named.
std::vector<std::string> ClippedTexts(QWidget* root) {
    std::vector<std::string> clipped;
    // Only widths are compared, so a text cut off in height is not reported. isVisibleTo asks
    // whether the widget would show if root did, so a control hidden within the form is passed
    // over even while its text is too wide. A need equal to the width still counts as whole.
    const auto note = [&](QWidget* w, const QString& text, int need) {
        if (w->isVisibleTo(root) && need > w->width()) {
            clipped.push_back(w->objectName().toStdString() + " '" + text.toStdString() +
                              "' needs " + std::to_string(need) + " px, has " +
                              std::to_string(w->width()));
        }
    };
    // The search goes to every depth but leaves out root itself. A label with an empty text fails
    // the later casts too and is never measured.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            note(w, label->text(),
                 label->fontMetrics().horizontalAdvance(label->text()) +
                     label->contentsMargins().left() + label->contentsMargins().right());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // A button's size hint already takes in its frame and any check mark or icon, so no
            // margins are added as they are for a label.
            note(w, button->text(), button->sizeHint().width());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            note(w, group->title(), group->fontMetrics().horizontalAdvance(group->title()) + 16);
        }
    }
    return clipped;
}

// The same, as the window shows when it is up: a dialog fits its texts to
// the fonts when it is first shown.
std::vector<std::string> ClippedWhenShown(QDialog* dialog) {
    // The events have to run before measuring, because the fitting happens on showing. The list is
    // complete before the dialog is hidden again, so each call starts from a hidden dialog.
    dialog->show();
    QCoreApplication::processEvents();
    std::vector<std::string> clipped = ClippedTexts(dialog);
    dialog->hide();
    return clipped;
}

// The strip as it is up: its name labels fit their face at their first paint.
void ShowStrip(TForm1& form) {
    form.show();
    // A failed ASSERT returns from this helper only; the calling test goes on and measures the
    // strip anyway.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QApplication::processEvents();
}

TEST(Fits, EveryTextOfTheStripDialogAndAboutBoxShowsWhole) {
    Rig rig;
    ShowStrip(rig.form());
    EXPECT_EQ(ClippedTexts(&rig.form()), std::vector<std::string>{}) << "the strip";
    TDlgOpt& d = rig.dlg();
    for (const char* ini : {"[dos]\nport=0\n", "[dos]\nport=1\n", "[types]\nos=1\n"}) {
        WriteAll(rig.file(), ini);
        // The order matters: the file is read into Settings, the dialog is loaded after that, and
        // its layout is updated last, so that the measured controls are those of this file.
        ReadPortSettings(rig.program->SettingsFile, rig.program->Settings);
        d.LoadPortDialog();
        d.UpdatePortDialogLayout();
        EXPECT_EQ(ClippedWhenShown(&d), std::vector<std::string>{}) << ini;
    }
    EXPECT_EQ(ClippedWhenShown(rig.program->AboutBox()), std::vector<std::string>{})
        << "the about box";
}

// Run by ctest again with a font configuration that has only the DejaVu
// faces, as on a desktop with no Japanese font (fits_with_latin_fonts_only).
TEST(Fits, WithoutJapaneseFontsTheLampNamesFitInALatinFace) {
    // Only the variable's presence counts, not its value. Without it the test is reported as
    // skipped, not passed.
    if (!qEnvironmentVariableIsSet("TEVLA_LATIN_FONTS_ONLY")) {
        GTEST_SKIP() << "needs the Latin-only font configuration";
    }
    Rig rig;
    ShowStrip(rig.form());
    for (QLabel* label : rig.form().NameLabels) {
        // QFontInfo gives the face really in use after matching, where QFont::family would give
        // only the one asked for.
        EXPECT_EQ(QFontInfo(label->font()).family(), "DejaVu Sans Mono")
            << label->text().toStdString();
    }
    EXPECT_EQ(ClippedTexts(&rig.form()), std::vector<std::string>{});
}

TEST(Language, EnglishOnlyUnderAnEnglishLocaleAsGettextLooksItUp) {
    // LC_ALL outranks LC_MESSAGES, which outranks LANG. LANGUAGE then overrides the result unless
    // the locale is C, and its first entry with a catalogue wins: in fr:en_GB:ja, fr is passed
    // over and en_GB gives English. The language part must be exactly en, so eng_XX is not
    // English.
    const struct {
        std::map<std::string, std::string> env;
        bool english;
    } cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, true},
        {{{"LANG", "en_GB"}}, true},
        {{{"LANG", "en"}}, true},
        {{{"LANG", "C"}}, false},
        {{{"LANG", "C.UTF-8"}}, false},
        {{{"LANG", "POSIX"}}, false},
        {{}, false},
        {{{"LANG", "ja_JP.UTF-8"}}, false},
        {{{"LANG", "de_DE.UTF-8"}}, false},
        {{{"LANG", "eng_XX"}}, false},
        {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, true},
        {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, true},
        {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, false},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ja"}}, false},
        {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "fr:en_GB:ja"}}, true},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr"}}, true},  // no French: the locale's
        {{{"LANG", "C"}, {"LANGUAGE", "en"}}, false},           // gettext ignores it under C
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        // Like getenv, this gives null for an unset name. The pointer stays good through the call
        // because it points into the case's own map.
        const auto env = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(WantsEnglish(env), c.english) << shown;
    }
}

TEST(Language, TheEnglishCatalogueTranslatesTheWindowAndItsHelp) {
    QTranslator english;
    // The catalogue goes in before the Rig is made, so the windows are built under it. The inner
    // block ends the Rig's life before the translator is removed.
    ASSERT_TRUE(InstallEnglish(*QCoreApplication::instance(), english));
    {
        Rig rig;
        // The help's language is set apart from the catalogue, and before pop_helpClick below
        // opens the help.
        rig.program->Application.HelpLanguage = "en";
        TForm1& f = rig.form();
        EXPECT_EQ(f.pop_port->text(), "&Port...");
        EXPECT_EQ(f.pop_top->text(), "A&lways on top");
        EXPECT_EQ(f.pop_end->text(), "E&xit");
        TDlgOpt& d = rig.dlg();
        EXPECT_EQ(d.windowTitle(), "Port settings");
        // Items count from 0 and port names from 1, so item 3 is Port 4.
        EXPECT_EQ(d.PORT_NO_DOSV->Item(3)->text(), "Port 4");
        EXPECT_EQ(d.CancelBtn->text(), "Cancel");
        EXPECT_EQ(TDlgOpt::AddressError("3G8"), "'$3G8' is not a valid integer value");
        EXPECT_EQ(rig.program->AboutBox()->windowTitle(), "About TEVLA");
        EXPECT_EQ(f.LampBoxes[0]->accessibleName(), "RS, request to send (RTS)");
        EXPECT_EQ(f.LampBoxes[0]->StateText(), "cannot be read");
        EXPECT_EQ(f.LampBoxes[0]->SpokenText(), "RS, request to send (RTS): cannot be read");
        // Every text still shows whole in English.
        ShowStrip(f);
        EXPECT_EQ(ClippedTexts(&f), std::vector<std::string>{});
        for (const char* ini : {"[dos]\nport=1\n", "[types]\nos=1\n"}) {
            WriteAll(rig.file(), ini);
            ReadPortSettings(rig.program->SettingsFile, rig.program->Settings);
            d.LoadPortDialog();
            d.UpdatePortDialogLayout();
            EXPECT_EQ(ClippedWhenShown(&d), std::vector<std::string>{}) << ini;
        }
        EXPECT_EQ(ClippedWhenShown(rig.program->AboutBox()), std::vector<std::string>{});
        f.pop_helpClick();
        EXPECT_TRUE(rig.program->Application.HelpWindow()->toPlainText().contains("Always on top"));
        EXPECT_EQ(rig.program->Application.HelpWindow()->windowTitle(), "TEVLA Help");
        rig.program->Application.HelpWindow()->close();
        // The settings file is the same in either language.
        RunPortCommand(rig, [](TDlgOpt&) {
            // RunPortCommand checks that the focus starts on OKBtn, so the Tabs are counted from
            // there; a change in the tab order changes what Down acts on. Return has to close the
            // dialog, since RunPortCommand expects it hidden afterwards.
            Press({Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Down, Qt::Key_Return});
        });
        EXPECT_NE(rig.ini().find("[types]\nos=1\n"), std::string::npos) << rig.ini();
    }
    // This comes before the second Rig, whose freshly made menu must carry the Japanese text.
    QCoreApplication::removeTranslator(&english);
    Rig rig;
    EXPECT_EQ(rig.form().pop_port->text(), "ポート(&P)...") << "Japanese again without it";
}

}  // namespace
}  // namespace tevla
