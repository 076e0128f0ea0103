// The tray's file browser in the whole Brevold program under a private Xvfb with the test's own
// session bus: files added with --add-files, the panel opened from the shelf with the real pointer
// (xdotool), previews of a text, a JPEG, a PDF and an unknown file, Copy for Finder read back by a
// second Qt process and by xclip, a row dragged onto a second X client and onto the shelf. The app
// reports what it shows (BREVOLD_TRACE=1); screenshots land in the build tree's
// test-home/files_e2e_test/.

#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "RunToEnd.h"
#include "WindowShape.h"
#include "XvfbServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// Generous: a loaded machine or a sanitizer build slows every step (the ceiling grows with the
// build's time scale), a broken one never gets there.
constexpr int kWait = kStateWaitMs;

QString shotPath(const QString& name) {
    const QString dir = buildDir() + QStringLiteral("/test-home/files_e2e_test");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Helpers run to their end within the generous wait.
int run(const QProcessEnvironment& env, const QString& program, const QStringList& args, QString* output = nullptr) {
    return runToEnd(env, program, args, output, kWait);
}

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Words after the first `skip` of a trace line.
QStringList fields(const QString& line) {
    return line.split(QLatin1Char(' '));
}

QPoint pointAt(const QStringList& f, int index) {
    return QPoint(f.value(index).toInt(), f.value(index + 1).toInt());
}

struct Row {
    QPoint eye, copy, grip;
    QString name;
};

class FilesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xclip", "import"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        m_env = brevoldEnvironment(m_home.path());
        m_env.insert(QStringLiteral("DISPLAY"), m_x.display());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        makeFixtures();
    }

    void makeFixtures() {
        m_folder = m_home.filePath(QStringLiteral("files"));
        QDir().mkpath(m_folder);
        writeAll(file("notes.txt"), QStringLiteral("보관함 메모\nPacking notes: passport, charger, 우산\n").toUtf8());
        QImage photo(1600, 1200, QImage::Format_RGB32);
        QPainter painter(&photo);
        QLinearGradient gradient(0, 0, 1600, 1200);
        gradient.setColorAt(0, QColor(0xf0, 0x90, 0x30));
        gradient.setColorAt(1, QColor(0x50, 0x30, 0xa0));
        painter.fillRect(photo.rect(), gradient);
        painter.fillRect(QRect(500, 350, 600, 500), QColor(0x20, 0xb0, 0x60));
        painter.end();
        ASSERT_TRUE(photo.save(file("photo.jpg"), "JPEG", 90));
        {
            QPdfWriter pdf(file("report.pdf"));
            QPainter page(&pdf);
            page.fillRect(QRect(0, 0, pdf.width(), pdf.height() / 3), QColor(0x30, 0x60, 0xc0));
            QFont font = page.font();
            font.setPointSize(40);
            page.setFont(font);
            page.drawText(QRect(0, pdf.height() / 3, pdf.width(), pdf.height() / 3), Qt::AlignCenter, QStringLiteral("Brevold PDF"));
        }
        QByteArray blob;
        for (int i = 0; i < 4096; ++i)
            blob.append(char((i * 131 + 7) & 0xff));
        writeAll(file("blob.bin"), blob);
    }

    QString file(const char* name) const { return m_folder + QLatin1Char('/') + QString::fromLatin1(name); }

    void writeDefaults(const char* language) {
        QDir().mkpath(m_home.filePath(QStringLiteral("config/app.brevold.Brevold")));
        writeAll(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")),
                 QByteArray(R"({"showsMenuBarIcon": false, "bvApplicationLanguage": ")") + language + "\"}");
    }

    void startApp() {
        m_app = std::make_unique<LineProcess>(
            m_env, appExecutable(),
            QStringList{QStringLiteral("--add-files"), file("notes.txt"), file("photo.jpg"), file("report.pdf"), file("blob.bin")});
        ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready"), kWait).isEmpty()) << log();
        m_appPid = m_app->readyPid();
        // The added files open the shelf with the tray's feedback.
        ASSERT_FALSE(m_app->waitFor(QStringLiteral("shelf-painted"), kWait).isEmpty()) << log();
    }

    std::string log() { return m_app ? m_app->drain().join(QLatin1Char('\n')).toStdString() : std::string(); }

    void xdotool(const QStringList& args) { run(m_env, QStringLiteral("xdotool"), args); }
    void moveTo(QPoint p) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())});
    }
    // A click goes once the app's window both shows and takes clicks there: a shelf that grows
    // takes clicks in its new area before its next frame shows it, and X delivers a click only
    // where a window does both.
    void click(QPoint p) {
        if (m_appPid > 0) {
            EXPECT_TRUE(pollUntil([&] { return programTakesClicksAt(m_env, m_x.display(), m_appPid, p); }))
                << "no window of the app shows and takes clicks at " << p.x() << "," << p.y();
        }
        moveTo(p);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }
    void glide(QPoint from, QPoint to, int steps) {
        for (int i = 1; i <= steps; ++i)
            moveTo(from + (to - from) * i / steps);
    }
    void screenshot(const QString& name) {
        run(m_env, QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shotPath(name)});
    }

    // Whether the last shelf line the app wrote says it is shown.
    bool shelfShown() {
        const QStringList lines = m_app->drain();
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (it->startsWith(QLatin1String("shelf-shown")))
                return true;
            if (it->startsWith(QLatin1String("shelf-hidden")))
                return false;
        }
        return false;
    }

    QRect shelfFrame() {
        const QStringList lines = m_app->drain();
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->startsWith(QLatin1String("shelf-shown"))) {
                const QStringList f = fields(*it);
                return QRect(f.value(1).toInt(), f.value(2).toInt(), f.value(3).toInt(), f.value(4).toInt());
            }
        return {};
    }

    // Opens the tray panel from the shelf's Files page: the pointer leaves a shelf that is open
    // (whatever it shows) until it closes, then hovers the notch. The clicks wait for the shelf to
    // come to rest; one that lands while the page still moves does nothing and is made again. The
    // rows as traced.
    std::vector<Row> openBrowser() {
        if (shelfShown()) {
            glide(QPoint(kWidth / 2, 150), QPoint(200, 600), 4);
            EXPECT_FALSE(m_app->waitFor(QStringLiteral("shelf-hidden"), kWait).isEmpty()) << log();
        }
        const qsizetype opening = m_app->lines.size();
        glide(QPoint(kWidth / 2, 300), QPoint(kWidth / 2, 0), 6);
        EXPECT_FALSE(m_app->waitFor(QStringLiteral("shelf-shown"), kWait).isEmpty()) << log();
        const QRect shelf = shelfFrame();
        EXPECT_FALSE(m_app->waitSince(opening, QStringLiteral("shelf-settled"), kWait).isEmpty()) << log();
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The Files tab (the second of three), then the page's "보관함 열기" control at its top.
            click(QPoint(shelf.center().x() - 32, shelf.top() + 29));
            click(QPoint(shelf.center().x(), shelf.top() + 74));
            if (!m_app->waitFor(QStringLiteral("files-panel"), kWait).isEmpty())
                return rows();
        }
        ADD_FAILURE() << "the tray panel never opened\n" << log();
        return {};
    }

    // The rows after a files-panel line.
    std::vector<Row> rows() {
        std::vector<Row> found;
        for (int i = 0; i < 4; ++i) {
            const QStringList f = fields(m_app->waitFor(QStringLiteral("files-row"), kWait));
            if (f.size() < 9)
                break;
            found.push_back(Row{pointAt(f, 2), pointAt(f, 4), pointAt(f, 6), f.mid(8).join(QLatin1Char(' '))});
        }
        return found;
    }

    // Presses on a row's grip and moves past the drag threshold: true once the app's drag began.
    bool startDrag(QPoint grip) {
        moveTo(grip);
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        glide(grip, grip + QPoint(12, 4), 3);
        return m_app->waitFor(QStringLiteral("files-drag"), kWait) == QStringLiteral("files-drag started");
    }

    // The next line for each prefix, whatever their order; missing ones stay empty.
    std::map<QString, QString> waitForEach(const QStringList& prefixes) {
        std::map<QString, QString> found;
        while (found.size() < std::size_t(prefixes.size())) {
            const QString line = m_app->waitFor(QStringLiteral("files-"), kWait);
            if (line.isEmpty())
                break;
            for (const QString& prefix : prefixes)
                if (line.startsWith(prefix + QLatin1Char(' ')) && !found.contains(prefix))
                    found[prefix] = line;
        }
        return found;
    }

    static const Row& named(const std::vector<Row>& rows, const QString& name) {
        for (const Row& row : rows)
            if (row.name == name)
                return row;
        ADD_FAILURE() << "no row " << name.toStdString();
        return rows.front();
    }

    // Opens each file's preview with the eye button, checks what was painted and goes back.
    void previewEach(const std::vector<Row>& list, const QString& language) {
        struct Case {
            const char* name;
            const char* kind;
        } cases[] = {{"notes.txt", "text"}, {"photo.jpg", "image"}, {"report.pdf", "pdf"}, {"blob.bin", "other"}};
        for (const Case& c : cases) {
            const QString name = QString::fromLatin1(c.name);
            click(named(list, name).eye);
            std::map<QString, QString> seen = waitForEach({QStringLiteral("files-back"), QStringLiteral("files-preview")});
            const QStringList back = fields(seen[QStringLiteral("files-back")]);
            ASSERT_EQ(back.size(), 3) << log();
            const QString painted = seen[QStringLiteral("files-preview")];
            EXPECT_EQ(fields(painted).value(1), QString::fromLatin1(c.kind)) << painted.toStdString() << log();
            // The title is the staged copy's name, the file's own name.
            EXPECT_TRUE(painted.endsWith(QLatin1Char(' ') + name)) << painted.toStdString();
            screenshot(QStringLiteral("preview-%1-%2.png").arg(language, QString::fromLatin1(c.kind)));
            click(pointAt(back, 1));
            EXPECT_FALSE(m_app->waitFor(QStringLiteral("files-row"), kWait).isEmpty()) << log();
        }
    }

    XvfbServer m_x;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    QString m_folder;
    std::unique_ptr<LineProcess> m_app;
    qint64 m_appPid = 0;
};

