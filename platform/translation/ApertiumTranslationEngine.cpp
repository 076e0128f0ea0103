/*
 * Translates text by running the apertium command as a child process, for language pairs listed in
 * a fixed catalogue. Queries go through find() to turn two language codes into a catalogue entry,
 * whose mode name is what apertium receives and whose package name is what the installer receives.
 * Whether a pair is installed is not cached: the program is asked for its modes when the answer
 * matters. Preparing a pair therefore lists modes, runs the installer only if the mode is absent,
 * and lists them again. All of this blocks the calling thread.
 */
#include "platform/translation/TranslationEngine.h"

#include "platform/translation/ChildProcess.h"
#include "platform/translation/PackageKitInstaller.h"

#include <QRegularExpression>

namespace brevold {

using namespace std::chrono_literals;

// Both directions of a pair share one package but have separate modes, so installing
// apertium-eng-spa is expected to serve en to es and es to en. The table is a function-local
// static that is never changed, which keeps the pointers find() returns valid.
const std::vector<ApertiumTranslationEngine::CatalogueEntry>& ApertiumTranslationEngine::catalogue() {
    static const std::vector<CatalogueEntry> entries{
        {QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("eng-spa"), QStringLiteral("apertium-eng-spa")},
        {QStringLiteral("es"), QStringLiteral("en"), QStringLiteral("spa-eng"), QStringLiteral("apertium-eng-spa")},
        {QStringLiteral("en"), QStringLiteral("ca"), QStringLiteral("eng-cat"), QStringLiteral("apertium-eng-cat")},
        {QStringLiteral("ca"), QStringLiteral("en"), QStringLiteral("cat-eng"), QStringLiteral("apertium-eng-cat")},
        {QStringLiteral("en"), QStringLiteral("gl"), QStringLiteral("en-gl"), QStringLiteral("apertium-en-gl")},
        {QStringLiteral("gl"), QStringLiteral("en"), QStringLiteral("gl-en"), QStringLiteral("apertium-en-gl")},
    };
    return entries;
}

ApertiumTranslationEngine::ApertiumTranslationEngine(QString program, Installer installer)
    : m_program(std::move(program)), m_installer(std::move(installer)) {
    // An empty std::function means the caller gave no installer. The default creates a fresh
    // PackageKitInstaller for each request and translates its result into this class's own enum.
    if (!m_installer) {
        m_installer = [](const QString& package) {
            PackageKitInstaller packageKit([] { return QDBusConnection::systemBus(); });
            switch (packageKit.install(package)) {
            case PackageKitInstaller::Result::installed: return InstallResult::installed;
            case PackageKitInstaller::Result::failed: return InstallResult::failed;
            case PackageKitInstaller::Result::unavailable: return InstallResult::unavailable;
            }
            return InstallResult::failed;
        };
    }
}

// Matches both codes exactly, in this direction only: "en-US" does not match "en", and es to ca
// has no entry. Returns null when nothing matches; the result is not owned by the caller.
const ApertiumTranslationEngine::CatalogueEntry* ApertiumTranslationEngine::find(const QString& source,
                                                                                const QString& target) const {
    for (const CatalogueEntry& entry : catalogue()) {
        if (entry.source == source && entry.target == target) return &entry;
    }
    return nullptr;
}

// Lists each language once, in order of first appearance: the first entry gives en and es, the
// third adds ca, the fifth adds gl.
QStringList ApertiumTranslationEngine::supportedLanguages() {
    QStringList languages;
    for (const CatalogueEntry& entry : catalogue()) {
        if (!languages.contains(entry.source)) languages << entry.source;
        if (!languages.contains(entry.target)) languages << entry.target;
    }
    return languages;
}

QStringList ApertiumTranslationEngine::installedModes() {
    // The listing has no caller who could cancel it, so the flag stays false and the 10 second
    // timeout bounds the wait for output.
    const std::atomic<bool> never{false};
    const auto result = runChildProcess({m_program, QStringLiteral("-l")}, {}, 256 * 1024, 10s, never);
    if (result.status != ChildProcessResult::Status::exited || result.exitCode != 0) return {};
    return QString::fromUtf8(result.output).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

LanguagePairStatus ApertiumTranslationEngine::status(const QString& source, const QString& target) {
    const CatalogueEntry* entry = find(source, target);
    // An uncatalogued pair is answered without starting a process.
    if (!entry) return LanguagePairStatus::unsupported;
    return installedModes().contains(entry->mode) ? LanguagePairStatus::installed : LanguagePairStatus::supported;
}

std::variant<QString, TranslationError> ApertiumTranslationEngine::translate(const QString& text, const QString& source,
                                                                             const QString& target,
                                                                             const std::atomic<bool>& cancelled) {
    if (cancelled) return TranslationError::cancelled;
    const CatalogueEntry* entry = find(source, target);
    if (!entry) {
        // Narrows down why there is no entry, testing the source first. With fr to es the source
        // is unknown; with es to ca both languages are known but the pairing is not.
        const QStringList known = supportedLanguages();
        if (!known.contains(source)) return TranslationError::unsupportedSourceLanguage;
        if (!known.contains(target)) return TranslationError::unsupportedTargetLanguage;
        return TranslationError::unsupportedLanguagePairing;
    }
    // The text travels over standard input as UTF-8, so its length and content never touch the
    // argument list.
    const auto result = runChildProcess({m_program, QStringLiteral("-u"), QStringLiteral("-f"), QStringLiteral("txt"),
                                         entry->mode},
                                        text.toUtf8(), outputLimit, 60s, cancelled);
    switch (result.status) {
    case ChildProcessResult::Status::cancelled: return TranslationError::cancelled;
    case ChildProcessResult::Status::exited:
        // Trimming also drops leading and trailing whitespace that came from the source text.
        if (result.exitCode == 0) return QString::fromUtf8(result.output).trimmed();
        // Only a failed run asks which modes are there: one process on the common path.
        return installedModes().contains(entry->mode) ? TranslationError::failed : TranslationError::notInstalled;
    // A failed spawn, a timeout and output beyond outputLimit all end here.
    default: return TranslationError::failed;
    }
}

TranslationPreparation ApertiumTranslationEngine::prepareTranslation(const QString& source, const QString& target) {
    const CatalogueEntry* entry = find(source, target);
    if (!entry)
        return {};
    if (installedModes().contains(entry->mode))
        return {true, {}};
    // Reached only when the mode is not listed. Without an installer service, en to ca answers not
    // ready and names apertium-eng-cat; a failed install answers not ready with no package name.
    switch (m_installer(entry->package)) {
    case InstallResult::unavailable: return {false, entry->package};
    case InstallResult::failed: return {};
    case InstallResult::installed: break;
    }
    // Installed is not yet answering: only the pair's listed mode counts.
    return {installedModes().contains(entry->mode), {}};
}

std::shared_ptr<TranslationEngine> TranslationEngine::standard() {
    // Created on the first call and shared afterwards; C++ makes this initialisation happen once
    // even with concurrent first callers.
    static const std::shared_ptr<TranslationEngine> engine = std::make_shared<ApertiumTranslationEngine>();
    return engine;
}

} // namespace brevold
