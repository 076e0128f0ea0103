// Catalogues, the world-clock picker and the AI-usage summary inside the shelf, and the routing
// of shelf actions, against a fake controller.

#include "app/notch/NotchShelfDetails.h"
#include "app/shelf/ShelfCatalogView.h"
#include "app/shelf/ShelfUsageSummary.h"
#include "tests/app/shelf/ShelfTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

// The view is a QPointer because the host's stack owns the widget: once popDetail deletes it, this
// record stays readable and the pointer turns null.
struct Push {
    QPointer<QWidget> view;
    QString title;
    QString symbol;
    QSizeF size;
    ShelfToolSessionHost::PresentOptions options;
};

// Stands in for the shelf: calls append a word to events, so a test can compare the exact order,
// while the arguments go to separate lists. Performing an action does not update state, so a test
// sets state itself before selecting an item.
class FakeDetailsHost final : public NotchShelfDetailsHost {
public:
    NotchShelfState detailsState() override { return state; }
    void performShelfAction(const NotchShelfAction& action) override {
        events.push_back("action");
        actions.push_back(action);
    }
    void closeShelfIgnoringTrigger() override { events.push_back("close"); }
    bool shelfHiddenOrClosing() override { return hidden; }
    // Clears hidden as a real opening would, so a second request in the same test finds the shelf
    // visible and logs no further "keyboard".
    void openShelfForKeyboardWithoutPage() override {
        events.push_back("keyboard");
        hidden = false;
    }
    // The event is logged before the refusal is checked, so a refused push still shows "push" in
    // events but leaves pushes and stack untouched. The widget is owned by the stack from the
    // moment true is returned; on false it was not taken over.
    bool pushDetail(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                    const ShelfToolSessionHost::PresentOptions& options) override {
        events.push_back("push");
        if (refuse)
            return false;
        pushes.push_back({view, title, symbol, size, options});
        stack.push_back(std::unique_ptr<QWidget>(view));
        return true;
    }
    void popDetail() override {
        events.push_back("pop");
        // pop_back on an empty vector is undefined, so a pop with nothing stacked is logged and
        // otherwise ignored.
        if (!stack.empty())
            stack.pop_back();
    }
    QWidget* topDetailView() override { return stack.empty() ? nullptr : stack.back().get(); }
    // Logs no event, which is why a test about resizing has to look at resizes as well as events.
    void resizeDetail(QWidget*, QSizeF size) override { resizes.push_back(size); }
    void shelfPresented() override { events.push_back("presented"); }

    NotchShelfState state;
    bool hidden = false;
    bool refuse = false;
    std::vector<std::string> events;
    std::vector<NotchShelfAction> actions;
    std::vector<Push> pushes;
    std::vector<std::unique_ptr<QWidget>> stack;
    std::vector<QSizeF> resizes;
};

class ShelfDetails : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the application exists before a widget can
    // be built. The comma expression drops the call's result and yields true.
    bool appReady = (test::shelfTestApp(), true);
    FakeDetailsHost host;
    // Declared after host because it holds a reference to it: it is built later and destroyed
    // earlier, and the stacked views outlive it for a moment during teardown.
    NotchShelfDetails details{host};
    // Null when the stack is empty and also when another kind of view, such as the picker, is on
    // top.
    ShelfCatalogView* topCatalog() { return qobject_cast<ShelfCatalogView*>(host.topDetailView()); }
};

