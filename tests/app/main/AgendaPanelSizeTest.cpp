// The agenda panels as the app opens them in the shelf: the real panel in a real tool session over
// the notch controller (on a fake desktop, offscreen), sized by what the panel reports.

#include "app/agenda/ShelfAgendaView.h"
#include "app/main/HostAppDelegate.h"
#include "app/notch/NotchPanel.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfToolSession.h"
#include "tests/app/agenda/model/FakeAgendaSource.h"
#include "tests/app/main/TestSupport.h"
#include "tests/app/notch/NotchFakes.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QDir>

using namespace brevold;

namespace {

ShelfAgendaReminder numberedReminder(int number) {
    ShelfAgendaReminder r;
    r.id = QStringLiteral("r%1").arg(number);
    r.title = QStringLiteral("미리 알림 %1").arg(number);
    r.list = QStringLiteral("집안일");
    r.canComplete = true;
    return r;
}

// The reminders panel is as high as its rows say: 89 + 33 for each of at most four rows, 112 with
// none, plus 54 for the panel's title and margins; the shelf it opens from is higher (347) and
// its height is no floor.
TEST(AgendaPanelSize, TheRemindersPanelIsAsHighAsItsRows) {
    test::freshStandardDefaults();
    struct Case {
        int reminders;
        double panelHeight;
        bool completionFails = false; // a completion that failed to save: its banner, 30 more
    };
    const Case cases[] = {{1, 176}, {3, 242}, {4, 275}, {7, 275}, {0, 166}, {2, 239, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reminders + (c.completionFails ? 100 : 0));
        auto platform = std::make_shared<test::FakeNotchPlatform>();
        test::FakeShelfView* shelfView = nullptr;
        NotchBayCallbacks callbacks;
        callbacks.shelfState = [] { return NotchShelfState(); };
        NotchBayController controller(callbacks, platform, [&](NotchShelfViewCallbacks cbs) {
            auto made = std::make_unique<test::FakeShelfView>(std::move(cbs));
            made->sizes[NotchShelfPage::dashboard] = QSizeF(436, 347);
            shelfView = made.get();
            return made;
        });
        controller.start();
        platform->pointer = QPointF(720, 890); // resting on the notch: the shelf stays open
        ASSERT_TRUE(controller.present(std::nullopt, std::nullopt, true, false, false));
        shelfView->finishMotion();

        FakeAgendaStore agenda;
        const HostAppDelegate::ToolPanel options =
            HostAppDelegate::agendaPanel(AgendaKind::reminders, ShelfAgendaView::toolHeight(AgendaKind::reminders, *agenda.store));
        EXPECT_EQ(options.size, QSizeF(436, 112 + 54)) << "nothing loaded yet";
        std::shared_ptr<ShelfToolSession> session = ShelfToolSession::make(&controller, nullptr, 436);
        auto* view = new ShelfAgendaView(*agenda.store, AgendaKind::reminders, [] {},
                                         [session](double height) { session->resize(height); });
        ASSERT_TRUE(session->present(view, options.title, options.symbol, options.size, options.focusesInput,
                                     options.stacked, options.keepsHeight, options.keepsWidth));
        platform->tasks.advance(1);
        QCoreApplication::processEvents();
        ASSERT_FALSE(agenda.source->reminderQueries.empty()) << "the panel loads the reminders when it appears";
        std::vector<ShelfAgendaReminder> loaded;
        for (int i = 1; i <= c.reminders; ++i)
            loaded.push_back(numberedReminder(i));
        while (!agenda.source->reminderQueries.empty())
            agenda.source->answerReminders(loaded);
        QCoreApplication::processEvents();
        if (c.completionFails) {
            agenda.source->completionError = ShelfAgendaSourceError{ShelfAgendaSourceError::Code::changedOnDisk, {}};
            view->complete(loaded.front());
            QCoreApplication::processEvents();
        }
        platform->tasks.advance(1);
        QCoreApplication::processEvents();

        ASSERT_TRUE(controller.shelfPanelIfCreated());
        const QRectF frame = controller.shelfPanelIfCreated()->frame();
        EXPECT_EQ(frame.width(), 436);
        EXPECT_EQ(frame.height(), c.panelHeight);
        EXPECT_EQ(view->reportedHeight(), c.panelHeight - ShelfToolSession::chromeHeight);
        EXPECT_EQ(view->height(), c.panelHeight - ShelfToolSession::chromeHeight);
        // Its texts fit the height it asked for (those of a list that scrolls aside).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (const ShelfTextLabel* label : view->findChildren<ShelfTextLabel*>()) {
            bool scrolls = false;
            for (const QWidget* w = label->parentWidget(); w && w != view; w = w->parentWidget())
                scrolls = scrolls || qobject_cast<const QAbstractScrollArea*>(w);
            if (!label->isVisibleTo(view) || scrolls)
                continue;
            const QRect inView(label->mapTo(view, QPoint(0, 0)), label->size());
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "all of " << label->text().toStdString();
            EXPECT_GE(inView.top(), 0) << label->text().toStdString();
            EXPECT_LE(inView.bottom(), view->height() - 1) << label->text().toStdString();
        }
        // To be looked at: the panel as it shows.
        const QString folder = QString::fromUtf8(qgetenv("BREVOLD_BUILD_DIR")) + "/screenshots";
        QDir().mkpath(folder);
        controller.shelfPanelIfCreated()->grab().save(folder + QStringLiteral("/reminders-panel-%1.png").arg(c.reminders));
        controller.closeShelf();
    }
}

} // namespace
