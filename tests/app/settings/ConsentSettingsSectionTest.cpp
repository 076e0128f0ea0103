/*
 * Builds the consent section of the settings pane on a ConsentStore and checks that its rows
 * follow the store. Asking again runs from the row's button through the store to a fake prompter,
 * whose answer returns to the store and from there to the row. Tests find the widgets by object
 * name and wait for changes through the event loop, since the pane may catch up with the store
 * later.
 */
#include "app/settings/ConsentSettingsSection.h"
#include "app/agenda/model/AgendaPanelModel.h"
#include "core/text/Localization.h"
#include "platform/consent/ConsentPrompter.h"
#include "tests/support/EventWait.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace brevold {
namespace {

// What a row shows at one moment; a null allowAgain means the row offers no button.
struct Row {
    QString status;
    QPushButton* allowAgain;
};

// Looks the widgets up afresh on each call, so a caller gets the present row even if an update
// replaced it. A missing row yields "(no row)", which tells it apart from a row whose label is
// missing or empty.
Row rowOf(QWidget& pane, ConsentKind kind) {
    auto* row = pane.findChild<QWidget*>(QStringLiteral("consentAccess-") + consentKindRawValue(kind));
    if (!row)
        return {QStringLiteral("(no row)"), nullptr};
    auto* status = row->findChild<QLabel*>(QStringLiteral("status"));
    return {status ? status->text() : QString(), row->findChild<QPushButton*>(QStringLiteral("allowAgain"))};
}

// Each kind shows its kept answer; only a refused kind offers "다시 허용…", which forgets the
// refusal and asks again, and the row follows the new answer.
TEST(ConsentSettingsSection, ShowsEachAnswerAndAsksAgainForARefusal) {
    ConsentStore consent{QString()};
    FakeConsentPrompter prompter;
    consent.setPrompter(&prompter);
    consent.setStatus(ConsentKind::calendar, ConsentStatus::denied);
    consent.setStatus(ConsentKind::location, ConsentStatus::authorized);
    // Reminders are deliberately not set, so the table below also covers a kind without an answer.
    consent.setRestricted(ConsentKind::camera, true);

    QWidget pane;
    auto* column = new QVBoxLayout(&pane);
    column->addStretch();
    QGroupBox* section = ConsentSettingsSection::add(column, &consent);
    ASSERT_TRUE(section);
    EXPECT_EQ(section->objectName(), QStringLiteral("consentAccess"));

    const struct {
        ConsentKind kind;
        ConsentStatus status;
        bool offersAgain;
    } before[] = {
        {ConsentKind::calendar, ConsentStatus::denied, true},
        {ConsentKind::reminders, ConsentStatus::notDetermined, false},
        {ConsentKind::location, ConsentStatus::authorized, false},
        {ConsentKind::camera, ConsentStatus::restricted, false},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(consentKindRawValue(c.kind).toStdString());
        const Row row = rowOf(pane, c.kind);
        EXPECT_EQ(row.status, ConsentSettingsSection::statusText(c.status));
        // The button depends on the denied status alone: an unanswered kind has nothing to forget,
        // and a restricted one is not the user's own refusal.
        EXPECT_EQ(row.allowAgain != nullptr, c.offersAgain);
    }

    rowOf(pane, ConsentKind::calendar).allowAgain->click();
    ASSERT_EQ(prompter.asked, std::vector<ConsentKind>{ConsentKind::calendar});
    // The refusal is forgotten as soon as the prompt opens, so until the answer comes the kind
    // counts as not determined rather than denied.
    EXPECT_EQ(consent.status(ConsentKind::calendar), ConsentStatus::notDetermined);
    ASSERT_TRUE(prompter.answer(true));
    // The row is polled rather than read once because it may be updated after the store; the
    // store's own status is compared directly below.
    ASSERT_TRUE(test::waitUntil([&] {
        return rowOf(pane, ConsentKind::calendar).status == ConsentSettingsSection::statusText(ConsentStatus::authorized);
    }));
    EXPECT_EQ(consent.status(ConsentKind::calendar), ConsentStatus::authorized);
    EXPECT_EQ(rowOf(pane, ConsentKind::calendar).allowAgain, nullptr);

    // Only a refusal is asked again: an allowed or restricted kind is left as it is.
    ConsentSettingsSection::allowAgain(consent, ConsentKind::location);
    ConsentSettingsSection::allowAgain(consent, ConsentKind::camera);
    // No prompt is open: both calls returned without asking, and the earlier calendar prompt was
    // closed by its answer.
    EXPECT_EQ(prompter.openCount(), 0u);
    EXPECT_EQ(consent.status(ConsentKind::location), ConsentStatus::authorized);
}

// Without a readable calendar folder, calendars and reminders say there is none and where they
// are read from; a restricted camera keeps its own word.
TEST(ConsentSettingsSection, NoCalendarFolderSaysSoAndWhere) {
    ConsentStore consent{QString()};
    QWidget pane;
    auto* column = new QVBoxLayout(&pane);
    ASSERT_TRUE(ConsentSettingsSection::add(column, &consent));
    // The folder note is absent at first, so finding it later proves that the restriction brought
    // it in.
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("consentCalendarFolders")), nullptr);

    consent.setRestricted(ConsentKind::calendar, true);
    consent.setRestricted(ConsentKind::reminders, true);
    consent.setRestricted(ConsentKind::camera, true);
    // Waiting for the note also ensures the section has caught up before the rows are read.
    ASSERT_TRUE(test::waitUntil([&] { return pane.findChild<QLabel*>(QStringLiteral("consentCalendarFolders")) != nullptr; }));
    for (const ConsentKind kind : {ConsentKind::calendar, ConsentKind::reminders})
        EXPECT_EQ(rowOf(pane, kind).status, localized(QStringLiteral("캘린더 폴더 없음"))) << consentKindRawValue(kind).toStdString();
    // The same restricted state reads differently by kind: the two calendar kinds name the missing
    // folder, the camera shows the general word.
    EXPECT_EQ(rowOf(pane, ConsentKind::camera).status, localized(QStringLiteral("제한됨")));
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("consentCalendarFolders"))->text(), agendapanel::noCalendarFolderText());

    consent.setRestricted(ConsentKind::calendar, false);
    consent.setRestricted(ConsentKind::reminders, false);
    // Lifting both restrictions must remove the note again, not just change the row texts.
    ASSERT_TRUE(test::waitUntil([&] { return pane.findChild<QLabel*>(QStringLiteral("consentCalendarFolders")) == nullptr; }));
}

TEST(ConsentSettingsSection, NoStoreNoSection) {
    QWidget pane;
    auto* column = new QVBoxLayout(&pane);
    column->addStretch();
    EXPECT_EQ(ConsentSettingsSection::add(column, nullptr), nullptr);
    // The one item is the stretch added above, so a null store leaves the layout as it was.
    EXPECT_EQ(column->count(), 1);
}

} // namespace
} // namespace brevold