TEST(ShelfDetailsLifetime, ViewCallbacksDoNothingOnceTheDetailsAreGone) {
    test::shelfTestApp();
    FakeDetailsHost host; // keeps the views alive, as a panel on its way out may
    auto details = std::make_unique<NotchShelfDetails>(host);
    // The picker's confirmation does not pass a list but a function from the current widgets to
    // the new ones, where nullopt stands for no new list.
    std::function<void(std::function<std::optional<QList<NotchShelfWidget>>(const QList<NotchShelfWidget>&)>)> choose;
    std::function<void(QSizeF)> pickerResized;
    details->setWorldClockPickerFactory([&](const std::optional<ShelfWorldClock>&, auto onChoose) {
        choose = std::move(onChoose);
        return NotchWorldClockPicker{new QWidget, QSizeF(436, 178),
                                     [&](std::function<void(QSizeF)> resized) { pickerResized = std::move(resized); }};
    });
    details->showCatalog(ShelfCatalogKind::tools);
    // Fetched before the picker is pushed, since afterwards the top view is the picker and the
    // cast would give null.
    QPointer<ShelfCatalogView> catalog = qobject_cast<ShelfCatalogView*>(host.topDetailView());
    details->showWorldClockPicker(std::nullopt, true);
    ASSERT_TRUE(catalog && choose && pickerResized);

    details.reset(); // the controller that owned them went away (a language change)
    host.events.clear();
    catalog->onReadingSizeChange(QSizeF(436, 300));
    pickerResized(QSizeF(436, 300));
    // The argument is an empty function, and calling one throws, so this also shows that the
    // callback returns before it touches what it was given.
    choose(nullptr);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.resizes.empty());
    // Catalogue and picker are both still stacked: the late confirmation popped nothing.
    EXPECT_EQ(host.stack.size(), 2u);
}

TEST_F(ShelfDetails, ActionsThatLeaveTheShelfCloseItFirst) {
    details.routeShelfAction(NotchShelfAction(NotchShelfAction::openSettings));
    details.routeShelfAction(NotchShelfAction(NotchShelfAction::openTray));
    // One "close" for two actions: settings close the shelf before the action runs, the tray opens
    // inside it. The fake leaves hidden false after a close, so the missing second "close" comes
    // from the action, not from the shelf's state.
    EXPECT_EQ(host.events, (std::vector<std::string>{"close", "action", "action"}));
}

TEST_F(ShelfDetails, CataloguesKeepTheShelfSizeExceptTheFinderHeight) {
    details.showCatalog(ShelfCatalogKind::tools);
    details.showCatalog(ShelfCatalogKind::toolFinder);
    ASSERT_EQ(host.pushes.size(), 2u);
    EXPECT_EQ(host.pushes[0].title, QStringLiteral("도구 추가"));
    EXPECT_TRUE(host.pushes[0].options.keepsHeight);
    EXPECT_TRUE(host.pushes[0].options.keepsWidth);
    EXPECT_TRUE(host.pushes[0].options.focusesInput);
    EXPECT_FALSE(host.pushes[0].options.stacked);
    // The finder is the exception because its height follows its content: it is pushed at its own
    // preferred size and later asks the host for a new one, here 436 by 200.
    EXPECT_FALSE(host.pushes[1].options.keepsHeight);
    EXPECT_TRUE(host.pushes[1].options.keepsWidth);
    EXPECT_EQ(host.pushes[1].size, topCatalog()->preferredSize());
    topCatalog()->onReadingSizeChange(QSizeF(436, 200));
    EXPECT_EQ(host.resizes, std::vector<QSizeF>{QSizeF(436, 200)});
}

TEST_F(ShelfDetails, AddingAToolAppendsItOnceAndAnAddedItemDoesNothing) {
    host.state.tools = {NotchShelfTool::quickNote};
    details.showCatalog(ShelfCatalogKind::tools);
    ASSERT_NE(topCatalog(), nullptr);
    details.selectCatalogItem(ShelfCatalogItem::makeTool(NotchShelfTool::mirror));
    ASSERT_EQ(host.actions.size(), 1u);
    // The whole list is sent, not just the addition: [quickNote] plus mirror becomes [quickNote,
    // mirror], with the old order kept and the new tool last.
    EXPECT_EQ(host.actions[0],
              NotchShelfAction::makeSetTools({NotchShelfTool::quickNote, NotchShelfTool::mirror}));
    EXPECT_NE(topCatalog(), nullptr) << "the catalogue stays open";
    details.selectCatalogItem(ShelfCatalogItem::makeTool(NotchShelfTool::quickNote));
    EXPECT_EQ(host.actions.size(), 1u) << "already added";
}

