<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja_JP">
<context>
    <name>tevla::DesktopAbilities</name>
    <message>
        <source>Wayland のデスクトップでは、ウィンドウが自分の位置を決められません。</source>
        <translation>On a Wayland desktop a window cannot choose its own place.</translation>
    </message>
    <message>
        <source>Wayland のデスクトップでは、ウィンドウを最前面に保てません。</source>
        <translation>On a Wayland desktop a window cannot be kept above the others.</translation>
    </message>
    <message>
        <source>このウィンドウマネージャは最前面表示 (_NET_WM_STATE_ABOVE) に対応していません。</source>
        <translation>This window manager cannot keep a window above the others (no _NET_WM_STATE_ABOVE).</translation>
    </message>
    <message>
        <source>ウィンドウマネージャが動いていないため、ウィンドウを最前面に保てません。</source>
        <translation>No window manager is running, so nothing can keep a window above the others.</translation>
    </message>
    <message>
        <source>このウィンドウマネージャは、ウィンドウが求める位置を無視して自分で置きます。</source>
        <translation>This window manager ignores the place a window asks for and places it itself.</translation>
    </message>
</context>
<context>
    <name>tevla::LampBox</name>
    <message>
        <source>オン</source>
        <translation>on</translation>
    </message>
    <message>
        <source>呼び出し中</source>
        <translation>ringing</translation>
    </message>
    <message>
        <source>オフ</source>
        <translation>off</translation>
    </message>
    <message>
        <source>読めません</source>
        <translation>cannot be read</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>tevla::Program</name>
    <message>
        <source>%1 を開けません: カーネルがロックダウン モード (セキュアブートなど) で、root を含むどのプログラムにもポートの直接読み取りを許しません。</source>
        <translation>%1 cannot be opened: the kernel is in lockdown mode (e.g. under Secure Boot) and forbids raw port access to every program, root included.</translation>
    </message>
    <message>
        <source>%1 を開けません: このカーネルはポートの直接読み取りを提供していません (x86 の PC ではないか、コンテナの中です)。</source>
        <translation>%1 cannot be opened: this kernel offers no raw port access (not an x86 PC, or a container).</translation>
    </message>
    <message>
        <source>%1 から BIOS データ領域を読めません。</source>
        <translation>The BIOS data area cannot be read from %1.</translation>
    </message>
    <message>
        <source>%1 を開けません (エラー %2)。</source>
        <translation>%1 cannot be opened (error %2).</translation>
    </message>
    <message>
        <source>%1を読めないため、信号ランプは銀色のままです。</source>
        <translation>%1 cannot be read, so the signal lamps stay silver.</translation>
    </message>
    <message>
        <source>DOS/V の COM ポートのアドレスがわかりません。</source>
        <translation>The addresses of the DOS/V COM ports are unknown.</translation>
    </message>
    <message>
        <source>%1 は BIOS の表にありません。</source>
        <translation>%1 is not in the BIOS table.</translation>
    </message>
    <message>
        <source>このパソコンでは %1 を読めます。選ぶには: %2 → DOS/V → %3</source>
        <translation>This computer can read %1. To choose it: %2 → DOS/V → %3</translation>
    </message>
    <message>
        <source>--demo を付けて起動すると、デモ機の信号を見られます。</source>
        <translation>Started with --demo, TEVLA shows the lines of a demo machine.</translation>
    </message>
    <message>
        <source>このパソコンには%1がありません。</source>
        <translation>This computer has no %1.</translation>
    </message>
    <message>
        <source>「位置記憶」は使えません。</source>
        <translation>“Remember position” is not available. </translation>
    </message>
    <message>
        <source>「いつも見たい」は使えません。</source>
        <translation>“Always on top” is not available. </translation>
    </message>
    <message>
        <source>このパソコンにはシリアルポート %1 がありません (tevla-cli --list で一覧できます)。</source>
        <translation>This computer has no serial port %1 (tevla-cli --list lists those it has).</translation>
    </message>
    <message>
        <source>%1 を開いているプログラムが見つかりません。TEVLA は頼まれない限り (--open) ポートを自分では開きません (開くと DTR と RTS が上がるため)。ポートを使うプログラムが開くと読めます。</source>
        <translation>No program that has %1 open was found. TEVLA opens a port itself only when asked to (--open), since opening it raises DTR and RTS; it can read the port once the program that uses it opens it.</translation>
    </message>
    <message>
        <source>TEVLA は独自の PID 名前空間 (コンテナなど) で動いているため、その外のプロセスは見えません。</source>
        <translation>TEVLA runs in a pid namespace of its own (a container, say): the processes outside it cannot be seen.</translation>
    </message>
    <message>
        <source>%1 から信号線を読むことをカーネルが許しません。CAP_SYS_PTRACE が要ります: &apos;sudo scripts/grant-capabilities&apos; で与えてください (README 参照)。</source>
        <translation>The kernel does not let TEVLA read the lines through %1. That needs CAP_SYS_PTRACE: grant it with &apos;sudo scripts/grant-capabilities&apos; (see README).</translation>
    </message>
    <message>
        <source>開いているプログラムから読む権限がありません。CAP_SYS_PTRACE が要ります: &apos;sudo scripts/grant-capabilities&apos; で与えてください (README 参照)。</source>
        <translation>TEVLA has no right to read the port through the program that holds it. That needs CAP_SYS_PTRACE: grant it with &apos;sudo scripts/grant-capabilities&apos; (see README).</translation>
    </message>
    <message>
        <source>%1 のドライバが信号線の読み取りを拒みました (エラー %2)。</source>
        <translation>The driver of %1 refused to report the lines (error %2).</translation>
    </message>
    <message>
        <source>信号線を読むプロセスが応答しません。</source>
        <translation>The process that reads the lines does not answer.</translation>
    </message>
    <message>
        <source>%1 が応答しません (アダプタが止まっているようです)。応答が戻れば、そのまま読み直します。</source>
        <translation>%1 does not answer (the adapter seems to hang). Its lines are read again as soon as it answers.</translation>
    </message>
    <message>
        <source>%1 はこのパソコンのシリアルポートとして認められません。</source>
        <translation>%1 is not a serial port this computer lists.</translation>
    </message>
    <message>
        <source>%1 を開いているプログラムを探しています。</source>
        <translation>Looking for the program that holds %1 open.</translation>
    </message>
    <message>
        <source>%1 は %2 が開いているため、--open は何も開かず、そのプログラムを通して読みます。</source>
        <translation>%2 holds %1 open, so --open opens nothing: its lines are read through that program.</translation>
    </message>
    <message>
        <source>%1 はどのプログラムも開いていないため、--open のとおり TEVLA が読み取り専用で開きました。</source>
        <translation>No program holds %1 open, so TEVLA opened it read-only, as --open asks.</translation>
    </message>
    <message>
        <source>速度が 0 のため、DTR と RTS はそのままです。</source>
        <translation>Its speed is 0, so DTR and RTS were left as they were.</translation>
    </message>
    <message>
        <source>開いたため DTR と RTS が上がりました。TEVLA の終了時に下がります (HUPCL)。</source>
        <translation>Opening it raised DTR and RTS. They drop when TEVLA exits (HUPCL).</translation>
    </message>
    <message>
        <source>開いたため DTR と RTS が上がりました。TEVLA の終了後も上がったままです (HUPCL がオフ)。</source>
        <translation>Opening it raised DTR and RTS. They stay raised after TEVLA exits (HUPCL is off).</translation>
    </message>
    <message>
        <source>TEVLA はポートに何も書き込まず、設定も変えません。</source>
        <translation>TEVLA writes nothing to the port and changes none of its settings.</translation>
    </message>
    <message>
        <source>TEVLA は %1 を開けませんでした (エラー %2)。</source>
        <translation>TEVLA could not open %1 (error %2).</translation>
    </message>
    <message>
        <source>TEVLA が開いた %1 の信号線を読めません。</source>
        <translation>The lines of %1, which TEVLA opened, cannot be read.</translation>
    </message>
    <message>
        <source>--open は %1 を開きません: TEVLA が調べられないプロセスが開いているかもしれず、開くとその下で DTR と RTS が上がるためです。</source>
        <translation>--open opens nothing: a process TEVLA cannot look into may hold %1, and opening it would raise DTR and RTS under it.</translation>
    </message>
    <message>
        <source>すべてのプロセスを調べるには &apos;sudo scripts/grant-capabilities&apos; で権限を与えてください (README 参照)。</source>
        <translation>To look into every process, grant TEVLA its capabilities with &apos;sudo scripts/grant-capabilities&apos; (see README).</translation>
    </message>
    <message>
        <source>TEVLA には %1 を開く権限がありません (シリアルポートは通常 dialout グループのメンバーが開けます)。</source>
        <translation>TEVLA may not open %1 (a serial port is usually opened by the dialout group&apos;s members).</translation>
    </message>
    <message>
        <source>%1 が切断されたため (アダプタが抜かれた?)、TEVLA は閉じました。戻れば開き直します。</source>
        <translation>%1 was hung up (its adapter unplugged?), so TEVLA closed it. It is opened again when it comes back.</translation>
    </message>
    <message>
        <source>%1 を開いていた TEVLA のプロセスが終了しました。</source>
        <translation>The TEVLA process that held %1 open has ended.</translation>
    </message>
    <message>
        <source>TEVLA は /dev/%1 を開きません: このパソコンのシリアルポート %1 ではありません。</source>
        <translation>TEVLA does not open /dev/%1: it is not this computer&apos;s serial port %1.</translation>
    </message>
    <message>
        <source>%1 の信号線を読めません。</source>
        <translation>The lines of %1 cannot be read.</translation>
    </message>
    <message>
        <source>%1 か %2</source>
        <translation>%1 or %2</translation>
    </message>
    <message>
        <source>%1、%2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>このパソコンにはシリアルポート %1 がありません。%2 のことでしょうか (tevla-cli --list で一覧できます)。</source>
        <translation>This computer has no serial port %1. Did you mean %2? (tevla-cli --list lists those it has.)</translation>
    </message>
    <message>
        <source>%1 はカーネルの %2 のレジスタです。%2 として監視してください (tevla --port %2)。</source>
        <translation>%1 is %2&apos;s: watch %2 (tevla --port %2).</translation>
    </message>
    <message>
        <source>%1 はカーネルのドライバ %2 が使っているため、TEVLA は読みません。</source>
        <translation>%1 belongs to %2, a kernel driver, so TEVLA does not read it.</translation>
    </message>
    <message>
        <source>%1 は TEVLA が読むレジスタではありません。</source>
        <translation>%1 is no register TEVLA reads.</translation>
    </message>
    <message>
        <source>カーネルの I/O ポートの割り当てを読めない (CAP_SYS_ADMIN がない) ため、どのポートも読みません: どのアドレスもドライバのものかもしれません。</source>
        <translation>The kernel&apos;s claims on the I/O ports cannot be read (no CAP_SYS_ADMIN), so no port is read: any address may be a driver&apos;s.</translation>
    </message>
    <message>
        <source>%1 を開けません (権限がありません)。</source>
        <translation>%1 cannot be opened (permission denied).</translation>
    </message>
    <message>
        <source>%1 を実行できるのは %2 グループのメンバーだけです: &apos;sudo adduser %3 %2&apos; でグループに入り、ログインし直してください。</source>
        <translation>Only members of the %2 group may run %1: join it with &apos;sudo adduser %3 %2&apos;, then log in again.</translation>
    </message>
    <message>
        <source>%1 を開くには CAP_SYS_RAWIO が要ります: &apos;sudo scripts/grant-capabilities&apos; で与えてください (README 参照)。</source>
        <translation>Opening %1 needs CAP_SYS_RAWIO: grant it with &apos;sudo scripts/grant-capabilities&apos; (see README).</translation>
    </message>
    <message>
        <source>%1 から信号線を読むことをカーネルが許しません。Yama の ptrace_scope が 3 のため、どのプロセスにも許されません (権限を与えても変わりません)。</source>
        <translation>The kernel will not let TEVLA read the lines through %1. Yama&apos;s ptrace_scope is 3, which refuses every process (no grant changes that).</translation>
    </message>
    <message>
        <source>開いているプログラムから読む権限がありません。</source>
        <translation>TEVLA has no right to read the port through the program that holds it.</translation>
    </message>
    <message>
        <source>ほかのマウント名前空間 (コンテナなど) のプロセスが動いており、その中のノードから開かれても TEVLA のノードの監視には見えません (数秒ごとに調べます)。</source>
        <translation>Processes of other mount namespaces (containers, say) run here: an open through a node of their own is not seen by TEVLA&apos;s watch of its node (they are looked into every few seconds).</translation>
    </message>
    <message>
        <source>UID %1</source>
        <translation>uid %1</translation>
    </message>
    <message>
        <source>ユーザー %1</source>
        <translation>user %1</translation>
    </message>
    <message>
        <source>PID %1</source>
        <translation>pid %1</translation>
    </message>
    <message>
        <source>PID %1 (%2)</source>
        <translation>pid %1 (%2)</translation>
    </message>
    <message>
        <source>--open は %1 を開きません: TEVLA は独自の PID 名前空間 (コンテナなど) で動いており、その外の見えないプロセスが開いているかもしれず、開くとその下で DTR と RTS が上がるためです。</source>
        <translation>--open opens nothing: TEVLA runs in a pid namespace of its own (a container, say), a process outside it, which it cannot see, may hold %1, and opening it would raise DTR and RTS under that process.</translation>
    </message>
    <message>
        <source>--open は %1 を開きません: TEVLA が調べられない %2 が開いているかもしれず、開くとその下で DTR と RTS が上がるためです。</source>
        <translation>--open opens nothing: %2, which TEVLA cannot look into, may hold %1, and opening it would raise DTR and RTS under that process.</translation>
    </message>
    <message>
        <source>それでも開くには --open-beside-hidden を付けて起動してください (そのプロセスの下でも DTR と RTS が上がります)。</source>
        <translation>To open it all the same, start TEVLA with --open-beside-hidden (DTR and RTS then rise even under that process).</translation>
    </message>
    <message>
        <source>%1 は --open なしのときと同じように読んでいます。</source>
        <translation>%1 is read as it would be without --open.</translation>
    </message>
    <message>
        <source>ほかにも調べられないプロセスが %1 個あります。</source>
        <translation>Nor can it look into %1 more process(es).</translation>
    </message>
