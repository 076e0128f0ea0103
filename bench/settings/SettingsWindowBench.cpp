// In-process figures of the settings window over real stores, on the display in DISPLAY (xcb) or
// offscreen: each is the time from the input to the first frame it shows.
//   1. keyboard pane switch: Down in the sidebar until the next pane has painted (100 switches);
//   2. theme change: the colour-mode picker stepped by the keyboard until the open shelf beside the
//      window has repainted; the preferences' write to disk (flush, fsync) timed apart;
//   3. the window's first open (made, shown, painted) against a language switch (picker to the
//      rebuilt window's first frame).
// Usage: build/bench/settings_window_bench [runs]

#include "tests/app/settings/SettingsShelfFixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QListView>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace brevold;
using namespace brevold::settings_test;

namespace {

struct Figures {
    std::vector<double> ms;
    void add(double value) { ms.push_back(value); }
    double median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    void print(const char* what) const {
        std::printf("%-58s median %7.2f ms  (min %.2f, max %.2f, n=%zu)\n", what, median(), min(), max(), ms.size());
    }
};

// Counts the paint events of widgets that `counts` accepts at the moment they paint.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(std::function<bool(QWidget*)> counts) : m_counts(std::move(counts)) {
        qApp->installEventFilter(this);
    }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && m_counts(static_cast<QWidget*>(watched)))
            ++paints;
        return false;
    }
    int paints = 0;

private:
    std::function<bool(QWidget*)> m_counts;
};

// Paints inside the pane the window shows now, once it is no longer `before`.
std::function<bool(QWidget*)> newPane(HostSettingsWindow& window, QWidget* before) {
    QPointer<HostSettingsWindow> guard(&window);
    return [guard, before](QWidget* widget) {
        if (!guard)
            return false;
        QWidget* now = guard->panes()->currentWidget();
        return now && now != before && (widget == now || now->isAncestorOf(widget));
    };
}

// Runs events until `done` holds; the elapsed milliseconds since `timer` started.
template <class F>
double until(const QElapsedTimer& timer, F done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return timer.nsecsElapsed() / 1e6;
}

QComboBox* picker(QWidget* pane, const QString& name) {
    for (QComboBox* box : pane->findChildren<QComboBox*>())
        if (box->accessibleName() == name)
            return box;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    if (qEnvironmentVariableIsEmpty("BREVOLD_BUNDLE_PATH"))
        qputenv("BREVOLD_BUNDLE_PATH", BREVOLD_APP_BUNDLE);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));

    // 3a. First open: the window made, shown and painted (each its own stores).
    Figures firstOpen, languageSwitch;
    for (int i = 0; i < std::min(runs, 15); ++i) {
        PaintCounter painted([](QWidget* widget) { return widget->window()->objectName() == QLatin1String("settingsWindow"); });
        QElapsedTimer timer;
        timer.start();
        WindowFixture f; // makes and presents the window
        firstOpen.add(until(timer, [&] { return painted.paints > 0; }));
        f.settle();
        // 3b. Language switch: the picker to English, until the rebuilt pane has painted.
        QComboBox* language = picker(f.window->paneWidget(HostSettingsPane::general), QStringLiteral("언어"));
        language->setFocus();
        f.settle();
        PaintCounter rebuilt(newPane(*f.window, f.window->panes()->currentWidget()));
        timer.restart();
        QTest::keyClick(language, Qt::Key_Down); // 한국어 -> English
        languageSwitch.add(until(timer, [&] { return rebuilt.paints > 0; }));
    }
    firstOpen.print("first open (made, shown, painted)");
    languageSwitch.print("language switch (picker to the rebuilt pane painted)");
    std::printf("language switch / first open: %.2fx (goal <= 2x)\n", languageSwitch.median() / firstOpen.median());

    // 1. Keyboard pane switch.
    {
        ShelfFixture f;
        QListView* sidebar = f.window->sidebar();
        sidebar->setFocus();
        f.settle();
        Figures switches;
        for (int i = 0; i < runs; ++i) {
            const bool down = (i / 9) % 2 == 0;
            PaintCounter painted(newPane(*f.window, f.window->panes()->currentWidget()));
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(sidebar, down ? Qt::Key_Down : Qt::Key_Up);
            switches.add(until(timer, [&] { return painted.paints > 0; }));
        }
        switches.print("keyboard pane switch (Down/Up to the pane painted)");
    }

    // 2. Theme change until the open shelf has repainted; the disk write apart.
    {
        QTemporaryDir home;
        ShelfFixture f;
        QWidget* appearance = f.pane(HostSettingsPane::appearance);
        QComboBox* theme = picker(appearance, QStringLiteral("색상 모드"));
        theme->setFocus();
        f.settle();
        Figures repaint;
        for (int i = 0; i < runs; ++i) {
            QWidget* shelf = &f.shelf();
            PaintCounter shelfPainted([shelf](QWidget* widget) { return widget == shelf || shelf->isAncestorOf(widget); });
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(theme, i % 2 == 0 ? Qt::Key_Down : Qt::Key_Up);
            repaint.add(until(timer, [&] { return shelfPainted.paints > 0; }));
        }
        repaint.print("theme change (picker to the open shelf repainted)");

        // The same write to a preferences file on disk: the set itself and the flush that waits
        // for the writer thread's temporary file, fsync and rename.
        Defaults onDisk(home.filePath(QStringLiteral("defaults.json")));
        Figures set, flush;
        for (int i = 0; i < std::min(runs, 50); ++i) {
            QElapsedTimer timer;
            timer.start();
            onDisk.setValue(QStringLiteral("shelfTheme"), i % 2 ? QStringLiteral("dark") : QStringLiteral("light"));
            set.add(timer.nsecsElapsed() / 1e6);
            timer.restart();
            onDisk.flush();
            flush.add(timer.nsecsElapsed() / 1e6);
        }
        set.print("Defaults set (UI thread)");
        flush.print("Defaults flush to disk (writer thread: write, fsync, rename)");
    }
    return 0;
}
