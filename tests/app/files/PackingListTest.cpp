// The packing list: exact Markdown, sanitising, code spans, the summary's size parts, sizes read
// through the vault, and the panel model's build, staleness and copy.

#include "app/files/model/ShelfPackingList.h"
#include "app/files/model/ShelfPackingListModel.h"
#include "app/files/ShelfPackingListView.h"
#include "platform/clipboard/Pasteboard.h"

#include <QAbstractButton>
#include <QImage>
#include <QScrollArea>

#include "../tray/TrayTestSupport.h"

#include <limits>

namespace brevold::testing {
namespace {

using Size = ShelfPackingList::Entry::Size;

// The extension is taken from the raw name before either text is sanitised. The id is random
// because the tests using this helper never compare ids.
ShelfPackingList::Entry entry(const QString& name, Size size) {
    return ShelfPackingList::Entry{Uuid::random(), ShelfPackingList::sanitized(name),
                                   ShelfPackingList::sanitized(ShelfPackingList::pathExtension(name)), size};
}

struct PackingList : TrayFixture {};

TEST_F(PackingList, ExactMarkdown) {
    // An empty Size counts as unconfirmed, so both rows show 크기 미확인 and the summary counts two of
    // them.
    const ShelfPackingList list({entry(QStringLiteral("a.txt"), {}), entry(QStringLiteral("notes"), {})});
    EXPECT_EQ(list.markdown(), QStringLiteral("# 보관함 체크리스트\n\n파일 2개 · 크기 미확인 2개\n\n- [ ] ` a.txt ` (` TXT `, 크기 미확인)\n"
                                              "- [ ] ` notes ` (` 확장자 없음 `, 크기 미확인)\n"));
    // With no entries the heading and the count remain, but the size part is left out.
    EXPECT_EQ(ShelfPackingList().markdown(), QStringLiteral("# 보관함 체크리스트\n\n파일 0개\n\n"));
}

TEST_F(PackingList, TextRules) {
    // CR and LF are replaced one by one, so a CRLF gives two marks; the tab, a control character,
    // becomes U+FFFD.
    EXPECT_EQ(ShelfPackingList::sanitized(QStringLiteral("a\r\nb\tc")), QStringLiteral("a⏎⏎b\uFFFDc"));
    // U+2028 breaks a line just as LF does. U+202E would reverse the direction of the text after
    // it, so it is replaced.
    EXPECT_EQ(ShelfPackingList::sanitized(QStringLiteral("x\u2028y\u202Ez")), QStringLiteral("x⏎y\uFFFDz"));
    // Zero-width characters stay, since the joiner holds some emoji and scripts together.
    EXPECT_EQ(ShelfPackingList::sanitized(QStringLiteral("x\u200Dy\u200Bz")), QStringLiteral("x\u200Dy\u200Bz"));
    EXPECT_EQ(ShelfPackingList::markdownCode(QStringLiteral("plain")), QStringLiteral("` plain `"));
    // The fence must be longer than any run of backticks inside, or the span would end early: a
    // run of two needs three.
    EXPECT_EQ(ShelfPackingList::markdownCode(QStringLiteral("x``y")), QStringLiteral("``` x``y ```"));
    // The text after the last dot counts, in upper case. A leading dot starts a hidden file's
    // name, not an extension, and a dot in a folder name is ignored.
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {{"photo.JpG", "JPG"}, {"archive.tar.gz", "GZ"}, {".profile", ""}, {"noext", ""}, {"dir.d/file", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(ShelfPackingList::pathExtension(QString::fromUtf8(c.name)), QString::fromUtf8(c.extension)) << c.name;
}

TEST_F(PackingList, SummaryParts) {
    const Size known{Size::Kind::known, 1500};
    const Size huge{Size::Kind::known, std::numeric_limits<std::int64_t>::max()};
    const ShelfPackingList all({entry(QStringLiteral("a"), known), entry(QStringLiteral("b"), known)});
    EXPECT_TRUE(all.summary().startsWith(QStringLiteral("파일 2개 · 총 크기 "))) << all.summary().toStdString();
    // One entry without a known size turns the total into a confirmed size, followed by the number
    // left unconfirmed.
    const ShelfPackingList some({entry(QStringLiteral("a"), known), entry(QStringLiteral("b"), {Size::Kind::originalReplaced, 0})});
    EXPECT_TRUE(some.summary().contains(QStringLiteral(" · 확인된 크기 ")));
    EXPECT_TRUE(some.summary().endsWith(QStringLiteral(" · 크기 미확인 1개")));
    // Twice the largest int64 can't be held, so the sum is dropped from the summary rather than
    // shown wrapped round.
    const ShelfPackingList overflow({entry(QStringLiteral("a"), huge), entry(QStringLiteral("b"), huge)});
    EXPECT_EQ(overflow.summary(), QStringLiteral("파일 2개"));
    // The overflow removes the sum alone: the third entry is still counted as unconfirmed.
    const ShelfPackingList overflowSome({entry(QStringLiteral("a"), huge), entry(QStringLiteral("b"), huge), entry(QStringLiteral("c"), {})});
    EXPECT_EQ(overflowSome.summary(), QStringLiteral("파일 3개 · 크기 미확인 1개"));
}

// Whole bytes read as a word of the language, larger sizes by their short unit.
TEST_F(PackingList, ByteCountsInEachLanguage) {
    // Units step by 1000, so 2500000 reads as 2.5 MB. Korean puts no space before the unit, and
    // English has a singular for 1.
    const struct {
        BVLanguage language;
        std::int64_t bytes;
        QString expected;
    } cases[] = {
        {BVLanguage::korean, 0, "0바이트"},
        {BVLanguage::korean, 9, "9바이트"},
        {BVLanguage::korean, 999, "999바이트"},
        {BVLanguage::korean, 12000, "12kB"},
        {BVLanguage::english, 1, "1 byte"},
        {BVLanguage::english, 9, "9 bytes"},
        {BVLanguage::english, 12000, "12 kB"},
        {BVLanguage::english, 2500000, "2.5 MB"},
    };
    for (const auto& c : cases) {
        setLanguage(c.language);
        EXPECT_EQ(ShelfPackingList::formattedByteCount(c.bytes), c.expected) << c.bytes;
    }
}

TEST_F(PackingList, SizesComeFromTheVault) {
    auto model = makeModel();
    ASSERT_FALSE(addFiles(*model, {source("a.txt", "12345"), source("b.bin", "xy")}));
    const std::vector<SessionFile> files = model->session()->files;
    std::vector<ShelfPackingList::Source> sources;
    for (const SessionFile& file : files)
        sources.push_back({file, model->source(file.id).first});
    // The first file again, but with no source to read: its size is unavailable although a.txt is
    // still on disk.
    sources.push_back({files.front(), std::nullopt});
    // b.bin is replaced by another file under the same name.
    ::unlink((dir / "src/b.bin").c_str());
    // As the old file was unlinked first, this is a new file and not new content in the old one.
    // Its 5 bytes must not be reported as the size of b.bin.
    writeFile(dir / "src/b.bin", "other");
    const ShelfPackingList list(sources);
    ASSERT_EQ(list.entries().size(), 3u);
    EXPECT_EQ(list.entries()[0].size, (Size{Size::Kind::known, 5}));
    EXPECT_EQ(list.entries()[1].size, (Size{Size::Kind::originalReplaced, 0}));
    EXPECT_EQ(list.entries()[2].size, (Size{Size::Kind::unavailable, 0}));
    // A long tray is checked on several threads: every size still lands on its own row.
    std::vector<ShelfPackingList::Source> many;
    // The three rows repeat 100 times, so row i must have the size of row i % 3: row 100 matches
    // row 1, the replaced file. Repeated ids are kept as separate rows.
    for (int i = 0; i < 100; ++i)
        many.insert(many.end(), sources.begin(), sources.end());
    const ShelfPackingList longTray(many);
    ASSERT_EQ(longTray.entries().size(), many.size());
    for (std::size_t i = 0; i < many.size(); ++i) {
        EXPECT_EQ(longTray.entries()[i].id, many[i].file.id) << i;
        EXPECT_EQ(longTray.entries()[i].size, list.entries()[i % 3].size) << i;
    }
    // The stop is requested before building, and both the short and the long list must throw
    // instead of returning a partial result.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ShelfPackingList(sources, stop.get_token()), CancellationError);
    EXPECT_THROW(ShelfPackingList(many, stop.get_token()), CancellationError);
}

TEST_F(PackingList, PanelBuildsGoesStaleAndCopies) {
    auto model = makeModel();
    FakePasteboard pasteboard;
    ShelfPackingListModel panel(*model, pasteboard);
    EXPECT_FALSE(panel.canGenerate());
    ASSERT_FALSE(addFiles(*model, {source("a.txt"), source("b.txt"), source("c.txt")}));
    panel.generate();
    EXPECT_TRUE(panel.generating());
    // The build finishes through the event loop, so the report is not there when generate()
    // returns.
    ASSERT_TRUE(processUntil([&] { return panel.report().has_value(); }));
    EXPECT_TRUE(panel.canCopy());
    panel.copyMarkdown();
    EXPECT_EQ(pasteboard.contents.count(QStringLiteral("- [ ] ")), 3);
    EXPECT_TRUE(pasteboard.contents.endsWith(QStringLiteral(")\n")));
    EXPECT_EQ(panel.status(), QStringLiteral("Markdown을 복사했습니다."));
    // Changing the tray keeps the old report but marks it stale, which clears the copy message and
    // blocks copying until the next build.
    ASSERT_FALSE(addFiles(*model, {source("d.txt")}));
    processPending();
    EXPECT_TRUE(panel.isStale(*panel.report()));
    EXPECT_FALSE(panel.status());
    EXPECT_FALSE(panel.canCopy());
    pasteboard.refuses = true;
    panel.generate();
    panel.cancel();
    processPending();
    EXPECT_EQ(panel.report()->entries().size(), 3u) << "a cancelled build changes nothing";
    // After a cancel a new build must still run. The wait is on generating(), because report()
    // already holds the old list and would end it at once.
    panel.generate();
    ASSERT_TRUE(processUntil([&] { return !panel.generating(); }));
    panel.copyMarkdown();
    EXPECT_EQ(panel.status(), QStringLiteral("Markdown을 복사할 수 없습니다."));
}

// In the shelf the panel lines up with its header's divider, which is drawn 6 points inside the
// panel's content on each side: its text, list and buttons keep that inset.
TEST_F(PackingList, EmbeddedPanelLinesUpWithTheHeader) {
    auto model = makeModel();
    FakePasteboard pasteboard;
    ShelfPackingListView view(*model, pasteboard, true);
    view.resize(412, 260);
    view.show();
    processPending();
    QRect content;
    // Direct children alone are joined, as geometry() is relative to the parent and deeper widgets
    // would need mapping.
    for (QWidget* part : view.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (part->isVisible() && !part->size().isEmpty())
            content |= part->geometry();
    ASSERT_FALSE(content.isEmpty());
    EXPECT_EQ(content.left(), 6);
    // QRect::right() is the last column inside the rectangle, hence the 1: in a width of 412 the
    // content must end at column 405.
    EXPECT_EQ(view.width() - 1 - content.right(), 6);
}

// The made list takes the keyboard to scroll: it has a name of its own, and a ring shows round it
// while it has the keyboard.
TEST_F(PackingList, TheMadeListIsANamedStopWithARing) {
    auto model = makeModel();
    FakePasteboard pasteboard;
    ASSERT_FALSE(addFiles(*model, {source("a.txt"), source("b.txt")}));
    ShelfPackingListView view(*model, pasteboard, true);
    view.resize(412, 260);
    view.show();
    view.model().generate();
    ASSERT_TRUE(processUntil([&] { return view.model().report().has_value(); }));
    processPending();
    QScrollArea* list = nullptr;
    // The focus chain is a ring that can pass through widgets outside the view, so those are
    // skipped and the walk ends on returning to the view.
    for (QWidget* w = view.nextInFocusChain(); w != &view; w = w->nextInFocusChain()) {
        if (!view.isAncestorOf(w) || !w->isVisible() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        auto* button = qobject_cast<QAbstractButton*>(w);
        // A button may be named by its text; any other stop needs an accessible name.
        EXPECT_FALSE(w->accessibleName().isEmpty() && (!button || button->text().isEmpty()))
            << "a stop with no name: " << w->metaObject()->className();
        if (auto* area = qobject_cast<QScrollArea*>(w))
            list = area;
    }
    ASSERT_NE(list, nullptr) << "the made list takes the keyboard";
    EXPECT_EQ(list->accessibleName(), QStringLiteral("보관함 체크리스트"));

    // The ring is looked for 2 pixels outside the list, along the left edge.
    const QRect edge = list->geometry().adjusted(-2, -2, 2, 2);
    // Counts the pixels in that column that differ from the background, sampled 3 pixels further
    // left.
    const auto ringPixels = [&] {
        const QImage shot = view.grab().toImage();
        int differing = 0;
        const QRgb behind = shot.pixel(edge.left() - 3, edge.center().y());
        for (int y = edge.top(); y <= edge.bottom(); ++y)
            differing += shot.pixel(edge.left(), y) != behind;
        return differing;
    };
    const int without = ringPixels();
    // Qt sets this attribute itself when the Tab key moves the focus; here the focus is set from
    // code, so it is set by hand.
    view.window()->setAttribute(Qt::WA_KeyboardFocusChange);
    list->setFocus(Qt::TabFocusReason);
    view.update();
    processPending();
    // More than half the edge's height must change, so a few stray pixels don't pass as a ring.
    EXPECT_GT(ringPixels(), without + edge.height() / 2) << "no ring round the list with the keyboard";
}

} // namespace
} // namespace brevold::testing
