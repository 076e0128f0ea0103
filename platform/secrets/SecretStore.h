#pragma once

// One secret per (service, account) in the user's secret store. Every call blocks: make it from a
// worker thread, never from the UI thread (a locked keyring asks the user to unlock it).

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace brevold {

enum class SecretStatus { ok, notFound, failed };

struct SecretLookup {
    SecretStatus status = SecretStatus::failed;
    QByteArray secret; // set when status is ok
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretLookup lookup(const QString& service, const QString& account) = 0;
    // Overwrites an existing item of that service and account in place, else adds one.
    virtual SecretStatus store(const QString& service, const QString& account, const QString& label,
                               const QByteArray& secret) = 0;
    // A missing item counts as removed (ok).
    virtual SecretStatus remove(const QString& service, const QString& account) = 0;
};

// The Secret Service (gnome-keyring, KWallet) through libsecret, items matched by the attributes
// "service" and "account" alone, so items written by other tools (secret-tool) are found too.
// With no Secret Service every call fails; nothing is ever kept anywhere else.
class LibsecretStore final : public SecretStore {
public:
    SecretLookup lookup(const QString& service, const QString& account) override;
    SecretStatus store(const QString& service, const QString& account, const QString& label,
                       const QByteArray& secret) override;
    SecretStatus remove(const QString& service, const QString& account) override;
    static LibsecretStore& shared();
    // Ends every call in this process, running or later, with `failed` at once: the app calls it
    // when it quits, so that quitting never waits for an unlock prompt or a silent service.
    static void cancelAllCalls();
};

// The user's secret store: LibsecretStore::shared(). The app takes it from the bundle's "secrets"
// plugin, loaded by the first call (on a worker), so that launching does not map libsecret; tests
// link it. Without the plugin every call fails, as with no Secret Service.
SecretStore& systemSecretStore();
// LibsecretStore::cancelAllCalls() for that store: every call, running or later, fails at once.
void cancelSystemSecretCalls();

// What the plugin's entry point returns.
struct SecretStorePlugin {
    SecretStore* store;
    void (*cancelAllCalls)();
};
inline constexpr const char* kSecretStoreEntry = "brevold_secret_store_v1";

// In memory, for tests; can be told to fail every call. Thread-safe.
class FakeSecretStore final : public SecretStore {
public:
    SecretLookup lookup(const QString& service, const QString& account) override {
        std::lock_guard lock(m_mutex);
        ++calls;
        if (failing) return {SecretStatus::failed, {}};
        auto it = m_items.find({service, account});
        if (it == m_items.end()) return {SecretStatus::notFound, {}};
        return {SecretStatus::ok, it->second};
    }
    SecretStatus store(const QString& service, const QString& account, const QString&, const QByteArray& secret) override {
        std::lock_guard lock(m_mutex);
        ++calls;
        if (failing) return SecretStatus::failed;
        m_items[{service, account}] = secret;
        return SecretStatus::ok;
    }
    SecretStatus remove(const QString& service, const QString& account) override {
        std::lock_guard lock(m_mutex);
        ++calls;
        if (failing) return SecretStatus::failed;
        m_items.erase({service, account});
        return SecretStatus::ok;
    }
    std::size_t itemCount() {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    // Puts an item as another program could have stored it, bypassing any check.
    void plant(const QString& service, const QString& account, const QByteArray& secret) {
        std::lock_guard lock(m_mutex);
        m_items[{service, account}] = secret;
    }
    std::atomic<int> calls{0};
    std::atomic<bool> failing{false};

private:
    std::mutex m_mutex;
    std::map<std::pair<QString, QString>, QByteArray> m_items;
};

} // namespace brevold
