// The shelf steps aside for a tool in a window of its own (the file chooser, the photo chooser of a
// photo widget, the colour pick, the save dialog of an image copy, the device picker of a send
// from the file browser) and comes back when the tool ends, in the whole Brevold program under a
// private Xvfb, bare and under Openbox. Each tool is
// opened from a keyboard shelf (the launch opens one) and from a shelf opened by the pointer,
// cancelled and completed with the real keyboard and pointer (xdotool); the test waits for the
// states the app traces (BREVOLD_TRACE=1): the shelf shown again, with the keyboard where the
// shelf had it or the tool was started from the shelf itself, and back in widget editing after
// the photo chooser.

#include "AppKeys.h"
#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "Openbox.h"
#include "RunToEnd.h"
#include "WindowShape.h"
#include "TrayIcon.h"
#include "XvfbServer.h"

#include "platform/x11/X11Connection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

enum class WindowManager { none, openbox };
enum class Tool { chooseFiles, widgetPhoto, colorPick, saveCopy };
enum class From { keyboard, pointer };
enum class End { cancel, complete };

const char* toolName(Tool tool) {
    switch (tool) {
    case Tool::chooseFiles: return "file chooser";
    case Tool::widgetPhoto: return "photo chooser";
    case Tool::colorPick: return "colour pick";
    case Tool::saveCopy: return "save dialog";
    }
    return "";
}

