#pragma once

// Where an Ask AI question goes: the providers, a validated server address in its normal form,
// and the connection one request needs.

#include "app/ai/model/ShelfAskAIProblem.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

namespace brevold {

enum class ShelfAskAIProvider { apple, openai, claude, gemini, ollama, compatible };

namespace ShelfAskAIProviders {

QString rawValue(ShelfAskAIProvider provider);
// Exact, case-sensitive match against the six raw values.
std::optional<ShelfAskAIProvider> fromRawValue(const QString& raw);
// The display title; only the custom choice's title is translated.
QString title(ShelfAskAIProvider provider);
// The order the connection settings offer (Ollama is reached through the custom entry).
const std::vector<ShelfAskAIProvider>& settingsOrder();

struct Preset {
    QString address;
    QString model;
};
std::optional<Preset> preset(ShelfAskAIProvider provider);

// Host of the OpenAI preset, against which a compatible server's request URL is compared.
inline const QString openAIHost = QStringLiteral("api.openai.com");

} // namespace ShelfAskAIProviders

// A server address that passed validation, held in one normal form: lower-case scheme and host,
// no default port, no trailing slash, no credentials, query or fragment.
class ShelfAskAIEndpoint {
public:
    // The endpoint, or `invalidAddress`.
    static std::variant<ShelfAskAIEndpoint, ShelfAskAIProblem> make(const QString& address);

    const QUrl& url() const { return m_url; }
    // The normal form as text.
    QString string() const { return m_url.toString(QUrl::FullyEncoded); }
    bool operator==(const ShelfAskAIEndpoint& other) const { return string() == other.string(); }

private:
    explicit ShelfAskAIEndpoint(QUrl url) : m_url(std::move(url)) {}
    QUrl m_url;
};

// `url` with each "/"-separated piece of `path` appended as a path component, percent-encoded as
// path characters.
QUrl appendingPathComponents(const QUrl& url, const QString& path);
// The last component of the URL's path ("" when the path is empty).
QString lastPathComponent(const QUrl& url);

struct ShelfAskAIServer {
    ShelfAskAIProvider provider;
    ShelfAskAIEndpoint endpoint;
    QString model;

    bool operator==(const ShelfAskAIServer&) const = default;

    QUrl baseURL() const;
    QUrl requestURL(const QString& path) const { return appendingPathComponents(baseURL(), path); }
};

// Either the on-device model (no server) or a server.
class ShelfAskAIConnection {
public:
    static ShelfAskAIConnection apple() { return ShelfAskAIConnection(); }
    static ShelfAskAIConnection server(ShelfAskAIServer server) { return ShelfAskAIConnection(std::move(server)); }
    // Builds the connection of a stored provider with the custom address and model; fails with
    // `invalidAddress` or `invalidModel`.
    static std::variant<ShelfAskAIConnection, ShelfAskAIProblem> make(ShelfAskAIProvider provider, const QString& address,
                                                                      const QString& model);

    bool isApple() const { return !m_server; }
    const std::optional<ShelfAskAIServer>& serverRecord() const { return m_server; }
    bool operator==(const ShelfAskAIConnection&) const = default;

private:
    ShelfAskAIConnection() = default;
    explicit ShelfAskAIConnection(ShelfAskAIServer server) : m_server(std::move(server)) {}
    std::optional<ShelfAskAIServer> m_server;
};

} // namespace brevold
