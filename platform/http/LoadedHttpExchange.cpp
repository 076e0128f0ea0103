// Exchanges in the app: the "http" plugin is loaded (and its signature checked) on the network
// thread by the first request, never on the UI thread and never at launch.

#include "platform/http/HttpExchange.h"
#include "platform/plugins/PluginLibrary.h"

namespace brevold {

HttpExchange* startHttpExchange(HttpRequest request, std::function<void(HttpResult)> conclude, QObject* parent) {
    using Entry = HttpExchange* (*)(HttpRequest*, std::function<void(HttpResult)>*, QObject*);
    const auto entry = reinterpret_cast<Entry>(PluginLibrary::symbol("http", kHttpExchangeEntry));
    return entry ? entry(&request, &conclude, parent) : nullptr;
}

} // namespace brevold