class NativeToolEndToEnd : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        QStringList tools{QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("xclip")};
        if (GetParam() == WindowManager::openbox)
            tools << QStringLiteral("openbox");
        for (const QString& tool : tools)
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool.toStdString() << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        m_env = onDisplay(brevoldEnvironment(m_home.path()), m_x.display());
        if (GetParam() == WindowManager::openbox) {
            const QString failed = m_openbox.start(m_env, m_x.display());
            ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        }
        // A photo for the photo chooser and the tray, and a text file to add.
        m_files = m_home.filePath(QStringLiteral("files"));
        QDir().mkpath(m_files);
        QImage photo(64, 48, QImage::Format_RGB32);
        photo.fill(QColor(0x20, 0x80, 0xc0));
        ASSERT_TRUE(photo.save(m_files + QStringLiteral("/photo.png")));
        QFile note(m_files + QStringLiteral("/note.txt"));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("a note\n");
        note.close();
        const QString config = m_home.filePath(QStringLiteral("config/app.brevold.Brevold"));
        QDir().mkpath(config);
        QFile defaults(config + QStringLiteral("/defaults.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(R"({"showsMenuBarIcon": false, "bvApplicationLanguage": "korean",
                           "shelfPhotoWidgetsEnabled": true, "shelfControlTools": "colorPicker,quickNote"})");
    }

    void TearDown() override {
        if (HasFailure() && m_app)
            std::fprintf(stderr, "%s\n%s\n", log().c_str(), m_app->process().readAllStandardError().constData());
    }

    // The app's own environment: with `m_appPath` set, its programs are looked for there only.
    QProcessEnvironment appEnvironment() const {
        QProcessEnvironment env = m_env;
        if (!m_appPath.isEmpty())
            env.insert(QStringLiteral("PATH"), m_appPath);
        return env;
    }

    std::string log() { return m_app ? m_app->drain().join(QLatin1Char('\n')).toStdString() : std::string(); }

    void xdotool(const QStringList& args) { runToEnd(m_env, QStringLiteral("xdotool"), args); }
    void key(const QString& name) { pressKey(m_env, m_app.get(), name); }

    // Puts the photo into the tray, which keeps it for the later launches.
    void addPhotoToTray() {
        m_app = std::make_unique<LineProcess>(m_env, appExecutable(),
                                              QStringList{QStringLiteral("--add-files"), m_files + QStringLiteral("/photo.png")});
        ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready")).isEmpty()) << "no launch";
        ASSERT_FALSE(next(QStringLiteral("shelf-shown 400 8 480 608 tray 보관함에 담았습니다.")).isEmpty())
            << "the photo was not added";
        m_app.reset();
    }

    // Starts the app afresh; the launch opens the shelf for the keyboard, which stays for
    // `keyboard` and is closed with Escape otherwise.
    void startApp(bool keyboard) {
        m_app.reset();
        m_buttons.clear();
        m_app = std::make_unique<LineProcess>(appEnvironment(), appExecutable(), QStringList());
        ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready")).isEmpty()) << "no launch";
        ASSERT_FALSE(next(QStringLiteral("shelf-settled")).isEmpty()) << "the launch opened no shelf";
        ASSERT_FALSE(m_app->waitSince(0, QStringLiteral("shelf-key")).isEmpty()) << "the launch's shelf has no keyboard";
        if (!keyboard)
            closeShelf();
    }

    // Reads lines up to the next one starting with one of `prefixes` (noting every button said to
    // be somewhere on the way); "" when none comes.
    QString next(const QStringList& prefixes, int ms = kStateWaitMs) {
        return m_app->waitForAny(prefixes, [this](const QString& line) { noteButton(line); }, ms);
    }
    QString next(const QString& prefix, int ms = kStateWaitMs) { return next(QStringList{prefix}, ms); }

    void noteButton(const QString& line) {
        if (line.startsWith(QLatin1String("shelf-hidden"))) {
            m_buttons.clear();
            return;
        }
        if (!line.startsWith(QLatin1String("shelf-button ")))
            return;
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() < 7)
            return;
        const QRect place(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
        m_buttons.insert(f[5], place);
        m_buttons.insert(f.mid(6).join(QLatin1Char(' ')), place);
    }

    // Waits until the shelf has said where the button is (by accessible or object name), then
    // clicks its middle with the real pointer.
    void click(const QString& button) {
        QElapsedTimer timer;
        timer.start();
        while (!m_buttons.contains(button) && timer.elapsed() < kStateWaitMs)
            next(QStringLiteral("shelf-button "), 1000);
        ASSERT_TRUE(m_buttons.contains(button)) << button.toStdString() << " never showed";
        const QPoint at = m_buttons.value(button).center();
        // Painted is not yet shown: while the shelf grows to a new page, the button may lie beyond
        // the surface drawn so far, which alone takes clicks. (The window's input region runs a
        // frame ahead of what it shows; a click needs both.)
        ASSERT_TRUE(pollUntil([&] { return takesClicks(at); })) << button.toStdString() << " never took clicks";
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    }

    // Whether the window system's keyboard is on a window of the app.
    bool appHoldsXKeyboard() {
        QString pid;
        runToEnd(m_env, QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f"), QStringLiteral("getwindowpid")},
                 &pid);
        return pid.trimmed() == QString::number(m_app->pid());
    }

    // The photo chooser brought the shelf back (since line `from`) with the widget catalogue it
    // was started from, the keyboard on the photo's row; Escape leaves the catalogue for widget
    // editing, which is still on: its button reads as the end of editing.
    void expectPhotoRowThenWidgetEditing(qsizetype from) {
        ASSERT_FALSE(since(from, QStringLiteral("shelf-focus 사진 추가")).isEmpty())
            << "the keyboard is not back on the photo's row of the widget catalogue";
        ASSERT_FALSE(since(from, QStringLiteral("shelf-settled")).isEmpty()) << "the shelf never came to rest";
        ASSERT_TRUE(pollUntil([&] { return appHoldsXKeyboard(); })) << "the window system's keyboard is not on the shelf";
        const qsizetype left = m_app->lines.size();
        key(QStringLiteral("Escape"));
        ASSERT_FALSE(since(left, QStringLiteral("shelf-pages shown")).isEmpty()) << "Escape did not leave the catalogue";
        for (qsizetype i = from; i < m_app->lines.size(); ++i)
            noteButton(m_app->lines[i]);
        QElapsedTimer timer;
        timer.start();
        while (!m_buttons.contains(QStringLiteral("위젯 편집 완료")) && timer.elapsed() < kStateWaitMs)
            next(QStringLiteral("shelf-button "), 1000);
        ASSERT_TRUE(m_buttons.contains(QStringLiteral("위젯 편집 완료"))) << "widget editing did not come back";
    }

    // Ends the photo chooser: the shelf comes back with the catalogue and then widget editing
    // with the keyboard (Tab moves it on), and is closed.
    void endPhotoChooserBackInEditing(End end) {
        const qsizetype ending = m_app->lines.size();
        ASSERT_NO_FATAL_FAILURE(endTool(Tool::widgetPhoto, end));
        const qsizetype shown = indexSince(ending, QStringLiteral("shelf-shown"));
        ASSERT_GE(shown, 0) << "the shelf never came back";
        ASSERT_FALSE(m_app->waitSince(shown, QStringLiteral("shelf-key")).isEmpty()) << "the shelf came back without the keyboard";
        ASSERT_NO_FATAL_FAILURE(expectPhotoRowThenWidgetEditing(shown));
        const qsizetype focused = m_app->lines.size();
        key(QStringLiteral("Tab"));
        ASSERT_FALSE(m_app->waitSince(focused, QStringLiteral("shelf-focus ")).isEmpty()) << "Tab moved nothing";
        ASSERT_NO_FATAL_FAILURE(closeShelf());
    }

    // Whether a click at `at` (screen pixels) reaches a window of the app: the window shows there
    // and takes clicks there.
    bool takesClicks(QPoint at) {
        return programTakesClicksAt(m_env, m_x.display(), m_app->pid(), at);
    }

    // The shelf by the pointer: resting on the notch until it opens, then pinned so that it
    // stays while the pointer goes about the tool.
    void openByPointer(bool pin) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kStateWaitMs) {
            for (int y : {300, 120, 40, 10, 2, 0}) {
                xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QString::number(y)});
                QThread::msleep(15);
            }
            if (!next(QStringLiteral("shelf-settled"), 3000).isEmpty())
                break;
            xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("600")});
        }
        if (pin)
            click(QStringLiteral("선반 고정"));
    }

    // Escape, again every few seconds until the shelf has gone: a starved app (the sanitizer
    // build on a loaded machine) may take long to handle the first one.
    void closeShelf() {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("600")});
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kStateWaitMs) {
            key(QStringLiteral("Escape"));
            if (!next(QStringLiteral("shelf-hidden"), 5000).isEmpty())
                return;
        }
        FAIL() << "the shelf stayed";
    }

    // The first line at index `from` or later that starts with `prefix`, read already or still to
    // come (noting the buttons on the way); "" when none comes.
    QString since(qsizetype from, const QString& prefix) {
        for (qsizetype i = from; i < m_app->lines.size(); ++i)
            if (m_app->lines[i].startsWith(prefix))
                return m_app->lines[i];
        return next(prefix);
    }

    // The index of the first line at `from` or later that starts with `prefix` (as `since`); -1
    // when none comes.
    qsizetype indexSince(qsizetype from, const QString& prefix) {
        if (since(from, prefix).isEmpty())
            return -1;
        for (qsizetype i = from; i < m_app->lines.size(); ++i)
            if (m_app->lines[i].startsWith(prefix))
                return i;
        return -1;
    }

    // Presses Tab (Shift+Tab with `back`) and answers the accessible name of the shelf's control
    // that has the keyboard once the key's work is done ("(no name)" for a control without one);
    // "" when none took it.
    QString tabOn(bool back = false) {
        key(back ? QStringLiteral("shift+Tab") : QStringLiteral("Tab"));
        // Shift+Tab's release reads as Tab or Backtab, by the order its keys come up.
        const QStringList done{QStringLiteral("key-done Tab"), QStringLiteral("key-done Backtab")};
        QString focus;
        for (;;) {
            // (A line of a control without a name ends at "shelf-focus".)
            const QString line = next(QStringList{QStringLiteral("shelf-focus ")} + done + QStringList{QStringLiteral("shelf-focus")});
            if (line.isEmpty() || done.contains(line))
                return focus;
            if (!line.startsWith(QLatin1String("shelf-focus ")) && line != QLatin1String("shelf-focus"))
                continue;
            focus = line.mid(12);
            if (focus.isEmpty())
                focus = QStringLiteral("(no name)");
        }
    }

    // How many pixels of `area` of the screen have the colour of the keyboard's ring on the shelf
    // (its accent blue, which nothing else near the file browser's buttons shows).
    int ringPixels(const QRect& area) {
        xcb_screen_t* screen = nullptr;
        xcb_connection_t* c = brevold::x11Connect(m_x.display().toLocal8Bit().constData(), &screen);
        if (!c)
            return 0;
        brevold::X11Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(area.x()),
                          static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                          static_cast<std::uint16_t>(area.height()), ~0u),
            nullptr));
        int count = 0;
        if (reply) {
            // A 24-bit screen's ZPixmap is 32 bits per pixel, in the byte order of Qt's RGB32 here.
            const QImage image(reinterpret_cast<const uchar*>(xcb_get_image_data(reply.get())), area.width(),
                               area.height(), QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    count += qBlue(p) > 200 && qRed(p) < 90 && qGreen(p) > 120;
                }
        }
        xcb_disconnect(c);
        return count;
    }

    // The file browser's button row, as last said (the lowest 70 pixels of its panel, under the
    // row of a file); empty when it never said.
    QRect browserButtonRow() const {
        for (qsizetype i = m_app->lines.size() - 1; i >= 0; --i)
            if (m_app->lines[i].startsWith(QLatin1String("files-panel "))) {
                const QStringList panel = m_app->lines[i].split(QLatin1Char(' '));
                if (panel.size() == 5)
                    return QRect(panel[1].toInt(), panel[2].toInt() + panel[4].toInt() - 70, panel[3].toInt(), 70);
            }
        return {};
    }

    // Waits until the keyboard's ring shows in the file browser's button row, wherever the browser
    // said it last is (a file added meanwhile moves the row down).
    bool ringShowsInBrowserButtons() {
        return pollUntil([&] {
            next(QStringLiteral("files-panel "), 100);
            const QRect row = browserButtonRow();
            return !row.isEmpty() && ringPixels(row) >= 40;
        });
    }

    // Moves the keyboard with Tab to the shelf's control named `name` and answers the control Tab
    // goes on to from it (one Tab on and one back, so that the keyboard ends on `name`).
    QString tabTo(const QString& name) {
        QString at;
        for (int i = 0; i < 40 && at != name; ++i) {
            at = tabOn();
            if (at.isEmpty()) {
                ADD_FAILURE() << "Tab moved nothing on the way to " << name.toStdString();
                return {};
            }
        }
        if (at != name) {
            ADD_FAILURE() << "Tab never reached " << name.toStdString();
            return {};
        }
        const QString after = tabOn();
        EXPECT_EQ(tabOn(true), name);
        return after;
    }

    // The shelf came back with the keyboard (since line `from`) on `control`: Tab goes on from it
    // to `after`.
    void expectKeyboardBackOn(qsizetype from, const QString& control, const QString& after) {
        ASSERT_FALSE(since(from, QStringLiteral("shelf-key")).isEmpty()) << "the shelf came back without the keyboard";
        // Under Openbox the window manager may take the keyboard to a window of its own for a
        // moment as the shelf comes back (and the shelf takes it back): the key waits for the
        // shelf's motion to rest with the window system's keyboard on a window of the app.
        ASSERT_FALSE(since(from, QStringLiteral("shelf-settled")).isEmpty()) << "the shelf never came to rest";
        ASSERT_TRUE(pollUntil([&] { return appHoldsXKeyboard(); })) << "the window system's keyboard is not on the shelf";
        ASSERT_EQ(tabOn(), after) << "the keyboard did not come back to " << control.toStdString();
    }

    // The window system's keyboard is on the dialog named `dialog` (the window of the toolkit's
    // focus, of the dialog's size); with no window manager to place it, it stands centred on the
    // screen.
    void expectDialogHasKeyboard(const QString& dialog) {
        const QStringList shown = since(0, QStringLiteral("window-shown ") + dialog + QLatin1Char(' ')).split(QLatin1Char(' '));
        ASSERT_EQ(shown.size(), 6) << "the " << dialog.toStdString() << " never showed";
        const QSize size(shown[4].toInt(), shown[5].toInt());
        QHash<QString, int> focused;
        const bool has = pollUntil([&] {
            QString geometry;
            runToEnd(m_env, QStringLiteral("xdotool"),
                     {QStringLiteral("getwindowfocus"), QStringLiteral("-f"), QStringLiteral("getwindowgeometry"),
                      QStringLiteral("--shell")},
                     &geometry);
            focused.clear();
            for (const QString& entry : geometry.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const qsizetype equals = entry.indexOf(QLatin1Char('='));
                if (equals > 0)
                    focused.insert(entry.left(equals), entry.mid(equals + 1).toInt());
            }
            return focused.value(QStringLiteral("WIDTH")) == size.width() &&
                   focused.value(QStringLiteral("HEIGHT")) == size.height();
        });
        ASSERT_TRUE(has) << "the window system's keyboard is not on the " << dialog.toStdString();
        if (GetParam() == WindowManager::none) {
            EXPECT_NEAR(focused.value(QStringLiteral("X")), (kWidth - size.width()) / 2, 1) << "not centred";
            EXPECT_NEAR(focused.value(QStringLiteral("Y")), (kHeight - size.height()) / 2, 1) << "not centred";
        }
    }

    // After the shelf went with the keyboard, Openbox hands the focus to a small window of its own
    // (none of the app's, not the screen's root); waits until it has, as a user's next launch
    // comes after that. Without a window manager nothing moves the focus on.
    void waitForDesktopFocus() {
        if (GetParam() != WindowManager::openbox)
            return;
        const bool settled = pollUntil([&] {
            QString geometry;
            runToEnd(m_env, QStringLiteral("xdotool"),
                     {QStringLiteral("getwindowfocus"), QStringLiteral("-f"), QStringLiteral("getwindowgeometry"),
                      QStringLiteral("--shell")},
                     &geometry);
            return geometry.contains(QLatin1String("WIDTH=")) &&
                   !geometry.contains(QStringLiteral("WIDTH=%1\n").arg(kWidth)) && !appHoldsXKeyboard();
        });
        ASSERT_TRUE(settled) << "Openbox never took the focus back";
    }

    // Opens the widget catalogue from the open shelf's home page and types "photo" into its search
    // field, which has the keyboard.
    void searchWidgetCatalogueForPhoto() {
        click(QStringLiteral("홈"));
        click(QStringLiteral("위젯 편집"));
        click(QStringLiteral("위젯 추가"));
        ASSERT_FALSE(next(QStringLiteral("shelf-focus 위젯 검색")).isEmpty()) << "no widget catalogue";
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("photo")});
        ASSERT_FALSE(next(QStringLiteral("key-done O")).isEmpty()) << "the search was not typed";
    }

    // Starts the tool from the open shelf; the shelf steps aside.
    void startTool(Tool tool) {
        switch (tool) {
        case Tool::chooseFiles:
            click(QStringLiteral("파일"));
            click(QStringLiteral("파일 선택"));
            break;
        case Tool::widgetPhoto:
            // The search leaves the photo's row alone, which Tab reaches and Space chooses.
            ASSERT_NO_FATAL_FAILURE(searchWidgetCatalogueForPhoto());
            key(QStringLiteral("Tab"));
            ASSERT_FALSE(next(QStringLiteral("shelf-focus 사진 추가")).isEmpty()) << "no row of the photo";
            key(QStringLiteral("space"));
            break;
        case Tool::colorPick:
            click(QStringLiteral("도구"));
            click(QStringLiteral("colorPicker"));
            break;
        case Tool::saveCopy: {
            click(QStringLiteral("파일"));
            click(QStringLiteral("보관함 열기"));
            QStringList row;
            while (row.mid(8).join(QLatin1Char(' ')) != QStringLiteral("photo.png")) {
                row = next(QStringLiteral("files-row")).split(QLatin1Char(' '));
                ASSERT_GE(row.size(), 9) << "no row of the photo in the tray's panel";
            }
            xdotool({QStringLiteral("mousemove"), row[2], row[3], QStringLiteral("click"), QStringLiteral("1")});
            const QStringList convert = next(QStringLiteral("files-convert")).split(QLatin1Char(' '));
            ASSERT_EQ(convert.size(), 3) << "no image copy control";
            xdotool({QStringLiteral("mousemove"), convert[1], convert[2], QStringLiteral("click"), QStringLiteral("1")});
            const QStringList menu = next(QStringLiteral("window-shown convertMenu")).split(QLatin1Char(' '));
            ASSERT_EQ(menu.size(), 6) << "no format menu";
            // "PNG…", the first of its two entries.
            xdotool({QStringLiteral("mousemove"), QString::number(menu[2].toInt() + menu[4].toInt() / 2),
                     QString::number(menu[3].toInt() + menu[5].toInt() / 4), QStringLiteral("click"), QStringLiteral("1")});
            break;
        }
        }
        ASSERT_FALSE(next(QStringLiteral("shelf-hidden")).isEmpty()) << "the shelf stayed for the " << toolName(tool);
    }

    // The tool is up and waits for the user: the pick holds the screen, a dialog has painted
    // and has the keyboard.
    void waitForTool(Tool tool) {
        if (tool == Tool::colorPick) {
            ASSERT_FALSE(next(QStringLiteral("color-pick shown")).isEmpty()) << "the colour pick never came up";
            return;
        }
        const QString dialog = tool == Tool::saveCopy      ? QStringLiteral("imageSaveDialog")
                               : tool == Tool::chooseFiles ? QStringLiteral("chooseFilesDialog")
                                                           : QStringLiteral("widgetPhotoDialog");
        const qsizetype mark = m_app->lines.size();
        ASSERT_FALSE(next(QStringLiteral("window-painted ") + dialog).isEmpty()) << "the " << toolName(tool) << " never came up";
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("window-focus ") + dialog).isEmpty())
            << "the " << toolName(tool) << " never had the keyboard";
    }

    // Ends the tool as the user does.
    void endTool(Tool tool, End end) {
        if (tool == Tool::colorPick) {
            if (end == End::cancel)
                key(QStringLiteral("Escape"));
            else
                xdotool({QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("700"), QStringLiteral("click"),
                         QStringLiteral("1")});
            return;
        }
        if (end == End::cancel) {
            key(QStringLiteral("Escape"));
            return;
        }
        if (tool == Tool::saveCopy) {
            // The proposed name in the proposed folder (the photo's own).
            key(QStringLiteral("Return"));
            return;
        }
        // The file's path pasted into the dialog's name field, which has the keyboard. (Typed key
        // by key, each prefix opens the field's completion list on a folder read later, whose
        // rows may still stand under the keys that follow: a path pasted whole is completed once.)
        const QString file = m_files + (tool == Tool::chooseFiles ? QStringLiteral("/note.txt") : QStringLiteral("/photo.png"));
        const QString pathFile = m_home.filePath(QStringLiteral("typed-path"));
        QFile typed(pathFile);
        ASSERT_TRUE(typed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        typed.write(file.toUtf8());
        typed.close();
        runToEnd(m_env, QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"), pathFile});
        QString held;
        ASSERT_TRUE(pollUntil([&] {
            runToEnd(m_env, QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, &held);
            return held.trimmed() == file;
        })) << "the path is not on the clipboard: " << held.toStdString();
        key(QStringLiteral("ctrl+v"));
        // The field's completion list opens once the folder has been read, which may be after the
        // paste: a Return while it shows only closes it (as for a user, who presses Return again).
        // Return goes until the dialog has gone; its release is handled in the dialog only while
        // the dialog is still up.
        const QString hidden = QStringLiteral("window-hidden ") +
                               (tool == Tool::chooseFiles ? QStringLiteral("chooseFilesDialog") : QStringLiteral("widgetPhotoDialog"));
        // A Return that comes just as the completion list shows is held back (that list takes no
        // Return for a moment): it goes again.
        for (int attempt = 0; attempt < 6; ++attempt) {
            key(QStringLiteral("Return"));
            const QString line = next(QStringList{hidden, QStringLiteral("key-done Return"), QStringLiteral("key-held Return")});
            ASSERT_FALSE(line.isEmpty()) << "Return did nothing in the " << toolName(tool);
            if (line == hidden)
                return;
        }
        FAIL() << "Return never took the " << toolName(tool);
    }

    // A tile of the Tools page (`tile`, an object name) whose program cannot start: the shelf
    // steps aside, says `feedback` (a trace line) and comes back as the user had it: a keyboard
    // shelf (opened by the launch, or by a second launch) with the keyboard on a control that Tab
    // moves on from, a pinned shelf (of the keyboard or of the pointer) pinned. The app looks for
    // programs in an empty folder, and the test's desktop has no clock application.
    // With `finderQuery`, the first launch's shelf also starts the program from the tool finder
    // (the query typed, Return): the finder comes back with the message at once.
    void walkAProgramThatCannotStart(const QString& tile, const QString& tileName, const QString& feedback,
                                     const QString& finderQuery = {}) {
    enum class Entry { launch, secondLaunch, pinnedSecondLaunch, pinnedPointer };
    // Under Openbox the shelf's return races the window manager's own move of the focus to a
    // window of its own once the shelf went, which may come before or after it: walked sequenceRounds()
    // times.
    std::vector<Entry> entries;
    for (int round = 0; round < sequenceRounds(); ++round)
        entries.insert(entries.end(), {Entry::launch, Entry::secondLaunch, Entry::pinnedSecondLaunch, Entry::pinnedPointer});
    const auto name = [](Entry entry) {
        switch (entry) {
        case Entry::launch: return "launch";
        case Entry::secondLaunch: return "second launch";
        case Entry::pinnedSecondLaunch: return "second launch, pinned";
        case Entry::pinnedPointer: return "pointer, pinned";
        }
        return "";
    };
    m_appPath = m_home.filePath(QStringLiteral("no-programs"));
    ASSERT_TRUE(QDir().mkpath(m_appPath));
    QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
    defaults.write(R"({"showsMenuBarIcon": false, "bvApplicationLanguage": "korean",
                       "shelfControlTools": "screenCapture,clock,quickNote"})");
    defaults.close();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry entry = entries[i];
        SCOPED_TRACE(std::string(name(entry)) + ", round " + std::to_string(i / 4));
        const bool keyboard = entry != Entry::pinnedPointer;
        const bool pinned = entry == Entry::pinnedPointer || entry == Entry::pinnedSecondLaunch;
        ASSERT_NO_FATAL_FAILURE(startApp(entry == Entry::launch));
        if (entry == Entry::secondLaunch || entry == Entry::pinnedSecondLaunch) {
            ASSERT_NO_FATAL_FAILURE(waitForDesktopFocus());
            const qsizetype mark = m_app->lines.size();
            EXPECT_EQ(runToEnd(appEnvironment(), appExecutable(), {}), 0);
            ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-key")).isEmpty()) << "the second launch opened no keyboard shelf";
        }
        if (entry == Entry::pinnedPointer) {
            ASSERT_NO_FATAL_FAILURE(openByPointer(true));
        }
        if (entry == Entry::pinnedSecondLaunch)
            click(QStringLiteral("선반 고정"));
        if (pinned) {
            ASSERT_FALSE(next(QStringLiteral("shelf-pinned 1")).isEmpty()) << "the shelf was not pinned";
        }
        click(QStringLiteral("도구"));
        // A keyboard shelf's tile is pressed with the keyboard, whose place comes back with it.
        QString afterTile;
        if (keyboard) {
            ASSERT_FALSE(since(0, QStringLiteral("shelf-focus ")).isEmpty()) << "no control has the keyboard";
            afterTile = tabTo(tileName);
                ASSERT_FALSE(afterTile.isEmpty());
            key(QStringLiteral("Return"));
        } else {
            click(tile);
        }
        ASSERT_FALSE(next(QStringLiteral("shelf-hidden")).isEmpty()) << "the shelf did not step aside";
        const qsizetype aside = m_app->lines.size();
        EXPECT_EQ(next(QStringLiteral("feedback ")), feedback);
        ASSERT_FALSE(m_app->waitSince(aside, QStringLiteral("shelf-shown")).isEmpty()) << "the shelf never came back";
        // Closing for the program took the pin off; it comes back on with the shelf.
        if (pinned) {
            ASSERT_FALSE(m_app->waitSince(aside, QStringLiteral("shelf-pinned 1")).isEmpty()) << "the shelf came back unpinned";
        }
        if (!keyboard)
            continue;
        ASSERT_NO_FATAL_FAILURE(expectKeyboardBackOn(aside, tileName, afterTile));
        if (entry == Entry::launch && i == 0 && !finderQuery.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(startFromTheFinderThatCannotStart(finderQuery, feedback.section(QLatin1Char(' '), 2)));
        }
    }
    }

    // Opens the tool finder from the open shelf's Tools page, types `query` and presses Return:
    // the shelf steps aside for the program, which cannot start, and comes back with the finder,
    // which says so at once (not once the user has left it).
    void startFromTheFinderThatCannotStart(const QString& query, const QString& message) {
        click(QStringLiteral("ShelfToolFinder"));
        ASSERT_FALSE(next(QStringLiteral("shelf-focus 도구 검색")).isEmpty()) << "no tool finder";
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), query});
        ASSERT_FALSE(next(QStringLiteral("key-done ") + query.right(1).toUpper()).isEmpty()) << "the search was not typed";
        const qsizetype chosen = m_app->lines.size();
        key(QStringLiteral("Return"));
        ASSERT_FALSE(next(QStringLiteral("shelf-hidden")).isEmpty()) << "the shelf did not step aside";
        EXPECT_FALSE(m_app->waitSince(chosen, QStringLiteral("finder-notice ") + message).isEmpty())
            << "the finder did not show the message";
        ASSERT_FALSE(m_app->waitSince(chosen, QStringLiteral("shelf-shown")).isEmpty()) << "the shelf never came back";
        ASSERT_FALSE(since(chosen, QStringLiteral("shelf-settled")).isEmpty()) << "the shelf never came to rest";
        const QString shots = buildDir() + QStringLiteral("/test-home/native_tool_e2e_test");
        QDir().mkpath(shots);
        runToEnd(m_env, QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), shots + QStringLiteral("/finder-notice.png")});
    }

    XvfbServer m_x;
    Openbox m_openbox;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    QString m_files;
    QString m_appPath;
    std::unique_ptr<LineProcess> m_app;
    QHash<QString, QRect> m_buttons;
};

