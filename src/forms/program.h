// SPDX-License-Identifier: MIT
// Everything the window program owns, from start to exit, made in the
// start-up order: the application object, the main window (whose creation
// loads the settings and places it), then the about box and the port
// dialog, both hidden.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "common/report.h"
#include "forms/about.h"
#include "forms/application.h"
#include "forms/desktop.h"
#include "forms/mdmo.h"
#include "forms/mdopt.h"
#include "machines/port_io.h"
#include "poll/lamp_board.h"
#include "poll/signal_monitor.h"
#include "settings/port_settings.h"
#include "settings/profile.h"

namespace tevla {

class Program {
public:
    // `desktop`: what the window system allows; asked of it when not given.
    Program(PortIo& io, std::filesystem::path settings_file, Reporter report,
            KernelLines* kernel = nullptr, std::optional<DesktopAbilities> desktop = {});

    // Tells the user once, at start, what keeps the lamps from showing the
    // port (`machine_notice`: why the ports cannot be read) or the window
    // from working as asked (a desktop that cannot place it or keep it
    // above): in a box beside the strip, not over it, and in the lamps'
    // hints for as long as the program runs.
    // Nothing when there is nothing to tell.
    // `kernel_source`: the UARTs the kernel drives are read through it.
    void ShowStartNotice(const std::string& machine_notice, bool kernel_source = false);

    TApplication Application;
    Profile SettingsFile;
    PortSettings Settings;
    LampBoard Board;
    LineSources Sources;
    SignalMonitor Monitor;
    std::unique_ptr<TForm1> Form1;
    TAboutBox* AboutBox = nullptr;  // owned by Form1
    TDlgOpt* DlgOpt = nullptr;      // owned by Form1
};

}  // namespace tevla
