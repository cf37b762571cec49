// Everything the window program owns, from start to exit, made in the
// start-up order: the application object, the main window (whose creation
// loads the settings and places it), then the about box and the port
// dialog, both hidden.
#pragma once

#include <filesystem>
#include <memory>

#include "forms/about.h"
#include "forms/application.h"
#include "forms/mdmo.h"
#include "forms/mdopt.h"
#include "monitor/lamp_board.h"
#include "monitor/port_io.h"
#include "monitor/signal_monitor.h"
#include "settings/port_settings.h"
#include "settings/profile.h"

namespace tevla {

class Program {
public:
    using Reporter = std::function<void(const std::string&)>;

    Program(PortIo& io, std::filesystem::path settings_file, Reporter report);

    TApplication Application;
    Profile SettingsFile;
    PortSettings Settings;
    LampBoard Board;
    SignalMonitor Monitor;
    std::unique_ptr<TForm1> Form1;
    TAboutBox* AboutBox = nullptr;  // owned by Form1
    TDlgOpt* DlgOpt = nullptr;      // owned by Form1
};

// Applies the hint pause (how long the mouse must rest before a hint shows)
// to the application's style.
void SetHintPause(int milliseconds);

}  // namespace tevla
