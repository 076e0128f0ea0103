// A stand-in for the desktop portal's Settings interface on the session bus, for whole-app tests.
// It owns org.freedesktop.portal.Desktop, answers Read and ReadAll from its own table and, for each
// line on standard input, changes one value and sends SettingChanged:
//   set <namespace> <key> bool|uint|double <value>
// Standard output: "ready" once the name is owned, "changed <namespace> <key>" after each change.
// Arguments: any number of initial values as <namespace>/<key>=<type>:<value>.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSocketNotifier>

#include <cstdio>
#include <map>
#include <utility>

#include <unistd.h>

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QVariant typed(const QString& type, const QString& value) {
    if (type == QLatin1String("bool"))
        return value == QLatin1String("true");
    if (type == QLatin1String("uint"))
        return QVariant::fromValue(value.toUInt());
    if (type == QLatin1String("double"))
        return value.toDouble();
    return value;
}

using Table = std::map<std::pair<QString, QString>, QVariant>;

class Settings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit Settings(Table& table) : m_table(table) {}
public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        const auto found = m_table.find({group, key});
        if (found == m_table.end()) {
            // The portal's own answer for a setting it does not know.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
            return {};
        }
        // The portal wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));
    }
    QVariantMap ReadAll(const QStringList& groups) {
        QMap<QString, QVariantMap> all;
        for (const auto& [place, value] : m_table)
            if (groups.isEmpty() || groups.contains(place.first))
                all[place.first].insert(place.second, value);
        QVariantMap reply;
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            reply.insert(it.key(), it.value());
        return reply;
    }

private:
    Table& m_table;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Table table;
    for (const QString& argument : app.arguments().mid(1)) {
        const qsizetype slash = argument.indexOf(QLatin1Char('/'));
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const qsizetype colon = argument.indexOf(QLatin1Char(':'), equals);
        if (slash < 0 || equals < slash || colon < equals)
            return 2;
        table[{argument.left(slash), argument.mid(slash + 1, equals - slash - 1)}] =
            typed(argument.mid(equals + 1, colon - equals - 1), argument.mid(colon + 1));
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    Settings settings(table);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
        return 1;
    say(QStringLiteral("ready"));

    // Lines may come several at a time: each read takes what is there and acts on every whole line.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(chunk, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QStringList p = QString::fromUtf8(pending.left(end)).trimmed().split(QLatin1Char(' '));
            pending.remove(0, end + 1);
            if (p.size() != 5 || p[0] != QLatin1String("set"))
                continue;
            const QVariant value = typed(p[3], p[4]);
            table[{p[1], p[2]}] = value;
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                             QStringLiteral("org.freedesktop.portal.Settings"),
                                                             QStringLiteral("SettingChanged"));
            signal << p[1] << p[2] << QVariant::fromValue(QDBusVariant(value));
            bus.send(signal);
            say(QStringLiteral("changed ") + p[1] + QLatin1Char(' ') + p[2]);
        }
    });
    return app.exec();
}

#include "FakePortal.moc"
