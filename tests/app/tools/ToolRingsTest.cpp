#include "app/ai/Announcer.h"
#include "app/ai/ShelfLanguageInput.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfToolPalette.h"
#include "app/tools/ShelfChecklist.h"
#include "app/tools/ShelfUnitConverter.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"
#include "ToolsWidgetTestSupport.h"
#include "tests/support/ShelfContrast.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using namespace brevold;

namespace toolrings {

const ShelfAppearance kAppearances[] = {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                        ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua};

// A shelf surface of `appearance` painted in `surface`, as the panel draws the tools on it.
std::unique_ptr<QWidget> shelfOf(ShelfAppearance appearance, const QColor& surface, const QSize& size) {
    auto shelf = std::make_unique<QWidget>();
    setShelfAppearance(shelf.get(), appearance);
    QPalette palette = shelf->palette();
    palette.setColor(QPalette::Window, surface);
    shelf->setPalette(palette);
    shelf->setAutoFillBackground(true);
    shelf->resize(size);
    return shelf;
}

struct RingCase {
    const char* what;
    QSize size;
    // Puts the tool on the shelf.
    std::function<QWidget*(QWidget& shelf)> build;
    // The controls of the tool whose rings are measured.
    std::function<std::vector<QWidget*>(QWidget* view)> controls;
    // The ring keeps off the control's glyphs (a box's outline and tick, a symbol).
    bool clearOfGlyphs;
};

} // namespace toolrings


// The rings of the tools' own controls, on each surface the shelf draws in each appearance: they
// stand out at 3:1 from what they are drawn over (a chosen segment's fill, a picker's face, a
// ticked box and the ground round it), and a check box's ring runs clear of its box.
TEST(ToolRings, StandOutFromTheirFillsAndKeepOffTheirGlyphs) {
    KeyboardGuide::install();
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    Defaults store{QString()};
    const std::vector<toolrings::RingCase> cases = {
        {"unit converter segments and pickers", QSize(350 - 24, 124 - 54),
         [&](QWidget& shelf) {
             auto* view = new ShelfUnitConverter(pasteboard, announcer, QStringLiteral("ko_KR"), &shelf);
             view->setGeometry(QRect(QPoint(), shelf.size()));
             return view;
         },
         [](QWidget* tool) {
             auto* view = static_cast<ShelfUnitConverter*>(tool);
             return std::vector<QWidget*>{view->familyButtons().at(0), view->familyButtons().at(1), view->sourcePicker(),
                                          view->targetPicker()};
         },
         false},
        {"checklist rows", QSize(412, 196),
         [&](QWidget& shelf) {
             auto* view = new ShelfChecklist(store, [](double) {}, &shelf);
             view->setGeometry(QRect(QPoint(), shelf.size()));
             for (const char* title : {"milk", "bread"}) {
                 view->model().setDraft(QString::fromLatin1(title));
                 view->model().addItem();
             }
             // One ticked box (filled in the selection's colour), one open.
             if (QWidget* row = view->row(QStringLiteral("milk")))
                 if (auto* box = row->findChild<ShelfCheckBox*>(QStringLiteral("done")))
                     box->setChecked(true);
             return view;
         },
         [](QWidget* tool) {
             auto* view = static_cast<ShelfChecklist*>(tool);
             std::vector<QWidget*> boxes;
             for (const char* title : {"milk", "bread"})
                 if (QWidget* row = view->row(QString::fromLatin1(title)))
                     if (auto* box = row->findChild<ShelfCheckBox*>(QStringLiteral("done")))
                         boxes.push_back(box);
             return boxes;
         },
         true},
    };
    for (const toolrings::RingCase& ringCase : cases)
        for (const ShelfAppearance appearance : toolrings::kAppearances)
            for (const QColor& surface : test::shelfSurfaces(appearance)) {
                auto shelf = toolrings::shelfOf(appearance, surface, ringCase.size);
                QWidget* view = ringCase.build(*shelf);
                applyShelfPalette(shelf.get());
                shelf->show();
                shelf->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(shelf.get()));
                QApplication::processEvents();
                // (A ticked box's row is rebuilt by the model: the controls are looked up once it is.)
                const std::vector<QWidget*> controls = ringCase.controls(view);
                ASSERT_FALSE(controls.empty()) << ringCase.what;
                for (QWidget* control : controls) {
                    SCOPED_TRACE(std::string(ringCase.what) + ": " + control->accessibleName().toStdString() + " in " +
                                 std::to_string(int(appearance)) + " on " + surface.name().toStdString());
                    ASSERT_TRUE(control->isVisible());
                    control->clearFocus();
                    shelf->setFocus();
                    const test::DrawnRing ring = test::measureFocusRing(*shelf, *control, 3);
                    EXPECT_GE(ring.pixels, control->width() + control->height()) << "no ring";
                    EXPECT_GE(ring.contrast, 3.0);
                    if (ringCase.clearOfGlyphs) {
                        EXPECT_EQ(ring.overPicture, 0) << "the ring runs over the box";
                    }
                }
            }
}
