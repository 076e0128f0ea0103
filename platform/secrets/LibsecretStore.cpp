// glib names a member "signals", which Qt defines as a macro: glib goes first.
#include <libsecret/secret.h>

#include "platform/secrets/SecretStore.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace brevold {

namespace {

// Items are matched by their two attributes only, whatever schema name wrote them.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "app.brevold.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

struct Attributes {
    explicit Attributes(const QString& service, const QString& account)
        : serviceUtf8(service.toUtf8()), accountUtf8(account.toUtf8()),
          table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), serviceUtf8.data());
        g_hash_table_insert(table, const_cast<char*>("account"), accountUtf8.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    QByteArray serviceUtf8;
    QByteArray accountUtf8;
    GHashTable* table;
};

// Cancelled once the app quits: every call then ends at once, even one that waits for the user
// to unlock the keyring or for a Secret Service that does not answer.
GCancellable* quitCancellable() {
    static GCancellable* const cancellable = g_cancellable_new(); // kept for the life of the process
    return cancellable;
}

SecretService* connectService() {
    if (g_cancellable_is_cancelled(quitCancellable())) return nullptr;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, quitCancellable(), &error);
    if (error) g_error_free(error);
    return service;
}

// The matching items, unlocked (which may prompt); nullopt when the store cannot be reached.
std::optional<GList*> findItems(SecretService* service, const Attributes& attributes) {
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, schema(), attributes.table,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                              quitCancellable(), &error);
    if (error) {
        g_error_free(error);
        g_list_free_full(items, g_object_unref);
        return std::nullopt;
    }
    return items;
}

// True when every item in the list is unlocked (a dismissed unlock prompt leaves them locked).
bool allUnlocked(GList* items) {
    for (GList* it = items; it; it = it->next) {
        if (secret_item_get_locked(SECRET_ITEM(it->data))) return false;
    }
    return true;
}

// Every call runs on a thread of its own, which the caller waits for until the call ends or calls
// are cancelled. Cancelling does not end every wait inside libsecret: an unlock prompt is
// dismissed, and libsecret then waits for the service to report the prompt closed, which it may
// never do. The caller goes on at once with `failed`, and the thread is left to the process's
// end. These live as long as the process: such a thread may still use them while it exits.
struct CallWaits {
    std::mutex mutex;
    std::condition_variable ended;
    bool cancelled = false;
};
CallWaits& callWaits() {
    static CallWaits* const waits = new CallWaits;
    return *waits;
}

template <typename Result> Result awaitCall(Result failed, std::function<Result()> call) {
    CallWaits& waits = callWaits();
    auto outcome = std::make_shared<std::optional<Result>>();
    {
        std::lock_guard lock(waits.mutex);
        if (waits.cancelled) return failed;
    }
    try {
        std::thread([outcome, call = std::move(call)] {
            Result result = call();
            CallWaits& waits = callWaits();
            std::lock_guard lock(waits.mutex);
            *outcome = std::move(result);
            waits.ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return failed;
    }
    std::unique_lock lock(waits.mutex);
    waits.ended.wait(lock, [&] { return outcome->has_value() || waits.cancelled; });
    return outcome->has_value() ? std::move(**outcome) : failed;
}

SecretLookup lookupNow(const QString& serviceName, const QString& account);
SecretStatus storeNow(const QString& serviceName, const QString& account, const QString& label, const QByteArray& secret);
SecretStatus removeNow(const QString& serviceName, const QString& account);

} // namespace

SecretLookup LibsecretStore::lookup(const QString& service, const QString& account) {
    return awaitCall<SecretLookup>({SecretStatus::failed, {}}, [service, account] { return lookupNow(service, account); });
}

SecretStatus LibsecretStore::store(const QString& service, const QString& account, const QString& label,
                                   const QByteArray& secret) {
    return awaitCall<SecretStatus>(SecretStatus::failed,
                                   [service, account, label, secret] { return storeNow(service, account, label, secret); });
}

SecretStatus LibsecretStore::remove(const QString& service, const QString& account) {
    return awaitCall<SecretStatus>(SecretStatus::failed, [service, account] { return removeNow(service, account); });
}

namespace {

SecretLookup lookupNow(const QString& serviceName, const QString& account) {
    SecretService* service = connectService();
    if (!service) return {SecretStatus::failed, {}};
    const Attributes attributes(serviceName, account);
    auto items = findItems(service, attributes);
    SecretLookup result{SecretStatus::failed, {}};
    if (items) {
        if (!*items) {
            result.status = SecretStatus::notFound;
        } else if (allUnlocked(*items)) {
            auto* item = SECRET_ITEM((*items)->data);
            GError* error = nullptr;
            if (secret_item_load_secret_sync(item, quitCancellable(), &error)) {
                if (SecretValue* value = secret_item_get_secret(item)) {
                    gsize length = 0;
                    const gchar* bytes = secret_value_get(value, &length);
                    result = {SecretStatus::ok, QByteArray(bytes, static_cast<qsizetype>(length))};
                    secret_value_unref(value);
                }
            }
            if (error) g_error_free(error);
        }
        g_list_free_full(*items, g_object_unref);
    }
    g_object_unref(service);
    return result;
}

SecretStatus storeNow(const QString& serviceName, const QString& account, const QString& label,
                      const QByteArray& secret) {
    SecretService* service = connectService();
    if (!service) return SecretStatus::failed;
    const Attributes attributes(serviceName, account);
    SecretStatus status = SecretStatus::failed;
    if (auto items = findItems(service, attributes)) {
        SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
        GError* error = nullptr;
        if (*items) {
            // Overwrite in place; never a second item for the same service and account.
            if (allUnlocked(*items) &&
                secret_item_set_secret_sync(SECRET_ITEM((*items)->data), value, quitCancellable(), &error))
                status = SecretStatus::ok;
        } else if (secret_service_store_sync(service, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                             label.toUtf8().constData(), value, quitCancellable(), &error)) {
            status = SecretStatus::ok;
        }
        if (error) g_error_free(error);
        secret_value_unref(value);
        g_list_free_full(*items, g_object_unref);
    }
    g_object_unref(service);
    return status;
}

SecretStatus removeNow(const QString& serviceName, const QString& account) {
    SecretService* service = connectService();
    if (!service) return SecretStatus::failed;
    const Attributes attributes(serviceName, account);
    GError* error = nullptr;
    secret_service_clear_sync(service, schema(), attributes.table, quitCancellable(), &error);
    // Nothing found is no error (cleared stays false without an error).
    const SecretStatus status = error ? SecretStatus::failed : SecretStatus::ok;
    if (error) g_error_free(error);
    g_object_unref(service);
    return status;
}

} // namespace

void LibsecretStore::cancelAllCalls() {
    {
        CallWaits& waits = callWaits();
        std::lock_guard lock(waits.mutex);
        waits.cancelled = true;
        waits.ended.notify_all();
    }
    g_cancellable_cancel(quitCancellable());
}

LibsecretStore& LibsecretStore::shared() {
    static LibsecretStore store;
    return store;
}

} // namespace brevold
