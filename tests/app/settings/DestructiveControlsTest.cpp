// Every control of the settings window that removes, clears or resets something, pressed from the
// keyboard the way a hurried user does: Return twice, Space twice or keypad Enter twice, 150 ms
// apart. Each removes exactly one thing, and the keyboard then stands on a named control of the
// same pane that destroys nothing.

#include "app/core/ShelfAdvancedPreferences.h"
#include "app/settings/HostSettingsCatalogPopover.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "platform/consent/ConsentPrompter.h"

#include "tests/app/settings/SettingsWindowFixture.h"
#include "tests/support/TimedPress.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace brevold {
namespace {

using settings_test::WindowFixture;

const QString kClockA = QStringLiteral("worldClock|6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString kClockB = QStringLiteral("worldClock|0F8E3A6C-1B2D-4C5E-9F7A-112233445566");

// A tray whose earlier run left a staged copy behind: the files pane then offers its clean-up.
void writeLeftoverStage(const QString& trayFolder) {
    QDir().mkpath(trayFolder);
    QFile::setPermissions(trayFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile state(trayFolder + QStringLiteral("/session.json"));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write(R"({"schemaVersion":1,"session":{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","revision":0,"files":[],)"
                R"("phase":"collecting","activityHidden":false},"retainedStages":["0F8E3A6C-1B2D-4C5E-9F7A-112233445566"]})");
    state.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

struct Fixture : WindowFixture {
    explicit Fixture(bool leftoverStage)
        : WindowFixture(nullptr, leftoverStage ? std::function<void(const QString&)>(writeLeftoverStage)
                                               : std::function<void(const QString&)>()) {
        // The rules the app installs on itself.
        ControlFocusKeeper::install();
        KeyboardGuide::install();
        consent.setPrompter(&prompter);
    }
    ~Fixture() { consent.setPrompter(nullptr); }
    FakeConsentPrompter prompter;

    QWidget* named(HostSettingsPane which, const QString& name) { return pane(which)->findChild<QWidget*>(name); }
    bool catalogOpen() {
        for (auto* popup : window->findChildren<HostSettingsCatalogPopover*>())
            if (popup->isVisible())
                return true;
        return false;
    }
};

struct Press {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
const Press kPresses[] = {
    {"Return twice", Qt::Key_Return, Qt::NoModifier},
    {"Space twice", Qt::Key_Space, Qt::NoModifier},
    {"keypad Enter twice", Qt::Key_Enter, Qt::KeypadModifier},
};

struct Case {
    const char* name;
    HostSettingsPane::Case pane;
    bool leftoverStage = false;
    // Brings the window into the state the control acts on.
    std::function<void(Fixture&)> prepare;
    // The control, with the keyboard put on it by the case.
    std::function<QWidget*(Fixture&)> control;
    // What one press leaves (the saved list, the answers).
    std::function<QString(Fixture&)> state;
    QString afterOne;
    // The control the keyboard stands on afterwards; empty: any named, harmless one of the pane.
    QString landing;
    // Between the two presses: the answer to the question the first press asked, if any.
    std::function<void(Fixture&)> between = {};
};

QString widgets(Fixture& f) { return f.defaults->stringValue(QStringLiteral("shelfDashboardWidgets")).value_or(QStringLiteral("(absent)")); }
QString tools(Fixture& f) { return f.defaults->stringValue(QStringLiteral("shelfControlTools")).value_or(QStringLiteral("(absent)")); }

QString shownName(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return {};
}

const Case kCases[] = {
    {"dashboard: the first row's remove", HostSettingsPane::dashboard, false, {},
     [](Fixture& f) { return f.named(HostSettingsPane::dashboard, QStringLiteral("agenda/remove")); }, widgets,
     QStringLiteral("tray,quickNote,reminders"), QStringLiteral("addWidgetButton"), {}},
    {"dashboard: a middle row's remove", HostSettingsPane::dashboard, false, {},
     [](Fixture& f) { return f.named(HostSettingsPane::dashboard, QStringLiteral("tray/remove")); }, widgets,
     QStringLiteral("agenda,quickNote,reminders"), QStringLiteral("addWidgetButton"), {}},
    {"dashboard: the last row's remove", HostSettingsPane::dashboard, false, {},
     [](Fixture& f) { return f.named(HostSettingsPane::dashboard, QStringLiteral("reminders/remove")); }, widgets,
     QStringLiteral("agenda,tray,quickNote"), QStringLiteral("addWidgetButton"), {}},
    // A world clock's own zone survives the second press.
    {"dashboard: a world clock before another", HostSettingsPane::dashboard, false,
     [](Fixture& f) {
         f.defaults->setValue(QStringLiteral("shelfDashboardWidgets"),
                              kClockA + QStringLiteral("|Asia/Seoul,") + kClockB + QStringLiteral("|Europe/Paris,agenda"));
     },
     [](Fixture& f) { return f.named(HostSettingsPane::dashboard, kClockA + QStringLiteral("/remove")); }, widgets,
     kClockB + QStringLiteral("|Europe/Paris,agenda"), kClockB + QStringLiteral("/editClock"), {}},
    {"dashboard: restore the default widgets", HostSettingsPane::dashboard, false,
     [](Fixture& f) { f.defaults->setValue(QStringLiteral("shelfDashboardWidgets"), QStringLiteral("clock,date")); },
     [](Fixture& f) { return f.named(HostSettingsPane::dashboard, QStringLiteral("restoreWidgetsButton")); }, widgets,
     QStringLiteral("(absent)"), QStringLiteral("addWidgetButton"), {}},
    {"tools: the first row's remove", HostSettingsPane::tools, false, {},
     [](Fixture& f) { return f.named(HostSettingsPane::tools, QStringLiteral("quickNote/remove")); }, tools,
     QStringLiteral("prompter,checklist"), QStringLiteral("addToolButton"), {}},
    {"tools: the last row's remove", HostSettingsPane::tools, false, {},
     [](Fixture& f) { return f.named(HostSettingsPane::tools, QStringLiteral("checklist/remove")); }, tools,
     QStringLiteral("quickNote,prompter"), QStringLiteral("addToolButton"), {}},
    {"tools: restore the default tools", HostSettingsPane::tools, false,
     [](Fixture& f) { f.defaults->setValue(QStringLiteral("shelfControlTools"), QStringLiteral("clock,music")); },
     [](Fixture& f) { return f.named(HostSettingsPane::tools, QStringLiteral("restoreToolsButton")); }, tools,
     QStringLiteral("quickNote,prompter,checklist"), QStringLiteral("addToolButton"), {}},
    // Asking again forgets a refusal; answered Allow, the keyboard stays on the kind's row, and the
    // next refused kind is not asked.
    {"connections: 다시 허용… answered Allow", HostSettingsPane::connections, false,
     [](Fixture& f) {
         f.consent.setStatus(ConsentKind::location, ConsentStatus::denied);
         f.consent.setStatus(ConsentKind::camera, ConsentStatus::denied);
     },
     [](Fixture& f) {
         return f.named(HostSettingsPane::connections, QStringLiteral("consentAccess-location"))
             ->findChild<QWidget*>(QStringLiteral("allowAgain"));
     },
     [](Fixture& f) {
         return QStringLiteral("location %1 camera %2 asked %3")
             .arg(int(f.consent.status(ConsentKind::location)))
             .arg(int(f.consent.status(ConsentKind::camera)))
             .arg(f.prompter.asked.size());
     },
     QStringLiteral("location 3 camera 2 asked 1"), QStringLiteral("consentAccess-location"),
     [](Fixture& f) { ASSERT_TRUE(f.prompter.answer(true)); }},
    // Answered Don't Allow, the refusal and its "다시 허용…" are back: the keyboard stays on the row,
    // not on the button, so the second press asks nothing.
    {"connections: 다시 허용… answered Don't Allow", HostSettingsPane::connections, false,
     [](Fixture& f) { f.consent.setStatus(ConsentKind::location, ConsentStatus::denied); },
     [](Fixture& f) {
         return f.named(HostSettingsPane::connections, QStringLiteral("consentAccess-location"))
             ->findChild<QWidget*>(QStringLiteral("allowAgain"));
     },
     [](Fixture& f) {
         return QStringLiteral("location %1 asked %2").arg(int(f.consent.status(ConsentKind::location))).arg(f.prompter.asked.size());
     },
     QStringLiteral("location 2 asked 1"), QStringLiteral("consentAccess-location"),
     [](Fixture& f) { ASSERT_TRUE(f.prompter.answer(false)); }},
    {"advanced: restore the shelf's behaviour", HostSettingsPane::advanced, false,
     [](Fixture& f) { f.defaults->setValue(ShelfAdvancedPreferences::hoverSensitivityKey, QStringLiteral("quick")); },
     [](Fixture& f) { return f.named(HostSettingsPane::advanced, QStringLiteral("restoreBehaviour")); },
     [](Fixture& f) { return f.defaults->stringValue(ShelfAdvancedPreferences::hoverSensitivityKey).value_or(QStringLiteral("(absent)")); },
     QStringLiteral("(absent)"), {}, {}},
    // The files pane's clean-up asks first; its alert's "정리" acts. The button that asked goes.
    {"files: the purge alert's 정리", HostSettingsPane::files, true, {},
     [](Fixture& f) -> QWidget* {
         auto* asker = f.named(HostSettingsPane::files, QStringLiteral("purgeButton"));
         if (!asker || asker->isHidden())
             return nullptr;
         asker->setFocus(Qt::TabFocusReason);
         QTest::keyClick(asker, Qt::Key_Space);
         QMessageBox* alert = f.window->purgeAlert();
         if (!alert)
             return nullptr;
         for (QAbstractButton* button : alert->buttons())
             if (button->text() == QStringLiteral("정리"))
                 return button;
         return nullptr;
     },
     [](Fixture& f) { return QStringLiteral("can purge %1").arg(f.model->canPurgePreviousStages()); },
     QStringLiteral("can purge 0"), {}, {}},
};

TEST(SettingsDestructiveControls, OnePressRemovesOneThingAndTheKeyboardStaysInThePane) {
    quint32 time = test::kFirstInputTime;
    for (const Case& c : kCases) {
        for (const Press& press : kPresses) {
            SCOPED_TRACE(std::string(c.name) + ", " + press.name);
            Fixture f(c.leftoverStage);
            if (c.prepare)
                c.prepare(f);
            f.settle();
            QWidget* pane = f.pane(c.pane);
            f.settle();
            f.window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
            QWidget* control = c.control(f);
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(ControlFocusKeeper::isDestructive(control)) << "not marked: " << control->objectName().toStdString();
            QWidget* controlWindow = control->window();
            if (controlWindow != f.window.get()) {
                controlWindow->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(controlWindow));
            }
            f.settle();
            control->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), control);

            test::pressAt(control, press.key, press.modifiers, time);
            if (c.between)
                c.between(f);
            QTest::qWait(150);
            // The second press goes where a key would: the control that has the keyboard now.
            if (!QApplication::activeWindow() || QApplication::activeWindow() != f.window.get()) {
                f.window->activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
            }
            QWidget* second = f.window->focusWidget() ? f.window->focusWidget() : f.window.get();
            test::pressAt(second, press.key, press.modifiers, time + 150);
            time += 10'000;
            f.settle();
            QTest::qWait(DestructiveActionGuard::momentMs);
            f.settle();

            EXPECT_EQ(c.state(f).toStdString(), c.afterOne.toStdString()) << "one press removes one thing";
            EXPECT_FALSE(f.catalogOpen()) << "the second press opened the catalogue";
            EXPECT_EQ(f.prompter.openCount(), 0u) << "the second press asked again";
            QWidget* focus = f.window->focusWidget();
            if (!focus) {
                ADD_FAILURE() << "the keyboard is gone";
                continue;
            }
            EXPECT_TRUE(pane->isAncestorOf(focus)) << "the keyboard left the pane for " << focus->objectName().toStdString();
            EXPECT_FALSE(ControlFocusKeeper::isDestructive(focus)) << focus->objectName().toStdString();
            EXPECT_FALSE(ControlFocusKeeper::isChanging(focus)) << "a press there moves a row: " << focus->objectName().toStdString();
            EXPECT_FALSE(shownName(focus).isEmpty()) << "no name: " << focus->objectName().toStdString();
            EXPECT_TRUE(focus->isVisible()) << focus->objectName().toStdString();
            if (!c.landing.isEmpty()) {
                EXPECT_EQ(focus->objectName().toStdString(), c.landing.toStdString());
            }
        }
    }
}

// A control whose press the guard did not see (mouse, an accessibility action) is guarded all the
// same: a double click removes one row.
TEST(SettingsDestructiveControls, ADoubleClickRemovesOneRow) {
    Fixture f(false);
    QWidget* pane = f.pane(HostSettingsPane::dashboard);
    f.settle();
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    auto* remove = pane->findChild<QWidget*>(QStringLiteral("agenda/remove"));
    ASSERT_NE(remove, nullptr);
    const QPoint at = remove->mapTo(f.window.get(), remove->rect().center());
    QTest::mouseClick(remove, Qt::LeftButton);
    f.settle();
    // The next row's remove button now sits under the pointer.
    QWidget* under = f.window->childAt(at);
    ASSERT_NE(under, nullptr);
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(f.window.get(), at));
    f.settle();
    EXPECT_EQ(widgets(f).toStdString(), "tray,quickNote,reminders");
}

} // namespace
} // namespace brevold
