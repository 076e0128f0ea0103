#pragma once

// The camera mirror's capture rules: the state the mirror view shows, the camera-access steps,
// and when the camera may run (only while the view is presented and its surface is visible).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "platform/camera/source/ShelfMirrorSource.h"
#include "platform/uuid/Uuid.h"

namespace brevold {

class ShelfMirrorModel : public QObject {
    Q_OBJECT
public:
    enum class State { preview, paused, needsPermission, requesting, denied, restricted, starting, unavailable };

    // How long a start may take before the mirror gives up and says the camera is unavailable.
    static constexpr int defaultStartLimitMs = 10000;

    ShelfMirrorModel(std::unique_ptr<ShelfMirrorSource> source, std::function<void(bool)> onPermissionPrompt,
                     int startLimitMs = defaultStartLimitMs, QObject* parent = nullptr);
    ~ShelfMirrorModel() override;

    State state() const { return m_state; }
    // The running camera's frames while the state is `preview`, else null.
    QObject* preview() const { return m_state == State::preview ? m_preview.data() : nullptr; }
    bool isActive() const { return m_isPresented && m_surfaceVisible; }
    bool hasCapture() const { return m_captureID.has_value(); }

    void setPresented(bool presented);
    void setSurfaceVisible(bool visible);
    void surfaceDidDisappear();
    void requestPermission();

signals:
    void stateChanged();

private:
    void start();
    void stop();
    void endPermissionPrompt();
    void captureReported(const Uuid& capture, QObject* preview);
    void setState(State state, QObject* preview = nullptr);
    State stateFromStatus(int status, bool authorizedGoesOn) const;

    std::unique_ptr<ShelfMirrorSource> m_source;
    std::function<void(bool)> m_onPermissionPrompt;
    State m_state = State::paused;
    QPointer<QObject> m_preview;
    bool m_isPresented = false;
    bool m_surfaceVisible = false;
    bool m_requestingPermission = false;
    bool m_permissionPromptActive = false;
    std::optional<Uuid> m_captureID;
    QTimer m_startLimit;
};

} // namespace brevold
