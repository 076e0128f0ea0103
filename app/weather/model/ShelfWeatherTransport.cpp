/*
 * Sends a GET through the HTTP client and hands the stage callback either an answer with status
 * and body or a weather API error. The stage returns a function, which the second callback runs if
 * it is set; the caller gets a function that cancels the call.
 */
#include "app/weather/model/ShelfWeatherTransport.h"

#include <QPointer>

namespace brevold {

ShelfWeatherAPIError ShelfWeatherTransport::errorFor(HttpError error) {
    switch (error) {
    case HttpError::invalidRequest: return ShelfWeatherAPIError::badURL;
    case HttpError::timedOut: return ShelfWeatherAPIError::timedOut;
    case HttpError::tooLarge:
    case HttpError::undecodable:
    case HttpError::headTooLarge: return ShelfWeatherAPIError::tooLarge;
    case HttpError::unreachable:
    case HttpError::interrupted:
    case HttpError::none: break;
    }
    return ShelfWeatherAPIError::network;
}

ShelfCancel ShelfWeatherTransport::get(const QUrl& url, ShelfHttpStage stage) {
    HttpRequest request;
    request.url = url;
    request.headers = m_limits.headers;
    request.timeouts = m_limits.timeouts;
    request.bodyLimit = m_limits.bodyLimit;
    HttpCall call = m_client.send(
        std::move(request), this,
        [stage = std::move(stage)](HttpResult result) -> std::function<void()> {
            if (!result.ok() && result.response.status == 0)
                return stage(errorFor(result.error));
            // A cut-off body under a success status must not pass as an answer. A failed call
            // with, say, status 404 goes on, because the status already tells the outcome.
            if (!result.ok() && result.response.isSuccess())
                return stage(errorFor(result.error)); // a body that broke off or passed the limit
            return stage(ShelfHttpAnswer{result.response.status, std::move(result.response.body)});
        },
        [](std::function<void()> finish) {
            if (finish)
                finish();
        });
    return [call]() mutable { call.cancel(); };
}

ShelfHttpGet ShelfWeatherTransport::function() {
    // The returned function may outlive the transport; the pointer is then null and the call gives
    // back a cancel that does nothing.
    QPointer<ShelfWeatherTransport> weak(this);
    return [weak](const QUrl& url, ShelfHttpStage stage) -> ShelfCancel {
        if (!weak)
            return [] {};
        return weak->get(url, std::move(stage));
    };
}

} // namespace brevold
