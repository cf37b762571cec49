// SPDX-License-Identifier: MIT
#include "forms/program.h"

#include <cerrno>
#include <climits>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "held/held_port.h"
#include "held/opened_port.h"
#include "poll/outlook.h"
#include "words/english.h"

namespace tevla {

Program::Program(LineSources& sources, std::filesystem::path settings_file, Reporter report,
                 std::optional<DesktopAbilities> desktop, const PortSpec* fixed_port)
    : SettingsFile(std::move(settings_file), report),
      Sources(sources),
      Monitor(Settings, Sources, Board, ReportNewsTo(report)) {
    Application.Title = "TEVLA";
    Application.HelpFile = "TEVLA.HLP";
    if (fixed_port) {
        Settings = fixed_port->settings;
        if (!fixed_port->tty.empty()) Monitor.WatchTty(fixed_port->tty);
        watches_tty_ = !fixed_port->tty.empty();
        fixed_port_ = true;
    }
    Form1 = std::make_unique<TForm1>(Application, SettingsFile, Settings, Board, Monitor,
                                     desktop ? std::move(*desktop) : AskDesktop(),
                                     fixed_port != nullptr);
    Form1->SetDialogs([this] { return AboutBox(); }, [this] { return DlgOpt(); });
    // A tty's reading says at each tick whether the port itself keeps the
    // lamps silver, and so does a refused register: that is told as it
    // happens, not only at start.
    if (Sources.machine == MachineKind::kHardware) Form1->AfterTick = [this] { TellTtyState(); };
}

TAboutBox* Program::AboutBox() {
    if (!about_box_) about_box_ = new TAboutBox(Form1.get());
    return about_box_;
}

TDlgOpt* Program::DlgOpt() {
    if (dlg_opt_) return dlg_opt_;
    dlg_opt_ = new TDlgOpt(Application, SettingsFile, Settings, Form1.get());
    dlg_opt_->Refused = [form = Form1.get()](const QString& what, const ProfileWrite& write,
                                             const QString& consequence) {
        form->TellRefusedWrite(what, write, consequence);
    };
    return dlg_opt_;
}

namespace {

// A key's value when the key is not in the file.
constexpr int kNotInFile = INT_MIN;

QString Device(const DeviceProblem& problem) { return QString::fromStdString(problem.device); }

// Why the device would not open, and what can be done about it.
QString Refusal(const DeviceProblem& problem) {
    switch (problem.refusal) {
        case DeviceRefusal::kNone:
            return {};
        case DeviceRefusal::kPermission:
            return QCoreApplication::translate("tevla::Program",
                                               "%1 を開けません (権限がありません)。")
                .arg(Device(problem));
        case DeviceRefusal::kLockdown:
            return QCoreApplication::translate(
                       "tevla::Program",
                       "%1 を開けません: カーネルがロックダウン モード (セキュアブートなど) で、"
                       "root を含むどのプログラムにもポートの直接読み取りを許しません。")
                .arg(Device(problem));
        case DeviceRefusal::kAbsent:
            return QCoreApplication::translate(
                       "tevla::Program",
                       "%1 を開けません: このカーネルはポートの直接読み取りを提供していません "
                       "(x86 の PC ではないか、コンテナの中です)。")
                .arg(Device(problem));
        case DeviceRefusal::kShortRead:
            return QCoreApplication::translate("tevla::Program",
                                               "%1 から BIOS データ領域を読めません。")
                .arg(Device(problem));
        case DeviceRefusal::kOther:
            break;
    }
    return QCoreApplication::translate("tevla::Program", "%1 を開けません (エラー %2)。")
        .arg(Device(problem))
        .arg(problem.err);
}

// For a user who may not run the helper: the group that may.
QString JoinGroupNotice(const Remedy& remedy) {
    return QCoreApplication::translate(
               "tevla::Program",
               "%1 を実行できるのは %2 グループのメンバーだけです: 'sudo adduser %3 %2' "
               "でグループに入り、ログインし直してください。")
        .arg(QString::fromStdString(remedy.helper.string()), QString::fromStdString(remedy.group),
             QString::fromStdString(remedy.user));
}

// What would let the helper open what it is refused: the grant, or for a
// user who may not run it, the group.
QString RemedyNotice(const Remedy& remedy, const DeviceProblem& problem) {
    if (remedy.kind == Remedy::Kind::kJoinGroup) return JoinGroupNotice(remedy);
    return QCoreApplication::translate(
               "tevla::Program",
               "%1 を開くには CAP_SYS_RAWIO が要ります: 'sudo scripts/grant-capabilities' "
               "で与えてください (README 参照)。")
        .arg(Device(problem));
}

// What would let TEVLA look into the processes it cannot.
QString LookIntoEveryProcess(const Remedy& remedy) {
    if (remedy.kind == Remedy::Kind::kJoinGroup) return JoinGroupNotice(remedy);
    return QCoreApplication::translate("tevla::Program",
                                       "すべてのプロセスを調べるには 'sudo "
                                       "scripts/grant-capabilities' で権限を与えてください "
                                       "(README 参照)。");
}

// A port whose driver has not returned the lines, held by another program
// or opened by TEVLA: read again as soon as it answers.
QString NotAnsweringNotice(const QString& name) {
    return QCoreApplication::translate("tevla::Program",
                                       "%1 が応答しません (アダプタが止まっているようです)。"
                                       "応答が戻れば、そのまま読み直します。")
        .arg(name);
}

}  // namespace

QString Program::PortNotice() {
    if (Sources.machine != MachineKind::kHardware) return {};  // a machine of the user's own making
    // A tty's reading tells its own reason, on standard error and to a screen reader.
    if (watches_tty_) return {};
    const PortSelection selection = SelectPort(Settings);
    if (selection.kind == PortSelection::Kind::kNone ||
        selection.kind == PortSelection::Kind::kUnusable) {
        return {};  // the selection itself is wrong, and said so where it is read
    }
    const MachinePorts ports = PortsOf(Sources);
    // The built-in port is known to be there only by reading it, as a tick does.
    const bool builtin_answers = selection.kind != PortSelection::Kind::kBuiltin ||
                                 ports.registers.refusal != DeviceRefusal::kNone ||
                                 BuiltinPortAnswers(*Sources.io);
    const Reading selected = Foreseen(selection, ports, builtin_answers);
    const Outlook outlook = OutlookOf(selected, ports);
    if (outlook.readable) return {};

    const auto tr = [](const char* text) {
        return QCoreApplication::translate("tevla::Program", text);
    };
    QStringList text;
    text << tr("%1を読めないため、信号ランプは銀色のままです。").arg(PortTitle(selected.port));
    // Only the device this port needs is spoken of.
    switch (outlook.why) {
        case Outlook::Why::kNoBuiltinPort:
            text << tr("このパソコンには%1がありません。").arg(PortTitle(selected.port));
            break;
        case Outlook::Why::kNoAddress:
            text << Refusal(outlook.device) << tr("DOS/V の COM ポートのアドレスがわかりません。");
            break;
        case Outlook::Why::kNotInTable:
            text << tr("%1 は BIOS の表にありません。")
                        .arg(QString::fromStdString(selected.port.name));
            break;
        case Outlook::Why::kDevice:
            text << Refusal(outlook.device);
            break;
        case Outlook::Why::kNone:
        case Outlook::Why::kOther:
            break;
    }
    if (outlook.remedy) text << RemedyNotice(*outlook.remedy, outlook.device);

    // A port of this machine that can be read, and the way to it (the port
    // dialog, unless the port was chosen on the command line).
    if (outlook.com_instead && !fixed_port_) {
        static const char* const kItems[] = {
            QT_TRANSLATE_NOOP("tevla::TDlgOpt", "ポート１"),
            QT_TRANSLATE_NOOP("tevla::TDlgOpt", "ポート２"),
            QT_TRANSLATE_NOOP("tevla::TDlgOpt", "ポート３"),
            QT_TRANSLATE_NOOP("tevla::TDlgOpt", "ポート４"),
        };
        const QString menu =
            QCoreApplication::translate("tevla::TForm1", "ポート(&P)...").remove('&');
        text << tr("このパソコンでは %1 を読めます。選ぶには: %2 → DOS/V → %3")
                    .arg(PortTitle(outlook.instead.port), menu,
                         QCoreApplication::translate("tevla::TDlgOpt",
                                                     kItems[*outlook.com_instead]));
    } else if (outlook.demo_helps) {
        text << tr("--demo を付けて起動すると、デモ機の信号を見られます。");
    }
    return text.join("\n");
}

namespace {

// "PID 1 (process_api、ユーザー root)": a process TEVLA could not look into.
QString HiddenProcessTitle(const HiddenProcess& process) {
    QString about = QString::fromStdString(process.command);
    QString owner;
    if (process.uid) {
        owner = process.user.empty()
                    ? QCoreApplication::translate("tevla::Program", "UID %1").arg(*process.uid)
                    : QCoreApplication::translate("tevla::Program", "ユーザー %1")
                          .arg(QString::fromStdString(process.user));
    }
    if (!owner.isEmpty())
        about = about.isEmpty()
                    ? owner
                    : QCoreApplication::translate("tevla::Program", "%1、%2").arg(about, owner);
    return about.isEmpty()
               ? QCoreApplication::translate("tevla::Program", "PID %1").arg(process.pid)
               : QCoreApplication::translate("tevla::Program", "PID %1 (%2)")
                     .arg(process.pid)
                     .arg(about);
}

// Why --open opens nothing beside processes TEVLA cannot look into: the one
// named, the risk, and the ways on.
QString MayBeHeldNotice(const QString& name, const UnseenHolders& unseen, const Remedy& remedy) {
    QStringList text;
    if (unseen.outside_namespace) {
        text << QCoreApplication::translate(
                    "tevla::Program",
                    "--open は %1 を開きません: TEVLA は独自の PID 名前空間 (コンテナなど) で"
                    "動いており、その外の見えないプロセスが開いているかもしれず、開くとその下で "
                    "DTR と RTS が上がるためです。")
                    .arg(name);
    } else if (unseen.named.pid != 0) {
        text << QCoreApplication::translate(
                    "tevla::Program",
                    "--open は %1 を開きません: TEVLA が調べられない %2 が開いているかもしれず、"
                    "開くとその下で DTR と RTS が上がるためです。")
                    .arg(name, HiddenProcessTitle(unseen.named));
        if (unseen.count > 1) {
            text << QCoreApplication::translate("tevla::Program",
                                                "ほかにも調べられないプロセスが %1 個あります。")
                        .arg(unseen.count - 1);
        }
    } else {
        text << QCoreApplication::translate(
                    "tevla::Program",
                    "--open は %1 を開きません: TEVLA が調べられないプロセスが開いている"
                    "かもしれず、開くとその下で DTR と RTS が上がるためです。")
                    .arg(name);
    }
    if (unseen.could_see_more && !unseen.outside_namespace) text << LookIntoEveryProcess(remedy);
    text << QCoreApplication::translate(
        "tevla::Program",
        "それでも開くには --open-beside-hidden を付けて起動してください "
        "(そのプロセスの下でも DTR と RTS が上がります)。");
    return text.join("\n");
}

}  // namespace

void Program::ShowStartNotice() {
    QString notice = PortNotice();
    // Of the desktop's limits, only those the settings run into: a stored
    // place it will not heed, a stored stay-on-top it cannot keep. The
    // others are said by the disabled item's hint.
    const bool stored_place = SettingsFile.GetInt(key::kPos, key::kTop, kNotInFile) != kNotInFile ||
                              SettingsFile.GetInt(key::kPos, key::kLeft, kNotInFile) != kNotInFile;
    // kTop is looked up under kPos for the window's place and under kStile for stay-on-top; the
    // two are separate values. A missing key counts as off here, so no marker value is needed.
    const bool stored_above = SettingsFile.GetInt(key::kStile, key::kTop, 0) != 0;
    const DesktopAbilities& desktop = Form1->Desktop();
    if (const QString limits = DesktopLimits(desktop, stored_place, stored_above);
        !limits.isEmpty()) {
        notice += (notice.isEmpty() ? "" : "\n") + limits;
        // Said now: a command that meets the same limit adds no box.
        if (stored_place && !desktop.can_place) Form1->FirstTold("limit place");
        if (stored_above && !desktop.can_keep_above) Form1->FirstTold("limit above");
    }
    // Kept even when empty, because TellTtyState puts it in front of each later tty notice.
    start_notice_ = notice;
    if (notice.isEmpty()) return;
    Form1->ShowNotice(notice);
    Form1->ShowBox("StartNotice", notice);
}

QString Program::TtyNotice() const {
    const Reading& reading = Monitor.reading();
    if (!watches_tty_ || reading.source != LineSource::kNone || reading.transient) return {};
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("tevla::Program", text);
    };
    const QString name = QString::fromStdString(reading.port.name);
    QStringList text;
    text << tr("%1を読めないため、信号ランプは銀色のままです。").arg(name);
    const ReadFault& why = reading.why;
    if (why.kind == ReadFault::Kind::kOpened) {
        const OpenedWhy& sample = why.opened;
        switch (sample.status) {
            case OpenedStatus::kOpenFailed:
                text << (sample.error == EACCES || sample.error == EPERM
                             ? tr("TEVLA には %1 を開く権限がありません (シリアルポートは通常 "
                                  "dialout グループのメンバーが開けます)。")
                                   .arg(name)
                             : tr("TEVLA は %1 を開けませんでした (エラー %2)。")
                                   .arg(name)
                                   .arg(sample.error));
                break;
            case OpenedStatus::kMayBeHeld:
                text << MayBeHeldNotice(name, sample.unseen, Sources.remedy);
                break;
            case OpenedStatus::kNotTheTty:
                text << tr("TEVLA は /dev/%1 を開きません: このパソコンのシリアルポート %1 では"
                           "ありません。")
                            .arg(name);
                break;
            case OpenedStatus::kHungUp:
                text << tr("%1 が切断されたため (アダプタが抜かれた?)、TEVLA は閉じました。"
                           "戻れば開き直します。")
                            .arg(name);
                break;
            case OpenedStatus::kNotAnswering:
                text << NotAnsweringNotice(name);
                break;
            case OpenedStatus::kEnded:
                text << tr("%1 を開いていた TEVLA のプロセスが終了しました。").arg(name);
                break;
            default:
                text << tr("TEVLA が開いた %1 の信号線を読めません。").arg(name);
                break;
        }
        return text.join("\n");
    }
    if (why.kind == ReadFault::Kind::kNoSuchTty) {
        if (why.near.empty()) {
            text << tr("このパソコンにはシリアルポート %1 がありません (tevla-cli --list "
                       "で一覧できます)。")
                        .arg(name);
            return text.join("\n");
        }
        // The names a slip of the keyboard may have come from: "ttyS0、ttyS1 か ttyS2".
        QString near = QString::fromStdString(why.near.front());
        for (std::size_t i = 1; i < why.near.size(); ++i) {
            near = (i + 1 == why.near.size() ? tr("%1 か %2") : tr("%1、%2"))
                       .arg(near, QString::fromStdString(why.near[i]));
        }
        text << tr("このパソコンにはシリアルポート %1 がありません。%2 のことでしょうか "
                   "(tevla-cli --list で一覧できます)。")
                    .arg(name, near);
        return text.join("\n");
    }
    const HeldWhy& held = why.held;
    const QString holder =
        held.holder ? QString::fromStdString(HolderName(*held.holder)) : QString();
    switch (why.kind == ReadFault::Kind::kHeld ? held.fault : HeldFault::kNone) {
        case HeldFault::kNotHeld:
            text << tr("%1 を開いているプログラムが見つかりません。TEVLA は頼まれない限り "
                       "(--open) ポートを自分では開きません (開くと DTR と RTS が上がるため)。"
                       "ポートを使うプログラムが開くと読めます。")
                        .arg(name);
            if (!held.sees_every_process) {
                text << tr(
                    "TEVLA は独自の PID 名前空間 (コンテナなど) で動いているため、"
                    "その外のプロセスは見えません。");
            } else if (held.other_mount_namespaces) {
                text << tr(
                    "ほかのマウント名前空間 (コンテナなど) のプロセスが動いており、その中の"
                    "ノードから開かれても TEVLA のノードの監視には見えません "
                    "(数秒ごとに調べます)。");
            } else if (held.some_hidden && held.could_see_more) {
                text << LookIntoEveryProcess(held.remedy);
            }
            break;
        case HeldFault::kRefused:
            // Yama's highest scope refuses every process, whatever it is granted.
            text << (held.yama_scope == 3
                         ? tr("%1 から信号線を読むことをカーネルが許しません。Yama の "
                              "ptrace_scope が 3 のため、どのプロセスにも許されません "
                              "(権限を与えても変わりません)。")
                               .arg(holder)
                         : tr("%1 から信号線を読むことをカーネルが許しません。CAP_SYS_PTRACE "
                              "が要ります: 'sudo scripts/grant-capabilities' で与えてください "
                              "(README 参照)。")
                               .arg(holder));
            break;
        case HeldFault::kNoSampler:
            text << (held.remedy.kind == Remedy::Kind::kJoinGroup
                         ? tr("開いているプログラムから読む権限がありません。") +
                               JoinGroupNotice(held.remedy)
                         : tr("開いているプログラムから読む権限がありません。CAP_SYS_PTRACE "
                              "が要ります: 'sudo scripts/grant-capabilities' で与えてください "
                              "(README 参照)。"));
            break;
        case HeldFault::kDriverRefused:
            text << tr("%1 のドライバが信号線の読み取りを拒みました (エラー %2)。")
                        .arg(name)
                        .arg(held.error);
            break;
        case HeldFault::kSamplerFailed:
            text << tr("信号線を読むプロセスが応答しません。");
            break;
        case HeldFault::kNotAnswering:
            text << NotAnsweringNotice(name);
            break;
        case HeldFault::kNotSerial:
            text << tr("%1 はこのパソコンのシリアルポートとして認められません。").arg(name);
            break;
        case HeldFault::kLooking:
            text << tr("%1 を開いているプログラムを探しています。").arg(name);
            break;
        case HeldFault::kNone:
            text << tr("%1 の信号線を読めません。").arg(name);
            break;
    }
    return text.join("\n");
}

