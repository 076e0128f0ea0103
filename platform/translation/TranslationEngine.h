#pragma once

// On-device translation between two languages named by BCP-47 identifiers ("en", "es"). Every
// call blocks: run it on a worker.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace brevold {

enum class LanguagePairStatus { installed, supported, unsupported, other };

// What preparing a pair came to.
struct TranslationPreparation {
    // The pair answers now.
    bool ready = false;
    // Where nothing here can install the pair: the package the user installs by hand.
    QString installByHand;
    bool operator==(const TranslationPreparation&) const = default;
};

enum class TranslationError {
    notInstalled,
    unsupportedLanguagePairing,
    unsupportedSourceLanguage,
    unsupportedTargetLanguage,
    cancelled,
    failed,
};

class TranslationEngine {
public:
    virtual ~TranslationEngine() = default;
    // Identifiers of the languages this engine can translate from or into.
    virtual QStringList supportedLanguages() = 0;
    virtual LanguagePairStatus status(const QString& source, const QString& target) = 0;
    // Stops soon after `cancelled` becomes true, leaving nothing running.
    virtual std::variant<QString, TranslationError> translate(const QString& text, const QString& source,
                                                              const QString& target, const std::atomic<bool>& cancelled) = 0;
    // Makes an uninstalled pair ready, asking the user where needed; ready only once the pair
    // answers.
    virtual TranslationPreparation prepareTranslation(const QString& source, const QString& target) = 0;

    // The system's engine (Apertium). Shared: workers running its blocking calls own it too.
    static std::shared_ptr<TranslationEngine> standard();

    // Longest text (UTF-16 code units) worth starting a translation for: its translation still
    // fits the 4 MiB the engine accepts back, whatever the script.
    static constexpr qsizetype inputLimit = 1000000;
};

// Apertium's command-line pipeline. Pairs are known from a catalogue of the packaged language
// pairs: a pair is installed when `apertium -l` lists its mode and supported when the catalogue
// names its package. Identifiers never reach a command line: only the catalogue's mode names do.
class ApertiumTranslationEngine final : public TranslationEngine {
public:
    struct CatalogueEntry {
        QString source;
        QString target;
        QString mode;
        QString package;
    };
    static const std::vector<CatalogueEntry>& catalogue();

    // Installs a package by name, blocking: installed, failed or unavailable (no installer runs).
    enum class InstallResult { installed, failed, unavailable };
    using Installer = std::function<InstallResult(const QString& package)>;

    // `program` is the apertium command (found on PATH when it has no slash); `installer` installs
    // a pair's package (PackageKit on the system bus when not given).
    explicit ApertiumTranslationEngine(QString program = QStringLiteral("apertium"), Installer installer = {});

    QStringList supportedLanguages() override;
    LanguagePairStatus status(const QString& source, const QString& target) override;
    std::variant<QString, TranslationError> translate(const QString& text, const QString& source, const QString& target,
                                                      const std::atomic<bool>& cancelled) override;
    // Installs the pair's package through the installer, then asks apertium again: ready only
    // when the pair's mode is listed. Where no installer runs, names the package to install.
    TranslationPreparation prepareTranslation(const QString& source, const QString& target) override;

    // Mode names `apertium -l` lists (empty when the program is missing or fails).
    QStringList installedModes();

    // Longest translated text accepted, in bytes.
    static constexpr qsizetype outputLimit = 4 * 1024 * 1024;

private:
    const CatalogueEntry* find(const QString& source, const QString& target) const;
    QString m_program;
    Installer m_installer;
};

// Scripted, for tests. Thread-safe.
class FakeTranslationEngine final : public TranslationEngine {
public:
    QStringList supportedLanguages() override {
        std::lock_guard lock(m_mutex);
        return languages;
    }
    LanguagePairStatus status(const QString& source, const QString& target) override {
        std::lock_guard lock(m_mutex);
        ++statusCalls;
        auto it = statuses.find({source, target});
        return it == statuses.end() ? LanguagePairStatus::unsupported : it->second;
    }
    std::variant<QString, TranslationError> translate(const QString& text, const QString& source, const QString& target,
                                                      const std::atomic<bool>& cancelled) override {
        if (cancelled) return TranslationError::cancelled;
        std::function<std::variant<QString, TranslationError>(const QString&, const QString&, const QString&)> f;
        {
            std::lock_guard lock(m_mutex);
            ++translateCalls;
            f = translator;
        }
        if (f) return f(text, source, target);
        return QStringLiteral("[") + target + QStringLiteral("] ") + text;
    }
    TranslationPreparation prepareTranslation(const QString&, const QString&) override {
        std::lock_guard lock(m_mutex);
        return {prepares, installByHand};
    }

    void setStatus(const QString& source, const QString& target, LanguagePairStatus status) {
        std::lock_guard lock(m_mutex);
        statuses[{source, target}] = status;
    }
    QStringList languages;
    std::map<std::pair<QString, QString>, LanguagePairStatus> statuses;
    std::function<std::variant<QString, TranslationError>(const QString&, const QString&, const QString&)> translator;
    bool prepares = false;
    QString installByHand;
    std::atomic<int> statusCalls{0};
    std::atomic<int> translateCalls{0};

private:
    std::mutex m_mutex;
};

} // namespace brevold
