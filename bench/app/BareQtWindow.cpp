// The yardstick of the launch benchmark: a bare Qt window of the shelf's size that says "painted"
// on standard output at its first paint.

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::darkGray);
        if (!m_painted) {
            m_painted = true;
            std::puts("painted");
            std::fflush(stdout);
        }
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(400, 0, 480, 608);
    window.show();
    return app.exec();
}
