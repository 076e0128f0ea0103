// The yardstick of the launch benchmark: a bare Qt window of the shelf's size that says "painted"
// on standard output at its first paint. With --text it also draws one line of Korean and Latin
// text in the shelf's font, so the toolkit's text set-up (font database, faces, shaping) is in it.

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class Window : public QWidget {
public:
    explicit Window(bool text) : m_text(text) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::darkGray);
        if (m_text) {
            QFont font;
            font.setFamilies({QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
            font.setPixelSize(13);
            painter.setFont(font);
            painter.drawText(QPointF(20, 40), QStringLiteral("홈 파일 도구 Home Files Tools 12:30"));
        }
        if (!m_painted) {
            m_painted = true;
            std::puts("painted");
            std::fflush(stdout);
        }
    }

private:
    bool m_text;
    bool m_painted = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window(argc > 1 && QByteArray(argv[1]) == "--text");
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(400, 0, 480, 608);
    window.show();
    return app.exec();
}
