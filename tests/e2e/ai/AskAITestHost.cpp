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
    // What the answer area shows, each time it changes while the answer is on screen: the length
    // of the answer, the scroll bar, the "more below" chevron, the scroll range and the height of
    // the visible part.
    auto* lastState = new QString;
    auto* lastQuestionState = new QString;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, view,
                     [view, lastState, lastQuestionState] {
        // The question editor's scroll bar, each time it changes while the panel shows.
        if (view->isVisible()) {
            const QScrollBar* bar = view->editor()->verticalScrollBar();
            const QString question = QStringLiteral("question-state bar=%1 range=%2 lines=%3")
                                         .arg(bar->isVisible())
                                         .arg(bar->maximum())
                                         .arg(view->editor()->document()->lineCount());
            if (question != *lastQuestionState) {
                *lastQuestionState = question;
                report(question);
            }
        }
        auto* scroll = view->findChild<ShelfLongTextView*>(QStringLiteral("tool-askAI-answer"));
        auto* more = view->findChild<QWidget*>(QStringLiteral("askai-answerMore"));
        if (!scroll || !more || !scroll->isVisible()) {
            lastState->clear();
            return;
        }
        const QString state = QStringLiteral("answer-state length=%1 bar=%2 more=%3 range=%4 viewport=%5")
                                  .arg(scroll->text().size())
                                  .arg(scroll->verticalScrollBar()->isVisible())
                                  .arg(more->isVisible())
                                  .arg(scroll->verticalScrollBar()->maximum())
                                  .arg(scroll->viewport()->height());
        if (state != *lastState) {
            *lastState = state;
            report(state);
        }
    });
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
