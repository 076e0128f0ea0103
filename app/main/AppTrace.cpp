#include "app/main/AppTrace.h"

#include "app/ai/ShelfLongTextView.h"
#include "app/main/FocusTrace.h"
#include "app/shelf/NotchShelfView.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfTextFit.h"
#include "app/shelf/ShelfToolTile.h"
#include "app/shelf/ShelfUsageSummary.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPair>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unistd.h>

namespace brevold::AppTrace {

namespace {

bool isModifier(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

class WindowWatch : public QObject {
public:
    explicit WindowWatch(std::function<QString()> shelfDetails)
        : QObject(qApp), m_shelfDetails(std::move(shelfDetails)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::KeyRelease && window == QApplication::focusWidget() &&
            !static_cast<QKeyEvent*>(event)->isAutoRepeat() && !isModifier(static_cast<QKeyEvent*>(event)->key())) {
            // After the key's own work (and what it queued) is done.
            const QString name = QKeySequence(static_cast<QKeyEvent*>(event)->key()).toString(QKeySequence::PortableText);
            QMetaObject::invokeMethod(qApp, [name] { line(QStringLiteral("key-done ") + name); }, Qt::QueuedConnection);
            return false;
        }
        if (event->type() == QEvent::Paint || event->type() == QEvent::Hide) {
            // A long text paints through its viewport; the view itself carries the name.
            QWidget* part = window;
            if (auto* area = dynamic_cast<ShelfLongTextView*>(window->parentWidget()); area && area->viewport() == window)
                part = area;
            traceToolPart(part, event->type() == QEvent::Paint);
        }
        if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && window->isWindow()) {
            if (!m_windowChanged.contains(window))
                QObject::connect(window, &QObject::destroyed, this, [this, window] { m_windowChanged.remove(window); });
            m_windowChanged[window].start();
        }
        if (event->type() == QEvent::Paint)
            traceCutText(window);
        if (event->type() == QEvent::Paint && !m_unpaintedPopups.isEmpty())
            tracePopupRows(window);
        if (event->type() == QEvent::Paint && window->window()->objectName() == QLatin1String("NotchShelfPanel")) {
            tracePaintedPage(window);
            traceShelfButton(window);
            traceUsageRow(window);
        }
        if (event->type() == QEvent::Paint) {
            // The first frame of a named window after it showed, and of the settings' pane after
            // it came up.
            if (m_unpainted.remove(window))
                line(QStringLiteral("window-painted ") + window->objectName());
            if (m_paneUnpainted && (window == m_paneUnpainted || m_paneUnpainted->isAncestorOf(window))) {
                line(QStringLiteral("settings-painted ") + m_paneUnpainted->objectName().mid(5));
                m_paneUnpainted = nullptr;
            }
            return false;
        }
        if (event->type() == QEvent::WindowActivate && watched->objectName() == QLatin1String("NotchShelfPanel"))
            line(QStringLiteral("shelf-key"));
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        // The home pages' view gives way to a panel opened from it once the panel has come all
        // the way out (its controls take clicks from then on), and comes back when it goes.
        if (window->inherits("brevold::NotchShelfView") && window->window()->objectName() == QLatin1String("NotchShelfPanel"))
            line(event->type() == QEvent::Show ? QStringLiteral("shelf-pages shown") : QStringLiteral("shelf-pages hidden"));
        // The frame that holds a panel goes once the pages are all the way back (the keyboard's
        // place among them is settled by then).
        if (window->inherits("brevold::NotchInlineDetailView") && window->window()->objectName() == QLatin1String("NotchShelfPanel"))
            line(event->type() == QEvent::Show ? QStringLiteral("shelf-panel shown") : QStringLiteral("shelf-panel hidden"));
        if (window->objectName() == kSettings && event->type() == QEvent::Show)
            if (auto* panes = window->findChild<QStackedWidget*>())
                m_paneUnpainted = panes->currentWidget();
        if (window->objectName().startsWith(QLatin1String("pane-")) && event->type() == QEvent::Show &&
            window->window()->objectName() == kSettings) {
            line(QStringLiteral("settings-pane ") + window->objectName().mid(5));
            m_paneUnpainted = window;
        }
        // The shelf comes and goes with its content: its window may stay mapped while it is closed.
        if (window->objectName() == QLatin1String("NotchShelfContent")) {
            // Its buttons are said again where they paint when it next shows.
            if (event->type() == QEvent::Hide)
                m_buttons.clear();
            const QRect g = window->window()->geometry();
            line(event->type() == QEvent::Show
                     ? QStringLiteral("shelf-shown %1 %2 %3 %4 %5").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()).arg(m_shelfDetails())
                     : QStringLiteral("shelf-hidden"));
            return false;
        }
        if (!window->isWindow())
            return false;
        const bool shown = event->type() == QEvent::Show;
        if (window->windowType() == Qt::Popup) {
            const QRect g = window->frameGeometry();
            line(shown ? QStringLiteral("popup-shown %1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())
                       : QStringLiteral("popup-hidden"));
            // A popup takes the keys while it is open: what assistive technology names it.
            if (shown) {
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window);
                line(QStringLiteral("popup-name ") + (face ? face->text(QAccessible::Name) : window->accessibleName()).simplified());
            }
            if (shown)
                m_unpaintedPopups.insert(window);
            else
                m_unpaintedPopups.remove(window);
            // A named popup (a menu) is also reported by its name below.
        }
        if (!shown) {
            for (auto it = m_placed.begin(); it != m_placed.end();)
                it = it.key()->window() == window ? m_placed.erase(it) : std::next(it);
        }
        const QRect g = window->geometry();
        const QString frame = QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
        if (window->objectName() == QLatin1String("NotchShelfPanel"))
            ; // reported by its content above
        else if (window->windowTitle() == QLatin1String("Brevold Drop"))
            line(shown ? QStringLiteral("drop-shown ") + frame : QStringLiteral("drop-hidden"));
        else if (!window->objectName().isEmpty())
            line(shown ? QStringLiteral("window-shown %1 %2").arg(window->objectName(), frame)
                       : QStringLiteral("window-hidden ") + window->objectName());
        if (shown && !window->objectName().isEmpty())
            m_unpainted.insert(window);
        else
            m_unpainted.remove(window);
        return false;
    }

private:
    // The Tools page's tiles ("tile-<tool>") and the parts of the small tools ("tool-..."): where
    // each sits in its window once painted after showing, and the text of their labels.
    void traceToolPart(QWidget* widget, bool painted) {
        QString name = widget->objectName();
        if (qobject_cast<ShelfToolTile*>(widget))
            name = QStringLiteral("tile-") + name;
        else if (!name.startsWith(QLatin1String("tool-")))
            return;
        // A tool's own panel ("tool-<tool>") also says when it goes.
        const bool panel = name.startsWith(QLatin1String("tool-")) && name.count(QLatin1Char('-')) == 1;
        if (!painted) {
            if (m_placed.remove(widget) && panel)
                line(QStringLiteral("tool-hidden ") + name);
            m_texts.remove(widget);
            return;
        }
        const QRect place(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
        if (!m_placed.contains(widget))
            QObject::connect(widget, &QObject::destroyed, this, [this, widget, panel, name] {
                if (m_placed.remove(widget) && panel)
                    line(QStringLiteral("tool-hidden ") + name);
                m_texts.remove(widget);
            });
        if (m_placed.value(widget) != place) {
            m_placed.insert(widget, place);
            line(QStringLiteral("tool %1 %2 %3 %4 %5 %6")
                     .arg(name)
                     .arg(widget->window()->winId())
                     .arg(place.x())
                     .arg(place.y())
                     .arg(place.width())
                     .arg(place.height()));
        }
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* shelfLabel = qobject_cast<ShelfTextLabel*>(widget))
            text = shelfLabel->text();
        else if (auto* longText = dynamic_cast<ShelfLongTextView*>(widget))
            text = longText->text();
        else if (auto* field = qobject_cast<QLineEdit*>(widget))
            text = field->text();
        else
            return;
        if (m_texts.value(widget) != text) {
            m_texts.insert(widget, text);
            line(QStringLiteral("tool-text %1 %2").arg(name, text));
        }
    }

