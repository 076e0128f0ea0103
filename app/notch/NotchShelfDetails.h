#pragma once

#include "app/core/NotchShelfAction.h"
#include "app/core/NotchShelfState.h"
#include "app/shelf/ShelfCatalogItem.h"
#include "app/shelf/ShelfToolSession.h"
#include "app/core/widgets/ShelfWorldClock.h"

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace brevold {

// What the shelf's own details need of the notch controller.
class NotchShelfDetailsHost {
public:
    virtual ~NotchShelfDetailsHost() = default;
    virtual NotchShelfState detailsState() = 0;
    virtual void performShelfAction(const NotchShelfAction& action) = 0; // the app's onShelfAction
    // Ignore the hover trigger until the pointer leaves, then close without animation.
    virtual void closeShelfIgnoringTrigger() = 0;
    // The same for an action that starts another program (the clock, a music player): the shelf
    // steps aside until the program is known to have started, and comes back when it could not.
    virtual void stepAsideForLauncher() { closeShelfIgnoringTrigger(); }
    virtual bool shelfHiddenOrClosing() = 0;
    virtual void openShelfForKeyboardWithoutPage() = 0;
    virtual bool pushDetail(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                            const ShelfToolSessionHost::PresentOptions& options) = 0;
    virtual void popDetail() = 0;
    virtual QWidget* topDetailView() = 0;
    virtual void resizeDetail(QWidget* view, QSizeF size) = 0;
    virtual void shelfPresented() = 0;
};

// The world-clock picker as the shelf shows it. The picker itself lives with the weather
// features; the app installs a factory that builds one.
struct NotchWorldClockPicker {
    QWidget* view = nullptr;
    QSizeF readingSize;
    // Installs the callback for new reading sizes.
    std::function<void(std::function<void(QSizeF)>)> setOnReadingSizeChange;
};
// Builds a picker for a clock to edit (none: a new one). `onChoose` receives the confirmed choice
// as a function that applies it to a widget list (none when it cannot be applied).
using NotchWorldClockPickerFactory = std::function<NotchWorldClockPicker(
    const std::optional<ShelfWorldClock>& editing,
    std::function<void(std::function<std::optional<QList<NotchShelfWidget>>(const QList<NotchShelfWidget>&)>)> onChoose)>;

// The catalogues, the world-clock picker and the AI-usage summary inside the shelf, and the
// routing of the shelf's actions. Main thread only.
class NotchShelfDetails {
public:
    explicit NotchShelfDetails(NotchShelfDetailsHost& host) : m_host(host) {}

    void setWorldClockPickerFactory(NotchWorldClockPickerFactory factory) { m_pickerFactory = std::move(factory); }

    void routeShelfAction(const NotchShelfAction& action);
    void showCatalog(ShelfCatalogKind kind);
    void showWorldClockPicker(const std::optional<ShelfWorldClock>& clock, bool stacked);
    void openUsageSummary();
    void selectCatalogItem(const ShelfCatalogItem& item);

    // The usage summary's reading of the state; the controller refreshes a revealed one with it.
    static void refreshUsageSummary(QWidget* summary, const NotchShelfState& state);

private:
    bool isPicker(QWidget* view) const { return view && view == m_picker; }

    // A callback for a view, which may outlive these details and the controller that owns them:
    // once they are gone it does nothing.
    template <typename Body>
    auto whileAlive(Body body) {
        return [alive = QPointer<QObject>(&m_lifetime), body = std::move(body)](auto&&... arguments) {
            if (alive)
                body(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    QObject m_lifetime;
    NotchShelfDetailsHost& m_host;
    NotchWorldClockPickerFactory m_pickerFactory;
    QPointer<QWidget> m_picker;
};

} // namespace brevold
