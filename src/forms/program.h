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
#include "poll/lamp_board.h"
#include "poll/line_sources.h"
#include "poll/signal_monitor.h"
#include "settings/port_settings.h"
#include "settings/profile.h"

namespace tevla {

class Program {
public:
    // `desktop`: what the window system allows; asked of it when not given.
    // `fixed_port`: the one port to watch, chosen on the command line; the
    // settings file's port keys are then neither read nor written.
    // `sources`, made at start-up, outlive the program.
    Program(LineSources& sources, std::filesystem::path settings_file, Reporter report,
            std::optional<DesktopAbilities> desktop = {}, const PortSpec* fixed_port = nullptr);

    // Tells the user once, at start, what keeps the lamps from showing the
    // port (PortNotice) or the window from working as asked (a desktop that
    // cannot place it or keep it above): in a box beside the strip, not over
    // it, and in the lamps' hints for as long as the program runs. Nothing
    // when there is nothing to tell.
    // Nothing is said of a register file's or the demo's ports.
    void ShowStartNotice();

    // Why the selected port cannot be read, and which port of this machine
    // can and how to choose it, in the window's language; empty when the
    // selected port is read (whatever `problem` says of other ports).
    // Reads the PC-9800 built-in port's two registers once where /dev/port
    // is open, as a tick does.
    QString PortNotice();

    // For a serial tty watched by name: why the last tick could not read it
    // (no such tty, nobody holds it, the kernel or a missing grant refuses
    // the borrow...), in the window's language; empty when it was read.
    QString TtyNotice() const;

    // Why the last tick's reader of the ports refused the port's register:
    // the kernel driver that claims the address, named (the kernel's own
    // ttySN, where the claim is its UART's), or that no register there is
    // one TEVLA reads; empty otherwise.
    QString RefusalNotice() const;

    // --open: what opening the tty did to its lines (TEVLA's one change to
    // a port), why it could not be opened, or why nothing was opened (a
    // program holds it); empty otherwise.
    QString OpenNotice() const;

    TApplication Application;
    Profile SettingsFile;
    PortSettings Settings;
    LampBoard Board;
    LineSources& Sources;
    SignalMonitor Monitor;
    std::unique_ptr<TForm1> Form1;
    // The dialogs, owned by Form1, made the first time they are asked for:
    // each costs the window most of a megabyte it would keep unopened.
    TAboutBox* AboutBox();
    TDlgOpt* DlgOpt();

private:
    // Keeps the lamps' hints and the boxes in step with TtyNotice and
    // RefusalNotice: a box the first time each is told.
    void TellTtyState();

    TAboutBox* about_box_ = nullptr;
    TDlgOpt* dlg_opt_ = nullptr;
    QString start_notice_;
    QString tty_notice_;
    bool watches_tty_ = false;  // a serial tty by name, not a port of the settings' kinds
    bool fixed_port_ = false;   // chosen by --port: the port dialog is off
};

}  // namespace tevla