</context>
<context>
    <name>tevla::TAboutBox</name>
    <message>
        <source>TEVLA バージョン情報</source>
        <translation>About TEVLA</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>TEVLA 開発チーム</source>
        <translation>TEVLA developers</translation>
    </message>
</context>
<context>
    <name>tevla::TApplication</name>
    <message>
        <source>%1 ヘルプ</source>
        <translation>%1 Help</translation>
    </message>
</context>
<context>
    <name>tevla::TDlgOpt</name>
    <message>
        <source>%1 は整数ではありません</source>
        <translation>%1 is not a valid integer value</translation>
    </message>
    <message>
        <source>ポート設定</source>
        <translation>Port settings</translation>
    </message>
    <message>
        <source> ﾎﾟｰﾄ </source>
        <translation> Port </translation>
    </message>
    <message>
        <source>標準</source>
        <translation>Built-in</translation>
    </message>
    <message>
        <source>ｶｰﾄﾞ</source>
        <translation>Card</translation>
    </message>
    <message>
        <source>ポート１</source>
        <translation>Port 1</translation>
    </message>
    <message>
        <source>ポート２</source>
        <translation>Port 2</translation>
    </message>
    <message>
        <source>ポート３</source>
        <translation>Port 3</translation>
    </message>
    <message>
        <source>ポート４</source>
        <translation>Port 4</translation>
    </message>
    <message>
        <source>I/O ﾎﾟｰﾄ ｱﾄﾞﾚｽ (Hex)</source>
        <translation>I/O port address (hex)</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>ヘルプ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>ポートの選択</source>
        <translation>The port selection</translation>
    </message>
    <message>
        <source>ランプは今までのポートを表示し続けます。</source>
        <translation> The lamps go on showing the port they showed.</translation>
    </message>
