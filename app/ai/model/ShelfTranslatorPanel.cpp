/*
 * Drives the translator panel from three sources: the language pair in Defaults, the readiness
 * check for that pair and the request's submission. Changing the pair while the panel is shown
 * cancels the request and starts a new check; a new submission starts a translation whose result
 * goes back into the request. Work runs in cancellable tasks, and their callbacks compare the pair
 * or submission they started with against the present one before using a result. The free function
 * at the end builds the sorted list of languages to choose from.
 */
#include "app/ai/model/ShelfTranslatorPanel.h"

#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace brevold {

ShelfTranslatorPanel::ShelfTranslatorPanel(Defaults& defaults, std::shared_ptr<TranslationEngine> engine, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_engine(engine) {
    m_shownPair = pair().rawValue();
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == ShelfLanguageLabs::translationLanguagesKey) pairChanged();
    });
    // Submission changes go through the panel's own slot, which starts or cancels the translation
    // before it emits changed; the other three signals are passed straight on.
    connect(&m_request, &ShelfLanguageRequest::submissionChanged, this, &ShelfTranslatorPanel::submissionChanged);
    for (auto signal : {&ShelfLanguageRequest::draftChanged, &ShelfLanguageRequest::completionChanged,
                        &ShelfLanguageRequest::copiedChanged})
        connect(&m_request, signal, this, &ShelfTranslatorPanel::changed);
}

// The task callbacks capture this, and a cancelled task never calls back.
ShelfTranslatorPanel::~ShelfTranslatorPanel() {
    m_readinessTask.cancel();
    m_translationTask.cancel();
    m_startingPairTask.cancel();
}

ShelfTranslationPair ShelfTranslatorPanel::pair() const { return ShelfLanguageLabs::storedPair(m_defaults); }

// Only the store is written here. The panel reacts through Defaults::changed, so a change made
// elsewhere takes the same path.
void ShelfTranslatorPanel::setPair(const ShelfTranslationPair& pair) { ShelfLanguageLabs::storePair(m_defaults, pair); }

// A status found for another pair is never shown: until the present pair has its own result, the
// answer is checking, which also keeps canSubmit false.
ShelfTranslationReadiness ShelfTranslatorPanel::readiness() const {
    if (m_checked && m_checked->pair == pair()) return m_checked->status;
    return ShelfTranslationReadiness::checking;
}

bool ShelfTranslatorPanel::canSubmit() const {
    return readiness() == ShelfTranslationReadiness::ready && m_request.canSubmit();
}

bool ShelfTranslatorPanel::offersConnections() const {
    const auto r = readiness();
    return !isTranslating() && (r == ShelfTranslationReadiness::downloadRequired || r == ShelfTranslationReadiness::unavailable);
}

void ShelfTranslatorPanel::submit() {
    if (!canSubmit()) return;
    m_request.submit();
}

void ShelfTranslatorPanel::cancelTranslation() {
    m_request.cancel();
    emit focusSource();
}

void ShelfTranslatorPanel::appear() {
    if (m_shown) return;
    m_shown = true;
    m_shownPair = pair().rawValue();
    emit focusSource();
    startReadinessCheck();
}

void ShelfTranslatorPanel::disappear() {
    if (!m_shown) return;
    // Cleared first, so a pair change from here on is only remembered and starts no check.
    m_shown = false;
    m_readinessTask.cancel();
    // Dropping the submission reaches submissionChanged, which cancels a running translation.
    m_request.reset();
}

void ShelfTranslatorPanel::pairChanged() {
    const QString now = pair().rawValue();
    // A store notification that leaves the effective pair as it was must not cancel the user's
    // translation.
    if (now == m_shownPair) return;
    m_shownPair = now;
    if (!m_shown) return;
    m_request.cancel();
    startReadinessCheck();
    emit changed();
}

void ShelfTranslatorPanel::startReadinessCheck() {
    m_readinessTask.cancel();
    // The old status goes before changed is emitted, so observers read checking and not the
    // previous result.
    m_checked.reset();
    const ShelfTranslationPair started = pair();
    m_readinessTask = ShelfLanguageLabs::readiness(m_engine, started, this, [this, started](ShelfTranslationReadiness r) {
        if (pair() == started) m_checked = ShelfTranslationCheck{started, r};
        emit changed();
        // A fresh install whose starting pair cannot translate here starts on an installed pair.
        if (r != ShelfTranslationReadiness::ready && ShelfLanguageLabs::hasNoStoredPair(m_defaults)) {
            m_startingPairTask.cancel();
            m_startingPairTask = ShelfLanguageLabs::firstInstalledPair(
                m_engine, this, [this](std::optional<ShelfTranslationPair> installed) {
                    // Asked again because a pair may have been stored while the search ran, and
                    // that choice must win. Storing the installed pair leads through pairChanged
                    // to a fresh check if the panel is shown; as a pair is then stored, the search
                    // does not repeat.
                    if (installed && ShelfLanguageLabs::hasNoStoredPair(m_defaults)) setPair(*installed);
                });
        }
    });
    emit changed();
}

