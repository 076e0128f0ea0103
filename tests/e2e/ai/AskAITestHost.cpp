// A window with the AI connection settings and the Ask AI panel, wired to the real services
// (HTTP client, pasteboard, continuous clock), reporting what happens one line per event.

#include "app/ai/Announcer.h"
#include "app/ai/ShelfAskAISettings.h"
#include "app/ai/ShelfAskAIView.h"
#include "app/ai/ShelfLongTextView.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/TimeoutScheduler.h"
#include "platform/defaults/Defaults.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace brevold;

namespace {

void report(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void reportPosition(const QString& name, QWidget* widget) {
    const QPoint center = widget->mapToGlobal(widget->rect().center());
    report(QStringLiteral("at %1 %2 %3").arg(name).arg(center.x()).arg(center.y()));
}

// Reports states (each line once it changed, none while empty) once the app has come to rest: it
// has handled every event queued for it. A change often asks for more through posted events (a
// layout pass, a scroll bar shown or hidden, a scroll area placing its viewport after a resize that
// came while it was handling another), and the event loop may go round in between: with the glib
// dispatcher it says it is about to block on every round. What it paints is the state after that
// work.
class RestReporter : public QObject {
public:
    RestReporter(std::function<QStringList()> states, QObject* parent) : QObject(parent), m_states(std::move(states)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

    // On each round of the loop: a change seen sends a look behind the queued events.
    void look() {
        if (!m_looking && m_states() != m_reported) post();
    }

protected:
    bool eventFilter(QObject* watched, QEvent*) override {
        if (watched != this) ++m_delivered;
        return false;
    }

    void customEvent(QEvent* event) override {
        if (event->type() != kLook) return;
        // The look comes after every event queued before it, but an event posted while the loop
        // delivers a batch waits for the next one, whatever its priority: the app has come to rest
        // only when nothing else was delivered between the look's posting and its arrival.
        if (m_delivered != m_deliveredAtPost) {
            post();
            return;
        }
        m_looking = false;
        const QStringList states = m_states();
        for (qsizetype i = 0; i < states.size(); ++i) {
            if (i < m_reported.size() && states[i] == m_reported[i]) continue;
            if (!states[i].isEmpty()) report(states[i]);
        }
        m_reported = states;
    }

private:
    static constexpr QEvent::Type kLook = QEvent::Type(QEvent::User + 1);
    // Behind the queued events of every priority, repaints (low priority) included.
    static constexpr int kLookPriority = Qt::LowEventPriority - 100;

    void post() {
        m_looking = true;
        m_deliveredAtPost = m_delivered;
        QCoreApplication::postEvent(this, new QEvent(kLook), kLookPriority);
    }

    std::function<QStringList()> m_states;
    QStringList m_reported;
    bool m_looking = false;
    quint64 m_delivered = 0;
    quint64 m_deliveredAtPost = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    Defaults::setStandard(std::make_shared<Defaults>(QString::fromLocal8Bit(argv[1])));
    // --follow-height: the panel takes each height it reports at once, as the shelf sizes its
    // panel, instead of a fixed size.
    const bool followHeight = argc > 2 && QByteArray(argv[2]) == "--follow-height";
    ContinuousTimeoutScheduler scheduler;
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* settings = ShelfAskAIConnectionSettings::makeStandard(&window);
    layout->addWidget(settings, 1);
    QWidget* panelColumn = new QWidget(&window);
    panelColumn->setFixedWidth(460);
    layout->addWidget(panelColumn);
    ShelfAskAIView* view = nullptr;
    auto* followed = new QPointer<ShelfAskAIView>();
    view = new ShelfAskAIView(
        ShelfAskAIView::Host{[] { report(QStringLiteral("openConnections")); },
                             [followed](double h) {
                                 report(QStringLiteral("height %1").arg(h));
                                 if (*followed) (*followed)->setGeometry(0, 0, 460, int(std::ceil(h)));
                             },
                             [](bool keep) { report(QStringLiteral("keepVisible %1").arg(keep)); }},
        ShelfAskAIPanel::Services{&Defaults::standard(), &OnDeviceModel::standard(), &scheduler,
                                  ShelfAskAIPanel::defaultAnswerQuestion(), &SystemPasteboard::general()},
        Announcer::system(), ShelfAskAIPanel::defaultResultVisibilityGrace, panelColumn);
    view->setGeometry(0, 0, 460, 260);
    if (followHeight) *followed = view;

    ShelfLanguageRequest& request = view->panel().request();
    QObject::connect(&request, &ShelfLanguageRequest::submissionChanged, [&request] {
        report(request.submission() ? QStringLiteral("submission") : QStringLiteral("no-submission"));
    });
    QObject::connect(&request, &ShelfLanguageRequest::completionChanged, [&request] {
        const auto& c = request.completion();
        if (!c) report(QStringLiteral("completion none"));
        else if (c->outcome.isText()) report(QStringLiteral("completion text ") + c->outcome.text);
        else report(QStringLiteral("completion problem ") + c->outcome.message);
    });
    // What the panel shows, each time it changes, once it has come to rest: the answer area while
    // the answer is on screen (the length of the answer, the scroll bar, the "more below"
    // chevron, the scroll range and the height of the visible part), then the question editor
    // (its scroll bar, its lines and the question it holds).
    auto* rest = new RestReporter([view] {
        QStringList states{QString(), QString()};
        auto* scroll = view->findChild<ShelfLongTextView*>(QStringLiteral("tool-askAI-answer"));
        auto* more = view->findChild<QWidget*>(QStringLiteral("askai-answerMore"));
        if (scroll && more && scroll->isVisible())
            states[0] = QStringLiteral("answer-state length=%1 bar=%2 more=%3 range=%4 viewport=%5")
                            .arg(scroll->text().size())
                            .arg(scroll->verticalScrollBar()->isVisible())
                            .arg(more->isVisible())
                            .arg(scroll->verticalScrollBar()->maximum())
                            .arg(scroll->viewport()->height());
        if (view->isVisible()) {
            const QScrollBar* bar = view->editor()->verticalScrollBar();
            states[1] = QStringLiteral("question-state bar=%1 range=%2 lines=%3 draft=%4")
                            .arg(bar->isVisible())
                            .arg(bar->maximum())
                            .arg(view->editor()->document()->lineCount())
                            .arg(view->panel().request().draft());
        }
        return states;
    }, view);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, rest,
                     &RestReporter::look);
    QObject::connect(&request, &ShelfLanguageRequest::copiedChanged,
                     [&request] { report(QStringLiteral("copied %1").arg(request.copied())); });
    QObject::connect(&settings->model(), &ShelfAskAIConnectionSettingsModel::changed, [settings] {
        static QStringList last;
        if (settings->model().models() != last) {
            last = settings->model().models();
            report(QStringLiteral("models ") + last.join(QLatin1Char(',')));
        }
    });
    QObject::connect(&view->panel(), &ShelfAskAIPanel::changed, [view] {
        static bool cancelled = false;
        if (view->panel().showsCancellation() != cancelled) {
            cancelled = view->panel().showsCancellation();
            report(QStringLiteral("cancellation %1").arg(cancelled));
        }
    });

    window.resize(1000, 700);
    window.move(0, 0);
    window.show();
    window.activateWindow();
    // The controls' places once the window is on screen.
    QTimer exposed;
    QObject::connect(&exposed, &QTimer::timeout, [&] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed())
            return;
        exposed.stop();
        reportPosition(QStringLiteral("provider"), settings->findChildren<QComboBox*>().at(0));
        for (QPushButton* button : settings->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("모델 목록 불러오기")) reportPosition(QStringLiteral("load"), button);
        }
        for (QLineEdit* edit : settings->findChildren<QLineEdit*>()) {
            if (edit->accessibleName() == QStringLiteral("모델 이름")) reportPosition(QStringLiteral("model"), edit);
        }
        reportPosition(QStringLiteral("editor"), view->editor());
        report(QStringLiteral("ready"));
    });
    exposed.start(10);
    // --list-and-quit: lists the models once and quits, so that the exit with the shared HTTP
    // client in use can be checked.
    if (argc > 2 && QByteArray(argv[2]) == "--list-and-quit") {
        QTimer::singleShot(500, [settings] {
            settings->model().startDiscovery();
            QObject::connect(&settings->model(), &ShelfAskAIConnectionSettingsModel::changed, [settings] {
                if (!settings->model().discovery()) {
                    report(QStringLiteral("listed ") + settings->model().connectionMessage().value_or(QString()));
                    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                }
            });
        });
    }
    return app.exec();
}
