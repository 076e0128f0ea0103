#pragma once

// API keys of the hosted providers and of compatible servers, one secret-store item each.

#include "app/ai/model/ShelfAskAIProblem.h"
#include "app/ai/model/ShelfAskAIProvider.h"

#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace brevold {

class SecretStore;

// Which item belongs to a provider (hosted) or to a compatible server (by its normal address).
class ShelfAskAICredential {
public:
    // openai/claude/gemini: the provider's item; compatible with an endpoint: the server's item;
    // anything else: none.
    static std::optional<ShelfAskAICredential> make(ShelfAskAIProvider provider,
                                                    const std::optional<ShelfAskAIEndpoint>& endpoint);
    static std::optional<ShelfAskAICredential> make(const ShelfAskAIServer& server) {
        return make(server.provider, server.endpoint);
    }
    // "provider:<raw value>", or the compatible server's base URL.
    QString account() const { return m_account; }
    bool operator==(const ShelfAskAICredential&) const = default;

private:
    explicit ShelfAskAICredential(QString account) : m_account(std::move(account)) {}
    QString m_account;
};

// Reads, saves and deletes keys. Every call blocks on the secret store: call it on a worker.
class ShelfAskAIKeychain {
public:
    // Every copy shares the store, so a worker that keeps a copy keeps the store too.
    ShelfAskAIKeychain(QString service, std::shared_ptr<SecretStore> store)
        : m_service(std::move(service)), m_store(std::move(store)) {}

    // The bundle identifier fixed at build time, followed by ".ask-ai".
    static QString defaultService();
    // The app's keychain: the default service in the Secret Service.
    static ShelfAskAIKeychain& standard();

    const QString& service() const { return m_service; }

    // The stored key (absent when there is none), or `keychain`.
    std::variant<std::optional<QString>, ShelfAskAIProblem> read(const ShelfAskAICredential& credential) const;
    // Trims and checks the key (`invalidKey`), then stores it in place of any earlier one.
    std::optional<ShelfAskAIProblem> save(const QString& key, const ShelfAskAICredential& credential) const;
    // A missing item counts as deleted.
    std::optional<ShelfAskAIProblem> remove(const ShelfAskAICredential& credential) const;

    // Any UTF-8 byte outside 0x21-0x7E.
    static bool hasInvalidKeyByte(const QString& key);

private:
    QString m_service;
    std::shared_ptr<SecretStore> m_store;
};

} // namespace brevold
