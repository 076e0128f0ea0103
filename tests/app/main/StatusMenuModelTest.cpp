/*
 * Checks the tray icon's menu in two layers, plus its icon. The model tests turn a
 * StatusMenuInputs into plain rows and compare their titles, order, enabled state, commands and
 * arguments. The widget tests pass the same rows to StatusItem::fill and inspect the resulting
 * QMenu: escaping, accessible names, shortcuts, callbacks and size. Every test first calls
 * freshStandardDefaults, because the expected titles are Korean and QMenu and QIcon need the
 * application object it creates. File positions and command order pinned by the model tests are
 * relied on as indexes by the widget tests.
 */
#include "app/main/StatusItem.h"
#include "app/main/StatusMenuModel.h"
#include "TestSupport.h"

#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// Flattens rows to one string each so that a whole menu compares in a single EXPECT_EQ, covering
// order, separators and enabled state together. A disabled "a.txt" reads "a.txt (off)", and a
// separator reads "---" whatever its title holds. Submenus, commands and arguments are not
// included and need their own checks.
QStringList titles(const std::vector<StatusMenuItem>& items) {
    QStringList list;
    for (const StatusMenuItem& item : items)
        list << (item.separator ? QStringLiteral("---") : item.title + (item.enabled ? QString() : QStringLiteral(" (off)")));
    return list;
}

} // namespace

TEST(StatusMenuModel, TopLevelRows) {
    test::freshStandardDefaults();
    StatusMenuInputs inputs;
    inputs.session = test::sessionWith({test::trayFile("a.txt", "/x")});
    EXPECT_EQ(titles(makeStatusMenu(inputs)),
              (QStringList{"선반 열기", "보관함 (1)", "AI 사용량 보기", "빠른 메모", "시계 열기", "---", "설정…", "종료"}));
    // The second pass changes two inputs at once: the timer adds its cancel row just before the
    // separator, and the absent session still gives a shelf row, counting 0 instead of 1.
    inputs.hasFocusTimer = true;
    inputs.session.reset();
    const auto items = makeStatusMenu(inputs);
    EXPECT_EQ(titles(items), (QStringList{"선반 열기", "보관함 (0)", "AI 사용량 보기", "빠른 메모", "시계 열기", "이전 타이머 취소", "---", "설정…", "종료"}));
    EXPECT_EQ(items.back().command, StatusMenuCommand::quit);
    EXPECT_EQ(items.back().shortcut, QStringLiteral("q"));
    // Indexed from the end, since optional rows such as the timer's shift every position above the
    // separator.
    EXPECT_EQ(items[items.size() - 2].command, StatusMenuCommand::showSettings);
    EXPECT_EQ(items[items.size() - 2].shortcut, QStringLiteral(","));
    EXPECT_TRUE(items[1].hasSubmenu);
    EXPECT_EQ(items[1].submenuTitle, QStringLiteral("파일 보관함"));
}

