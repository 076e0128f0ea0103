/*
 * Checks a list of URL texts, turns it into local file URLs and passes them to an installed
 * handler, answering a refusal through the completion as localized text. The handler and the
 * launch mark arrive separately, and each arrival tries to publish the entry through the
 * installer. The setters and the entry point assert the main thread because they share members
 * that have no lock.
 */
#include "app/notch/finder/FinderInputBridge.h"

#include "app/core/MainThread.h"
#include "core/text/Localization.h"
#include "app/notch/finder/FinderInputService.h"

#include <QCoreApplication>
#include <QThread>

namespace brevold {

FinderInputBridge& FinderInputBridge::shared() {
    // Created once, on first use; C++ guarantees a single initialisation under concurrent use.
    static FinderInputBridge* bridge = [] {
        // Held through a static pointer, so no destructor runs for it at exit.
        auto* b = new FinderInputBridge();
        b->setProviderInstaller([](FinderInputBridge& self) { return FinderInputService::publish(self); });
        return b;
    }();
    return *bridge;
}

void FinderInputBridge::configure(Handler handler) { shared().configureHandler(std::move(handler)); }

void FinderInputBridge::markLaunched() { shared().setLaunched(); }

void FinderInputBridge::configureHandler(Handler handler) {
    assertMainThread();
    m_handler = std::move(handler);
    installIfReady();
}

void FinderInputBridge::setLaunched() {
    assertMainThread();
    m_launched = true;
    installIfReady();
}

// A failed installer leaves m_installed false, so the next configureHandler or setLaunched call
// tries again. With no installer set, the bridge simply counts as installed.
void FinderInputBridge::installIfReady() {
    if (m_installed || !m_launched || !m_handler)
        return;
    m_installed = m_installer ? m_installer(*this) : true;
}

std::optional<QList<QUrl>> FinderInputBridge::acceptedFileUrls(const std::optional<QStringList>& items) {
    if (!items || items->isEmpty() || items->size() > kMostItems)
        return std::nullopt;
    QList<QUrl> urls;
    for (const QString& text : *items) {
        const QUrl url(text, QUrl::StrictMode);
        // Reading file URLs only: anything else is not read at all, so the counts differ below.
        if (url.isValid() && url.isLocalFile())
            urls.push_back(url);
        else if (url.isValid() && url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
            urls.push_back(url); // a file URL with a host: read, then refused by the host check
    }
    // All or nothing: three texts with one https URL among them leave two urls, and 2 != 3 refuses
    // the whole list.
    if (urls.isEmpty() || urls.size() != items->size())
        return std::nullopt;
    for (const QUrl& url : urls) {
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
    }
    return urls;
}

void FinderInputBridge::addFilesToSession(const std::optional<QStringList>& items, Completion done) {
    assertMainThread();
    // Replaced by a no-op so that the paths below can call it unchecked.
    if (!done)
        done = [](const std::optional<QString>&) {};
    // Tested before acceptedFileUrls, which would refuse the same list but without telling why.
    if (items && items->size() > kMostItems)
        return done(localizedFormat(QStringLiteral("목록에는 파일을 최대 %d개까지 추가할 수 있습니다."), {kVaultFileLimit}));
    const auto urls = acceptedFileUrls(items);
    if (!urls)
        return done(localized(QStringLiteral("파일 관리자에서 로컬 파일을 선택한 뒤 다시 시도하세요.")));
    if (!m_handler)
        return done(localized(QStringLiteral("공유 세션이 준비되지 않았습니다. 다시 시도하세요.")));
    m_handler(*urls, std::move(done));
}

} // namespace brevold
