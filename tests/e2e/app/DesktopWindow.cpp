// A stand-in desktop for the whole-app tests: one window over the whole screen, painted in one
// colour, that reports the clicks it gets. Standard output, one line per event:
//   ready            its first paint
//   press <x> <y>    a button press at these root pixels
// Argument: the colour (#rrggbb).

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QByteArray& line) {
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Desktop : public QWidget {
public:
    explicit Desktop(QColor colour) : m_colour(colour) {
        setWindowFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), m_colour);
        if (!m_ready) {
            m_ready = true;
            say("ready");
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        const QPoint p = event->globalPosition().toPoint();
        say("press " + QByteArray::number(p.x()) + ' ' + QByteArray::number(p.y()));
    }

private:
    QColor m_colour;
    bool m_ready = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Desktop desktop(QColor(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("#3a7bd5")));
    desktop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    desktop.show();
    return app.exec();
}
