// The app's "http" plugin: Qt Network's sockets and TLS behind its one entry point.

#include "platform/http/HttpExchange.h"

extern "C" __attribute__((visibility("default"))) brevold::HttpExchange*
brevold_http_exchange_v1(brevold::HttpRequest* request, std::function<void(brevold::HttpResult)>* conclude,
                         QObject* parent) {
    return brevold::startHttpExchange(std::move(*request), std::move(*conclude), parent);
}
