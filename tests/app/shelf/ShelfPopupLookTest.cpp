#include "app/shelf/ShelfPopupLook.h"

#include "app/shelf/ShelfRowCheckBox.h"
#include "app/shelf/ShelfSymbols.h"

#include "ShelfTestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace brevold {
namespace {

// Pixels of an image lighter than `lightness` (0..1), counting only opaque ones.
int lightPixels(const QImage& image, double lightness) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.lightnessF() > lightness) ++count;
        }
    return count;
}

struct ShelfPopupLookTest : ::testing::Test {
    void SetUp() override {
        test::shelfTestApp();
        ShelfPopupLook::install();
    }
};

// A widget of each kind that Qt draws light or in the style's default look over the dark shelf:
// a picker's list, a tile's menu and a scroll area's scroller. Inside the dark shelf each is dark;
// outside every shelf it keeps the desktop's look.
TEST_F(ShelfPopupLookTest, PopupsMenusAndScrollBarsOnTheShelfAreDark) {
    struct Case {
        const char* name;
        // Makes the widget under `host`, shows it and returns what it draws.
        std::function<QWidget*(QWidget& host)> open;
    };
    const std::vector<Case> cases = {
        {"picker list",
         [](QWidget& host) -> QWidget* {
             auto* combo = new QComboBox(&host);
             combo->addItems({QStringLiteral("cm"), QStringLiteral("in"), QStringLiteral("m"), QStringLiteral("ft")});
             combo->showPopup();
             return combo->view();
         }},
        {"menu",
         [](QWidget& host) -> QWidget* {
             auto* menu = new QMenu(&host);
             menu->addAction(QStringLiteral("편집"));
             menu->addAction(QStringLiteral("제거"));
             menu->popup(QPoint(10, 10));
             return menu;
         }},
        {"scroll bar",
         [](QWidget& host) -> QWidget* {
             auto* area = new QScrollArea(&host);
             area->setGeometry(0, 0, 200, 100);
             auto* content = new QWidget;
             content->setFixedSize(180, 600);
             area->setWidget(content);
             area->show();
             return area->verticalScrollBar();
         }},
    };
    for (const bool onShelf : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (onShelf ? " on the shelf" : " outside the shelf"));
            QWidget host;
            host.resize(240, 160);
            if (onShelf) setShelfAppearance(&host, ShelfAppearance::darkAqua);
            host.show();
            QWidget* widget = c.open(host);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(widget->window()));
            QTest::qWait(20);
            const QImage image = widget->grab().toImage();
            ASSERT_FALSE(image.isNull());
            // On the shelf only the label-coloured text is light.
            const int light = lightPixels(image, 0.7);
            if (onShelf)
                EXPECT_LT(light, image.width() * image.height() / 8) << "light pixels " << light;
            else
                EXPECT_GT(light, image.width() * image.height() / 4) << "the desktop's light look";
            widget->window()->hide();
        }
    }
}

TEST_F(ShelfPopupLookTest, ScrollBarKeepsASheetItsOwnerSetAndFollowsTheAppearance) {
    QWidget host;
    setShelfAppearance(&host, ShelfAppearance::darkAqua);
    auto* own = new QScrollBar(Qt::Vertical, &host);
    own->setStyleSheet(QStringLiteral("QScrollBar { width: 3px; }"));
    auto* plain = new QScrollBar(Qt::Vertical, &host);
    auto* later = new QScrollBar(Qt::Vertical, &host);
    later->hide(); // a bar its area does not need yet
    host.show();
    EXPECT_EQ(own->styleSheet(), QStringLiteral("QScrollBar { width: 3px; }"));
    EXPECT_EQ(plain->styleSheet(), shelfScrollBarStyleSheet(ShelfAppearance::darkAqua));
    EXPECT_TRUE(later->styleSheet().isEmpty());
    later->show();
    EXPECT_EQ(later->styleSheet(), shelfScrollBarStyleSheet(ShelfAppearance::darkAqua));
    host.hide();
    setShelfAppearance(&host, ShelfAppearance::aqua);
    host.show();
    EXPECT_EQ(plain->styleSheet(), shelfScrollBarStyleSheet(ShelfAppearance::aqua));
}

// The symbols of file rows, the weather's place and the refresh buttons are the shelf's own, so
// they show on a desktop without an icon theme.
// A picker's open list is named as the picker: by its own name, else by its label, else by what
// it shows; in the settings window as on the shelf.
TEST_F(ShelfPopupLookTest, APickersOpenListIsNamedAsThePicker) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* named = new QComboBox(&window);
    named->setAccessibleName(QStringLiteral("열 때 표시할 화면"));
    auto* label = new QLabel(QStringLiteral("언어"), &window);
    auto* labelled = new QComboBox(&window);
    label->setBuddy(labelled);
    auto* bare = new QComboBox(&window);
    for (QComboBox* picker : {named, labelled, bare}) {
        picker->addItems({QStringLiteral("홈"), QStringLiteral("마지막 탭")});
        column->addWidget(picker);
    }
    column->addWidget(label);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::pair<QComboBox*, QString> cases[] = {
        {named, QStringLiteral("열 때 표시할 화면")},
        {labelled, QStringLiteral("언어")},
        {bare, QStringLiteral("홈")},
    };
    for (const auto& [picker, name] : cases) {
        picker->showPopup();
        EXPECT_EQ(picker->view()->accessibleName(), name);
        EXPECT_EQ(picker->view()->window()->accessibleName(), name);
        picker->hidePopup();
    }
}

TEST(ShelfOwnSymbolsTest, DrawnWithoutAnIconTheme) {
    test::shelfTestApp();
    (void)shelfHasSymbol(QStringLiteral("cloud.sun")); // the app's own theme set-up, once
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    const QStringList paths = QIcon::themeSearchPaths();
    QTemporaryDir empty;
    QIcon::setThemeSearchPaths({empty.path()});
    QIcon::setThemeName(QStringLiteral("brevold-no-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("brevold-no-theme"));
    for (const char* name : {"doc", "doc.fill", "folder", "eye", "line.3.horizontal", "location", "location.fill",
                             "location.slash", "arrow.triangle.2.circlepath", "arrow.clockwise"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(shelfHasSymbol(QString::fromUtf8(name)));
        QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paintShelfSymbol(painter, QString::fromUtf8(name), QRectF(0, 0, 24, 24), Qt::white);
        }
        EXPECT_GT(lightPixels(image, 0.5), 12);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
}

// The file rows' check box on the dark shelf: a box that can be seen when off, the accent when on.
TEST_F(ShelfPopupLookTest, CheckBoxShowsOnTheDarkShelf) {
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette black = host.palette();
    black.setColor(QPalette::Window, Qt::black);
    host.setPalette(black);
    setShelfAppearance(&host, ShelfAppearance::darkAqua);
    auto* box = new ShelfRowCheckBox(&host);
    box->move(4, 4);
    host.resize(40, 40);
    host.show();
    const QRect area(box->geometry());
    int outline = 0;
    QImage image = host.grab(area).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightnessF() > 0.35) ++outline;
    EXPECT_GT(outline, 20) << "the unchecked box cannot be seen on black";
    box->setChecked(true);
    image = host.grab(area).toImage();
    const QColor accent = shelfSystemAccentColor();
    int filled = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - accent.red()) < 16 && std::abs(c.green() - accent.green()) < 16 &&
                std::abs(c.blue() - accent.blue()) < 16)
                ++filled;
        }
    EXPECT_GT(filled, 60);
}

} // namespace
} // namespace brevold
