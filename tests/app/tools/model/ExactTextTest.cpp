#include "app/tools/model/ShelfExactText.h"

#include <gtest/gtest.h>

using namespace brevold;

TEST(ShelfExactText, AnEditChangesOnlyWhatTheEditorChanged) {
    const QString nbsp(QChar::Nbsp);
    EXPECT_EQ(ShelfExactText::shown(QStringLiteral("a\r\nb\rc\nd") + QChar(QChar::ParagraphSeparator) + nbsp),
              QStringLiteral("a\nb\nc\nd\n") + nbsp);
    const struct Case {
        QString stored, edited, expected;
    } cases[] = {
        {QStringLiteral("keep") + nbsp + QStringLiteral("this"), QStringLiteral("keep") + nbsp + QStringLiteral("this!"),
         QStringLiteral("keep") + nbsp + QStringLiteral("this!")},
        // Line breaks around the change keep their own form.
        {QStringLiteral("a\r\nb\rc"), QStringLiteral("a\nbX\nc"), QStringLiteral("a\r\nbX\rc")},
        {QStringLiteral("a\r\nb"), QStringLiteral("ab"), QStringLiteral("ab")},
        {QStringLiteral("a\r\n"), QStringLiteral("a\n\n"), QStringLiteral("a\r\n\n")},
        {QStringLiteral("\r\n"), QString(), QString()},
        {QString(), QStringLiteral("x"), QStringLiteral("x")},
        // Combining marks and emoji next to the change are untouched.
        {QString::fromUtf8("e\u0301\U0001F600"), QString::fromUtf8("e\u0301\U0001F600\t"), QString::fromUtf8("e\u0301\U0001F600\t")},
        {QString::fromUtf8("\U0001F600"), QString::fromUtf8("\U0001F601"), QString::fromUtf8("\U0001F601")},
        // Unchanged text is the stored text, not its shown form.
        {QStringLiteral("x\r\ny"), QStringLiteral("x\ny"), QStringLiteral("x\r\ny")},
        // A break shown as one '\n' of the same length is still kept in its own form.
        {QStringLiteral("a\rb"), QStringLiteral("a\nbX"), QStringLiteral("a\rbX")},
        {QStringLiteral("Xa") + QChar(QChar::ParagraphSeparator) + QStringLiteral("b"), QStringLiteral("a\nb"),
         QStringLiteral("a") + QChar(QChar::ParagraphSeparator) + QStringLiteral("b")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShelfExactText::applyEdit(c.stored, c.edited), c.expected) << c.stored.toStdString() << " -> "
                                                                               << c.edited.toStdString();
}
