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

#include <algorithm>
#include <string>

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

// The reminders panel asks for the height its rows need: 89 + 33 for each of at most four rows,
// 112 with none, plus 54 for the panel's title and margins. It keeps the shelf's height and width,
// so it is never lower than the shelf it opens from (the 347-high Home page, the 572-high Tools
// page), while its own content keeps the height it asked for.
TEST(AgendaPanelSize, TheRemindersPanelKeepsTheShelfsHeightAndAsksForItsRows) {
    test::freshStandardDefaults();
    struct Case {
        int reminders;
        double requested; // the rows' height plus the panel's chrome
        bool completionFails = false; // a completion that failed to save: its banner, 30 more
        double shelfHeight = 347;
    };
    const Case cases[] = {{1, 176},       {3, 242},         {4, 275},       {7, 275},         {0, 166},
                          {2, 239, true}, {1, 176, false, 572}, {4, 275, false, 572}, {4, 275, false, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reminders) + (c.completionFails ? " failing" : "") + " from a shelf " +
                     std::to_string(static_cast<int>(c.shelfHeight)) + " high");
        const double panelHeight = std::max(c.requested, c.shelfHeight);
        auto platform = std::make_shared<test::FakeNotchPlatform>();
        test::FakeShelfView* shelfView = nullptr;
        NotchBayCallbacks callbacks;
        callbacks.shelfState = [] { return NotchShelfState(); };
        NotchBayController controller(callbacks, platform, [&](NotchShelfViewCallbacks cbs) {
            auto made = std::make_unique<test::FakeShelfView>(std::move(cbs));
            made->sizes[NotchShelfPage::dashboard] = QSizeF(436, c.shelfHeight);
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
        EXPECT_EQ(frame.height(), panelHeight);
        EXPECT_EQ(view->reportedHeight(), c.requested - ShelfToolSession::chromeHeight);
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
        controller.shelfPanelIfCreated()->grab().save(folder + QStringLiteral("/reminders-panel-%1-%2.png").arg(c.reminders).arg(c.shelfHeight));
        controller.closeShelf();
    }
}

// What each agenda panel asks of the shelf: the calendar keeps neither the shelf's height nor its
// width, the reminders panel keeps both.
TEST(AgendaPanelSize, EachKindKeepsWhatItsRowSays) {
    struct Case {
        AgendaKind kind;
        double width;
        bool keepsHeight;
        bool keepsWidth;
    };
    for (const Case& c : {Case{AgendaKind::calendar, 512, false, false}, Case{AgendaKind::reminders, 436, true, true}}) {
        SCOPED_TRACE(c.kind == AgendaKind::calendar ? "calendar" : "reminders");
        const HostAppDelegate::ToolPanel panel = HostAppDelegate::agendaPanel(c.kind, 100);
        EXPECT_EQ(panel.size, QSizeF(c.width, 100 + ShelfToolSession::chromeHeight));
        EXPECT_EQ(panel.keepsHeight, c.keepsHeight);
        EXPECT_EQ(panel.keepsWidth, c.keepsWidth);
        EXPECT_FALSE(panel.focusesInput);
        EXPECT_FALSE(panel.stacked);
    }
}

} // namespace
