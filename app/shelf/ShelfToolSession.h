#pragma once

// The link between one opened tool and the notch controller that shows it inside the shelf.

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace brevold {

// What a tool session asks of the controller that stacks inline details in the shelf panel
// (the notch controller implements it). Every call that takes a view acts only while that view
// is the top detail.
class ShelfToolSessionHost {
public:
    struct PresentOptions {
        bool focusesInput = false; // focus the detail's first text input
        bool stacked = false;      // push on the current detail instead of replacing the stack
        bool keepsHeight = false;  // never lower than the shelf is now
        bool keepsWidth = false;   // never narrower than the shelf is now
    };

    virtual ~ShelfToolSessionHost() = default;

    // Shows `view` as the top inline detail; true when it is shown (or already was the top).
    // `onDismiss` runs once when the detail leaves the stack.
    virtual bool presentInline(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                               const PresentOptions& options, std::function<void()> onDismiss) = 0;
    // The shelf is open, not closing, and `view` is the top detail's view.
    virtual bool isShowingInline(const QWidget* view) const = 0;
    virtual void setInlineReading(bool reading, QWidget* view) = 0;
    virtual void setInlineHeld(bool held, QWidget* view) = 0;
    virtual void setInlineKeepsWorkVisible(bool keepsWorkVisible, QWidget* view) = 0;
    virtual void resizeInline(QWidget* view, QSizeF size) = 0;
};

// A tool's view put aside while a tool of a window of its own runs (a file chooser, a save
// dialog), to be shown again once that window closes: hidden and out of the shelf all the while,
// yet not dismissed, so that what the user had open in it (a preview, a selection) stays.
void setToolViewSetAside(QWidget* view, bool aside);
// `widget`, or a widget it lies in, is put aside.
bool isToolViewSetAside(const QWidget* widget);

// Another running application (a top-level client of the desktop), as a tool session sees it.
class ShelfRunningApplication {
public:
    virtual ~ShelfRunningApplication() = default;
    // The application has quit (its process is gone).
    virtual bool isTerminated() const = 0;
    // The application is this process.
    virtual bool isCurrentApplication() const = 0;
    // Brings the application's window to the front and gives it the keyboard.
    virtual void activate() = 0;
};

// Ends a subscription when destroyed.
class ShelfToolSessionSubscription {
public:
    explicit ShelfToolSessionSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~ShelfToolSessionSubscription() {
        if (m_cancel)
            m_cancel();
    }
    ShelfToolSessionSubscription(const ShelfToolSessionSubscription&) = delete;
    ShelfToolSessionSubscription& operator=(const ShelfToolSessionSubscription&) = delete;

private:
    std::function<void()> m_cancel;
};

// The desktop's application switching, as a tool session needs it. The process-wide instance is
// set once by the app (the X11 realisation follows the EWMH active window); tests install a fake.
class ShelfToolSessionWorkspace {
public:
    using Application = std::shared_ptr<ShelfRunningApplication>;

    virtual ~ShelfToolSessionWorkspace() = default;

    // The application that has the keyboard now, or null when it cannot be told.
    virtual Application frontmostApplication() const = 0;
    // Calls `handler` on the main thread for each application that becomes active, until the
    // returned subscription is destroyed.
    virtual std::unique_ptr<ShelfToolSessionSubscription> observeActivations(std::function<void(Application)> handler) = 0;
    // Brings this application to the front.
    virtual void activateCurrentApplication() = 0;
    // Makes the window of `view` the key window.
    virtual void makeKeyWindow(QWidget* view) = 0;

    static ShelfToolSessionWorkspace& current();
    // Installs the process-wide workspace (null restores the built-in one); returns the previous.
    static std::shared_ptr<ShelfToolSessionWorkspace> setCurrent(std::shared_ptr<ShelfToolSessionWorkspace> workspace);
};

// One opened tool's hold on the shelf: it presents the tool's view once, forwards size reports,
// the reading, held and keeps-work-visible flags, and gives the keyboard back to the application
// the user came from while the tool steps aside. Main thread only.
class ShelfToolSession : public std::enable_shared_from_this<ShelfToolSession> {
public:
    // The controller is held weakly through `shelfLifetime` (the controller object itself).
    static std::shared_ptr<ShelfToolSession> make(QObject* shelfLifetime, ShelfToolSessionHost* shelf,
                                                  ShelfToolSessionWorkspace::Application previousApplication,
                                                  double panelWidth);
    template <class Controller>
    static std::shared_ptr<ShelfToolSession> make(Controller* shelf,
                                                  ShelfToolSessionWorkspace::Application previousApplication,
                                                  double panelWidth) {
        return make(static_cast<QObject*>(shelf), static_cast<ShelfToolSessionHost*>(shelf),
                    std::move(previousApplication), panelWidth);
    }

    ~ShelfToolSession();

    // The view and the controller still exist and the view is the controller's top detail.
    bool isPresented() const;

    // Shows the tool's view; only the first call can succeed. A size reported before (through
    // `resize`) wins over `size`. A view shown belongs to the shelf from then on: it is deleted
    // once it leaves the shelf's stack (a tool's view is made for one showing), or once a drag
    // begun in it ends (its QDrag is deleted).
    bool present(QWidget* view, const QString& title, const QString& symbol, QSizeF size, bool focusesInput = false,
                 bool stacked = false, bool keepsHeight = false, bool keepsWidth = false);

    void setReading(bool reading);
    void setHeld(bool held);
    void setKeepsWorkVisible(bool keepsWorkVisible);

    // Panel height for a content height: the tool's chrome adds 54 points.
    void resize(double contentHeight);
    void resize(double width, double height);

    static constexpr double chromeHeight = 54;

    double panelWidth() const { return m_panelWidth; }
    bool acceptsInitialSize() const { return m_acceptsInitialSize; }
    std::optional<QSizeF> initialSize() const { return m_initialSize; }
    const ShelfToolSessionWorkspace::Application& previousApplication() const { return m_previousApplication; }

private:
    ShelfToolSession(QObject* shelfLifetime, ShelfToolSessionHost* shelf,
                     ShelfToolSessionWorkspace::Application previousApplication, double panelWidth);

    ShelfToolSessionHost* liveShelf() const;
    void reset();

    QPointer<QWidget> m_view;
    QPointer<QObject> m_shelfLifetime;
    ShelfToolSessionHost* m_shelf;
    ShelfToolSessionWorkspace::Application m_previousApplication;
    const double m_panelWidth;
    std::unique_ptr<ShelfToolSessionSubscription> m_applicationObservation;
    bool m_acceptsInitialSize = true;
    std::optional<QSizeF> m_initialSize;
};

} // namespace brevold
