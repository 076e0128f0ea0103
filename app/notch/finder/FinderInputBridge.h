#pragma once

#include "core/text/Localization.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace brevold {

// The app's entry for files handed over by the file manager ("Open with Brevold", a file-manager
// action, `Brevold --add-files`). It accepts only local file URLs and passes them to the handler
// that the app core installs. The entry is published only once the app has launched and a handler
// exists; whichever of the two comes second publishes it.
class FinderInputBridge : public QObject {
    Q_OBJECT
public:
    // Takes the outcome once it is known: no text means success, a text is the message to report.
    using Completion = std::function<void(const std::optional<QString>&)>;
    // Adds the files to the tray and calls the completion once the tray has decided (later, on
    // the main thread, when the files are looked at on a worker).
    using Handler = std::function<void(const QList<QUrl>&, Completion)>;
    // Publishes the entry (the session-bus object by default); false when that failed.
    using ProviderInstaller = std::function<bool(FinderInputBridge&)>;

    static FinderInputBridge& shared();

    static void configure(Handler handler);
    static void markLaunched();

    // The entry point. `items` are the handed-over items as URL texts, in order; none when
    // nothing could be read. `done` gets the error text, or none on success: at once when the
    // input is refused here, else when the handler has decided.
    void addFilesToSession(const std::optional<QStringList>& items, Completion done);

    bool isLaunched() const { return m_launched; }
    bool isInstalled() const { return m_installed; }
    bool hasHandler() const { return static_cast<bool>(m_handler); }

    void setProviderInstaller(ProviderInstaller installer) { m_installer = std::move(installer); }

    // A bridge of its own, for tests; the app uses shared().
    FinderInputBridge() = default;
    void configureHandler(Handler handler);
    void setLaunched();

    // The local file URLs of `items`, or none when the input must be refused as a whole.
    static std::optional<QList<QUrl>> acceptedFileUrls(const std::optional<QStringList>& items);

    // The most items one hand-over may carry: as many files as the tray holds. A larger one is
    // refused whole before any item is read, so that no caller can hold the app's main thread
    // with a list of any length.
    static constexpr qsizetype kMostItems = kVaultFileLimit;

private:
    void installIfReady();

    Handler m_handler;
    ProviderInstaller m_installer;
    bool m_launched = false;
    bool m_installed = false;
};

} // namespace brevold