</context>
<context>
    <name>tevla::TForm1</name>
    <message>
        <source>RS 送信要求 (RTS)</source>
        <translation>RS, request to send (RTS)</translation>
    </message>
    <message>
        <source>CS 送信可 (CTS)</source>
        <translation>CS, clear to send (CTS)</translation>
    </message>
    <message>
        <source>ER データ端末レディ (DTR)</source>
        <translation>ER, data terminal ready (DTR)</translation>
    </message>
    <message>
        <source>DR データセットレディ (DSR)</source>
        <translation>DR, data set ready (DSR)</translation>
    </message>
    <message>
        <source>CD キャリア検出 (DCD)</source>
        <translation>CD, carrier detect (DCD)</translation>
    </message>
    <message>
        <source>CI 着信 (RI)</source>
        <translation>CI, ring indicator (RI)</translation>
    </message>
    <message>
        <source>RUN 動作表示</source>
        <translation>RUN, the monitor is running</translation>
    </message>
    <message>
        <source>RUNﾗﾝﾌﾟ  </source>
        <translation>RUN lamp  </translation>
    </message>
    <message>
        <source>ポート(&amp;P)...</source>
        <translation>&amp;Port...</translation>
    </message>
    <message>
        <source>位置記憶(&amp;S)</source>
        <translation>&amp;Save position</translation>
    </message>
    <message>
        <source>いつも見たい(&amp;L)</source>
        <translation>A&amp;lways on top</translation>
    </message>
    <message>
        <source>タイトル見たい(&amp;T)</source>
        <translation>&amp;Title bar</translation>
    </message>
    <message>
        <source>ヘルプ(&amp;H)...</source>
        <translation>&amp;Help...</translation>
    </message>
    <message>
        <source>バージョン情報(&amp;A)...</source>
        <translation>&amp;About...</translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>ポートなし</source>
        <translation>no port</translation>
    </message>
    <message>
        <source>PC-9800 標準ポート</source>
        <translation>PC-9800 built-in port</translation>
    </message>
    <message>
        <source>PC-9800 カード (%1)</source>
        <translation>PC-9800 card at %1</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 at %2</translation>
    </message>
    <message>
        <source>%1 (BIOS の表にありません)</source>
        <translation>%1, not in the BIOS table</translation>
    </message>
    <message>
        <source>レジスタ</source>
        <translation>registers</translation>
    </message>
    <message>
        <source>カーネル (ttyS%1)</source>
        <translation>kernel (ttyS%1)</translation>
    </message>
    <message>
        <source>シミュレーション</source>
        <translation>simulated</translation>
    </message>
    <message>
        <source>デモ</source>
        <translation>demo</translation>
    </message>
    <message>
        <source>読めません</source>
        <translation>cannot be read</translation>
    </message>
    <message>
        <source>保持しているプログラム経由</source>
        <translation>through the program that holds it</translation>
    </message>
    <message>
        <source>TEVLA が開いて (--open)</source>
        <translation>opened by TEVLA (--open)</translation>
    </message>
    <message>
        <source>%1、%2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>%1 のヒント</source>
        <translation>hint for %1</translation>
    </message>
    <message>
        <source>「いつも見たい」</source>
        <translation>“Always on top”</translation>
    </message>
    <message>
        <source>ウィンドウの位置</source>
        <translation>The window’s position</translation>
    </message>
    <message>
        <source>設定ファイルが書き込み禁止になっています。書き込めるようにすると記憶されます。</source>
        <translation>The settings file is read-only; make it writable to keep your settings.</translation>
    </message>
    <message>
        <source>設定ファイルのフォルダを作れないか、開けません。</source>
        <translation>The settings file’s folder cannot be made or opened.</translation>
    </message>
    <message>
        <source>設定ファイルを読めないため、書き換えません。</source>
        <translation>The settings file cannot be read, so it is not replaced.</translation>
    </message>
    <message>
        <source>新しい設定ファイルを書けませんでした (ディスクがいっぱいなど)。</source>
        <translation>The new settings file could not be written (a full disk, for example).</translation>
    </message>
    <message>
        <source>この値は設定ファイルに書けません。</source>
        <translation>The settings file cannot hold this value.</translation>
    </message>
    <message>
        <source>%1は記憶されません。%2</source>
        <translation>%1 will not be remembered. %2</translation>
    </message>
    <message>
        <source>ポートはコマンド行 (--port) で選ばれています。</source>
        <translation>The port was chosen on the command line (--port).</translation>
    </message>
</context>
</TS>