// Every tool from each kind of shelf, cancelled and completed: the shelf comes back when the Part
// of the tool says so, and with the keyboard when it had it or the tool came from the shelf.
TEST_P(NativeToolEndToEnd, TheShelfComesBackAfterEachToolWindow) {
    struct Case {
        Tool tool;
        From from;
        End end;
    };
    std::vector<Case> cases;
    for (Tool tool : {Tool::chooseFiles, Tool::widgetPhoto, Tool::colorPick, Tool::saveCopy})
        for (From from : {From::keyboard, From::pointer})
            for (End end : {End::cancel, End::complete})
                cases.push_back({tool, from, end});
    ASSERT_NO_FATAL_FAILURE(addPhotoToTray());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toolName(c.tool)) + (c.from == From::keyboard ? ", keyboard shelf" : ", pointer shelf") +
                     (c.end == End::cancel ? ", cancelled" : ", completed"));
        // From a shelf of the pointer, the file chooser and the colour pick bring back a pinned
        // shelf only; the photo chooser (started from the shelf) and the save dialog (started in
        // a panel of the shelf) bring it back anyway, for the keyboard.
        const bool pinned = c.from == From::pointer && (c.tool == Tool::chooseFiles || c.tool == Tool::colorPick);
        const bool keyboard = !pinned;
        // Each case in an app of its own, so that none depends on how the one before ended.
        ASSERT_NO_FATAL_FAILURE(startApp(c.from == From::keyboard));
        if (c.from == From::pointer) {
            ASSERT_NO_FATAL_FAILURE(openByPointer(pinned));
        }
        ASSERT_NO_FATAL_FAILURE(startTool(c.tool));
        ASSERT_NO_FATAL_FAILURE(waitForTool(c.tool));
        const qsizetype ending = m_app->lines.size();
        ASSERT_NO_FATAL_FAILURE(endTool(c.tool, c.end));

        const qsizetype shown = indexSince(ending, QStringLiteral("shelf-shown"));
        ASSERT_GE(shown, 0) << "the shelf never came back";
        if (keyboard) {
            ASSERT_FALSE(m_app->waitSince(shown, QStringLiteral("shelf-key")).isEmpty())
                << "the shelf came back without the keyboard";
        }
        if (c.tool == Tool::widgetPhoto) {
            // The catalogue and, under it, widget editing are back.
            ASSERT_NO_FATAL_FAILURE(expectPhotoRowThenWidgetEditing(shown));
        }
        if (c.tool == Tool::colorPick && c.end == End::complete) {
            QString copied;
            ASSERT_TRUE(pollUntil([&] {
                runToEnd(m_env, QStringLiteral("xclip"),
                         {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, &copied);
                return QRegularExpression(QStringLiteral("^#[0-9A-F]{6}$")).match(copied.trimmed()).hasMatch();
            })) << "the picked colour was not copied: " << copied.toStdString();
        }
        if (c.tool == Tool::saveCopy && c.end == End::complete) {
            // The copy is written; it goes again so that the next one may take its name.
            const QString copy = m_files + QStringLiteral("/photo 사본.png");
            ASSERT_TRUE(pollUntil([&] { return QFile::exists(copy); })) << "no copy saved";
            QFile::remove(copy);
        }
    }
}

