/*
 * Runs the translation engine's calls on worker threads and reads and writes the stored language
 * pair. Each function that starts a task returns at once, and `done` runs later from the
 * receiver's event loop, or not at all if the task was cancelled or the receiver destroyed. The
 * workers share ownership of the engine, so it outlives a receiver that goes away during a call.
 * Installs have their own thread beside the shared pool, so the engine must cope with calls that
 * overlap.
 */
#include "app/ai/model/ShelfLanguageLabs.h"

#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace brevold {

std::optional<ShelfTranslationPair> ShelfTranslationPair::fromRawValue(const QString& raw) {
    // Empty pieces are kept so that they can be refused: `ko|` gives an empty second piece and
    // `ko||en` gives three pieces. Skipping them would let `ko||en` pass as a valid pair.
    const QStringList pieces = raw.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (pieces.size() != 2 || pieces[0].isEmpty() || pieces[1].isEmpty()) return std::nullopt;
    return ShelfTranslationPair{pieces[0], pieces[1]};
}

QString readinessText(ShelfTranslationReadiness readiness) {
    switch (readiness) {
    case ShelfTranslationReadiness::checking: return QStringLiteral("확인 중…");
    case ShelfTranslationReadiness::ready: return QStringLiteral("준비됨");
    case ShelfTranslationReadiness::downloadRequired: return QStringLiteral("언어 다운로드 필요");
    case ShelfTranslationReadiness::sameLanguage: return QStringLiteral("서로 다른 언어를 선택하세요.");
    case ShelfTranslationReadiness::unsupported: return QStringLiteral("이 언어 조합은 지원되지 않습니다.");
    case ShelfTranslationReadiness::unavailable: return QStringLiteral("번역 준비 상태를 확인할 수 없습니다.");
    }
    return {};
}

QString readinessTitle(ShelfTranslationReadiness readiness) { return localized(readinessText(readiness)); }

namespace ShelfLanguageLabs {

// A missing value and a malformed one both give the default pair, so callers need no failure path.
ShelfTranslationPair storedPair(const Defaults& defaults) {
    if (auto raw = defaults.stringValue(translationLanguagesKey)) {
        if (auto pair = ShelfTranslationPair::fromRawValue(*raw)) return *pair;
    }
    return defaultPair;
}

// Looks only at whether a value exists. A malformed value counts as stored here, although
// `storedPair` answers it with the default.
bool hasNoStoredPair(const Defaults& defaults) { return !defaults.stringValue(translationLanguagesKey).has_value(); }

void storePair(Defaults& defaults, const ShelfTranslationPair& pair) {
    defaults.setValue(translationLanguagesKey, pair.rawValue());
}

bool askAIEnabled(const Defaults& defaults) { return defaults.boolValue(askAIEnabledKey).value_or(false); }

// Covers only what the engine can report: `sameLanguage` is decided in `readiness` before the
// engine is asked, and `checking` is not a result.
ShelfTranslationReadiness readinessOf(LanguagePairStatus status) {
    switch (status) {
    case LanguagePairStatus::installed: return ShelfTranslationReadiness::ready;
    case LanguagePairStatus::supported: return ShelfTranslationReadiness::downloadRequired;
    case LanguagePairStatus::unsupported: return ShelfTranslationReadiness::unsupported;
    case LanguagePairStatus::other: break;
    }
    return ShelfTranslationReadiness::unavailable;
}

namespace {

// Runs `work` on a worker and hands its value to `done` on the receiver's thread, unless the
// task was cancelled by then. `pool` is the shared pool unless given.
template <typename Value>
ShelfTranslationTask runTask(QObject* receiver, std::function<Value()> work, std::function<void(Value)> done,
                             QThreadPool* pool = QThreadPool::globalInstance()) {
    ShelfTranslationTask task;
    auto* watcher = new QFutureWatcher<Value>(receiver);
    // Connected before `setFuture`, so that work that ends quickly cannot finish unnoticed.
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, task, done] {
        Value value = watcher->result();
        watcher->deleteLater();
        // Tested on the receiver's thread just before the hand-over, so a cancel made there still
        // counts when the worker has already finished. The work itself is not stopped; its value
        // is dropped.
        if (!task.isCancelled()) done(std::move(value));
    });
    watcher->setFuture(QtConcurrent::run(pool, std::move(work)));
    return task;
}

