/*
 * Maps a provider or server to an account name and keeps one key under it in a SecretStore. A
 * caller first makes a credential; its account and the keychain's service name together pick the
 * item that read, save and remove act on. Failures of the store come back as values, so a caller
 * can tell them from a key that is simply absent.
 */
#include "app/ai/model/ShelfAskAIKeychain.h"

#include "core/text/Graphemes.h"
#include "platform/secrets/SecretStore.h"

#include <QStringDecoder>

namespace brevold {

std::optional<ShelfAskAICredential> ShelfAskAICredential::make(ShelfAskAIProvider provider,
                                                               const std::optional<ShelfAskAIEndpoint>& endpoint) {
    switch (provider) {
    case ShelfAskAIProvider::openai:
    case ShelfAskAIProvider::claude:
    case ShelfAskAIProvider::gemini:
        return ShelfAskAICredential(QStringLiteral("provider:") + ShelfAskAIProviders::rawValue(provider));
    case ShelfAskAIProvider::compatible:
        if (!endpoint) return std::nullopt;
        // The server object is temporary and serves only to derive the base URL. That text is the
        // account name, so a server with another base URL gets its own key.
        return ShelfAskAICredential(
            ShelfAskAIServer{ShelfAskAIProvider::compatible, *endpoint, QString()}.baseURL().toString(QUrl::FullyEncoded));
    // Ollama and the on-device provider end here: they have no stored key.
    default: return std::nullopt;
    }
}

QString ShelfAskAIKeychain::defaultService() {
    return QStringLiteral(BREVOLD_BUNDLE_IDENTIFIER ".ask-ai");
}

ShelfAskAIKeychain& ShelfAskAIKeychain::standard() {
    // The process's secret store lives as long as the process: the handle never deletes it.
    static ShelfAskAIKeychain keychain(defaultService(), std::shared_ptr<SecretStore>(&systemSecretStore(), [](SecretStore*) {}));
    return keychain;
}

// Works on UTF-8 bytes, so any non-ASCII character fails too: "é" becomes 0xC3 0xA9, both above
// 0x7E. A space (0x20) fails as well; an empty key passes.
bool ShelfAskAIKeychain::hasInvalidKeyByte(const QString& key) {
    for (char c : key.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E) return true;
    }
    return false;
}

std::variant<std::optional<QString>, ShelfAskAIProblem> ShelfAskAIKeychain::read(
    const ShelfAskAICredential& credential) const {
    const SecretLookup lookup = m_store->lookup(m_service, credential.account());
    // A missing item is a successful read with no key, not a problem.
    if (lookup.status == SecretStatus::notFound) return std::optional<QString>();
    if (lookup.status != SecretStatus::ok) return ShelfAskAIProblem::keychain;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Declared as QString on purpose: the decoder's call result is converted only on assignment,
    // and hasError() below means something only after that conversion.
    const QString text = decoder(lookup.secret);
    if (decoder.hasError()) return ShelfAskAIProblem::keychain;
    // Keys stored by other tools often end in a newline (`echo key | secret-tool store ...`):
    // surrounding whitespace goes, as on save. What is left inside is checked before sending.
    return std::optional<QString>(trimmedWhitespaceAndNewlines(text));
}

std::optional<ShelfAskAIProblem> ShelfAskAIKeychain::save(const QString& key, const ShelfAskAICredential& credential) const {
    const QString trimmed = trimmedWhitespaceAndNewlines(key);
    const QByteArray bytes = trimmed.toUtf8();
    // The limit counts bytes after trimming: 4096 are accepted, 4097 are not.
    if (bytes.isEmpty() || bytes.size() > 4096 || hasInvalidKeyByte(trimmed)) return ShelfAskAIProblem::invalidKey;
    const QString label = QStringLiteral("Brevold Ask AI (%1)").arg(credential.account());
    if (m_store->store(m_service, credential.account(), label, bytes) != SecretStatus::ok)
        return ShelfAskAIProblem::keychain;
    return std::nullopt;
}

std::optional<ShelfAskAIProblem> ShelfAskAIKeychain::remove(const ShelfAskAICredential& credential) const {
    if (m_store->remove(m_service, credential.account()) != SecretStatus::ok) return ShelfAskAIProblem::keychain;
    return std::nullopt;
}

} // namespace brevold