// Another program holds the keyboard, so not even our own pick can take the screen (the test's
// bus has no colour-picking portal either): the user is told on the Tools page, and the shelf
// comes back.
TEST_P(NativeToolEndToEnd, AColourPickThatCannotRunSaysSo) {
    ASSERT_NO_FATAL_FAILURE(addPhotoToTray());
    ASSERT_NO_FATAL_FAILURE(startApp(true));
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* other = brevold::x11Connect(m_x.display().toLocal8Bit().constData(), &screen);
    ASSERT_TRUE(other);
    brevold::X11Reply<xcb_grab_keyboard_reply_t> grab(xcb_grab_keyboard_reply(
        other, xcb_grab_keyboard(other, 0, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
    click(QStringLiteral("도구"));
    click(QStringLiteral("colorPicker"));
    ASSERT_FALSE(next(QStringLiteral("shelf-hidden")).isEmpty()) << "the shelf did not step aside";
    const qsizetype aside = m_app->lines.size();
    EXPECT_EQ(next(QStringLiteral("feedback ")), QStringLiteral("feedback tools 화면 색상을 추출할 수 없습니다."));
    EXPECT_FALSE(m_app->waitSince(aside, QStringLiteral("shelf-shown")).isEmpty()) << "the shelf never came back";
    xcb_disconnect(other);
}

// No screen-capture program to start: the capture fails at once, before anything could take the
// keyboard. The shelf comes back on the Tools page with the message.
TEST_P(NativeToolEndToEnd, AScreenCaptureThatCannotStartBringsTheShelfBack) {
    walkAProgramThatCannotStart(QStringLiteral("screenCapture"), QStringLiteral("화면 캡처 열기"),
                                QStringLiteral("feedback tools 화면 캡처 도구를 열 수 없습니다."));
}

// No clock application among the desktop's: the shelf, closed for the clock, comes back with the
// message.
TEST_P(NativeToolEndToEnd, AClockThatCannotBeFoundBringsTheShelfBack) {
    walkAProgramThatCannotStart(QStringLiteral("clock"), QStringLiteral("시계 열기"), QStringLiteral("feedback - 시계 앱을 찾을 수 없습니다."),
                                QStringLiteral("clock"));
}

// The photo chooser of a photo widget, from a keyboard shelf opened by a second launch, cancelled
// with Escape and completed, one session after the other in the same app (sequenceRounds()): the
// chooser has the window system's keyboard each time (centred on the notch's screen on a bare X
// server), the shelf comes back in widget editing with the keyboard each time, and the next
// launch's shelf, right after the chooser, has it too.
TEST_P(NativeToolEndToEnd, ThePhotoChooserGivesTheKeyboardBackToTheShelfItCameFrom) {
    ASSERT_NO_FATAL_FAILURE(startApp(false));
    for (int round = 0; round < sequenceRounds(); ++round) {
        for (End end : {End::cancel, End::complete}) {
            SCOPED_TRACE("round " + std::to_string(round) + (end == End::cancel ? ", cancelled" : ", completed"));
            ASSERT_NO_FATAL_FAILURE(waitForDesktopFocus());
            const qsizetype mark = m_app->lines.size();
            EXPECT_EQ(runToEnd(appEnvironment(), appExecutable(), {}), 0);
            ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-key")).isEmpty()) << "no keyboard shelf";
            ASSERT_NO_FATAL_FAILURE(startTool(Tool::widgetPhoto));
            ASSERT_NO_FATAL_FAILURE(waitForTool(Tool::widgetPhoto));
            ASSERT_NO_FATAL_FAILURE(expectDialogHasKeyboard(QStringLiteral("widgetPhotoDialog")));
            ASSERT_NO_FATAL_FAILURE(endPhotoChooserBackInEditing(end));
        }
    }
}

// The photo chooser from a shelf opened by the tray icon's menu ("선반 열기"), cancelled with
// Escape and completed, sequenceRounds() times in the same app: the shelf comes back in widget editing
// with the keyboard each time (under Openbox, the menu and the chooser each leave the window
// manager a chance to move the focus to a window of its own).
TEST_P(NativeToolEndToEnd, ThePhotoChooserFromTheTrayMenuShelfGivesTheKeyboardBack) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) << "trayer is needed";
    QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
    defaults.write(R"({"showsMenuBarIcon": true, "bvApplicationLanguage": "korean",
                       "shelfPhotoWidgetsEnabled": true})");
    defaults.close();
    // A tray host in the screen's lower right corner, once its panel is mapped.
    QProcess trayer;
    trayer.setProcessEnvironment(m_env);
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                                            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                            QStringLiteral("--width"), QStringLiteral("96"), QStringLiteral("--height"),
                                            QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("false")});
    const auto stopTrayer = qScopeGuard([&] {
        trayer.kill();
        trayer.waitForFinished(kStateWaitMs);
    });
    ASSERT_TRUE(pollUntil([&] {
        QString found;
        runToEnd(m_env, QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")},
                 &found);
        return !found.isEmpty();
    })) << "the tray host never mapped";
    // With its icon in the tray, the launch opens no shelf.
    m_app = std::make_unique<LineProcess>(appEnvironment(), appExecutable(), QStringList());
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready")).isEmpty()) << "no launch";
    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = trayIconOf(m_env, m_app->pid(), kHeight)).has_value(); })) << "no icon in the tray";
    for (int round = 0; round < sequenceRounds(); ++round) {
        for (End end : {End::cancel, End::complete}) {
            SCOPED_TRACE("round " + std::to_string(round) + (end == End::cancel ? ", cancelled" : ", completed"));
            ASSERT_NO_FATAL_FAILURE(waitForDesktopFocus());
            // The menu now and then closes again before its entry is chosen (about one opening in
            // ten, with and without a window manager): it is opened again then, and the times are
            // said. A shelf that showed without the keyboard fails at once.
            bool opened = false;
            for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
                const qsizetype mark = m_app->lines.size();
                xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()), QString::number(icon->center().y()),
                         QStringLiteral("click"), QStringLiteral("1")});
                ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("menu-open")).isEmpty()) << "the tray menu did not open";
                // "선반 열기", the menu's first entry.
                key(QStringLiteral("Down"));
                key(QStringLiteral("Return"));
                const QString shown = m_app->waitSince(mark, QStringLiteral("shelf-shown"), 5000);
                if (shown.isEmpty()) {
                    ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("popup-hidden"), 1).isEmpty()) << "the menu stayed";
                    std::fprintf(stderr, "the tray menu closed before its entry was chosen (attempt %d)\n", attempt + 1);
                    continue;
                }
                ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-key")).isEmpty()) << "the menu opened no keyboard shelf";
                opened = true;
            }
            ASSERT_TRUE(opened) << "the tray menu never opened the shelf";
            ASSERT_NO_FATAL_FAILURE(startTool(Tool::widgetPhoto));
            ASSERT_NO_FATAL_FAILURE(waitForTool(Tool::widgetPhoto));
            ASSERT_NO_FATAL_FAILURE(endPhotoChooserBackInEditing(end));
        }
    }
}

