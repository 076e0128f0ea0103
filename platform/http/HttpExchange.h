#pragma once

// One exchange of HttpClient on its network thread: the sockets, TLS and name lookups, which are
// all that needs Qt Network. The app takes exchanges from the bundle's "http" plugin, loaded on the
// network thread by the first request, so that launching maps neither Qt Network nor the
// libraries it pulls in; tests and tools link them.

#include "platform/http/HttpClient.h"

#include <QObject>

#include <functional>

namespace brevold {

class HttpExchange : public QObject {
public:
    using QObject::QObject;
    // Aborts without concluding: the call was cancelled. False when it had concluded already.
    virtual bool abandon() = 0;
};

// Starts an exchange on the calling (network) thread as a child of `parent`; `conclude` runs once
// there with its result unless it is abandoned. Null when exchanges cannot be made at all (the
// plugin is missing or refused).
HttpExchange* startHttpExchange(HttpRequest request, std::function<void(HttpResult)> conclude, QObject* parent);

// The plugin's entry point: startHttpExchange with its arguments taken from the pointers.
inline constexpr const char* kHttpExchangeEntry = "brevold_http_exchange_v1";

} // namespace brevold