QString Program::OpenNotice() const {
    const OpenedPort* opened = Monitor.opened();
    const Reading& reading = Monitor.reading();
    if (!opened || reading.transient) return {};
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("tevla::Program", text);
    };
    const QString name = QString::fromStdString(opened->tty().name);
    // Not opened beside a process TEVLA cannot look into, and read all the
    // same (silver, TtyNotice says it).
    if (!opened->open() && opened->sample().status == OpenedStatus::kMayBeHeld &&
        reading.source != LineSource::kNone) {
        return MayBeHeldNotice(name, opened->sample().unseen, Sources.remedy) + "\n" +
               tr("%1 は --open なしのときと同じように読んでいます。").arg(name);
    }
    if (!opened->open() && reading.source == LineSource::kHolder) {
        return tr("%1 は %2 が開いているため、--open "
                  "は何も開かず、そのプログラムを通して読みます。")
            .arg(name, QString::fromStdString(reading.holder ? HolderName(*reading.holder) : ""));
    }
    if (!opened->open() || !opened->news()) return {};
    const OpenedNews& news = *opened->news();
    QStringList text;
    text << tr("%1 はどのプログラムも開いていないため、--open のとおり TEVLA が読み取り専用で"
               "開きました。")
                .arg(name);
    if (news.speed_zero) {
        text << tr("速度が 0 のため、DTR と RTS はそのままです。");
    } else {
        text << (news.hupcl ? tr("開いたため DTR と RTS が上がりました。TEVLA の終了時に下がります "
                                 "(HUPCL)。")
                            : tr("開いたため DTR と RTS が上がりました。TEVLA の終了後も上がった"
                                 "ままです (HUPCL がオフ)。"));
    }
    text << tr("TEVLA はポートに何も書き込まず、設定も変えません。");
    return text.join("\n");
}