// The file chooser and the colour pick pressed with the keyboard on a keyboard shelf and left
// with Escape, sequenceRounds() times in the same app (BREVOLD_E2E_ROUNDS=20 shows the chooser's
// keyboard 20 of 20): the chooser has the window system's keyboard each time (on a bare X server,
// where only the app gives it, centred on the notch's screen too), and Escape brings the shelf back
// with the keyboard on the control that was pressed.
TEST_P(NativeToolEndToEnd, ToolsPressedWithTheKeyboardGiveItBackToTheirControl) {
    ASSERT_NO_FATAL_FAILURE(startApp(true));
    ASSERT_FALSE(since(0, QStringLiteral("shelf-focus ")).isEmpty()) << "no control has the keyboard";
    for (int round = 0; round < sequenceRounds(); ++round) {
        for (Tool tool : {Tool::chooseFiles, Tool::colorPick}) {
            SCOPED_TRACE(std::string(toolName(tool)) + ", round " + std::to_string(round));
            const bool chooser = tool == Tool::chooseFiles;
            const QString control = chooser ? QStringLiteral("파일 선택") : QStringLiteral("화면 색상 추출 열기");
            click(chooser ? QStringLiteral("파일") : QStringLiteral("도구"));
            const QString after = tabTo(control);
            ASSERT_FALSE(after.isEmpty());
            const qsizetype pressed = m_app->lines.size();
            key(QStringLiteral("Return"));
            ASSERT_FALSE(since(pressed, QStringLiteral("shelf-hidden")).isEmpty()) << "the shelf did not step aside";
            ASSERT_NO_FATAL_FAILURE(waitForTool(tool));
            if (chooser) {
                ASSERT_NO_FATAL_FAILURE(expectDialogHasKeyboard(QStringLiteral("chooseFilesDialog")));
            }
            const qsizetype aside = m_app->lines.size();
            key(QStringLiteral("Escape"));
            ASSERT_FALSE(since(aside, QStringLiteral("shelf-shown")).isEmpty()) << "the shelf never came back";
            ASSERT_NO_FATAL_FAILURE(expectKeyboardBackOn(aside, control, after));
        }
    }
}