TEST_F(ShelfDetails, ToolFinderRunsTheToolAndCopyColourClosesTheFinderFirst) {
    host.state.lastSampledColor = QStringLiteral("#AABBCC");
    details.showCatalog(ShelfCatalogKind::toolFinder);
    // Showing the finder logged a "push"; clearing it leaves just what the selection causes.
    host.events.clear();
    details.selectCatalogItem(ShelfCatalogItem::makeTool(NotchShelfTool::copyLastColor));
    EXPECT_EQ(host.events, (std::vector<std::string>{"pop", "action"}));
    ASSERT_EQ(host.actions.size(), 1u);
    EXPECT_EQ(host.actions[0], NotchShelfTool(NotchShelfTool::copyLastColor).action());

    // The colour copy popped the first finder, so a new one is needed for the second selection.
    details.showCatalog(ShelfCatalogKind::toolFinder);
    host.events.clear();
    details.selectCatalogItem(ShelfCatalogItem::makeTool(NotchShelfTool::clock));
    EXPECT_EQ(host.events, (std::vector<std::string>{"close", "action"})) << "clock leaves the shelf";
}

TEST_F(ShelfDetails, WorldClockFromTheWidgetCatalogueStacksThePickerAndConfirmingReturns) {
    int built = 0;
    std::function<void(std::function<std::optional<QList<NotchShelfWidget>>(const QList<NotchShelfWidget>&)>)> choose;
    details.setWorldClockPickerFactory([&](const std::optional<ShelfWorldClock>& editing, auto onChoose) {
        ++built;
        EXPECT_FALSE(editing.has_value());
        choose = onChoose;
        // The third field, the resize hook, is left empty here, so a picker of fixed size has to
        // be accepted too.
        return NotchWorldClockPicker{new QWidget, QSizeF(436, 178), {}};
    });
    details.showCatalog(ShelfCatalogKind::widgets);
    details.selectCatalogItem(ShelfCatalogItem::makeWorldClock());
    ASSERT_EQ(built, 1);
    ASSERT_EQ(host.pushes.size(), 2u);
    EXPECT_EQ(host.pushes[1].title, QStringLiteral("세계 시계 추가"));
    EXPECT_EQ(host.pushes[1].symbol, QStringLiteral("globe"));
    EXPECT_TRUE(host.pushes[1].options.stacked);
    EXPECT_TRUE(host.pushes[1].options.keepsWidth);
    EXPECT_FALSE(host.pushes[1].options.keepsHeight);

    const QList<NotchShelfWidget> chosen{NotchShelfWidget(NotchShelfWidget::date)};
    // The function given ignores the current widgets and returns [date], so the action must carry
    // exactly that list, followed by a pop of the picker.
    choose([&](const QList<NotchShelfWidget>&) { return std::optional(chosen); });
    EXPECT_EQ(host.actions.back(), NotchShelfAction::makeSetWidgets(chosen));
    EXPECT_EQ(host.events.back(), "pop");
    EXPECT_NE(topCatalog(), nullptr) << "back on the catalogue";

    // A late confirmation while the picker is no longer on top does nothing.
    const size_t actions = host.actions.size();
    choose([&](const QList<NotchShelfWidget>&) { return std::optional(chosen); });
    EXPECT_EQ(host.actions.size(), actions);
}

TEST_F(ShelfDetails, UsageSummaryFromAHiddenShelfOpensItForTheKeyboardFirst) {
    host.hidden = true;
    details.openUsageSummary();
    // The order matters: the shelf has to be open before a detail can be pushed, and "presented"
    // follows once the push was accepted.
    EXPECT_EQ(host.events, (std::vector<std::string>{"keyboard", "push", "presented"}));
    ASSERT_EQ(host.pushes.size(), 1u);
    EXPECT_NE(qobject_cast<ShelfUsageSummary*>(host.pushes[0].view.data()), nullptr);
    EXPECT_EQ(host.pushes[0].title, NotchShelfTool(NotchShelfTool::aiUsage).title());

    host.events.clear();
    host.refuse = true;
    details.openUsageSummary();
    // The first call cleared hidden, so no "keyboard" comes before the push, and the refusal keeps
    // "presented" from being sent.
    EXPECT_EQ(host.events, std::vector<std::string>{"push"}) << "a refused push does nothing else";
}

} // namespace
} // namespace brevold
