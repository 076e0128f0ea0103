// A "brevold:" link handed to the app.
#include "tests/fuzz/FuzzTarget.h"

#include "core/sessions/SessionLink.h"

BREVOLD_FUZZ_TARGET(BrevoldLink) {
    const QString text = QString::fromUtf8(brevold::fuzz::text(data, size));
    // The two modes can turn the same text into different URLs. A link that parses is rebuilt from
    // its parts and parsed again.
    for (const auto mode : {QUrl::TolerantMode, QUrl::StrictMode})
        if (const auto link = brevold::SessionLink::parse(QUrl(text, mode)))
            (void)brevold::SessionLink::parse(brevold::makeSessionActionURL(link->sessionID, link->action, link->revision));
    return 0;
}