    // A button of the shelf ("shelf-button <x> <y> <width> <height> <object name or -> <name>", on
    // the screen, its accessible name or else its text) once painted where or as it was not said
    // to be before.
    void traceShelfButton(QWidget* widget) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!button)
            return;
        const QRect place(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QString name = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
        const QString id = button->objectName().isEmpty() ? QStringLiteral("-") : button->objectName();
        if (m_buttons.value(button) == qMakePair(place, id + QLatin1Char(' ') + name))
            return;
        if (!m_buttons.contains(button))
            QObject::connect(button, &QObject::destroyed, this, [this, button] { m_buttons.remove(button); });
        m_buttons.insert(button, qMakePair(place, id + QLatin1Char(' ') + name));
        line(QStringLiteral("shelf-button %1 %2 %3 %4 %5 %6")
                 .arg(place.x())
                 .arg(place.y())
                 .arg(place.width())
                 .arg(place.height())
                 .arg(id, name));
    }

    // What a usage row of the shelf shows once one of its parts painted, when it is not what was
    // said of that row last: its figures (period and remaining amount, "stale" when the row marks
    // them as an earlier reading) or its status text.
    void traceUsageRow(QWidget* widget) {
        ShelfUsageRow* row = nullptr;
        for (QWidget* w = widget; w && !row && !w->isWindow(); w = w->parentWidget())
            row = qobject_cast<ShelfUsageRow*>(w);
        if (!row || !row->isVisible())
            return;
        QStringList figures;
        for (ShelfUsageMetric* metric : row->metrics())
            if (metric->isVisibleTo(row))
                figures << metric->period()->text() + QLatin1Char(' ') + metric->amount()->amount() + metric->amount()->suffix();
        QString shown;
        if (!figures.isEmpty())
            shown = (row->freshness()->isVisibleTo(row) ? QStringLiteral("stale ") : QStringLiteral("fresh ")) +
                    figures.join(QStringLiteral(" | "));
        else if (row->statusAction()->customTitle())
            shown = QStringLiteral("status ") + row->statusAction()->customTitle()->text();
        else
            return;
        shown = row->provider().rawValue() + QLatin1Char(' ') + shown;
        if (m_usageRows.value(row) == shown)
            return;
        if (!m_usageRows.contains(row))
            QObject::connect(row, &QObject::destroyed, this, [this, row] { m_usageRows.remove(row); });
        m_usageRows.insert(row, shown);
        line(QStringLiteral("usage-row ") + shown);
    }

    // A text that a painted label or button does not show whole: cut short, squeezed below the
    // width it needs, or reaching outside its window. Once per widget and text.
    void traceCutText(QWidget* widget, bool confirming = false) {
        if (!qobject_cast<ShelfTextLabel*>(widget) && !qobject_cast<QLabel*>(widget) &&
            !qobject_cast<QAbstractButton*>(widget) && !qobject_cast<ShelfUsageAmount*>(widget))
            return;
        // A panel that opens or changes size lays its content out as it goes: its texts are
        // looked at once the window has rested.
        const auto changed = m_windowChanged.constFind(widget->window());
        if (changed != m_windowChanged.constEnd() && changed->elapsed() < 600) {
            lookAgain(widget, 700 - int(changed->elapsed()), false);
            return;
        }
        const ShelfTextFit fit = shelfTextFit(widget);
        const QString& text = fit.text;
        QString why = fit.why;
        if (text.isEmpty())
            return;
        if (why.isEmpty()) {
            if (QAbstractScrollArea* area = scrolledArea(widget)) {
                // Reaching past the sides of a view that does not scroll sideways.
                const QWidget* viewport = area->viewport();
                const QRect place(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
                if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                    (place.left() < 0 || place.right() > viewport->width() - 1))
                    why = QStringLiteral("outside");
            } else {
                // Reaching outside its window.
                QWidget* window = widget->window();
                const QRect place(widget->mapTo(window, QPoint(0, 0)), widget->size());
                if (!window->rect().contains(place))
                    why = QStringLiteral("outside");
            }
        }
        if (why.isEmpty()) {
            m_cut.remove(widget);
            return;
        }
        // Only a state that lasts is reported: a part moving in or out passes through many.
        if (!confirming) {
            lookAgain(widget, 700, true);
            return;
        }
        const QString key = why + QLatin1Char(' ') + text;
        if (m_cut.value(widget) == key)
            return;
        if (!m_cut.contains(widget))
            QObject::connect(widget, &QObject::destroyed, this, [this, widget] { m_cut.remove(widget); });
        m_cut.insert(widget, key);
        QString name = widget->window()->objectName();
        if (name.isEmpty())
            name = QString::fromLatin1(widget->window()->metaObject()->className());
        QString single = text;
        single.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        line(QStringLiteral("text-cut %1 %2 %3").arg(name, why, single));
    }

    void lookAgain(QWidget* widget, int ms, bool confirming) {
        if (m_cutPending.contains(widget))
            return;
        // "texts-pending" once texts wait to be looked at again, "texts-checked" once none does:
        // a driver waits for the second before it leaves what it shows.
        if (m_cutPending.isEmpty() && !m_lookingAgain)
            line(QStringLiteral("texts-pending"));
        m_cutPending.insert(widget);
        QTimer::singleShot(ms, this, [this, guarded = QPointer<QWidget>(widget), widget, confirming] {
            m_cutPending.remove(widget);
            m_lookingAgain = true;
            if (guarded && guarded->isVisible())
                traceCutText(guarded, confirming);
            m_lookingAgain = false;
            if (m_cutPending.isEmpty())
                line(QStringLiteral("texts-checked"));
        });
    }

    // The scroll area whose content the widget is part of, if any.
    static QAbstractScrollArea* scrolledArea(QWidget* widget) {
        for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w)
                return area;
        return nullptr;
    }

    // The shelf's page once the shelf paints it, when it is another than the one painted last.
    // Then, once the shelf's size motion and page fade have ended, that the page is at rest: its
    // parts are where the lines said last and take clicks there.
    void tracePaintedPage(QWidget* widget) {
        const QString page = m_shelfDetails().section(QLatin1Char(' '), 0, 0);
        if (page == m_paintedPage)
            return;
        m_paintedPage = page;
        line(QStringLiteral("shelf-page ") + page);
        m_shelfView = widget->window()->findChild<NotchShelfView*>();
        if (!m_pageRest) {
            m_pageRest = new QTimer(this);
            m_pageRest->setInterval(15);
            QObject::connect(m_pageRest, &QTimer::timeout, this, [this] {
                if (m_shelfView && m_shelfView->isAnimating())
                    return;
                m_pageRest->stop();
                line(QStringLiteral("shelf-page-rest ") + m_paintedPage);
            });
        }
        m_pageRest->start();
    }

    // The rows of a popup's list where they are on screen, once its list has painted after the
    // popup showed (the list lays its rows out only then).
    void tracePopupRows(QWidget* widget) {
        auto* list = qobject_cast<QAbstractItemView*>(widget->parentWidget());
        if (!list || list->viewport() != widget || !m_unpaintedPopups.remove(widget->window()))
            return;
        const QAbstractItemModel* model = list->model();
        for (int row = 0; model && row < model->rowCount(list->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, list->rootIndex());
            const QRect r = list->visualRect(index).intersected(widget->rect());
            if (r.isEmpty())
                continue;
            const QPoint at = widget->mapToGlobal(r.topLeft());
            line(QStringLiteral("popup-row %1 %2 %3 %4 %5")
                     .arg(index.data().toString())
                     .arg(at.x())
                     .arg(at.y())
                     .arg(r.width())
                     .arg(r.height()));
        }
    }

    // Where each part was last said to be; a window that hides forgets its parts.
    QHash<QWidget*, QRect> m_placed;
    QHash<QAbstractButton*, QPair<QRect, QString>> m_buttons;
    QHash<QWidget*, QString> m_texts;
    QHash<QWidget*, QString> m_cut;
    QHash<QWidget*, QString> m_usageRows;
    QHash<QWidget*, QElapsedTimer> m_windowChanged;
    QSet<QWidget*> m_cutPending;
    bool m_lookingAgain = false;
    static inline const QString kSettings = QStringLiteral("settingsWindow");
    std::function<QString()> m_shelfDetails;
    QString m_paintedPage;
    QPointer<NotchShelfView> m_shelfView;
    QTimer* m_pageRest = nullptr;
    QSet<QWidget*> m_unpainted;
    QSet<QWidget*> m_unpaintedPopups;
    QPointer<QWidget> m_paneUnpainted;
};

