#include "forms/program.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>

namespace tevla {

namespace {

class HintPauseStyle : public QProxyStyle {
public:
    HintPauseStyle(QStyle* base, int pause_ms) : QProxyStyle(base), pause_ms_(pause_ms) {}
    void SetPause(int pause_ms) { pause_ms_ = pause_ms; }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return pause_ms_;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    int pause_ms_;
};

}  // namespace

void SetHintPause(int milliseconds) {
    if (auto* style = dynamic_cast<HintPauseStyle*>(QApplication::style())) {
        style->SetPause(milliseconds);
        return;
    }
    // The application deletes its old style when given a new one, so the
    // proxy wraps a fresh copy of it.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    QApplication::setStyle(new HintPauseStyle(base, milliseconds));
}

Program::Program(PortIo& io, std::filesystem::path settings_file, Reporter report)
    : SettingsFile(std::move(settings_file), report), Monitor(Settings, io, Board, report) {
    Application.Title = "TEVLA";
    Application.HelpFile = "TEVLA.HLP";
    Form1 = std::make_unique<TForm1>(Application, SettingsFile, Settings, Board, Monitor);
    AboutBox = new TAboutBox(Form1.get());
    DlgOpt = new TDlgOpt(Application, SettingsFile, Settings, Form1.get());
    Form1->SetDialogs(AboutBox, DlgOpt);
}

}  // namespace tevla
