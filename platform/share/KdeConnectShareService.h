#pragma once

#include "platform/share/ShareService.h"

#include <QObject>
#include <QByteArray>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QProcess;

namespace brevold {

// A paired, reachable device that KDE Connect can send to.
struct NearbyDevice {
    QString id;
    QString name;
    friend bool operator==(const NearbyDevice&, const NearbyDevice&) = default;
};

// Asks the user which device gets the files; answers with the device id, or none when the user
// cancelled. `parent` is the window to attach to (may be null).
using NearbyDevicePicker = std::function<void(const std::vector<NearbyDevice>& devices, QObject* parent,
                                              std::function<void(std::optional<QString>)> answer)>;

// Parses the output of `kdeconnect-cli --list-available --id-name-only`: one device a line, its
// id, one space, its name. Lines that do not have that form are skipped.
std::vector<NearbyDevice> parseKdeConnectDevices(const QByteArray& output);

// The argument vector of a child process, kept as bytes, ready for exec.
struct RawArguments {
    RawArguments(QByteArray program, const std::vector<QByteArray>& arguments);
    std::vector<QByteArray> storage;
    std::vector<char*> pointers; // into `storage`, ended by null
};

// Sends files through KDE Connect's command-line client: lists the reachable devices, lets the
// user pick one, then shares each file with it. The program is run directly (no shell), with
// each path as its own argument, given as the bytes the file system names the file by.
class KdeConnectShareService : public QObject, public ShareService {
    Q_OBJECT
public:
    // `program`: the client to run (found on PATH when it has no slash).
    KdeConnectShareService(QString program, NearbyDevicePicker picker, int stepTimeoutMs = 60000);
    ~KdeConnectShareService() override;

    bool canPerform(const std::vector<QUrl>& items) const override;
    void perform(const std::vector<QUrl>& items) override;

    QString resolvedProgram() const;

private:
    // Runs the client with `arguments` as they are (bytes, not text).
    void run(const std::vector<QByteArray>& arguments, std::function<void(bool ok, const QByteArray& output)> done);
    void fail(const ShareError& error);
    void shareNext(const QString& deviceID, std::size_t index);

    QString m_program;
    NearbyDevicePicker m_picker;
    int m_stepTimeoutMs;
    // The files' paths as their bytes.
    std::vector<QByteArray> m_paths;
    bool m_running = false;
    QPointer<QProcess> m_process;
};

// The system's nearby service: KDE Connect when its client is installed.
class KdeConnectShareServiceProvider : public ShareServiceProvider {
public:
    explicit KdeConnectShareServiceProvider(NearbyDevicePicker picker, QString program = "kdeconnect-cli");
    std::shared_ptr<ShareService> nearbyService() override;
    // Not installed without the client; not paired when it lists no reachable paired device.
    ShareAvailability availability() override;

private:
    NearbyDevicePicker m_picker;
    QString m_program;
};

} // namespace brevold
