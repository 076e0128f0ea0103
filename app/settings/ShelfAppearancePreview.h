#pragma once

#include "app/core/NotchShelfState.h"

#include <QWidget>

#include <optional>

namespace brevold {

class NotchShelfView;

// A live picture of the shelf for the appearance pane: a real shelf view, open on its Files page,
// that renders each state at once without animation. It is inert: its callbacks do nothing, it
// takes no pointer or wheel input and none of its controls can take keyboard focus.
class ShelfAppearancePreview : public QWidget {
    Q_OBJECT
public:
    explicit ShelfAppearancePreview(const NotchShelfState& state, QWidget* parent = nullptr);

    // Shows `state` and takes the shelf's size for it on the Files page.
    void setState(const NotchShelfState& state);
    NotchShelfView* view() const { return m_view; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every control of the view refuses focus (controls set their focus again when enabled).
    void keepUnfocusable();

    NotchShelfView* m_view;
    std::optional<NotchShelfState> m_shown;
};

} // namespace brevold
