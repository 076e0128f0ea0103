// A window with the AI connection settings and the Ask AI panel, wired to the real services
// (HTTP client, pasteboard, continuous clock), reporting what happens one line per event.

#include "app/ai/Announcer.h"
#include "app/ai/ShelfAskAISettings.h"
#include "app/ai/ShelfAskAIView.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/TimeoutScheduler.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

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
    ContinuousTimeoutScheduler scheduler;
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* settings = ShelfAskAIConnectionSettings::makeStandard(&window);
    layout->addWidget(settings, 1);
    auto* view = new ShelfAskAIView(
        ShelfAskAIView::Host{[] { report(QStringLiteral("openConnections")); },
                             [](double h) { report(QStringLiteral("height %1").arg(h)); },
                             [](bool keep) { report(QStringLiteral("keepVisible %1").arg(keep)); }},
        ShelfAskAIPanel::Services{&Defaults::standard(), &OnDeviceModel::standard(), &scheduler,
                                  ShelfAskAIPanel::defaultAnswerQuestion(), &SystemPasteboard::general()},
        Announcer::system(), ShelfAskAIPanel::defaultResultVisibilityGrace, &window);
    view->setFixedSize(460, 260);
    layout->addWidget(view, 0, Qt::AlignTop);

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
