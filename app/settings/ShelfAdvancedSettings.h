#pragma once

#include <QPushButton>

#include <functional>

class QStackedLayout;

namespace brevold {

class Defaults;
class HapticPerformer;
class ShelfHapticPreviewMachine;

// The haptic test button: "햅틱 테스트", and "요청됨" with a check mark while a requested haptic is
// fresh; both drawn in one place so the button keeps its size. `enabled` is the master switch's
// value when the pane was drawn.
class ShelfHapticPreviewControls : public QPushButton {
    Q_OBJECT
public:
    ShelfHapticPreviewControls(bool enabled, Defaults& defaults, HapticPerformer& performer, QWidget* parent = nullptr);
    ~ShelfHapticPreviewControls() override;

    ShelfHapticPreviewMachine& machine() const { return *m_machine; }
    // Re-reads the two per-moment switches (after a change of their keys).
    void refreshAvailability();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void render();

    bool m_enabled;
    Defaults& m_defaults;
    ShelfHapticPreviewMachine* m_machine;
    QWidget* m_text = nullptr;
    QWidget* m_sent = nullptr;
};

} // namespace brevold