QString Program::RefusalNotice() const {
    const Reading& reading = Monitor.reading();
    if (reading.why.kind != ReadFault::Kind::kPortRefused || !reading.why.refused ||
        reading.transient) {
        return {};
    }
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("tevla::Program", text);
    };
    const PortRefusal& refused = *reading.why.refused;
    const QString address =
        "0x" + QStringLiteral("%1").arg(refused.address, 4, 16, QChar('0')).toUpper();
    QStringList text;
    text << tr("%1を読めないため、信号ランプは銀色のままです。").arg(PortTitle(reading.port));
    switch (refused.why) {
        case PortRefusal::Why::kClaimed:
            if (refused.kernel_tty >= 0) {
                const QString tty = QStringLiteral("ttyS%1").arg(refused.kernel_tty);
                text << tr("%1 はカーネルの %2 のレジスタです。%2 として監視してください "
                           "(tevla --port %2)。")
                            .arg(address, tty);
            } else {
                text << tr("%1 はカーネルのドライバ %2 が使っているため、TEVLA は読みません。")
                            .arg(address, QString::fromStdString(refused.claimant));
            }
            break;
        case PortRefusal::Why::kNotNeeded:
            text << tr("%1 は TEVLA が読むレジスタではありません。").arg(address);
            break;
        case PortRefusal::Why::kClaimsUnknown:
            text << tr(
                "カーネルの I/O ポートの割り当てを読めない (CAP_SYS_ADMIN がない) ため、"
                "どのポートも読みません: どのアドレスもドライバのものかもしれません。");
            break;
    }
    return text.join("\n");
}

void Program::TellTtyState() {
    QString notice = watches_tty_ ? TtyNotice() : RefusalNotice();
    if (const QString opened = OpenNotice(); !opened.isEmpty()) {
        notice = notice.isEmpty() ? opened : opened + "\n" + notice;
    }
    if (notice == tty_notice_) return;
    tty_notice_ = notice;
    Form1->ShowNotice(start_notice_.isEmpty() || notice.isEmpty() ? start_notice_ + notice
                                                                  : start_notice_ + "\n" + notice);
    if (!notice.isEmpty() && Form1->FirstTold(notice)) Form1->ShowBox("PortNotice", notice);
}

}  // namespace tevla
