#pragma once

// The language tools' preference keys, the translation pair, its readiness, and the three
// translation operations (run on workers, results back on the receiver's thread).

#include "platform/translation/TranslationEngine.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QObject;

namespace brevold {

class Defaults;

struct ShelfTranslationPair {
    QString source;
    QString target;

    // "source|target"; nothing unless there are exactly two non-empty pieces (nothing trimmed).
    static std::optional<ShelfTranslationPair> fromRawValue(const QString& raw);
    QString rawValue() const { return source + QLatin1Char('|') + target; }
    ShelfTranslationPair swapped() const { return {target, source}; }
    bool operator==(const ShelfTranslationPair& o) const { return rawValue() == o.rawValue(); }
};

enum class ShelfTranslationReadiness { checking, ready, downloadRequired, sameLanguage, unsupported, unavailable };

// The readiness's Korean title (the key of its English entry) and its text through `localized`.
QString readinessText(ShelfTranslationReadiness readiness);
QString readinessTitle(ShelfTranslationReadiness readiness);

// Cancels a running translation operation; its callback is then never called.
class ShelfTranslationTask {
public:
    ShelfTranslationTask() : m_cancelled(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { *m_cancelled = true; }
    bool isCancelled() const { return *m_cancelled; }
    const std::shared_ptr<std::atomic<bool>>& flag() const { return m_cancelled; }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

namespace ShelfLanguageLabs {

inline const QString askAIEnabledKey = QStringLiteral("shelfAskAIEnabled");
inline const QString translationLanguagesKey = QStringLiteral("shelfTranslationLanguages");
// English to Spanish: a pair the system's engine has as a package (the setup script installs it).
inline const ShelfTranslationPair defaultPair{QStringLiteral("en"), QStringLiteral("es")};

// The stored pair, or the default pair when absent or unparsable.
ShelfTranslationPair storedPair(const Defaults& defaults);
// No pair was ever stored (a fresh install): the app may choose the starting pair itself.
bool hasNoStoredPair(const Defaults& defaults);
void storePair(Defaults& defaults, const ShelfTranslationPair& pair);
bool askAIEnabled(const Defaults& defaults);

ShelfTranslationReadiness readinessOf(LanguagePairStatus status);

ShelfTranslationTask supportedLanguages(std::shared_ptr<TranslationEngine> engine, QObject* receiver, std::function<void(QStringList)> done);
// Same languages give `sameLanguage` at once, without asking the engine.
ShelfTranslationTask readiness(std::shared_ptr<TranslationEngine> engine, const ShelfTranslationPair& pair, QObject* receiver,
                               std::function<void(ShelfTranslationReadiness)> done);
ShelfTranslationTask translate(std::shared_ptr<TranslationEngine> engine, const QString& text, const ShelfTranslationPair& pair,
                               QObject* receiver, std::function<void(std::variant<QString, TranslationError>)> done);
ShelfTranslationTask prepare(std::shared_ptr<TranslationEngine> engine, const ShelfTranslationPair& pair, QObject* receiver,
                             std::function<void(TranslationPreparation)> done);
// The first installed pair, in the order of the engine's languages (source, then target); none
// when no pair is installed.
ShelfTranslationTask firstInstalledPair(std::shared_ptr<TranslationEngine> engine, QObject* receiver,
                                        std::function<void(std::optional<ShelfTranslationPair>)> done);

} // namespace ShelfLanguageLabs

} // namespace brevold