// Reports whether hover waits for the pointer to leave the notch: on each change, and once after
// each time the shelf hides (so a reader knows the state that follows the hiding). The state is
// looked at each time the event loop has handled what it had and is about to wait: right after
// whatever changed it, and never while nothing happens.
class HoverWatch : public QObject {
public:
    explicit HoverWatch(std::function<bool()> ignoring) : QObject(qApp), m_ignoring(std::move(ignoring)) {
        qApp->installEventFilter(this);
        connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { tell(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->objectName() == QLatin1String("NotchShelfContent"))
            m_due = true;
        return false;
    }

private:
    void tell() {
        const int now = m_ignoring() ? 1 : 0;
        if (now == m_last && !m_due)
            return;
        m_last = now;
        m_due = false;
        line(QStringLiteral("hover-state ignoring=%1").arg(now));
    }

    std::function<bool()> m_ignoring;
    int m_last = -1;
    bool m_due = false;
};

// The name a control of the shelf is read by: its accessible name, else the one assistive
// technology gets from it (a push button's text).
QString shelfFocusName(QWidget* widget) {
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// "<kind> <text>" of a focused control.
QString describe(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return QStringLiteral("button ") + (button->text().isEmpty() ? button->accessibleName() : button->text());
    if (auto* picker = qobject_cast<QComboBox*>(widget))
        return QStringLiteral("picker ") + picker->accessibleName();
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        return QStringLiteral("field ") + (field->accessibleName().isEmpty() ? field->placeholderText() : field->accessibleName());
    if (auto* list = qobject_cast<QListView*>(widget))
        return QStringLiteral("list ") + list->currentIndex().data().toString();
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->accessibleName();
}

} // namespace

bool enabled() {
    static const bool on = qEnvironmentVariable("BREVOLD_TRACE") == QLatin1String("1");
    return on;
}

namespace {

std::int64_t microseconds(clockid_t clock) {
    timespec now {};
    ::clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// When this process began, in µs of the boot clock: the 22nd field of /proc/self/stat, in the
// kernel's clock ticks. -1 when it cannot be read.
std::int64_t processStart() {
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name in parentheses may hold spaces: the fields are counted after its end.
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    bool number = false;
    const qint64 ticks = fields.value(19).toLongLong(&number); // field 22; the list starts at field 3
    const long hertz = ::sysconf(_SC_CLK_TCK);
    return number && hertz > 0 ? ticks * 1000000 / hertz : -1;
}

} // namespace

Stamp Stamp::now() {
    Stamp stamp;
    stamp.monotonic = microseconds(CLOCK_MONOTONIC);
    stamp.boot = microseconds(CLOCK_BOOTTIME);
    // The thread's first: the process's, read after it, holds all of it.
    stamp.threadCpu = microseconds(CLOCK_THREAD_CPUTIME_ID);
    stamp.processCpu = microseconds(CLOCK_PROCESS_CPUTIME_ID);
    return stamp;
}

namespace {

__attribute__((init_priority(101))) const Stamp loaded = Stamp::now();

} // namespace

const Stamp& librariesLoaded() {
    return loaded;
}

void stage(const char* name) {
    if (enabled())
        stage(name, Stamp::now());
}

namespace {

// Stage lines wait here and go out with the next other line, in the same write: the launch they
// time is not interrupted by a write (and its reader woken) at every stage.
std::mutex pendingStagesMutex;
std::string pendingStages;

} // namespace

void stage(const char* name, const Stamp& reached) {
    if (!enabled())
        return;
    static const std::int64_t started = processStart();
    char text[160];
    const int length = std::snprintf(text, sizeof text, "launch-stage %s at=%lld start=%lld cpu=%lld thread=%lld\n",
                                     name, static_cast<long long>(reached.monotonic),
                                     static_cast<long long>(started < 0 ? -1 : reached.boot - started),
                                     static_cast<long long>(reached.processCpu),
                                     static_cast<long long>(reached.threadCpu));
    if (length <= 0)
        return;
    const std::lock_guard lock(pendingStagesMutex);
    pendingStages.append(text, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

void line(const QString& text) {
    if (!enabled())
        return;
    {
        const std::lock_guard lock(pendingStagesMutex);
        std::fputs(pendingStages.c_str(), stdout);
        pendingStages.clear();
    }
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void watchWindows(std::function<QString()> shelfDetails) {
    if (!enabled())
        return;
    qApp->installEventFilter(new WindowWatch(std::move(shelfDetails)));
    watchFocus();
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
        if (!now)
            return;
        if (now->window()->objectName() == QLatin1String("settingsWindow"))
            line(QStringLiteral("settings-focus ") + describe(now));
        else if (now->window()->objectName() == QLatin1String("NotchShelfPanel"))
            line(QStringLiteral("shelf-focus ") + shelfFocusName(now));
        else if (!now->window()->objectName().isEmpty())
            line(QStringLiteral("window-focus %1 %2").arg(now->window()->objectName(), describe(now)));
        if (now->objectName().startsWith(QLatin1String("tool-")))
            line(QStringLiteral("tool-focus ") + now->objectName());
    });
    // The settings window may have come up during the launch.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName() == QLatin1String("settingsWindow")) {
            const QRect g = window->geometry();
            line(QStringLiteral("window-shown settingsWindow %1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
            if (auto* panes = window->findChild<QStackedWidget*>(); panes && panes->currentWidget())
                line(QStringLiteral("settings-pane ") + panes->currentWidget()->objectName().mid(5));
        }
}

void watchHover(std::function<bool()> ignoring) {
    if (enabled())
        new HoverWatch(std::move(ignoring));
}

} // namespace brevold::AppTrace
