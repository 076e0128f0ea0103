#pragma once

// The tray's file browser built ahead of its panel while the app is idle, so that opening the
// panel only mounts and paints a browser that is ready: its widgets and the rows in view, their
// polish and layout at the panel's size, and one offscreen rendering that loads the fonts, glyphs,
// style pictures and symbols it draws. One short step per turn of the event loop, none while the
// host says it is busy. A prepared browser has never been shown: it starts with the empty view
// state of a new one, and it follows the tray while it waits.

#include "app/files/ShelfFileBrowser.h"

#include <QObject>

#include <functional>
#include <memory>

namespace brevold {

class HostSessionModel;
class Pasteboard;

class ShelfFileBrowserPreparation : public QObject {
    Q_OBJECT
public:
    ShelfFileBrowserPreparation(HostSessionModel& model, Pasteboard& pasteboard, QObject* parent = nullptr);
    ~ShelfFileBrowserPreparation() override;

    // While this says so (the shelf opening or open, its own preparation running), the next step
    // waits for a later turn.
    void setBusy(std::function<bool()> busy) { m_busy = std::move(busy); }

    // Starts preparing a browser unless one is ready or on its way.
    void prepareWhileIdle();
    bool isPrepared() const { return m_browser && m_step < 0; }

    // The prepared browser with the host's callbacks, or, when none is ready yet, one built now;
    // the caller owns it. The next one is prepared on the next `prepareWhileIdle`.
    ShelfFileBrowser* take(ShelfFileBrowser::Callbacks callbacks);

    // Drops a prepared browser whose texts are out of date (the app's language changed).
    void discard();

private:
    void runStep();
    void scheduleStep(int delayMs);

    HostSessionModel& m_model;
    Pasteboard& m_pasteboard;
    std::function<bool()> m_busy;
    std::unique_ptr<ShelfFileBrowser> m_browser;
    int m_step = -1; // the next step; -1 while none is due
    int m_generation = 0; // steps scheduled before a take or a discard do nothing
};

} // namespace brevold