// Runs both when a submission appears and when it goes. The id serves as the key: a new id cancels
// the old task and starts a translation, no submission clears the key and cancels the task, and an
// unchanged id leaves the running work alone.
void ShelfTranslatorPanel::submissionChanged() {
    const auto& submission = m_request.submission();
    const std::optional<QUuid> key = submission ? std::optional(submission->id) : std::nullopt;
    if (key != m_translationKey) {
        m_translationTask.cancel();
        m_translationKey = key;
        // The size counts UTF-16 units, not visible characters, and a text of exactly inputLimit
        // units is still sent.
        if (submission && submission->text.size() > TranslationEngine::inputLimit) {
            // Never started: the engine could not hand back the translation of so long a text.
            // Answered once the request has finished telling of the submission.
            QMetaObject::invokeMethod(
                this,
                [this, current = *submission] {
                    // By the time this queued call runs, the submission may have been cancelled or
                    // replaced; complete then ignores it.
                    m_request.complete(current,
                                       ShelfLanguageOutcome::makeProblem(
                                           localizedFormat(QStringLiteral("텍스트가 너무 깁니다. 한 번에 %d자까지 번역할 수 있습니다."),
                                                           {static_cast<long long>(TranslationEngine::inputLimit)}),
                                           ShelfLanguageRecovery::reviseQuestion));
                },
                Qt::QueuedConnection);
        } else if (submission) {
            const ShelfLanguageSubmission current = *submission;
            const ShelfTranslationPair started = pair();
            m_translationTask = ShelfLanguageLabs::translate(
                m_engine, current.text, started, this,
                [this, current, started](std::variant<QString, TranslationError> result) {
                    // The text was translated for a pair that is no longer selected, so the result
                    // is dropped.
                    if (pair() != started) return;
                    if (auto* text = std::get_if<QString>(&result)) {
                        m_request.complete(current, ShelfLanguageOutcome::makeText(*text));
                        return;
                    }
                    // The branches below call cancel, which takes no submission and would end
                    // whichever one is present. A late error must therefore be stopped here, while
                    // the success path relies on the same comparison inside complete.
                    if (!m_request.submission() || !(*m_request.submission() == current)) return;
                    const TranslationError error = std::get<TranslationError>(result);
                    if (error == TranslationError::cancelled) return;
                    if (error == TranslationError::notInstalled) {
                        // The engine's answer overrides the earlier check. The request is
                        // cancelled rather than completed with a problem, so the draft stays, the
                        // panel shows the new status and canSubmit is false until a check finds
                        // the pair ready.
                        m_checked = ShelfTranslationCheck{started, ShelfTranslationReadiness::downloadRequired};
                        m_request.cancel();
                        emit announcement(readinessTitle(ShelfTranslationReadiness::downloadRequired));
                    } else if (error == TranslationError::unsupportedLanguagePairing ||
                               error == TranslationError::unsupportedSourceLanguage ||
                               error == TranslationError::unsupportedTargetLanguage) {
                        m_checked = ShelfTranslationCheck{started, ShelfTranslationReadiness::unsupported};
                        m_request.cancel();
                        emit announcement(readinessTitle(ShelfTranslationReadiness::unsupported));
                    } else {
                        // Other errors say nothing about the pair, so the status stays ready and
                        // the problem is kept as a completion that offers a retry.
                        m_request.complete(current, ShelfLanguageOutcome::makeProblem(
                                                        localized(QStringLiteral("번역하지 못했습니다. 다시 시도해 주세요.")),
                                                        ShelfLanguageRecovery::retry));
                    }
                    emit changed();
                });
        }
    }
    emit changed();
}

std::vector<ShelfTranslationLanguageOption> translationLanguageOptions(const QStringList& availableIDs,
                                                                       const ShelfTranslationPair& pair,
                                                                       const QString& formattingLocale) {
    QStringList ids;
    // The pair's own languages come last, so the current choice is listed even if the engine does
    // not report it: en and ko with the pair en|fr give en, ko, fr.
    for (const QString& id : availableIDs + QStringList{pair.source, pair.target}) {
        if (!ids.contains(id)) ids << id;
    }
    const icu::Locale display(formattingLocale.toUtf8().constData());
    std::vector<ShelfTranslationLanguageOption> options;
    for (const QString& id : ids) {
        UErrorCode parsed = U_ZERO_ERROR;
        const icu::Locale language = icu::Locale::forLanguageTag(id.toStdString(), parsed);
        icu::UnicodeString name;
        language.getDisplayName(display, name);
        // Both sides hold UTF-16, so the buffer can be read as QChar; QString copies it before
        // name goes out of scope.
        QString title = QString(reinterpret_cast<const QChar*>(name.getBuffer()), name.length());
        // ICU echoes an identifier it cannot name; a bad identifier keeps its own text.
        if (U_FAILURE(parsed) || title.isEmpty() || language.isBogus() || QString::fromUtf8(language.getLanguage()).isEmpty())
            title = id;
        options.push_back({id, title});
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(display, status));
    // Without a collator the options keep the order in which they were gathered.
    if (U_SUCCESS(status) && collator) {
        // Secondary strength ignores case but still tells accents apart. Numeric collation puts 2
        // before 10.
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        std::stable_sort(options.begin(), options.end(), [&](const auto& a, const auto& b) {
            // A fresh status for each comparison, because ICU functions do nothing when handed one
            // that already holds a failure.
            UErrorCode s = U_ZERO_ERROR;
            return collator->compare(icu::UnicodeString(reinterpret_cast<const UChar*>(a.title.utf16()), int32_t(a.title.size())),
                                     icu::UnicodeString(reinterpret_cast<const UChar*>(b.title.utf16()), int32_t(b.title.size())),
                                     s) == UCOL_LESS;
        });
    }
    return options;
}

} // namespace brevold