TEST_F(FilesEndToEnd, PreviewsCopyForFinderAndDragsOut) {
    writeDefaults("korean");
    startApp();
    const std::vector<Row> list = openBrowser();
    ASSERT_EQ(list.size(), 4u) << log();
    screenshot(QStringLiteral("browser-korean.png"));
    previewEach(list, QStringLiteral("korean"));

    // Copy for Finder: the staged copy's URL in the three forms file managers read.
    click(named(list, QStringLiteral("notes.txt")).copy);
    const QString status = m_app->waitFor(QStringLiteral("files-status"), kWait);
    ASSERT_EQ(status, QStringLiteral("files-status 파일 관리자에서 Ctrl+V로 사본을 붙여넣으세요.")) << log();
    QString clipboard;
    ASSERT_EQ(run(m_env, buildDir() + QStringLiteral("/tests/files_x_client"), {QStringLiteral("clipboard")}, &clipboard), 0);
    const QStringList lines = clipboard.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << clipboard.toStdString();
    for (const char* format : {"text/uri-list", "x-special/gnome-copied-files", "text/plain"})
        EXPECT_TRUE(lines.value(0).section(QLatin1Char(' '), 1).split(QLatin1Char(',')).contains(QString::fromLatin1(format)))
            << format << " missing: " << lines.value(0).toStdString();
    const QString url = lines.value(1).section(QLatin1Char(' '), 1);
    const QString staged = QUrl::fromEncoded(url.toLatin1()).toLocalFile();
    EXPECT_EQ(readAll(staged), readAll(file("notes.txt"))) << staged.toStdString();
    EXPECT_NE(staged, file("notes.txt")) << "a copy, never the user's file";
    EXPECT_EQ(lines.value(2), QStringLiteral("gnome copy|") + url);
    QString fromXclip;
    run(m_env, QStringLiteral("xclip"),
             {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
              QStringLiteral("text/uri-list")},
             &fromXclip);
    EXPECT_EQ(fromXclip.trimmed(), url);

    // Another program takes the clipboard over (as a clipboard manager does at once): the staged
    // copy stays, since the manager may paste it later (its removal after the hold is a model
    // test's).
    const QString elsewhere = m_home.filePath(QStringLiteral("elsewhere.txt"));
    writeAll(elsewhere, "something else");
    QProcess other;
    other.setProcessEnvironment(m_env);
    other.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet"), elsewhere});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(pollUntil([&] {
        QString now;
        run(m_env, QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, &now);
        return now.contains(QStringLiteral("something else"));
    }, kWait)) << "the other program never took the clipboard";
    EXPECT_EQ(readAll(staged), readAll(file("notes.txt"))) << "the staged copy went with the clipboard";
    other.kill();
    other.waitForFinished(3000);

    // A drag hides the shelf and shows the notch's drop panel: dropped there, it does nothing.
    // The app's own drag is noticed through the display server like any other; when a loaded run
    // misses it, the drag is let go in the shelf (where it does nothing) and begun again.
    ASSERT_FALSE(m_app->waitSince(0, QStringLiteral("drag watching")).isEmpty()) << log();
    QPoint notesGrip;
    QStringList drop;
    for (int attempt = 0; attempt < 3 && drop.size() != 5; ++attempt) {
        const std::vector<Row> again = openBrowser();
        ASSERT_EQ(again.size(), 4u) << log();
        notesGrip = named(again, QStringLiteral("notes.txt")).grip;
        const qsizetype beforeDrag = m_app->lines.size();
        ASSERT_TRUE(startDrag(notesGrip)) << log();
        drop = fields(m_app->waitSinceTrembling(
            beforeDrag, QStringLiteral("drop-shown"), [this](int dx) { xdotool(nudgeArguments(dx)); }, kWait));
        if (drop.size() != 5) {
            xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
            ASSERT_EQ(m_app->waitFor(QStringLiteral("files-drag"), kWait), QStringLiteral("files-drag none")) << log();
        }
    }
    ASSERT_EQ(drop.size(), 5) << log();
    const QPoint onDrop(drop[1].toInt() + drop[3].toInt() / 2, drop[2].toInt() + drop[4].toInt() / 2);
    glide(notesGrip + QPoint(12, 4), onDrop, 6);
    moveTo(onDrop + QPoint(3, 0));
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_EQ(m_app->waitFor(QStringLiteral("files-drag"), kWait), QStringLiteral("files-drag none")) << log();
    EXPECT_FALSE(m_app->waitFor(QStringLiteral("drop-hidden"), kWait).isEmpty()) << "the refused drop left the panel up\n"
                                                                               << log();

    // A row dragged onto another program's window arrives whole.
    LineProcess target(m_env, buildDir() + QStringLiteral("/tests/files_x_client"),
                       {QStringLiteral("drop"), QStringLiteral("80"), QStringLiteral("480")});
    ASSERT_FALSE(target.waitFor(QStringLiteral("ready"), kWait).isEmpty());
    const std::vector<Row> shown = openBrowser();
    ASSERT_EQ(shown.size(), 4u) << log();
    const QPoint grip = named(shown, QStringLiteral("photo.jpg")).grip;
    ASSERT_TRUE(startDrag(grip)) << log();
    const QPoint inside(210, 570);
    glide(grip + QPoint(12, 4), inside, 8);
    QString entered;
    for (int nudge = 0; entered.isEmpty() && nudge < 100; ++nudge) {
        moveTo(inside + QPoint(nudge % 2 ? 3 : -3, 0));
        entered = target.waitFor(QStringLiteral("enter"), 300);
    }
    ASSERT_FALSE(entered.isEmpty()) << "the drag never reached the other window";
    EXPECT_TRUE(entered.contains(QStringLiteral("text/uri-list"))) << entered.toStdString();
    ASSERT_FALSE(target.waitFor(QStringLiteral("accepted"), kWait).isEmpty());
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    const QStringList dropped = fields(target.waitFor(QStringLiteral("dropped"), kWait));
    const QByteArray photo = readAll(file("photo.jpg"));
    EXPECT_EQ(dropped.value(2).toLongLong(), photo.size()) << dropped.join(' ').toStdString();
    EXPECT_EQ(dropped.value(3).toLatin1(), sha256(photo));
    EXPECT_TRUE(dropped.value(1).endsWith(QStringLiteral("/photo.jpg"))) << "dropped under its own name";
    EXPECT_EQ(m_app->waitFor(QStringLiteral("files-drag"), kWait), QStringLiteral("files-drag copy")) << log();
}

