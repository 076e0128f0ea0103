// The app's file dialogs open in a folder of the user's (the home folder, or the folder last
// accepted in a dialog of the same kind), never in the folder the app was started from; at a size
// that shows their columns; with their message under the controls instead of in the location label.

#include "app/shelf/ShelfFileDialog.h"

#include "ShelfTestSupport.h"
#include "core/text/Localization.h"

#include <QDir>
#include <QAccessible>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QTest>
#include <QTreeView>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace brevold {
namespace {

struct ShelfFileDialogTest : ::testing::Test {
    void SetUp() override { test::shelfTestApp(); }
};

// A widget dialog, as the app's dialogs are here.
std::unique_ptr<QFileDialog> dialog() {
    auto made = std::make_unique<QFileDialog>();
    made->setOption(QFileDialog::DontUseNativeDialog);
    return made;
}

TEST_F(ShelfFileDialogTest, OpensInTheHomeFolderThenWhereTheUserLastAcceptedOne) {
    ASSERT_NE(QDir::currentPath(), QDir::homePath()) << "the test runs from another folder than home";
    QTemporaryDir chosen;
    QTemporaryDir given;
    const QString kind = QStringLiteral("test-%1").arg(reinterpret_cast<quintptr>(&chosen));

    auto first = dialog();
    prepareShelfFileDialog(*first, kind);
    EXPECT_EQ(first->directory().absolutePath(), QDir::homePath());

    first->setDirectory(chosen.path());
    static_cast<QDialog&>(*first).done(QDialog::Accepted);
    const struct {
        const char* name;
        QString kind;
        std::optional<QString> start;
        QString expected;
    } cases[] = {
        {"same kind", kind, std::nullopt, QDir(chosen.path()).absolutePath()},
        {"other kind", kind + QStringLiteral("-other"), std::nullopt, QDir::homePath()},
        {"a folder given", kind, given.path(), QDir(given.path()).absolutePath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto next = dialog();
        prepareShelfFileDialog(*next, c.kind, c.start);
        EXPECT_TRUE(QTest::qWaitFor([&] { return next->directory().absolutePath() == c.expected; }))
            << next->directory().absolutePath().toStdString();
    }

    // A cancelled dialog leaves the remembered folder as it was.
    auto cancelled = dialog();
    prepareShelfFileDialog(*cancelled, kind);
    cancelled->setDirectory(given.path());
    static_cast<QDialog&>(*cancelled).done(QDialog::Rejected);
    auto after = dialog();
    prepareShelfFileDialog(*after, kind);
    EXPECT_TRUE(QTest::qWaitFor([&] { return after->directory().absolutePath() == QDir(chosen.path()).absolutePath(); }));
}

// A folder that is gone (the Codex sessions folder before Codex ever ran, a tray file's folder
// since removed) opens the nearest folder above it that exists, else home; never the folder the
// app was started from.
TEST_F(ShelfFileDialogTest, AFolderThatIsGoneOpensTheNearestOneThatExists) {
    ASSERT_NE(QDir::currentPath(), QDir::homePath()) << "the test runs from another folder than home";
    QTemporaryDir root;
    const QString base = QDir(root.path()).absolutePath();
    ASSERT_TRUE(QDir(base).mkpath(QStringLiteral(".codex")));
    QFile file(base + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const struct {
        const char* name;
        QString folder;
        QString expected;
    } cases[] = {
        {"there", base + QStringLiteral("/.codex"), base + QStringLiteral("/.codex")},
        {"its last part gone", base + QStringLiteral("/.codex/sessions"), base + QStringLiteral("/.codex")},
        {"several parts gone", base + QStringLiteral("/gone/deeper/sessions/"), base},
        {"a file", base + QStringLiteral("/notes.txt"), base},
        {"relative", QStringLiteral("sessions"), QDir::homePath()},
        {"empty", QString(), QDir::homePath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearestExistingFolder(c.folder), c.expected);
        if (c.folder.isEmpty())
            continue;
        auto opened = dialog();
        prepareShelfFileDialog(*opened, QStringLiteral("test-gone"), c.folder);
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened->directory().absolutePath() == c.expected; }))
            << opened->directory().absolutePath().toStdString();
    }

