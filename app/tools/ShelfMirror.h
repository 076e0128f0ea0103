#pragma once

// The camera mirror panel: the camera's picture flipped left to right and filling a rounded 4:3
// frame, a status message for every state of the capture, the allow button, and the button that
// switches between the two panel sizes.

#include "app/shelf/ShelfBusySpinner.h"
#include "app/tools/ShelfToolParts.h"
#include "app/tools/model/ShelfMirrorModel.h"

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QToolButton;
class QWindow;

namespace brevold {

class Defaults;
class SessionMonitor;

// Paints the running capture's latest frame (made mirrored and aspect-filled at the surface's
// size), and tells the model
// whether it is effectively visible (shown, in an exposed window, the application active, and the
// system awake, the screens on and unlocked, and our login session the active one).
class ShelfMirrorSurface : public QWidget {
    Q_OBJECT
public:
    ShelfMirrorSurface(ShelfMirrorModel& model, QWidget* parent = nullptr);
    ~ShelfMirrorSurface() override;

    void setPreview(QObject* preview);
    bool isEffectivelyVisible() const;
    void updateVisibility();
    // Follows the sleep, screen-saver and session signals of `monitor` (not owned; it outlives
    // the surface).
    void watchSession(SessionMonitor& monitor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    void tellTargetSize();

    ShelfMirrorModel& m_model;
    QPointer<QObject> m_preview;
    QPointer<QWindow> m_window;
    bool m_checkPending = false;
    bool m_toldVisible = false;
    bool m_systemSleeping = false;
    bool m_screenSleeping = false;
    bool m_sessionInactive = false;
    bool m_sessionLocked = false;
};

class ShelfMirror : public ShelfToolPanel {
    Q_OBJECT
public:
    static constexpr const char* largerKey = "largerShelfMirror";
    static QSizeF panelSize(const Defaults& defaults);

    ShelfMirror(Defaults& defaults, std::unique_ptr<ShelfMirrorSource> source, std::function<void(bool)> onPermissionPrompt,
                std::function<void(QSizeF)> onResize, QWidget* parent = nullptr);
    ~ShelfMirror() override;

    ShelfMirrorModel& model() { return *m_model; }
    // The camera stops while the system sleeps, the screens sleep or are locked, or another
    // session is switched in, as told by `monitor`; it starts again once all of that is over.
    void watchSession(std::unique_ptr<SessionMonitor> monitor);
    QString titleText() const;
    QString detailText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void render();
    void toggleSize();
    void placeParts();

    Defaults& m_defaults;
    std::function<void(QSizeF)> m_onResize;
    std::unique_ptr<ShelfMirrorModel> m_model;
    QWidget* m_frame;
    ShelfMirrorSurface* m_surface;
    QWidget* m_overlay;
    std::unique_ptr<SessionMonitor> m_sessionMonitor;
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_detail;
    ShelfBusySpinner* m_spinner;
    QPushButton* m_allow;
    QToolButton* m_sizeButton = nullptr;
    QWidget* m_ring;
};

} // namespace brevold
