// The yardstick of the launch benchmark: a bare Qt window of the shelf's size that says "painted"
// on standard output at its first paint. With --text it also draws one line of Korean and Latin
// text in the shelf's font, so the toolkit's text set-up (font database, faces, shaping) is in it.
// Before that it says where its launch stood after main and the toolkit's start, as the app's
// trace does.

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

long long microseconds(clockid_t clock) {
    timespec now {};
    ::clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The stage line the app's trace gives (AppTrace.h), for the benchmark's comparison.
void stage(const char* name) {
    const long long at = microseconds(CLOCK_MONOTONIC), thread = microseconds(CLOCK_THREAD_CPUTIME_ID);
    std::printf("launch-stage %s at=%lld cpu=%lld thread=%lld\n", name, at, microseconds(CLOCK_PROCESS_CPUTIME_ID),
                thread);
}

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
            stage("first-frame");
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
    stage("main");
    QApplication app(argc, argv);
    stage("toolkit");
    Window window(argc > 1 && QByteArray(argv[1]) == "--text");
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(400, 0, 480, 608);
    window.show();
    return app.exec();
}
