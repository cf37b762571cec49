// SPDX-License-Identifier: MIT
// The floor the strip is measured against: the cheapest Qt program that does
// the same visible work. A 128 x 29 frameless window, seven lamps coloured
// through the palette, six name labels, and a 500 ms timer that turns one
// lamp over per tick, as RUN blinks on steady lines. The labels are in the
// strip's face (the same families, in the same order), so that both look up
// the same fonts. Nothing else: no settings, no menu, no dialogs, no port.
#include <array>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setWindowTitle("floor");
    window.setFixedSize(128, 29);

    const char* const names[] = {"RS", "CS", "ER", "DR", "CD", "CI"};
    std::array<QFrame*, 7> lamps{};
    for (int i = 0; i < 7; ++i) {
        if (i < 6) {
            auto* label = new QLabel(names[i], &window);
            label->setGeometry(6 + 16 * i, 4, 12, 11);
            QFont font = label->font();
            font.setFamilies({"ＭＳ ゴシック", "MS Gothic", "IPAGothic", "IPAexGothic",
                              "Noto Sans CJK JP", "VL Gothic", "TakaoGothic", "DejaVu Sans Mono",
                              "Liberation Mono", "DejaVu Sans", "Liberation Sans"});
            font.setStyleHint(QFont::SansSerif);
            font.setPixelSize(11);
            label->setFont(font);
        }
        auto* lamp = new QFrame(&window);
        lamp->setGeometry(i < 6 ? 6 + 16 * i : 115, 16, i < 6 ? 12 : 7, 7);
        lamp->setAutoFillBackground(true);
        QPalette p = lamp->palette();
        p.setColor(QPalette::Window, i < 6 ? Qt::green : Qt::red);
        lamp->setPalette(p);
        lamps[static_cast<std::size_t>(i)] = lamp;
    }

    bool lit = true;
    QTimer timer;
    timer.setInterval(500);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        lit = !lit;
        QPalette p = lamps[6]->palette();
        p.setColor(QPalette::Window, lit ? Qt::red : Qt::darkRed);
        lamps[6]->setPalette(p);
    });
    timer.start();
    window.show();
    return app.exec();
}
