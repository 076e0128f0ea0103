/*
 * Runs a camera capture while the view is both presented and visible, and turns authorization and
 * capture results into one state to show. Becoming active leads through start() to a fresh capture
 * id; the source's report or the time limit comes back through captureReported(), which drops
 * reports carrying another id. Becoming inactive stops the capture and pauses. Two flags track a
 * permission request, because the prompt can be ended while the request is still pending.
 */
#include "app/tools/model/ShelfMirrorModel.h"

namespace brevold {

ShelfMirrorModel::ShelfMirrorModel(std::unique_ptr<ShelfMirrorSource> source, std::function<void(bool)> onPermissionPrompt,
                                   int startLimitMs, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_onPermissionPrompt(std::move(onPermissionPrompt)) {
    m_startLimit.setSingleShot(true);
    m_startLimit.setInterval(startLimitMs);
    connect(&m_startLimit, &QTimer::timeout, this, [this] {
        if (m_captureID && m_state == State::starting)
            captureReported(*m_captureID, nullptr);
    });
}

ShelfMirrorModel::~ShelfMirrorModel() {
    stop();
    endPermissionPrompt();
}

void ShelfMirrorModel::setState(State state, QObject* preview) {
    if (m_state == state && m_preview == preview)
        return;
    m_state = state;
    m_preview = preview;
    // Leaving `starting` by any route disarms the time limit, so start() must arm the timer after
    // its setState() call.
    if (state != State::starting)
        m_startLimit.stop();
    emit stateChanged();
}

// `authorizedGoesOn` is true before a capture and false after a failed one: an authorized camera
// that gave no preview becomes `unavailable` instead of starting again.
ShelfMirrorModel::State ShelfMirrorModel::stateFromStatus(int status, bool authorizedGoesOn) const {
    switch (static_cast<CameraAuthorization>(status)) {
    case CameraAuthorization::notDetermined:
        return State::needsPermission;
    case CameraAuthorization::restricted:
        return State::restricted;
    case CameraAuthorization::denied:
        return State::denied;
    case CameraAuthorization::authorized:
        return authorizedGoesOn ? State::starting : State::unavailable;
    }
    return State::unavailable;
}

void ShelfMirrorModel::setPresented(bool presented) {
    const bool wasActive = isActive();
    m_isPresented = presented;
    if (wasActive != isActive()) {
        if (isActive()) {
            start();
        } else {
            stop();
            setState(State::paused);
        }
    }
    if (!presented)
        endPermissionPrompt();
}

// Hiding the surface here leaves an open permission prompt active; surfaceDidDisappear() also ends
// it.
void ShelfMirrorModel::setSurfaceVisible(bool visible) {
    const bool changed = m_surfaceVisible != visible;
    m_surfaceVisible = visible;
    if (!m_isPresented || !changed)
        return;
    if (visible) {
        start();
    } else {
        stop();
        setState(State::paused);
    }
}

void ShelfMirrorModel::surfaceDidDisappear() {
    const bool wasVisible = m_surfaceVisible;
    m_surfaceVisible = false;
    if (m_isPresented && wasVisible) {
        stop();
        setState(State::paused);
    }
    endPermissionPrompt();
}

void ShelfMirrorModel::endPermissionPrompt() {
    if (!m_permissionPromptActive)
        return;
    // Cleared before the callback, so a nested call returns early and each true is answered by a
    // single false.
    m_permissionPromptActive = false;
    if (m_onPermissionPrompt)
        m_onPermissionPrompt(false);
}

// While a request is pending, coming back to the view shows `requesting` again; the request's
// `finish` calls start() once the answer is in.
void ShelfMirrorModel::start() {
    if (m_requestingPermission) {
        setState(State::requesting);
        return;
    }
    const State next = stateFromStatus(m_source->authorizationStatus(), true);
    if (next != State::starting) {
        setState(next);
        return;
    }
    const Uuid capture = Uuid::random();
    m_captureID = capture;
    setState(State::starting);
    m_startLimit.start();
    QPointer<ShelfMirrorModel> self(this);
    m_source->start([self, capture](QObject* preview) {
        if (self)
            self->captureReported(capture, preview);
    });
}

// The timeout passes a reference to the id held in m_captureID, which stop() resets, so `capture`
// must not be read after that call.
void ShelfMirrorModel::captureReported(const Uuid& capture, QObject* preview) {
    if (!m_captureID || !(*m_captureID == capture))
        return;
    if (preview) {
        setState(State::preview, preview);
        return;
    }
    stop();
    setState(stateFromStatus(m_source->authorizationStatus(), false));
}

void ShelfMirrorModel::stop() {
    m_startLimit.stop();
    if (!m_captureID)
        return;
    // Reset before the source stops, so a report made during that call no longer matches.
    m_captureID.reset();
    m_source->stop();
}

void ShelfMirrorModel::requestPermission() {
    if (!isActive() || m_state != State::needsPermission || m_requestingPermission)
        return;
    m_requestingPermission = true;
    m_permissionPromptActive = true;
    setState(State::requesting);
    if (m_onPermissionPrompt)
        m_onPermissionPrompt(true);
    QPointer<ShelfMirrorModel> self(this);
    auto finish = [self] {
        if (!self)
            return;
        self->m_requestingPermission = false;
        self->endPermissionPrompt();
        // Starting again rereads the authorization status, so a refusal ends in `denied` and a
        // grant starts the camera.
        if (self->isActive() && !self->m_captureID)
            self->start();
    };
    // The request itself begins on the next turn of the main loop, unless the prompt was already
    // ended by then (the view went away).
    QTimer::singleShot(0, this, [self, finish] {
        if (self && self->m_permissionPromptActive)
            self->m_source->requestAccess(finish);
        else
            finish();
    });
}

} // namespace brevold
