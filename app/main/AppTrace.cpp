#include "app/main/AppTrace.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace brevold::AppTrace {

namespace {

class WindowWatch : public QObject {
public:
    explicit WindowWatch(std::function<QString()> shelfDetails) : m_shelfDetails(std::move(shelfDetails)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() != QEvent::Show && event->type() != QEvent::Hide) || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow())
            return false;
        const bool shown = event->type() == QEvent::Show;
        const QRect g = window->geometry();
        const QString frame = QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
        if (window->objectName() == QLatin1String("NotchShelfPanel"))
            line(shown ? QStringLiteral("shelf-shown %1 %2").arg(frame, m_shelfDetails()) : QStringLiteral("shelf-hidden"));
        else if (window->windowTitle() == QLatin1String("Brevold Drop"))
            line(shown ? QStringLiteral("drop-shown ") + frame : QStringLiteral("drop-hidden"));
        return false;
    }

private:
    std::function<QString()> m_shelfDetails;
};

} // namespace

bool enabled() {
    static const bool on = qEnvironmentVariable("BREVOLD_TRACE") == QLatin1String("1");
    return on;
}

void line(const QString& text) {
    if (!enabled())
        return;
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void watchWindows(std::function<QString()> shelfDetails) {
    if (enabled())
        qApp->installEventFilter(new WindowWatch(std::move(shelfDetails)));
}

} // namespace brevold::AppTrace