    // The user's own move before the answer comes is kept.
    auto moved = dialog();
    prepareShelfFileDialog(*moved, QStringLiteral("test-gone"), base + QStringLiteral("/.codex/sessions"));
    moved->setDirectory(base);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(moved->directory().absolutePath(), base);
}

TEST_F(ShelfFileDialogTest, OpensLargeWithItsMessageUnderTheControls) {
    const QString message = QStringLiteral("새 이름으로 이미지 사본을 저장합니다.");
    QTemporaryDir folder;
    for (const char* name : {"보고서 최종본.pdf", "notes.txt", "photo.jpeg"}) {
        QFile file(folder.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1500, 'x'));
    }
    auto save = dialog();
    save->setAcceptMode(QFileDialog::AcceptSave);
    const QString lookIn = save->labelText(QFileDialog::LookIn);
    prepareShelfFileDialog(*save, QStringLiteral("test-save"), folder.path(), message);
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size() * 9 / 10;
    EXPECT_EQ(save->width(), std::max(std::min(880, room.width()), save->minimumSizeHint().width()));
    EXPECT_EQ(save->height(), std::max(std::min(560, room.height()), save->minimumSizeHint().height()));
    EXPECT_EQ(save->labelText(QFileDialog::LookIn), lookIn) << "the location keeps its own label";
    auto* line = save->findChild<QLabel*>(QStringLiteral("fileDialogMessage"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), message);
    EXPECT_TRUE(line->wordWrap());
    save->setViewMode(QFileDialog::Detail);
    save->show();
    EXPECT_TRUE(line->isVisible());
    // The size, type and date columns are wide enough for a usual value; the name takes the rest.
    auto* tree = save->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    const QFontMetrics metrics(tree->font());
    const QString samples[] = {QStringLiteral("1,023.9 KiB"), QStringLiteral("OpenDocument Text"),
                               QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(22, 58)), QLocale::ShortFormat)};
    for (int column = 1; column <= 3; ++column)
        EXPECT_GT(tree->header()->sectionSize(column), metrics.horizontalAdvance(samples[column - 1])) << column;
    EXPECT_EQ(tree->header()->sectionResizeMode(0), QHeaderView::Stretch);
    // The files are listed by a worker of the dialog's own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == 3; }, 10000));
    // A picture to look at, under <build>/tests/shots.
    const QString shots = qEnvironmentVariable("BREVOLD_BUILD_DIR") + QStringLiteral("/tests/shots");
    QDir().mkpath(shots);
    save->grab().save(shots + QStringLiteral("/file-dialog-save.png"));

    auto plain = dialog();
    prepareShelfFileDialog(*plain, QStringLiteral("test-plain"));
    EXPECT_EQ(plain->findChild<QLabel*>(QStringLiteral("fileDialogMessage")), nullptr);
}

// The photo chooser's type box names its one type and shows it whole, and a screen reader hears
// what the box is.
TEST_F(ShelfFileDialogTest, ImageTypeFilterIsNamedAndShowsWhole) {
    auto open = dialog();
    open->setFileMode(QFileDialog::ExistingFile);
    setShelfImageTypeFilter(*open);
    prepareShelfFileDialog(*open, QStringLiteral("test-image"));
    open->show();
    auto* types = open->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1);
    EXPECT_EQ(types->currentText(), localized(QStringLiteral("이미지")));
    // The box's text with the room its frame and arrow take.
    const int needed = QFontMetrics(types->font()).horizontalAdvance(types->currentText());
    EXPECT_LE(needed, types->width() - 30) << types->currentText().toStdString() << " in a box " << types->width() << " wide";
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(types);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->text(QAccessible::Name).trimmed().isEmpty());
    // A picture to look at, under <build>/tests/shots.
    const QString shots = qEnvironmentVariable("BREVOLD_BUILD_DIR") + QStringLiteral("/tests/shots");
    QDir().mkpath(shots);
    open->grab().save(shots + QStringLiteral("/file-dialog-image-type.png"));
    // The files it lets through are the images the toolkit reads.
    const QStringList filter = open->nameFilters();
    ASSERT_EQ(filter.size(), 1);
    EXPECT_TRUE(filter.front().contains(QStringLiteral("*.png")));
    EXPECT_TRUE(filter.front().contains(QStringLiteral("*.jpg")));
}

} // namespace
} // namespace brevold