TEST(StatusMenuModel, TraySubmenu) {
    test::freshStandardDefaults();
    struct Case {
        const char* name;
        StatusMenuInputs inputs;
        QStringList titles;
    };
    // An empty session and no session are different cases: both show the disabled "empty" row, but
    // only a session leaves the two commands that add files enabled.
    StatusMenuInputs empty;
    empty.session = test::sessionWith({});
    StatusMenuInputs noSession;
    noSession.storageError = QStringLiteral("저장소를 열 수 없습니다.");
    // Set along with the storage error to pin precedence: the expected rows hold the error and no
    // trace of this line.
    noSession.feedback = QStringLiteral("later line");
    StatusMenuInputs twins;
    // Two files share a name in different folders, so only those two rows gain " — folder";
    // "b&c.txt" is unique and stays bare. Its & also stays single here, because escaping happens
    // later, in StatusItem::fill.
    twins.session = test::sessionWith({test::trayFile("a.txt", "/x"), test::trayFile("a.txt", "/y"), test::trayFile("b&c.txt", "/y")});
    twins.canShare = true;
    twins.statusMessage = QStringLiteral("상태");
    // Copied from the empty case, so its session is engaged and can be dereferenced on the next
    // line. The row that shows the activity again needs both the hidden flag and the enabled
    // feature; hiddenOff drops only the latter.
    StatusMenuInputs hidden = empty;
    hidden.session->activityHidden = true;
    hidden.nativeActivityEnabled = true;
    StatusMenuInputs hiddenOff = hidden;
    hiddenOff.nativeActivityEnabled = false;
    // These rows are in their enabled form, which is why the "no session" case spells out its own
    // "(off)" versions.
    const QStringList common{"---", "파일 선택해 담기…", "복사한 파일 담기"};
    const std::vector<Case> cases{
        {"empty tray", empty, QStringList{"보관함이 비어 있습니다 (off)"} + common + QStringList{"보관함 파일 KDE Connect… (off)"}},
        {"no session", noSession,
         QStringList{"저장소를 열 수 없습니다. (off)", "보관함이 비어 있습니다 (off)", "---", "파일 선택해 담기… (off)",
                     "복사한 파일 담기 (off)", "보관함 파일 KDE Connect… (off)"}},
        {"same names show their folders", twins,
         QStringList{"상태 (off)", "a.txt — /x", "a.txt — /y", "b&c.txt"} + common +
             QStringList{"보관함 파일 KDE Connect…", "파일 이름 목록 복사", "보관함 비우기"}},
        {"hidden activity", hidden,
         QStringList{"보관함이 비어 있습니다 (off)"} + common + QStringList{"보관함 파일 KDE Connect… (off)", "보관함 활동 다시 표시"}},
        {"hidden activity, feature off", hiddenOff,
         QStringList{"보관함이 비어 있습니다 (off)"} + common + QStringList{"보관함 파일 KDE Connect… (off)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titles(makeTrayMenu(c.inputs).submenu), c.titles) << c.name;

    // Index 1, because the status message takes row 0. The row is copied by value since the menu
    // it comes from is a temporary.
    const StatusMenuItem file = makeTrayMenu(twins).submenu[1];
    ASSERT_EQ(file.submenu.size(), 4u);
    EXPECT_EQ(file.submenu[0].command, StatusMenuCommand::revealFile);
    // Revealing goes by the file's id, which tells the two "a.txt" entries apart where the name
    // could not.
    EXPECT_EQ(file.submenu[0].argument, QString::fromStdString(twins.session->files[0].id.toString()));
    EXPECT_EQ(file.submenu[1].command, StatusMenuCommand::copyFileName);
    EXPECT_EQ(file.submenu[1].argument, QStringLiteral("a.txt")); // the bare name, not the folder
    EXPECT_TRUE(file.submenu[2].separator);
    EXPECT_EQ(file.submenu[3].command, StatusMenuCommand::removeFile);

    // A name with a line feed or a tab (which a menu would take for its shortcut column) shows in
    // the form every file name is shown in; Copy File Name still copies the name itself.
    StatusMenuInputs odd;
    odd.session = test::sessionWith({test::trayFile("two\nlines.txt", "/x"), test::trayFile("tab\tname", "/x")});
    const std::vector<StatusMenuItem> rows = makeTrayMenu(odd).submenu;
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, QStringLiteral("two⏎lines.txt"));
    EXPECT_EQ(rows[0].submenuTitle, QStringLiteral("two⏎lines.txt"));
    EXPECT_EQ(rows[1].title, QStringLiteral("tab\uFFFDname"));
    EXPECT_EQ(rows[1].submenu[1].argument, QStringLiteral("tab\tname"));
}

// A full tray keeps the submenu a menu: the first files, one entry for the rest that opens the
// shelf's Files page, then the tray's commands. A long name is cut in its middle (its start and its
// extension stay, a joined emoji is never split); copying it still copies the whole name.
TEST(StatusMenuModel, FullTrayAndLongNamesStayWithinTheScreen) {
    test::freshStandardDefaults();
    // Three emoji joined by two U+200D: one visible character but 8 UTF-16 units, so a cut made by
    // unit count could land inside it.
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString longName = QStringLiteral("Quarterly report ") + QString(200, QLatin1Char('x')) + QStringLiteral(" final v2.pdf");
    std::vector<SessionFile> files{test::trayFile(longName, QStringLiteral("/x"))};
    // Together with the long name this makes 214 files. The "202 more" title below therefore
    // implies 214 - 202 = 12 file rows.
    for (int i = 1; i < 214; ++i)
        files.push_back(test::trayFile(QStringLiteral("file %1.txt").arg(i), QStringLiteral("/x")));
    StatusMenuInputs full;
    full.session = test::sessionWith(files);
    full.canShare = true;
    const std::vector<StatusMenuItem> rows = makeTrayMenu(full).submenu;
    // Only file rows carry a submenu, so counting submenus leaves out the "more" row, the
    // separator and the commands.
    int fileRows = 0;
    for (const StatusMenuItem& row : rows)
        fileRows += row.hasSubmenu ? 1 : 0;
    EXPECT_EQ(fileRows, kTrayMenuFileRows);
    ASSERT_GT(rows.size(), std::size_t(kTrayMenuFileRows));
    const StatusMenuItem& more = rows[std::size_t(kTrayMenuFileRows)];
    EXPECT_EQ(more.title, QStringLiteral("파일 202개 더 보기…"));
    EXPECT_EQ(more.command, StatusMenuCommand::showTrayPage);
    EXPECT_TRUE(more.enabled);
    // Skips the file rows and the "more" row, leaving the commands that follow.
    EXPECT_EQ(titles(rows).mid(kTrayMenuFileRows + 1),
              (QStringList{"---", "파일 선택해 담기…", "복사한 파일 담기", "보관함 파일 KDE Connect…", "파일 이름 목록 복사",
                           "보관함 비우기"}));

    const StatusMenuItem& first = rows.front();
    // 230 characters cut down to the limit. With 23 kept in front and 24 behind, the title is
    // "Quarterly report " plus 6 x, the ellipsis, then 11 x plus " final v2.pdf".
    EXPECT_EQ(first.title.size(), kMenuTitleCharacters);
    EXPECT_TRUE(first.title.startsWith(QStringLiteral("Quarterly report x")));
    EXPECT_TRUE(first.title.endsWith(QStringLiteral("x final v2.pdf")));
    EXPECT_TRUE(first.title.contains(QChar(0x2026)));
    EXPECT_EQ(first.submenu[1].argument, longName) << "Copy File Name copies the whole name";

    // As a menu: one column, well within a 1280×800 screen.
    QMenu menu;
    StatusItem::fill(&menu, rows, [](StatusMenuCommand, const QString&) {});
    const QSize size = menu.sizeHint();
    EXPECT_LT(size.height(), 800 * 3 / 4) << size.height();
    EXPECT_LT(size.width(), 1280 / 2) << size.width();

    struct Case {
        const char* name;
        QString title, elided;
    } cases[] = {
        {"short", QStringLiteral("a.txt"), QStringLiteral("a.txt")},
        {"exactly the limit", QString(kMenuTitleCharacters, QLatin1Char('a')), QString(kMenuTitleCharacters, QLatin1Char('a'))},
        {"one over", QString(kMenuTitleCharacters + 1, QLatin1Char('a')),
         QString(23, QLatin1Char('a')) + QChar(0x2026) + QString(24, QLatin1Char('a'))},
        {"emoji at the cut", QString(20, QLatin1Char('a')) + family.repeated(10) + QString(20, QLatin1Char('b')),
         QString(20, QLatin1Char('a')) + family.repeated(3) + QChar(0x2026) + family.repeated(4) + QString(20, QLatin1Char('b'))},
        {"Korean", QStringLiteral("가").repeated(60), QStringLiteral("가").repeated(23) + QChar(0x2026) + QStringLiteral("가").repeated(24)},
    };
    // The limit counts visible characters, not UTF-16 units. "One over" gives 23 + 1 + 24 = 48;
    // the emoji case starts at 20 + 10 + 20 = 50 and ends at 20 + 3 + 1 + 4 + 20 = 48, although
    // that is 97 units.
    for (const Case& c : cases)
        EXPECT_EQ(menuElided(c.title), c.elided) << c.name;
}

TEST(StatusItem, MenusShowTitlesAsWrittenAndRunTheirCommands) {
    test::freshStandardDefaults();
    StatusMenuInputs inputs;
    inputs.session = test::sessionWith({test::trayFile("R&D notes.txt", "/x")});
    QMenu menu;
    QStringList ran;
    // Records each run command as "number argument", so one string comparison checks both the
    // command and what it was given.
    StatusItem::fill(&menu, makeStatusMenu(inputs), [&ran](StatusMenuCommand command, const QString& argument) {
        ran << QStringLiteral("%1 %2").arg(static_cast<int>(command)).arg(argument);
    });
    const QList<QAction*> top = menu.actions();
    // Each model row, separators included, becomes one action, so model indexes also address the
    // menu's actions.
    const size_t rows = makeStatusMenu(inputs).size();
    ASSERT_EQ(static_cast<size_t>(top.size()), rows);
    QMenu* tray = top[1]->menu();
    ASSERT_NE(tray, nullptr);
    // value() returns null when the index is out of range, which lets the assertion below stop the
    // test instead of an invalid access.
    QAction* file = tray->actions().value(0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->text(), QStringLiteral("R&&D notes.txt")) << "a file name's & is no mnemonic";
    ASSERT_NE(file->menu(), nullptr);
    // Each popup list is named as its row reads, a file's with its name as written.
    EXPECT_FALSE(tray->accessibleName().isEmpty());
    // The popup takes its row's title with the count, "보관함 (1)", not the model's submenuTitle.
    EXPECT_EQ(tray->accessibleName(), makeStatusMenu(inputs)[1].title);
    EXPECT_EQ(file->menu()->accessibleName(), QStringLiteral("R&D notes.txt"));
    file->menu()->actions().value(1)->trigger(); // 파일 이름 복사
    // The argument keeps the single &: doubling it is for display only and must not reach the
    // clipboard text.
    EXPECT_EQ(ran, QStringList{QStringLiteral("%1 R&D notes.txt").arg(static_cast<int>(StatusMenuCommand::copyFileName))});
    // The model holds just "q"; fill adds the Ctrl modifier.
    EXPECT_EQ(top.last()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // Filling again replaces every item and submenu.
    StatusItem::fill(&menu, makeStatusMenu(inputs), [](StatusMenuCommand, const QString&) {});
    EXPECT_EQ(static_cast<size_t>(menu.actions().size()), rows);
    // File submenus hang below the tray's menu, so the direct children hold one QMenu. A submenu
    // left over from the first fill would make it two. Pointers taken before the refill, such as
    // tray and file, must not be used after it.
    EXPECT_EQ(menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 1);
}

// The tray's mark is read through the image plugin: the bundled SVG renders at every tray size
// with visible ink, and a file that is not an image gives no icon (the tray then shows "BV").
TEST(StatusItem, MarkIconRendersTheBundledMarkAndRefusesOtherFiles) {
    test::freshStandardDefaults();
    const QString mark = qEnvironmentVariable("BREVOLD_SOURCE_DIR") + QStringLiteral("/resources/MenuBarMark.svg");
    const QIcon icon = StatusItem::markIcon(mark);
    ASSERT_FALSE(icon.isNull());
    // Any pixel that is not fully transparent counts as ink. At size 16, more than 16 of the 256
    // pixels must be drawn, so a blank image or a few stray dots do not pass.
    for (int size : {16, 22, 48}) {
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(ink, size) << size;
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Named .svg on purpose, so the refusal has to come from the content rather than the
    // extension.
    QFile notAnImage(dir.filePath(QStringLiteral("mark.svg")));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("this is not an svg document");
    // Closing flushes the buffered text, so markIcon reads the written content and not an empty
    // file.
    notAnImage.close();
    EXPECT_TRUE(StatusItem::markIcon(notAnImage.fileName()).isNull());
    EXPECT_TRUE(StatusItem::markIcon(dir.filePath(QStringLiteral("missing.svg"))).isNull());
}