// Installing a language waits for the user's password prompt and the package download, for
// minutes: it gets a thread of its own instead of holding one of the shared pool's.
QThreadPool& installPool() {
    // Created on first use and not deleted, because the destructor of a `QThreadPool` waits for
    // its running work and would hold up the exit during an install. With one thread, a second
    // install waits for the first; an idle thread ends after 30 seconds.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool();
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(30000);
        return made;
    }();
    return *pool;
}

} // namespace

ShelfTranslationTask supportedLanguages(std::shared_ptr<TranslationEngine> engine, QObject* receiver, std::function<void(QStringList)> done) {
    return runTask<QStringList>(receiver, [engine] { return engine->supportedLanguages(); }, std::move(done));
}

ShelfTranslationTask readiness(std::shared_ptr<TranslationEngine> engine, const ShelfTranslationPair& pair, QObject* receiver,
                               std::function<void(ShelfTranslationReadiness)> done) {
    if (pair.source == pair.target) {
        ShelfTranslationTask task;
        // Queued although the answer is known, so `done` cannot run before the caller has received
        // the task and stored it.
        QMetaObject::invokeMethod(
            receiver, [task, done] { if (!task.isCancelled()) done(ShelfTranslationReadiness::sameLanguage); },
            Qt::QueuedConnection);
        return task;
    }
    return runTask<ShelfTranslationReadiness>(
        receiver, [engine, pair] { return readinessOf(engine->status(pair.source, pair.target)); }, std::move(done));
}

ShelfTranslationTask translate(std::shared_ptr<TranslationEngine> engine, const QString& text, const ShelfTranslationPair& pair,
                               QObject* receiver, std::function<void(std::variant<QString, TranslationError>)> done) {
    // Does not use `runTask`, because the worker needs the task's cancel flag: the engine gets it
    // with the text and can look at it while translating.
    ShelfTranslationTask task;
    auto* watcher = new QFutureWatcher<std::variant<QString, TranslationError>>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, task, done] {
        auto value = watcher->result();
        watcher->deleteLater();
        if (!task.isCancelled()) done(std::move(value));
    });
    watcher->setFuture(QtConcurrent::run([engine, text, pair, flag = task.flag()] {
        return engine->translate(text, pair.source, pair.target, *flag);
    }));
    return task;
}

ShelfTranslationTask prepare(std::shared_ptr<TranslationEngine> engine, const ShelfTranslationPair& pair, QObject* receiver,
                             std::function<void(TranslationPreparation)> done) {
    // Cancelling drops the report but does not stop an install that has begun, and a later call
    // queues behind it.
    return runTask<TranslationPreparation>(receiver, [engine, pair] { return engine->prepareTranslation(pair.source, pair.target); },
                         std::move(done), &installPool());
}

ShelfTranslationTask firstInstalledPair(std::shared_ptr<TranslationEngine> engine, QObject* receiver,
                                        std::function<void(std::optional<ShelfTranslationPair>)> done) {
    return runTask<std::optional<ShelfTranslationPair>>(
        receiver,
        [engine]() -> std::optional<ShelfTranslationPair> {
            const QStringList languages = engine->supportedLanguages();
            // Tries ordered pairs, since each direction has its own status, and stops at the first
            // installed one. The engine's order decides: ko, en, ja starts with ko to en, then ko
            // to ja, then en to ko, with at most six status calls.
            for (const QString& source : languages)
                for (const QString& target : languages)
                    if (source != target && engine->status(source, target) == LanguagePairStatus::installed)
                        return ShelfTranslationPair{source, target};
            return std::nullopt;
        },
        std::move(done));
}

} // namespace ShelfLanguageLabs

} // namespace brevold