// A tool started with the keyboard inside a panel of the shelf (the tray's file browser: "파일
// 담기…", and "이미지 변환" in an image's preview; Home editing's widget catalogue: the photo's
// row), cancelled and completed: the shelf comes back with that panel still open (the preview
// too, the search typed in the catalogue too) and the keyboard on the control that started the
// tool, so that Tab goes on from it as before.
TEST_P(NativeToolEndToEnd, ToolsStartedInAPanelComeBackToThePanelAndItsControl) {
    enum class Start { addFiles, convertImage, widgetPhoto };
    struct Case {
        Start start;
        End end;
    };
    std::vector<Case> cases;
    for (Start start : {Start::addFiles, Start::convertImage, Start::widgetPhoto})
        for (End end : {End::cancel, End::complete})
            cases.push_back({start, end});
    ASSERT_NO_FATAL_FAILURE(addPhotoToTray());
    for (const Case& c : cases) {
        const Tool tool = c.start == Start::addFiles       ? Tool::chooseFiles
                          : c.start == Start::convertImage ? Tool::saveCopy
                                                           : Tool::widgetPhoto;
        SCOPED_TRACE(std::string(toolName(tool)) + (c.end == End::cancel ? ", cancelled" : ", completed"));
        ASSERT_NO_FATAL_FAILURE(startApp(true));
        ASSERT_FALSE(since(0, QStringLiteral("shelf-focus ")).isEmpty()) << "no control has the keyboard";
        QString control;
        switch (c.start) {
        case Start::addFiles:
            click(QStringLiteral("파일"));
            click(QStringLiteral("보관함 열기"));
            control = QStringLiteral("파일 담기…");
            break;
        case Start::convertImage: {
            click(QStringLiteral("파일"));
            click(QStringLiteral("보관함 열기"));
            ASSERT_FALSE(tabTo(QStringLiteral("photo.png 미리보기")).isEmpty());
            key(QStringLiteral("Return"));
            ASSERT_FALSE(next(QStringLiteral("files-convert")).isEmpty()) << "no image copy control";
            control = QStringLiteral("이미지 변환");
            break;
        }
        case Start::widgetPhoto:
            ASSERT_NO_FATAL_FAILURE(searchWidgetCatalogueForPhoto());
            control = QStringLiteral("사진 추가");
            break;
        }
        const QString after = tabTo(control);
        ASSERT_FALSE(after.isEmpty());
        const qsizetype pressed = m_app->lines.size();
        key(QStringLiteral("Return"));
        if (c.start == Start::convertImage) {
            ASSERT_FALSE(since(pressed, QStringLiteral("window-shown convertMenu")).isEmpty()) << "no format menu";
            key(QStringLiteral("Down"));
            key(QStringLiteral("Return"));
        }
        ASSERT_FALSE(since(pressed, QStringLiteral("shelf-hidden")).isEmpty()) << "the shelf did not step aside";
        ASSERT_NO_FATAL_FAILURE(waitForTool(tool));
        const qsizetype aside = m_app->lines.size();
        ASSERT_NO_FATAL_FAILURE(endTool(tool, c.end));
        ASSERT_FALSE(since(aside, QStringLiteral("shelf-shown")).isEmpty()) << "the shelf never came back";
        if (c.start == Start::addFiles) {
            // Pressed with the keyboard, the control shows it again before any key moves it.
            ASSERT_FALSE(since(aside, QStringLiteral("shelf-settled")).isEmpty()) << "the shelf never came to rest";
            EXPECT_TRUE(ringShowsInBrowserButtons()) << "no ring shows on " << control.toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(expectKeyboardBackOn(aside, control, after));
        EXPECT_EQ(tabOn(true), control) << "the keyboard is not back on " << control.toStdString();
        if (c.start == Start::convertImage && c.end == End::complete) {
            // The copy is written; it goes again so that the next one may take its name.
            QStringList copies;
            ASSERT_TRUE(pollUntil([&] {
                copies = QDir(m_files).entryList({QStringLiteral("photo 사본.*")}, QDir::Files);
                return !copies.isEmpty();
            })) << "no copy saved";
            for (const QString& copy : copies)
                QFile::remove(m_files + QLatin1Char('/') + copy);
        }
    }
}

// The save dialog of an image copy, asked to save under a name a file already has: the box that
// says so takes the keyboard, and once it is dismissed with the keyboard the dialog has it back
// (on a bare X server as under a window manager), so that Escape leaves the dialog and the shelf
// comes back. sequenceRounds() times in the same app.
TEST_P(NativeToolEndToEnd, TheSaveDialogHasTheKeyboardBackAfterItsBox) {
    ASSERT_NO_FATAL_FAILURE(addPhotoToTray());
    // The name the dialog proposes is taken.
    QFile taken(m_files + QStringLiteral("/photo 사본.png"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("taken");
    taken.close();
    ASSERT_NO_FATAL_FAILURE(startApp(true));
    for (int round = 0; round < sequenceRounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(startTool(Tool::saveCopy));
        ASSERT_NO_FATAL_FAILURE(waitForTool(Tool::saveCopy));
        ASSERT_NO_FATAL_FAILURE(expectDialogHasKeyboard(QStringLiteral("imageSaveDialog")));
        const qsizetype asked = m_app->lines.size();
        key(QStringLiteral("Return"));
        ASSERT_FALSE(since(asked, QStringLiteral("window-focus imageSaveError")).isEmpty()) << "the box never had the keyboard";
        ASSERT_NO_FATAL_FAILURE(expectDialogHasKeyboard(QStringLiteral("imageSaveError")));
        const qsizetype dismissed = m_app->lines.size();
        key(QStringLiteral("Return"));
        ASSERT_FALSE(since(dismissed, QStringLiteral("window-hidden imageSaveError")).isEmpty()) << "the box stayed";
        ASSERT_FALSE(since(dismissed, QStringLiteral("window-focus imageSaveDialog")).isEmpty())
            << "the dialog never had the keyboard back";
        ASSERT_NO_FATAL_FAILURE(expectDialogHasKeyboard(QStringLiteral("imageSaveDialog")));
        const qsizetype aside = m_app->lines.size();
        key(QStringLiteral("Escape"));
        ASSERT_FALSE(since(aside, QStringLiteral("window-hidden imageSaveDialog")).isEmpty()) << "Escape left the dialog up";
        ASSERT_FALSE(since(aside, QStringLiteral("shelf-shown")).isEmpty()) << "the shelf never came back";
        ASSERT_FALSE(since(aside, QStringLiteral("shelf-key")).isEmpty()) << "the shelf came back without the keyboard";
        ASSERT_NO_FATAL_FAILURE(closeShelf());
        ASSERT_NO_FATAL_FAILURE(waitForDesktopFocus());
        const qsizetype mark = m_app->lines.size();
        EXPECT_EQ(runToEnd(appEnvironment(), appExecutable(), {}), 0);
        ASSERT_FALSE(since(mark, QStringLiteral("shelf-key")).isEmpty()) << "the next launch opened no keyboard shelf";
    }
}

// The tray's files sent to a nearby device from the file browser, its "send all" or "send
// selected" pressed with the keyboard: the shelf steps aside for the device picker, which has the
// keyboard; Escape, the picker's cancel button, a send that the device takes and one that fails
// each bring the shelf back with the browser and the keyboard on the control that was pressed.
// A stand-in KDE Connect client lists one device and takes (or refuses) each file.
TEST_P(NativeToolEndToEnd, TheDevicePickerGivesTheKeyboardBackToTheShareControl) {
    enum class PickerEnd { escape, cancelButton, send, sendRefused };
    struct Case {
        bool selected;
        PickerEnd end;
        const char* name;
    };
    const Case cases[] = {
        {false, PickerEnd::escape, "send all, Escape"},
        {false, PickerEnd::cancelButton, "send all, cancel button"},
        {false, PickerEnd::send, "send all, sent"},
        {false, PickerEnd::sendRefused, "send all, send refused"},
        {true, PickerEnd::escape, "send selected, Escape"},
        {true, PickerEnd::send, "send selected, sent"},
    };
    ASSERT_NO_FATAL_FAILURE(addPhotoToTray());
    const QString bin = m_home.filePath(QStringLiteral("kdeconnect-bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString received = m_home.filePath(QStringLiteral("received"));
    const QString refuse = m_home.filePath(QStringLiteral("refuse-sends"));
    QFile client(bin + QStringLiteral("/kdeconnect-cli"));
    ASSERT_TRUE(client.open(QIODevice::WriteOnly));
    client.write(QStringLiteral("#!/bin/sh\n"
                                "case \"$1\" in\n"
                                "  --list-available) echo 'phone1 Phone'; exit 0 ;;\n"
                                "  --device) [ -e '%1' ] && exit 1; cat -- \"$4\" > '%2'; exit 0 ;;\n"
                                "esac\n"
                                "exit 2\n")
                     .arg(refuse, received)
                     .toUtf8());
    client.close();
    ASSERT_TRUE(client.setPermissions(client.permissions() | QFileDevice::ExeOwner));
    m_appPath = bin + QLatin1Char(':') + m_env.value(QStringLiteral("PATH"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(received);
        QFile::remove(refuse);
        if (c.end == PickerEnd::sendRefused) {
            QFile mark(refuse);
            ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        }
        ASSERT_NO_FATAL_FAILURE(startApp(true));
        ASSERT_FALSE(since(0, QStringLiteral("shelf-focus ")).isEmpty()) << "no control has the keyboard";
        click(QStringLiteral("파일"));
        click(QStringLiteral("보관함 열기"));
        if (c.selected) {
            ASSERT_FALSE(tabTo(QStringLiteral("photo.png")).isEmpty());
            key(QStringLiteral("space"));
        }
        const QString control = c.selected ? QStringLiteral("선택 KDE Connect…") : QStringLiteral("전체 KDE Connect…");
        const QString after = tabTo(control);
        ASSERT_FALSE(after.isEmpty());
        const qsizetype pressed = m_app->lines.size();
        key(QStringLiteral("Return"));
        ASSERT_FALSE(since(pressed, QStringLiteral("shelf-hidden")).isEmpty()) << "the shelf did not step aside";
        ASSERT_FALSE(since(pressed, QStringLiteral("window-painted nearbyDevicePicker")).isEmpty()) << "no device picker";
        ASSERT_FALSE(since(pressed, QStringLiteral("window-focus nearbyDevicePicker list Phone")).isEmpty())
            << "the picker's device list never had the keyboard";
        ASSERT_NO_FATAL_FAILURE(expectDialogHasKeyboard(QStringLiteral("nearbyDevicePicker")));
        const qsizetype aside = m_app->lines.size();
        switch (c.end) {
        case PickerEnd::escape:
            key(QStringLiteral("Escape"));
            break;
        case PickerEnd::cancelButton: {
            // Where each Tab left the keyboard: the last focus the picker told before the app
            // handled that Tab (a loaded app tells an earlier Tab's focus after the next press).
            QString focus;
            for (int i = 0; i < 4 && focus != QStringLiteral("window-focus nearbyDevicePicker button 취소"); ++i) {
                const qsizetype tabbed = m_app->lines.size();
                key(QStringLiteral("Tab"));
                const qsizetype done = indexSince(tabbed, QStringLiteral("key-done Tab"));
                ASSERT_GE(done, 0) << "the app never handled the Tab";
                for (qsizetype j = done; j >= 0 && focus.isEmpty(); --j)
                    if (m_app->lines[j].startsWith(QLatin1String("window-focus nearbyDevicePicker ")))
                        focus = m_app->lines[j];
                if (focus != QStringLiteral("window-focus nearbyDevicePicker button 취소"))
                    focus.clear();
            }
            ASSERT_EQ(focus, QStringLiteral("window-focus nearbyDevicePicker button 취소")) << "Tab never reached 취소";
            key(QStringLiteral("space"));
            break;
        }
        case PickerEnd::send:
        case PickerEnd::sendRefused:
            key(QStringLiteral("Return"));
            break;
        }
        ASSERT_FALSE(since(aside, QStringLiteral("window-hidden nearbyDevicePicker")).isEmpty()) << "the picker stayed";
        ASSERT_FALSE(since(aside, QStringLiteral("shelf-shown")).isEmpty()) << "the shelf never came back";
        // The keyboard came back with a key press: the control shows it before any key moves it.
        ASSERT_FALSE(since(aside, QStringLiteral("shelf-settled")).isEmpty()) << "the shelf never came to rest";
        EXPECT_TRUE(ringShowsInBrowserButtons()) << "no ring shows on " << control.toStdString();
        ASSERT_NO_FATAL_FAILURE(expectKeyboardBackOn(aside, control, after));
        EXPECT_EQ(tabOn(true), control) << "the keyboard is not back on " << control.toStdString();
        if (c.end == PickerEnd::send) {
            QByteArray got;
            ASSERT_TRUE(pollUntil([&] {
                QFile file(received);
                return file.open(QIODevice::ReadOnly) && !(got = file.readAll()).isEmpty();
            })) << "the device never had the photo";
            QFile photo(m_files + QStringLiteral("/photo.png"));
            ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
            EXPECT_EQ(got, photo.readAll()) << "the device had another file";
        } else {
            EXPECT_FALSE(QFile::exists(received)) << "a file was sent";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, NativeToolEndToEnd,
                         ::testing::Values(WindowManager::none, WindowManager::openbox),
                         [](const ::testing::TestParamInfo<WindowManager>& info) {
                             return std::string(info.param == WindowManager::none ? "BareX" : "Openbox");
                         });

} // namespace

int main(int argc, char** argv) {
    // The photo is drawn offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
