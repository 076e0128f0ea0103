// Frames of the Ask AI panel and the translator's result with a 1 MiB answer of 300,000 lines,
// against the same steps with a short answer in the same run (goal: no frame over 16 ms):
//   - the answer arriving and its first paint;
//   - keys typed in the question (or source) editor while the answer is shown;
//   - paging down through the answer.
// A frame is one step with the event loop run until idle and the window painted.
// Usage: build/bench/ai_big_answer_bench [steps] (offscreen unless QT_QPA_PLATFORM says otherwise)

#include "app/ai/Announcer.h"
#include "app/ai/ShelfAskAIView.h"
#include "app/ai/ShelfLanguageInput.h"
#include "app/ai/model/ShelfLanguageRequest.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/TimeoutScheduler.h"
#include "platform/defaults/Defaults.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace brevold;

namespace {

// Number of keys typed and pages turned per run. main() sets it before the first measurement and
// keeps it at 1 or more.
int g_steps = 10;

// Milliseconds one step takes until its frame is painted.
double frame(QWidget& window, const std::function<void()>& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    QApplication::processEvents();
    // Paints synchronously even if the step left nothing marked for update, so each measured step
    // includes a full paint of the window.
    window.repaint();
    return timer.nsecsElapsed() / 1e6;
}

// Milliseconds. `arrival` is a single frame, while `keys` and `paging` keep the longest of g_steps
// frames, so one slow frame is not averaged away. `paging` stays 0 when the answer's scroll area
// is not found.
struct Frames {
    double arrival = 0;
    double keys = 0;
    double paging = 0;
};

// Matches on the accessible name, so the names given by the callers must equal those the views
// set. The paging loops check for null and then do nothing.
QAbstractScrollArea* scrollNamed(QWidget& root, const QString& name) {
    for (auto* area : root.findChildren<QAbstractScrollArea*>())
        if (area->accessibleName() == name) return area;
    return nullptr;
}

Frames askAI(const QString& answer) {
    Defaults defaults{QString()};
    // The provider and model are stored before the view is built, so they are in place when it
    // first reads them.
    defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("ollama"));
    defaults.setValue(ShelfAskAIPreferences::ollamaModelKey, QStringLiteral("llama3.2"));
    ManualTimeoutScheduler scheduler;
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    // Takes the panel's completion callback in place of a real request, which lets the bench
    // choose the moment the answer arrives. It is empty until the panel sends, and calling it then
    // would throw std::bad_function_call.
    std::function<void(ShelfAskAIService::AnswerResult)> deliver;
    // Declared after the defaults, scheduler, pasteboard and announcer, so it is destroyed first
    // and takes the view with it while the objects the view points to still exist.
    QWidget window;
    auto* view = new ShelfAskAIView(
        ShelfAskAIView::Host{[] {}, [&window](double h) { window.resize(460, int(h)); }, [](bool) {}},
        ShelfAskAIPanel::Services{&defaults, &OnDeviceModel::standard(), &scheduler,
                                  [&](const ShelfAskAIService::Prompt&, const ShelfAskAIConnection&, QObject*,
                                      std::function<void(ShelfAskAIService::AnswerResult)> done) {
                                      deliver = std::move(done);
                                      return ShelfAskAITask();
                                  },
                                  &pasteboard},
        announcer, ShelfAskAIPanel::defaultResultVisibilityGrace, &window);
    (new QVBoxLayout(&window))->addWidget(view);
    window.resize(460, 147);
    window.show();
    QApplication::processEvents();
    QTest::keyClicks(view->editor(), QStringLiteral("Tell me everything."));
    // Ctrl+Return sends the question; this has to happen before the measured step, which needs
    // `deliver` to be filled.
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    QApplication::processEvents();
    Frames frames;
    frames.arrival = frame(window, [&] { deliver(answer); });
    // The answer is already on show here, so each key pays for whatever the view does with the
    // long text on an edit.
    for (int i = 0; i < g_steps; ++i)
        frames.keys = std::max(frames.keys, frame(window, [&] { QTest::keyClick(view->editor(), Qt::Key_A); }));
    QAbstractScrollArea* area = scrollNamed(window, QStringLiteral("답변"));
    for (int i = 0; area && i < g_steps; ++i)
        frames.paging = std::max(frames.paging, frame(window, [&] { QTest::keyClick(area, Qt::Key_PageDown); }));
    return frames;
}

// Same steps as askAI(), but driven through the request object: submit() opens a submission and
// complete() answers it, so no translation engine runs.
Frames translator(const QString& translation) {
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    ShelfLanguageRequest request;
    ShelfLanguageInputContext context;
    // Comes after the request, context, pasteboard and announcer so that its child views are
    // destroyed before the objects they refer to.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* input = new ShelfLanguageInputView(QStringLiteral("원문"), request, context, 80, &window);
    layout->addWidget(input);
    layout->addWidget(new ShelfLanguageOutputView(QStringLiteral("번역 결과"), QStringLiteral("번역이 완료되었습니다."),
                                                  request, pasteboard, announcer, &window));
    window.resize(490, 320);
    window.show();
    QApplication::processEvents();
    QTest::keyClicks(input->editor(), QStringLiteral("The house is big."));
    request.submit();
    QApplication::processEvents();
    Frames frames;
    frames.arrival = frame(window, [&] {
        // Dereferences the current submission, so submit() must have accepted the typed text
        // first.
        request.complete(*request.submission(), ShelfLanguageOutcome::makeText(translation));
    });
    for (int i = 0; i < g_steps; ++i)
        frames.keys = std::max(frames.keys, frame(window, [&] { QTest::keyClick(input->editor(), Qt::Key_A); }));
    QAbstractScrollArea* area = scrollNamed(window, QStringLiteral("번역 결과"));
    for (int i = 0; area && i < g_steps; ++i)
        frames.paging = std::max(frames.paging, frame(window, [&] { QTest::keyClick(area, Qt::Key_PageDown); }));
    return frames;
}

void report(const char* what, const Frames& big, const Frames& small) {
    std::printf("%s, longest frame: answer arrives %.1f ms (short answer %.1f ms); a key typed %.1f ms (%.1f ms); "
                "page down %.1f ms (%.1f ms); goal <= 16 ms\n",
                what, big.arrival, small.arrival, big.keys, small.keys, big.paging, small.paging);
}

} // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, because its constructor picks the platform plugin. A
    // value given by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi() gives 0 for text that is not a number, which the lower bound turns into 1 step.
    if (argc > 1) g_steps = std::max(1, std::atoi(argv[1]));
    // About 1 MiB in 300,000 lines, as a model that lists things answers.
    QString big;
    // The numbers 0 to 299 take 1090 characters with their newlines. 961 full rounds give
    // 1,047,490, and 299 more lines add 1086, so the loop stops at exactly 1,048,576 characters in
    // 288,599 lines.
    for (int i = 0; big.size() < 1048576; ++i) big += QString::number(i % 300) + QLatin1Char('\n');
    const QString small = QStringLiteral("HTTP is the protocol web browsers and servers use to exchange pages, images "
                                         "and other data. A client sends a request naming a resource; the server "
                                         "answers with a status and a body.");
    std::printf("answer: %lld characters in %lld lines\n", static_cast<long long>(big.size()),
                static_cast<long long>(big.count(QLatin1Char('\n'))));
    // C++ leaves open which of the two arguments is evaluated first. Each call builds its own
    // window and services, so neither run needs the other's result.
    report("Ask AI", askAI(big), askAI(small));
    report("translator result", translator(big), translator(small));
    return 0;
}
