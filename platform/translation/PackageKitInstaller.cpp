/*
 * Installs a package with two PackageKit transactions: Resolve turns the name into package ids,
 * then InstallPackages takes the chosen id. Each transaction is its own D-Bus object that reports
 * through signals, gathered by a TransactionWatch while a local event loop runs on the calling
 * thread. A missing connection or transaction counts as unavailable; a transaction that starts but
 * does not finish successfully counts as failed.
 */
#include "platform/translation/PackageKitInstaller.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <optional>
#include <vector>

namespace brevold {

namespace {

// The same string is also the interface name of the main object that creates transactions.
const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kTransaction = QStringLiteral("org.freedesktop.PackageKit.Transaction");

// PackageKit's enumerations as they travel on the bus.
constexpr quint64 kFilterNone = 1ull << 1;       // bitfield of PK_FILTER_ENUM_NONE
constexpr quint64 kOnlyTrusted = 1ull << 1;      // bitfield of PK_TRANSACTION_FLAG_ENUM_ONLY_TRUSTED
constexpr uint kInfoInstalled = 1;               // PK_INFO_ENUM_INSTALLED
constexpr uint kExitSuccess = 1;                 // PK_EXIT_ENUM_SUCCESS

struct Found {
    uint info;
    QString id;
};

// Collects one transaction's signals and ends its loop when it finishes.
class TransactionWatch : public QObject {
    Q_OBJECT
public:
    QEventLoop loop;
    std::vector<Found> packages;
    // Stays empty until Finished arrives, which is how a timeout or a refused method call is told
    // apart from a finished transaction.
    std::optional<uint> exit;

public slots:
    void onPackage(uint info, const QString& id, const QString&) { packages.push_back({info, id}); }
    void onFinished(uint exitCode, uint) {
        exit = exitCode;
        loop.quit();
    }
};

// Runs `method` with `arguments` in a new transaction and waits for it to finish (at most
// `limit`). Empty when PackageKit could not be reached.
std::optional<TransactionWatch*> runTransaction(QDBusConnection& bus, TransactionWatch& watch, const QString& method,
                                                const QVariantList& arguments, std::chrono::milliseconds limit) {
    const QDBusMessage created = bus.call(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CreateTransaction")), QDBus::Block, 60000);
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty())
        return std::nullopt;
    // The reply carries the object path of the new transaction; the calls and signals below are
    // addressed to that path.
    const QString path = created.arguments().first().value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return std::nullopt;
    // Signals are taken only from the current owner of PackageKit's name.
    bus.connect(kService, path, kTransaction, QStringLiteral("Package"), &watch, SLOT(onPackage(uint, QString, QString)));
    bus.connect(kService, path, kTransaction, QStringLiteral("Finished"), &watch, SLOT(onFinished(uint, uint)));
    // The method is called only after both signals are connected, otherwise a quick transaction
    // could report its packages or finish unheard.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kTransaction, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 60000);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        QTimer limitTimer;
        limitTimer.setSingleShot(true);
        // The time limit ends the loop just as Finished does, but leaves watch.exit empty.
        QObject::connect(&limitTimer, &QTimer::timeout, &watch.loop, &QEventLoop::quit);
        limitTimer.start(limit);
        // If Finished was already handled, its quit() came before exec() and would have no effect,
        // so entering the loop would wait for the whole limit.
        if (!watch.exit)
            watch.loop.exec();
    }
    bus.disconnect(kService, path, kTransaction, QStringLiteral("Package"), &watch, SLOT(onPackage(uint, QString, QString)));
    bus.disconnect(kService, path, kTransaction, QStringLiteral("Finished"), &watch, SLOT(onFinished(uint, uint)));
    // A non-empty result means only that a transaction was created. Callers must read watch.exit
    // to learn how it went.
    return &watch;
}

} // namespace

PackageKitInstaller::PackageKitInstaller(std::function<QDBusConnection()> bus, std::chrono::milliseconds resolveLimit,
                                         std::chrono::milliseconds installLimit)
    : m_bus(std::move(bus)), m_resolveLimit(resolveLimit), m_installLimit(installLimit) {}

PackageKitInstaller::Result PackageKitInstaller::install(const QString& package) {
    QDBusConnection bus = m_bus();
    if (!bus.isConnected())
        return Result::unavailable;

    TransactionWatch resolve;
    // The filter must stay a 64-bit unsigned value because D-Bus matches argument types. The
    // explicit QVariant keeps the string list as one argument.
    const QVariantList resolveArguments{QVariant::fromValue(kFilterNone), QVariant(QStringList{package})};
    if (!runTransaction(bus, resolve, QStringLiteral("Resolve"), resolveArguments, m_resolveLimit))
        return Result::unavailable;
    // An empty optional compares unequal to a value, so a timeout or rejected call lands here too.
    if (resolve.exit != kExitSuccess)
        return Result::failed;
    // Only the package asked for: its id begins with "<name>;".
    const QString prefix = package + QLatin1Char(';');
    // The semicolon in the prefix matters: "apertium-eng-cat;" does not match an id starting with
    // "apertium-eng-cat-dev;".
    QString candidate;
    for (const Found& found : resolve.packages) {
        if (!found.id.startsWith(prefix))
            continue;
        // One installed match settles the request, even if other versions were listed before it.
        if (found.info == kInfoInstalled)
            return Result::installed;
        // With several matching ids, the last one reported is used.
        candidate = found.id;
    }
    if (candidate.isEmpty())
        return Result::failed;

    TransactionWatch install;
    const QVariantList installArguments{QVariant::fromValue(kOnlyTrusted), QVariant(QStringList{candidate})};
    if (!runTransaction(bus, install, QStringLiteral("InstallPackages"), installArguments, m_installLimit))
        return Result::unavailable;
    return install.exit == kExitSuccess ? Result::installed : Result::failed;
}

} // namespace brevold

#include "PackageKitInstaller.moc"