// A converted copy saved under a name already taken is refused in the save dialog, which stays
// open with the error; the file there is left as it was.
TEST_F(FilesEndToEnd, ConvertedCopyUnderATakenNameIsRefused) {
    writeDefaults("korean");
    const QString taken = m_folder + QStringLiteral("/photo 사본.png");
    writeAll(taken, "already here");
    startApp();
    const std::vector<Row> list = openBrowser();
    ASSERT_EQ(list.size(), 4u) << log();
    click(named(list, QStringLiteral("photo.jpg")).eye);
    const QStringList convert = fields(m_app->waitFor(QStringLiteral("files-convert"), kWait));
    ASSERT_EQ(convert.size(), 3) << log();
    click(pointAt(convert, 1));
    const QStringList menu = fields(m_app->waitFor(QStringLiteral("window-shown convertMenu"), kWait));
    ASSERT_EQ(menu.size(), 6) << log();
    // "PNG…", the first of its two entries.
    click(QPoint(menu[2].toInt() + menu[4].toInt() / 2, menu[3].toInt() + menu[5].toInt() / 4));
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("window-painted imageSaveDialog"), kWait).isEmpty()) << log();
    // The proposed name is the taken one; each try is refused while the dialog stays open.
    const QString refused = QStringLiteral("files-save-refused 이미 사용 중인 이름입니다. 새 이름을 선택하세요.");
    for (int attempt = 0; attempt < 2; ++attempt) {
        // (Each window takes keys once it has shown a moment.)
        ASSERT_TRUE(m_app->waitForKeysOpen());
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_EQ(m_app->waitFor(QStringLiteral("files-save-refused"), kWait), refused) << log();
        ASSERT_FALSE(m_app->waitFor(QStringLiteral("window-painted imageSaveError"), kWait).isEmpty()) << log();
        if (attempt == 0)
            screenshot(QStringLiteral("save-name-taken.png"));
        ASSERT_TRUE(m_app->waitForKeysOpen());
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_EQ(m_app->waitFor(QStringLiteral("window-hidden"), kWait), QStringLiteral("window-hidden imageSaveError")) << log();
        // No window manager hands the keyboard back to the dialog.
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^변환한 이미지 사본 저장$"), QStringLiteral("windowfocus"), QStringLiteral("--sync")});
    }
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_EQ(m_app->waitFor(QStringLiteral("window-hidden"), kWait), QStringLiteral("window-hidden imageSaveDialog")) << log();
    EXPECT_EQ(readAll(taken), QByteArray("already here"));
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("blob.bin"), QStringLiteral("notes.txt"), QStringLiteral("photo 사본.png"),
                           QStringLiteral("photo.jpg"), QStringLiteral("report.pdf")}));
}

TEST_F(FilesEndToEnd, PreviewsInEnglish) {
    writeDefaults("english");
    startApp();
    const std::vector<Row> list = openBrowser();
    ASSERT_EQ(list.size(), 4u) << log();
    screenshot(QStringLiteral("browser-english.png"));
    previewEach(list, QStringLiteral("english"));
}

} // namespace

int main(int argc, char** argv) {
    // Fixtures (a JPEG, a PDF page with text) are drawn offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
