// SPDX-License-Identifier: MIT
// What the window tests share: the program on a settings file of its own
// in a fresh folder, with a machine of register tables; the port command
// with something done to the open dialog; keys as a person presses them.
// The tests run on Qt's offscreen platform.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "fake_port_io.h"
#include "forms/language.h"
#include "forms/program.h"
#include "temp_dir.h"

namespace tevla {

using testing::FakePortIo;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

struct Rig {
    explicit Rig(const std::string& ini = {}, bool write_ini = false)
        : Rig(ini, write_ini, AbilitiesOf("offscreen", {})) {}
    // `name`: the settings file's path within the test's folder.
    Rig(const std::string& ini, bool write_ini, DesktopAbilities desktop,
        std::filesystem::path name = "TEVLA.INI")
        : name(std::move(name)) {
        if (write_ini || !ini.empty()) WriteAll(file(), ini);
        program = std::make_unique<Program>(
            sources, file(), [this](const std::string& m) { reports.push_back(m); },
            std::move(desktop));
    }
    std::filesystem::path file() const { return dir.path() / name; }
    std::string ini() const { return ReadAll(file()); }
    TForm1& form() { return *program->Form1; }
    TDlgOpt& dlg() { return *program->DlgOpt(); }

    TempDir dir;
    std::filesystem::path name;
    FakePortIo io;
    LineSources sources{.io = &io};
    std::vector<std::string> reports;
    std::unique_ptr<Program> program;
};

// The desktop the tests run on: two monitors side by side (the offscreen
// platform's configuration in the tests' environment), so a place on the
// second one must survive.
QSize DesktopSize();

// Runs the port command with `act` done to the open dialog.
void RunPortCommand(Rig& rig, const std::function<void(TDlgOpt&)>& act);

// Keys as a person presses them: each to whatever has the focus now.
void Press(std::initializer_list<Qt::Key> keys);
void Type(const char* text);
std::string Focused();

bool WaitFor(const std::function<bool()>& condition, int ms = 5000);

}  // namespace tevla
