// The keyboard's ring on the settings window's own controls (check boxes, row buttons, push
// buttons, the usage pane's service rows) in every pane: read on its own pixels, it stands out at
// 3:1 from what it is drawn over. Run at scale 1 and, by ctest, at scale 2.

#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardGuide.h"

#include "tests/app/settings/SettingsWindowFixture.h"
#include "tests/support/ShelfContrast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace brevold {
namespace {

using settings_test::WindowFixture;

QString describe(const QWidget* control) {
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    const QString name = control->accessibleName().isEmpty() && button ? button->text() : control->accessibleName();
    return QString::fromLatin1(control->metaObject()->className()) + QStringLiteral(" '") + name + QLatin1Char('\'');
}

TEST(SettingsRings, EveryButtonOfEveryPaneShowsARingThatReadsAtThreeToOne) {
    WindowFixture f;
    // The rules the app installs on itself, its focus ring among them.
    ControlFocusKeeper::install();
    KeyboardGuide::install();
    QWidget* window = f.window.get();
    window->resize(760, 560);
    window->activateWindow();
    f.settle();
    const QString shots = qEnvironmentVariable("BREVOLD_RING_SHOTS");
    int measured = 0;
    for (const HostSettingsPane& pane : HostSettingsPane::allCases()) {
        QWidget* page = f.pane(pane);
        f.settle();
        for (QAbstractButton* control : page->findChildren<QAbstractButton*>()) {
            if (!control->isVisibleTo(window) || !control->isEnabled() || !(control->focusPolicy() & Qt::TabFocus))
                continue;
            const std::string where = describe(control).toStdString();
            SCOPED_TRACE(where);
            // Tab brings the control into view and shows its ring; the picture without it is the
            // same view once the keyboard's rings are off, or, for a ring a style sheet draws with
            // the focus whatever moved it, once the control has lost the focus.
            control->setFocus(Qt::TabFocusReason);
            KeyboardGuide::showKeyboardFocus(window, true);
            f.settle();
            if (!control->hasFocus())
                continue;
            const QImage with = window->grab().toImage();
            KeyboardGuide::showKeyboardFocus(window, false);
            f.settle();
            const QImage withoutRings = window->grab().toImage();
            control->clearFocus();
            f.settle();
            const QImage withoutFocus = window->grab().toImage();
            const qreal scale = with.devicePixelRatio();
            const QRect logical = QRect(control->mapTo(window, QPoint()), control->size()).adjusted(-3, -3, 3, 3);
            // The part of the control the window shows (a scrolled page clips it).
            QRect visible = logical;
            for (QWidget* w = control->parentWidget(); w && w != window; w = w->parentWidget())
                if (qobject_cast<QScrollArea*>(w))
                    visible &= QRect(w->mapTo(window, QPoint()), w->size());
            const QRect area = QRect(QPoint(int(visible.left() * scale), int(visible.top() * scale)),
                                     QSize(int(visible.width() * scale), int(visible.height() * scale))) &
                               with.rect();
            test::DrawnRing ring = test::measureRing(withoutRings, with, area);
            if (ring.pixels == 0)
                ring = test::measureRing(withoutFocus, with, area);
            ++measured;
            EXPECT_GT(ring.pixels, 0) << where << ": no ring";
            EXPECT_GE(ring.contrast, 3.0) << where << " in pane " << pane.rawValue().toStdString();
            if (!shots.isEmpty() && ring.contrast < 3.0)
                with.copy(area).save(shots + QStringLiteral("/settings-ring-%1.png").arg(measured));
        }
    }
    EXPECT_GT(measured, 0);
}

} // namespace
} // namespace brevold
