#pragma once

// An invisible child of the file browser that tells it its panel is gone. Embedded in the shelf's
// tool panel it watches its own window: a hide that is not undone within the same turn of the
// event loop is a dismissal (a view only moved between windows shows again at once). In a popover
// it watches popovers closing (a popup window hiding) and answers only the one that holds it.

#include <QWidget>

#include <functional>

namespace brevold {

class ShelfBrowserDismissal : public QWidget {
    Q_OBJECT
public:
    ShelfBrowserDismissal(bool embedded, QWidget* parent = nullptr);
    ~ShelfBrowserDismissal() override;

    void setOnClose(std::function<void()> onClose) { m_onClose = std::move(onClose); }
    bool watchesDetachment() const { return m_watchesDetachment; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_onClose;
    bool m_watchesDetachment;
    bool m_wasAttached = false;
};

} // namespace brevold
