#include "app/ai/Announcer.h"
#include "app/main/ColorCodeCopy.h"
#include "tests/app/main/TestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// The copied colour is said as the unit converter's copy is: the same text as the feedback,
// spoken from the shelf panel; a clipboard that refused the code gives neither.
TEST(ColorCodeCopy, FeedbackAndAnnouncementFollowTheClipboard) {
    test::freshStandardDefaults();
    QWidget panel;
    for (const bool takes : {true, false}) {
        RecordingAnnouncer announcer;
        QStringList shown;
        QStringList written;
        const bool copied = copyColorCode(
            QStringLiteral("#1A2B3C"),
            [&](const QString& text) {
                written << text;
                return takes;
            },
            announcer, [&](const QString& text) { shown << text; }, [&] { return &panel; });
        EXPECT_EQ(copied, takes);
        EXPECT_EQ(written, QStringList{QStringLiteral("#1A2B3C")});
        if (takes) {
            EXPECT_EQ(shown, QStringList{QStringLiteral("#1A2B3C 복사됨")});
            EXPECT_EQ(announcer.texts, QStringList{QStringLiteral("#1A2B3C 복사됨")});
        } else {
            EXPECT_TRUE(shown.isEmpty());
            EXPECT_TRUE(announcer.texts.isEmpty());
        }
    }
}

} // namespace
