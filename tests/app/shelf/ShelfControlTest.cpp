/*
 * Checks the shelf's button and what it is drawn with, from the rules alone to finished pixels.
 * The look functions are called with plain inputs; symbols and focus rings are drawn and their
 * pixels measured; the widget tests drive ShelfControl with events and read back its colours,
 * layout, focus and accessibility answers. Colours follow the appearance of the widget a control
 * sits in, so several tests set that on a host first. The ring tests need an active window that
 * accepts the keyboard, and start each measurement with the focus elsewhere.
 */
#include "app/shelf/ShelfControl.h"

#include "ShelfTestSupport.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfKeyboardSurface.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfRowCheckBox.h"
#include "app/shelf/ShelfTextFit.h"
#include "app/shelf/ShelfToolPalette.h"
#include "tests/support/ShelfContrast.h"

#include <QImage>
#include <QPixmap>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QFontMetricsF>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace brevold {
namespace {

using Style = ShelfControlStyle;
using Role = ShelfForegroundRole;

TEST(ShelfControlLook, ForegroundByStyleAndState) {
    struct Case {
        Style style;
        bool hasTitle, enabled, selected, hovered, pressed;
        Role expected;
    };
    // The last row carries the precedence: a disabled control gets the disabled colour even while
    // selected, hovered and pressed. The other rows show that a missing title dims a plain control
    // but not a secondary or hero one, and that hover or a press lifts a link to the label colour
    // while hover leaves an unselected tab as it was.
    const Case cases[] = {
        {Style::plain, true, true, false, false, false, Role::label},
        {Style::plain, false, true, false, false, false, Role::secondaryLabel},
        {Style::tab, true, true, true, false, false, Role::label},
        {Style::tab, true, true, false, true, false, Role::secondaryLabel},
        {Style::primary, true, true, false, false, false, Role::label},
        {Style::secondary, false, true, false, false, false, Role::label},
        {Style::hero, false, true, false, false, false, Role::label},
        {Style::link, true, true, false, false, false, Role::secondaryLabel},
        {Style::link, true, true, false, true, false, Role::label},
        {Style::link, true, true, false, false, true, Role::label},
        {Style::primary, true, false, true, true, true, Role::disabledControlText},
    };
    for (const Case& c : cases) {
        ShelfControlLookInput input{c.style, c.hasTitle, c.enabled, c.selected, c.hovered, c.pressed, false, Qt::blue};
        EXPECT_EQ(shelfControlForegroundRole(input), c.expected) << static_cast<int>(c.style);
    }
}

TEST(ShelfControlLook, FillAlphasFollowWashAndDarkFlag) {
    const QColor label(255, 255, 255);
    const QColor accent(0, 122, 255);
    // The title flag is fixed to true. The result is optional, and no value means nothing is
    // painted, which differs from a fill with zero alpha; the plain, link and tab styles at rest
    // give none.
    auto fill = [&](Style style, bool dark, bool hovered, bool pressed, bool selected = false, bool enabled = true) {
        return shelfControlFill({style, true, enabled, selected, hovered, pressed, dark, accent}, label);
    };
    EXPECT_NEAR(fill(Style::secondary, true, false, false)->alphaF(), 0.068, 0.005);
    // A hover or a press adds its wash to the style's own alpha: a hovered hero is 0.09 + 0.045 =
    // 0.135, and a dark primary pressed is 0.15 + 0.32 = 0.47. A link or a tab has nothing of its
    // own at rest, so 0.09 and 0.15 appear alone below.
    EXPECT_NEAR(fill(Style::hero, false, true, false)->alphaF(), 0.09 + 0.045, 0.005);
    EXPECT_NEAR(fill(Style::primary, true, false, true)->alphaF(), 0.15 + 0.32, 0.005);
    EXPECT_EQ(fill(Style::primary, false, false, false)->rgb(), accent.rgb());
    EXPECT_NEAR(fill(Style::primary, false, false, false)->alphaF(), 0.21, 0.005);
    EXPECT_FALSE(fill(Style::plain, true, false, false).has_value());
    EXPECT_FALSE(fill(Style::link, false, false, false).has_value());
    EXPECT_FALSE(fill(Style::tab, true, false, false).has_value());
    EXPECT_NEAR(fill(Style::link, false, true, false)->alphaF(), 0.09, 0.005);
    EXPECT_NEAR(fill(Style::tab, false, false, true)->alphaF(), 0.15, 0.005);
    EXPECT_FALSE(fill(Style::primary, true, true, true, true, false).has_value()); // disabled: no fill
    // A selected tab blends 36 % of the accent wash into the label tint.
    const QColor tab = *fill(Style::tab, true, false, false, true);
    const QColor expected = blendedColor(withAlpha(label, 0.22), 0.36, withAlpha(accent, 0.30));
    EXPECT_NEAR(tab.alphaF(), expected.alphaF(), 0.005);
    // Works the blend out by hand, 0.1408 + 0.108 = 0.2488, so that a mistake in blendedColor(),
    // which the line above also uses for its expected value, would still be seen.
    EXPECT_NEAR(tab.alphaF(), 0.22 * 0.64 + 0.30 * 0.36, 0.005);
    EXPECT_NEAR(tab.blueF(), expected.blueF(), 0.005);
}

TEST(ShelfSymbolsTest, OwnGlyphsThemeNamesAndUnknownNames) {
    test::shelfTestApp();
    for (const char* name : {"pin", "pin.fill", "gearshape", "plus", "chevron.right", "tray.full", "tray",
                             "document.on.clipboard", "slider.horizontal.3", "minus.circle"}) {
        EXPECT_TRUE(shelfHasSymbol(QString::fromUtf8(name))) << name;
    }
    EXPECT_FALSE(shelfHasSymbol(QStringLiteral("no.such.symbol")));
    EXPECT_EQ(shelfSymbolThemeIconName(QStringLiteral("cloud.sun")), QStringLiteral("weather-few-clouds-symbolic"));
    // Theme icons resolve from Adwaita even where no icon theme is configured (offscreen here).
    EXPECT_TRUE(shelfHasSymbol(QStringLiteral("cloud.sun")));

    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintShelfSymbol(painter, QStringLiteral("plus"), QRectF(0, 0, 24, 24), Qt::red);
        // Must paint nothing. It comes after the red cross and covers the same box in blue, so a
        // placeholder drawn for the unknown name would change the centre pixel read below.
        paintShelfSymbol(painter, QStringLiteral("no.such.symbol"), QRectF(0, 0, 24, 24), Qt::blue);
    }
    EXPECT_EQ(image.pixelColor(12, 12).red(), 255); // the centre of the cross, tinted
    EXPECT_EQ(image.pixelColor(12, 12).blue(), 0);
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

// The converter's and the translator's marks are drawings of their own: the icon theme's nearest
// names are a page pair that reads as "copy" and a flag.
TEST(ShelfSymbolsTest, ToolMarksAreOwnDrawings) {
    test::shelfTestApp();
    auto render = [](const QString& name) {
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintShelfSymbol(painter, name, QRectF(0, 0, 48, 48), Qt::white);
        // Ended by hand, because the painter would otherwise still be open on the image as it is
        // returned.
        painter.end();
        return image;
    };
    const QImage copy = render(QStringLiteral("document.on.document"));
    for (const char* name : {"ruler", "translate"}) {
        SCOPED_TRACE(name);
        const QString symbol = QString::fromUtf8(name);
        // An empty theme name means that the icon theme is not consulted for this symbol, so
        // shelfHasSymbol() being true has to come from a drawing of the shelf's own.
        EXPECT_TRUE(shelfSymbolThemeIconName(symbol).isEmpty());
        EXPECT_TRUE(shelfHasSymbol(symbol));
        const QImage drawn = render(symbol);
        EXPECT_NE(drawn, copy);
        int painted = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                painted += drawn.pixelColor(x, y).alpha() > 128 ? 1 : 0;
        // 80 of the 48 × 48 = 2304 pixels, counting those more than half opaque: enough to show
        // that something real was drawn, with no claim about its shape.
        EXPECT_GT(painted, 80);
    }
}

// A symbol from the icon theme fills its box at every pixel density, on an image or a pixmap, and
// is tinted: at density 2 it once came out half size in the box's top-left corner.
TEST(ShelfSymbolsTest, ThemeIconsFillTheirBoxAtEveryDensity) {
    test::shelfTestApp();
    const QString name = QStringLiteral("cloud.sun"); // a theme icon only, no glyph of the shelf's own
    ASSERT_FALSE(shelfSymbolThemeIconName(name).isEmpty());
    ASSERT_TRUE(shelfHasSymbol(name));
    const QRectF box(8, 8, 24, 24); // logical; on a 40 × 40 canvas
    struct Case {
        qreal ratio;
        bool pixmap;
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{1.5, false}, Case{1, true}, Case{2, true}}) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << (c.pixmap ? " pixmap" : " image"));
        const int pixels = static_cast<int>(40 * c.ratio);
        QImage image;
        auto paint = [&](QPaintDevice& device) {
            QPainter painter(&device);
            paintShelfSymbol(painter, name, box, Qt::red);
        };
        if (c.pixmap) {
            QPixmap pixmap(pixels, pixels);
            // Set before painting, so that the painter takes the box in logical units and the
            // ratio alone turns it into device pixels.
            pixmap.setDevicePixelRatio(c.ratio);
            pixmap.fill(Qt::transparent);
            paint(pixmap);
            image = pixmap.toImage();
        } else {
            image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.ratio);
            image.fill(Qt::transparent);
            paint(image);
        }
        QRect drawn;
        bool tinted = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Skips faint edge pixels: they would widen the measured bounds and, where the
                // alpha is low, blur the colour test.
                if (pixel.alpha() < 128) continue;
                drawn |= QRect(x, y, 1, 1);
                tinted = tinted && pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
            }
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_TRUE(tinted);
        // The box in device pixels. At ratio 2 it runs from 16 to 64, 48 wide. An icon drawn at
        // half size in its corner would span 16 to 40: 24 wide where 28.8 is asked for, and ending
        // at 40 where the right side must pass 40 + 12 = 52. One pixel of slack round the box
        // allows for smoothed edges.
        const QRectF physical(box.topLeft() * c.ratio, box.size() * c.ratio);
        EXPECT_TRUE(physical.adjusted(-1, -1, 1, 1).contains(QRectF(drawn))) << drawn.x() << "," << drawn.y();
        // Most of the box's width, and reaching into its far half both ways.
        EXPECT_GE(drawn.width(), physical.width() * 0.6);
        EXPECT_GT(drawn.right(), physical.center().x() + physical.width() * 0.25);
        EXPECT_GT(drawn.bottom(), physical.center().y());
    }
}

struct ShelfControlWidget : ::testing::Test {
    // Qt needs its application object before the first widget is made, so each test gets it here.
    void SetUp() override { test::shelfTestApp(); }
};

TEST_F(ShelfControlWidget, IconOnlyControlUsesTheLargeSymbolAndSecondaryColour) {
    QWidget host;
    setShelfAppearance(&host, ShelfAppearance::darkAqua);
    ShelfControl control(QString(), QStringLiteral("gearshape"), QStringLiteral("설정"), Style::plain, std::nullopt, &host);
    EXPECT_EQ(control.imageSymbol(), QStringLiteral("gearshape"));
    EXPECT_EQ(control.imagePointSize(), 15);
    control.refreshAppearance();
    EXPECT_EQ(control.currentForeground(), shelfColors(ShelfAppearance::darkAqua).secondaryLabel);
    EXPECT_EQ(control.toolTip(), QStringLiteral("설정"));
    // The third argument serves as tooltip and as spoken name. Without it the title is the spoken
    // name, as the titled control below shows.
    EXPECT_EQ(control.accessibilityLabel(), QStringLiteral("설정"));

    ShelfControl titled(QStringLiteral("파일 선택…"), QStringLiteral("plus"), std::nullopt, Style::primary);
    EXPECT_EQ(titled.imagePointSize(), 12);
    EXPECT_EQ(titled.accessibilityLabel(), QStringLiteral("파일 선택…"));
    ShelfControl unknown(QString(), QStringLiteral("no.such.symbol"), std::nullopt, Style::plain);
    EXPECT_FALSE(unknown.imageSymbol().has_value());
}

TEST_F(ShelfControlWidget, LinkTitleLivesInTheRightAlignedLabel) {
    QWidget host;
    setShelfAppearance(&host, ShelfAppearance::aqua);
    ShelfControl link(QStringLiteral("위젯 편집"), std::nullopt, std::nullopt, Style::link,
                      QStringLiteral("slider.horizontal.3"), &host);
    host.show();
    ASSERT_NE(link.customTitle(), nullptr);
    ASSERT_NE(link.trailingMark(), nullptr);
    EXPECT_EQ(link.customTitle()->text(), QStringLiteral("위젯 편집"));
    EXPECT_TRUE(link.customTitle()->alignment() & Qt::AlignRight);
    // The control speaks its own title, so the label inside it is kept out of the accessibility
    // tree; otherwise the title could be read twice.
    EXPECT_FALSE(link.customTitle()->isAccessibilityElement());
    link.refreshAppearance();
    EXPECT_EQ(link.trailingMark()->tint(), link.currentForeground()); // link: the foreground colour
    // The text shown and the spoken name change together but may differ, so the short title can be
    // spoken in full.
    link.updateTitle(QStringLiteral("완료"), QStringLiteral("위젯 편집 완료"));
    EXPECT_EQ(link.customTitle()->text(), QStringLiteral("완료"));
    EXPECT_EQ(link.accessibilityLabel(), QStringLiteral("위젯 편집 완료"));

    link.resize(120, 23);
    // The mark is 10 × 12 with 5 to its right: 120 − 10 − 5 = 105, and (23 − 12) / 2 = 5.5 is
    // rounded to 6. The title starts at 5 and gets 120 − 10 − 15 = 95, so it ends at 100, 5 short
    // of the mark.
    EXPECT_EQ(link.trailingMark()->geometry(), QRect(105, 6, 10, 12));
    EXPECT_EQ(link.customTitle()->geometry(), QRect(5, 3, 120 - 10 - 15, 17));
    // Too narrow for its allowance: the title gets no width.
    link.resize(20, 23);
    // 20 − 10 − 15 is −5, which is clamped to 0 so the label is not given a negative width.
    EXPECT_EQ(link.customTitle()->width(), 0);

    ShelfControl hero(QString(), std::nullopt, QStringLiteral("보관함 열기"), Style::hero, QStringLiteral("chevron.right"),
                      &host);
    hero.show();
    hero.refreshAppearance();
    EXPECT_EQ(hero.customTitle(), nullptr);
    EXPECT_EQ(hero.trailingMark()->tint(), shelfColors(ShelfAppearance::aqua).tertiaryLabel);
    hero.resize(300, 48);
    // A hero keeps 14 to the right of its mark: 300 − 10 − 14 = 276, and (48 − 12) / 2 = 18.
    EXPECT_EQ(hero.trailingMark()->geometry(), QRect(276, 18, 10, 12));
}

// Views such as the usage summary and the catalogue build their controls before the shelf takes
// them in: once shown inside the shelf, the controls draw in the shelf's appearance, not in the
// one they were built in (a link drawn in the light grey of the other appearance is invisible).
TEST_F(ShelfControlWidget, ControlsBuiltOutsideTheShelfTakeItsAppearanceWhenShown) {
    const ShelfAppearance built = systemShelfAppearance();
    // Picks the appearance opposite to the one the controls are built in, so that colours left
    // over from building cannot match by chance.
    const ShelfAppearance shelf = isDarkAppearance(built) ? ShelfAppearance::aqua : ShelfAppearance::darkAqua;
    struct Case {
        Style style;
        QString title;
    };
    const Case cases[] = {{Style::link, QStringLiteral("설정")}, {Style::hero, QString()}};
    for (const Case& c : cases) {
        auto* view = new QWidget;
        ShelfControl* control = new ShelfControl(c.title, std::nullopt, std::nullopt, c.style,
                                                 QStringLiteral("chevron.right"), view);
        EXPECT_EQ(control->currentForeground(), control->foregroundColor());
        QWidget host;
        setShelfAppearance(&host, shelf);
        view->setParent(&host);
        host.show();
        const ShelfColors& colors = shelfColors(shelf);
        // No refresh is asked for here: being taken in and shown has to be enough for the control
        // to work its colours out again.
        EXPECT_EQ(control->currentForeground(),
                  c.style == Style::link ? colors.secondaryLabel : colors.label) << static_cast<int>(c.style);
        // The link passes its colour on to the title label, which has to follow too. The hero is
        // judged by its fill, and only by hue, because the fill is the label colour at a low
        // alpha.
        if (c.style == Style::link)
            EXPECT_EQ(control->customTitle()->textColor(), ShelfLabelColor(colors.secondaryLabel));
        else
            EXPECT_EQ(control->currentFill()->rgb(), colors.label.rgb());
    }
}

// A label of several lines inside a layout gets the height of the lines it draws at its width:
// a long status text in a narrow column wraps onto lines that all show, none cut off below.
TEST_F(ShelfControlWidget, WrappingLabelInALayoutGetsEveryLineItDraws) {
    const QString text = QStringLiteral("이 컴퓨터에서는 캘린더 접근이 제한되어 있습니다. 연결 설정에서 다시 확인해 주세요.");
    struct Case {
        int maximumLines;
        qsizetype expectedLines; // 0: more than two
    };
    // A limit of 0 means no limit; the text then needs more than two lines at this width, so
    // limits of 2 and 1 both cut it.
    const Case cases[] = {{0, 0}, {2, 2}, {1, 1}};
    for (const Case& c : cases) {
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new ShelfTextLabel(text, &column);
        label->setFont(shelfFont(13));
        label->setMaximumLines(c.maximumLines);
        layout->addWidget(label);
        layout->addStretch(1);
        // Far taller than the text needs. The stretch below the label takes the spare height, so
        // the label's own height shows what it asked for.
        column.resize(120, 400);
        column.show();
        layout->activate();
        const QStringList lines = label->displayedLines();
        if (c.expectedLines == 0)
            EXPECT_GT(lines.size(), 2);
        else
            EXPECT_EQ(lines.size(), c.expectedLines) << c.maximumLines;
        const double lineHeight = QFontMetricsF(label->font()).height();
        // Bounds the height from both sides: two lines need at least two line heights and stay
        // under three, so no line is cut and no empty one is left. The 0.5 covers rounding to
        // whole pixels.
        EXPECT_GE(label->height() + 0.5, lineHeight * static_cast<double>(lines.size())) << c.maximumLines;
        EXPECT_LT(label->height(), lineHeight * static_cast<double>(lines.size() + 1)) << c.maximumLines;
    }
}

// A tool's text and links stay readable on the shelf's surface in every appearance (contrast
// ratio of at least 4.5 against the surface).
TEST_F(ShelfControlWidget, ToolPaletteTextAndLinksReadOnTheSurface) {
    // Relative luminance: each channel is first made linear, then weighted. The weights add up to
    // 1, so white gives 1 and black 0.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // Puts the lighter colour on top, so the order of arguments does not matter and equal colours
    // give 1; black on white gives 1.05 / 0.05 = 21.
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    for (ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua}) {
        QWidget root;
        setShelfAppearance(&root, appearance);
        applyShelfPalette(&root);
        const QColor surface = shelfColors(appearance).windowBackground;
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Link, QPalette::LinkVisited})
            EXPECT_GE(contrast(root.palette().color(role), surface), 4.5)
                << static_cast<int>(appearance) << " role " << static_cast<int>(role);
    }
}

TEST_F(ShelfControlWidget, DisabledControlHasNoFillAndNoFocus) {
    QWidget host;
    ShelfControl control(QStringLiteral("복사한 파일 담기"), std::nullopt, std::nullopt, Style::secondary, std::nullopt, &host);
    host.show();
    EXPECT_TRUE(control.currentFill().has_value());
    EXPECT_TRUE(control.canBecomeKeyView());
    // Disabling takes the fill, the focus and the place in the key order together. Hiding, tried
    // below on the enabled control, takes the place in the key order by itself.
    control.setEnabled(false);
    EXPECT_FALSE(control.currentFill().has_value());
    EXPECT_EQ(control.currentForeground(), shelfColors(effectiveShelfAppearance(&control)).disabledControlText);
    EXPECT_FALSE(control.acceptsFirstResponder());
    EXPECT_FALSE(control.canBecomeKeyView());
    control.setEnabled(true);
    control.hide();
    EXPECT_FALSE(control.canBecomeKeyView());
}

TEST_F(ShelfControlWidget, PaletteAccentDrivesPrimaryFill) {
    ShelfControl primary(QStringLiteral("파일 선택…"), std::nullopt, std::nullopt, Style::primary);
    EXPECT_EQ(primary.accent(), shelfSystemAccentColor());
    // Sets both the accent and the dark flag. The accent gives the fill its hue, and the flag
    // picks the resting alpha of 0.32 for a primary control; the light one is 0.21.
    primary.applyPalette(QColor(255, 149, 0), true);
    EXPECT_TRUE(primary.isDark());
    EXPECT_EQ(primary.currentFill()->rgb(), QColor(255, 149, 0).rgb());
    EXPECT_NEAR(primary.currentFill()->alphaF(), 0.32, 0.005);
}

TEST_F(ShelfControlWidget, HoverAndPressWashTheFill) {
    QWidget host;
    setShelfAppearance(&host, ShelfAppearance::darkAqua);
    ShelfControl link(QStringLiteral("상세 보기"), std::nullopt, std::nullopt, Style::link, std::nullopt, &host);
    host.show();
    EXPECT_FALSE(link.currentFill().has_value());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&link, &enter);
    EXPECT_TRUE(link.isHovered());
    ASSERT_TRUE(link.currentFill().has_value());
    EXPECT_NEAR(link.currentFill()->alphaF(), 0.09, 0.005);
    EXPECT_EQ(link.currentForeground(), shelfColors(ShelfAppearance::darkAqua).label);
    link.setDown(true);
    link.refreshAppearance();
    // The pointer is still over the link, yet the alpha is 0.15 and not 0.09 + 0.15 = 0.24: a
    // press replaces the hover wash.
    EXPECT_NEAR(link.currentFill()->alphaF(), 0.15, 0.005);
    link.setDown(false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    EXPECT_FALSE(link.isHovered());
    EXPECT_FALSE(link.currentFill().has_value());
    EXPECT_EQ(link.currentForeground(), shelfColors(ShelfAppearance::darkAqua).secondaryLabel);
}

TEST_F(ShelfControlWidget, FocusScrollsTheControlIntoView) {
    QScrollArea scroll;
    scroll.resize(200, 100);
    auto* page = new QWidget;
    page->resize(200, 600);
    auto* control = new ShelfControl(QStringLiteral("위젯"), std::nullopt, std::nullopt, Style::hero, std::nullopt, page);
    control->setGeometry(0, 500, 200, 60);
    scroll.setWidget(page);
    scroll.show();
    QApplication::setActiveWindow(&scroll);
    // Showing and activating the window may already have focused and revealed the control, so the
    // focus is dropped and the page put back at the top; setFocus() is then a real change.
    control->clearFocus();
    scroll.verticalScrollBar()->setValue(0);
    control->setFocus();
    // The control starts at 500 and the view is at most 100 high, so its top edge comes into view
    // only beyond 400.
    EXPECT_GT(scroll.verticalScrollBar()->value(), 400);
}

TEST_F(ShelfControlWidget, ArrowKeysGoToMoveSelectionOnlyWhenSet) {
    ShelfControl control(QStringLiteral("홈"), std::nullopt, std::nullopt, Style::tab);
    int presses = 0;
    control.setHandler([&] { ++presses; });
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&control, &left);
    EXPECT_FALSE(left.isAccepted()); // default handling: not ours

    std::vector<int> moves;
    // Once a handler is set, Left gives −1 and Right gives 1, and the key counts as used. Up
    // reports no step.
    control.setMoveSelection([&](int step) { moves.push_back(step); });
    QKeyEvent left2(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(&control, &left2);
    QApplication::sendEvent(&control, &right);
    QApplication::sendEvent(&control, &up);
    EXPECT_EQ(moves, (std::vector<int>{-1, 1}));
    EXPECT_TRUE(left2.isAccepted());
    EXPECT_EQ(presses, 0);
}

// Return and Enter press a focused control as Space does; held down, it presses once; with a
// modifier the key is left to the owner's shortcuts.
TEST_F(ShelfControlWidget, ReturnAndEnterPressLikeSpace) {
    // The held row sends a repeat with no first press before it, so the expected count is 0 and
    // not 1. The keypad's Enter arrives with the keypad modifier, which must not be treated like
    // Ctrl, a modifier that leaves the key to others.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        int presses;
    } cases[] = {
        {"space", Qt::Key_Space, Qt::NoModifier, false, 1},
        {"return", Qt::Key_Return, Qt::NoModifier, false, 1},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, false, 1},
        {"held return", Qt::Key_Return, Qt::NoModifier, true, 0},
        {"ctrl+return", Qt::Key_Return, Qt::ControlModifier, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        ShelfControl tab(QStringLiteral("도구"), std::nullopt, std::nullopt, Style::tab, std::nullopt, &host);
        host.show();
        int presses = 0;
        tab.setHandler([&] { ++presses; });
        // Both halves of the stroke are sent before counting, because Space acts on the release;
        // the count is then right whichever half a key acts on.
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
        QApplication::sendEvent(&tab, &press);
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers, QString(), c.autoRepeat);
        QApplication::sendEvent(&tab, &release);
        EXPECT_EQ(presses, c.presses);
    }
}

TEST_F(ShelfControlWidget, ClicksOnTheLabelAndMarkReachTheControl) {
    QWidget host;
    host.resize(200, 40);
    ShelfControl link(QStringLiteral("상세 보기"), std::nullopt, std::nullopt, Style::link, QStringLiteral("chevron.right"),
                      &host);
    link.setGeometry(0, 0, 120, 23);
    host.show();
    int presses = 0;
    link.setHandler([&] { ++presses; });
    // The title and the mark are widgets of their own lying over the control. childAt() finding
    // the control there shows that they let the mouse through. The link sits at the host's origin,
    // so the same point serves in both coordinate systems.
    for (QWidget* part : {static_cast<QWidget*>(link.customTitle()), static_cast<QWidget*>(link.trailingMark())}) {
        const QPoint point = part->geometry().center();
        EXPECT_EQ(host.childAt(point), &link);
        QTest::mouseClick(host.childAt(point), Qt::LeftButton, Qt::NoModifier, point);
    }
    EXPECT_EQ(presses, 2);
}

TEST_F(ShelfControlWidget, RadioTabsReportSelectionAsTheirValue) {
    ShelfControl tab(QStringLiteral("파일"), std::nullopt, std::nullopt, Style::tab);
    // The role makes the selection readable as 0 or 1. An unselected tab must answer 0, both
    // before it was ever selected and after the selection is taken away.
    tab.setAccessibilityRole(ShelfControl::AccessibilityRole::radioButton);
    EXPECT_EQ(tab.accessibilityValue(), 0);
    tab.setSelected(true);
    EXPECT_EQ(tab.accessibilityValue(), 1);
    tab.setSelected(false);
    EXPECT_EQ(tab.accessibilityValue(), 0);
}

TEST_F(ShelfControlWidget, MenuButtonsShowTheirMenuOnPress) {
    QWidget host;
    ShelfControl tile(QString(), std::nullopt, QStringLiteral("빠른 메모 편집"), Style::hero, std::nullopt, &host);
    host.show();
    int presses = 0;
    tile.setHandler([&] { ++presses; });
    // Showing a menu is refused for three separate reasons, tried in turn: the role is not a menu
    // button, the control is disabled, or its window is hidden. The count of 1 after the press
    // below shows that this first refusal did not run the handler.
    EXPECT_FALSE(tile.accessibilityPerformShowMenu()); // not a menu button
    tile.setAccessibilityRole(ShelfControl::AccessibilityRole::menuButton);
    EXPECT_TRUE(tile.accessibilityPerformPress());
    EXPECT_EQ(presses, 1);
    tile.setEnabled(false);
    EXPECT_FALSE(tile.accessibilityPerformShowMenu());
    tile.setEnabled(true);
    host.hide();
    EXPECT_FALSE(tile.accessibilityPerformShowMenu());
}

// A minimal keyboard surface whose two answers are plain fields, so a test can set them directly.
// Changing visible repaints nothing by itself.
class KeyboardPanel : public QWidget, public ShelfKeyboardSurface {
public:
    bool acceptsKeyboard() const override { return accepts; }
    bool keyboardFocusVisible() const override { return visible; }
    void setKeyboardFocusVisible(bool shown) override { visible = shown; }
    bool accepts = true;
    bool visible = false;
};

// The ring needs several things at once: a panel that takes the keyboard and shows focus, and a
// control that is enabled and has the focus. The test takes them away one at a time, and ends with
// a window that is no keyboard surface at all.
TEST_F(ShelfControlWidget, OwnFocusRingOnlyInAVisibleKeyboardPanel) {
    KeyboardPanel panel;
    ShelfControl control(QStringLiteral("홈"), std::nullopt, std::nullopt, Style::tab, std::nullopt, &panel);
    ShelfControl other(QStringLiteral("파일"), std::nullopt, std::nullopt, Style::tab, std::nullopt, &panel);
    panel.show();
    panel.activateWindow();
    QApplication::setActiveWindow(&panel);
    control.setFocus();
    ASSERT_TRUE(panel.isActiveWindow());
    EXPECT_FALSE(control.showsKeyboardFocus()); // rings not visible yet
    panel.visible = true;
    EXPECT_TRUE(control.showsKeyboardFocus());
    EXPECT_FALSE(other.showsKeyboardFocus()); // not first responder
    control.setEnabled(false);
    EXPECT_FALSE(control.showsKeyboardFocus());
    control.setEnabled(true);
    // Disabling took the focus away, so it is given back; otherwise the last refusal could come
    // from the missing focus and not from accepts.
    control.setFocus();
    panel.accepts = false;
    EXPECT_FALSE(control.showsKeyboardFocus());

    QWidget plainWindow;
    ShelfControl elsewhere(QStringLiteral("홈"), std::nullopt, std::nullopt, Style::tab, std::nullopt, &plainWindow);
    EXPECT_FALSE(elsewhere.showsKeyboardFocus());
}

// The keyboard's ring of every look of the shelf's button and of the row check box, in each
// appearance, on each ground it sits on (the shelf's surfaces, and the tab strip's plate over
// them), drawn at one and two device pixels a point: measured on its own pixels against what they
// showed before, it stands out at 3.5:1 at least (over the 3:1 a focus indicator needs, as its
// corners blend). The pin, an icon-only tab, once read at 2.92:1 beside black at twice the pixels.
TEST_F(ShelfControlWidget, KeyboardRingsStandOutOnEveryGroundAtEveryScale) {
    KeyboardGuide::install();
    struct Look {
        const char* what;
        Style style;
        bool titled;
        bool selected;
    };
    const Look looks[] = {
        {"icon-only plain (settings)", Style::plain, false, false},
        {"titled plain", Style::plain, true, false},
        {"icon-only tab (pin)", Style::tab, false, false},
        {"icon-only tab, selected (pinned)", Style::tab, false, true},
        {"tab", Style::tab, true, false},
        {"tab, selected", Style::tab, true, true},
        {"primary", Style::primary, true, false},
        {"secondary", Style::secondary, true, false},
        {"hero (보관함 열기)", Style::hero, true, false},
        {"link", Style::link, true, false},
    };
    const QColor accents[] = {QColor(0, 122, 255), QColor(255, 149, 0)};
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua}) {
        const bool dark = isDarkAppearance(appearance);
        // Each surface counts twice, bare and under the tab strip's plate, since a ring that
        // stands out on one can fade on the other.
        std::vector<QColor> grounds;
        for (const QColor& surface : test::shelfSurfaces(appearance)) {
            grounds.push_back(surface);
            // The tab strip's plate.
            grounds.push_back(test::compositedOver(withAlpha(shelfColors(appearance).label, dark ? 0.085 : 0.055), surface));
        }
        for (const QColor& ground : grounds)
            for (const QColor& accent : accents)
                for (const int scale : {1, 2}) {
                    KeyboardPanel panel;
                    setShelfAppearance(&panel, appearance);
                    QPalette palette = panel.palette();
                    palette.setColor(QPalette::Window, ground);
                    panel.setPalette(palette);
                    panel.setAutoFillBackground(true);
                    panel.resize(220, 60);
                    // Holds the focus before each measurement. It sits at x = 180, clear of the
                    // widest control, which ends at 8 + 120 = 128, so its own ring stays out of
                    // the area measured.
                    auto* start = new QPushButton(QStringLiteral("start"), &panel);
                    start->setGeometry(180, 0, 40, 20);
                    std::vector<QWidget*> controls;
                    for (const Look& look : looks) {
                        auto* control = new ShelfControl(look.titled ? QStringLiteral("파일 선택…") : QString(),
                                                         look.style == Style::hero || look.style == Style::link
                                                             ? std::nullopt
                                                             : std::optional<QString>(QStringLiteral("pin")),
                                                         QString::fromUtf8(look.what), look.style,
                                                         look.style == Style::hero ? std::optional<QString>(QStringLiteral("chevron.right"))
                                                                                   : std::nullopt,
                                                         &panel);
                        control->setSelected(look.selected);
                        control->applyPalette(accent, dark);
                        control->hide();
                        controls.push_back(control);
                    }
                    auto* box = new ShelfRowCheckBox(&panel);
                    box->setAccessibleName(QStringLiteral("row check box"));
                    box->hide();
                    // Has to come last: below, an index equal to the number of looks means this
                    // box.
                    controls.push_back(box);
                    panel.show();
                    panel.activateWindow();
                    QApplication::setActiveWindow(&panel);
                    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
                    for (std::size_t i = 0; i < controls.size(); ++i) {
                        QWidget* control = controls[i];
                        const QString what = i < std::size(looks) ? QString::fromUtf8(looks[i].what) : control->accessibleName();
                        SCOPED_TRACE(what.toStdString() + ", appearance " + std::to_string(int(appearance)) + " on " +
                                     ground.name().toStdString() + ", accent " + accent.name().toStdString() + ", scale " +
                                     std::to_string(scale));
                        // Each alone on the ground, the sizes the shelf gives it (the pin is 28 x 31).
                        control->setGeometry(8, 8, i < std::size(looks) && !looks[i].titled ? 28 : 120,
                                             i < std::size(looks) && looks[i].style == Style::hero ? 44 : 31);
                        if (i == std::size(looks))
                            control->setGeometry(8, 8, control->sizeHint().width(), control->sizeHint().height());
                        control->show();
                        start->setFocus(Qt::OtherFocusReason);
                        KeyboardGuide::showKeyboardFocus(&panel, false);
                        const test::DrawnRing ring = test::measureFocusRing(panel, *control, 3, scale);
                        // A pixel-wide outline has about twice width plus height, so half of that
                        // is asked for: 28 + 31 = 59 pixels for the pin at scale 1, 118 at scale
                        // 2. It rules out a good contrast measured on a mere fragment.
                        EXPECT_GE(ring.pixels, (control->width() + control->height()) * scale) << "no ring round the control";
                        EXPECT_GE(ring.contrast, 3.5);
                        control->hide();
                    }
                }
    }
}

// The row check box's ring stands out from what it closes in as well as from the ground round it:
// the accent of a ticked box, the wash of an empty one (whose grey outline gives way to the ring,
// as no ring reads against both that grey and a dark ground). Read along the box's middle row and
// column at each scale: the ring's own colour at its outer edge, and the first pixel inward of
// another colour.
TEST(ShelfRowCheckBoxRing, StandsOutFromTheBoxItClosesIn) {
    test::shelfTestApp();
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua})
        for (const QColor& ground : test::shelfSurfaces(appearance))
            for (const bool ticked : {false, true})
                for (const int scale : {1, 2}) {
                    SCOPED_TRACE("appearance " + std::to_string(int(appearance)) + " on " + ground.name().toStdString() +
                                 (ticked ? ", ticked" : ", empty") + ", scale " + std::to_string(scale));
                    KeyboardPanel panel;
                    setShelfAppearance(&panel, appearance);
                    QPalette palette = panel.palette();
                    palette.setColor(QPalette::Window, ground);
                    panel.setPalette(palette);
                    panel.setAutoFillBackground(true);
                    panel.resize(120, 40);
                    auto* start = new QPushButton(QStringLiteral("start"), &panel);
                    start->setGeometry(80, 0, 40, 20);
                    auto* box = new ShelfRowCheckBox(&panel);
                    box->setAccessibleName(QStringLiteral("row check box"));
                    box->setChecked(ticked);
                    box->setGeometry(10, 10, box->sizeHint().width(), box->sizeHint().height());
                    panel.show();
                    panel.activateWindow();
                    QApplication::setActiveWindow(&panel);
                    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
                    start->setFocus(Qt::OtherFocusReason);
                    KeyboardGuide::showKeyboardFocus(&panel, false);
                    // Also has to leave the box with its ring showing, which the picture taken
                    // next relies on.
                    const test::DrawnRing ring = test::measureFocusRing(panel, *box, 3, scale);
                    ASSERT_GT(ring.pixels, 0) << "no ring";
                    const QImage image = test::drawnWindow(panel, scale).convertToFormat(QImage::Format_RGB32);
                    const QRect frame(box->mapTo(&panel, QPoint()) * scale, box->size() * scale);
                    // Takes two pixels as different once their channel differences add up to more
                    // than 24: 8 in each channel still counts as the same colour, 9 in each does
                    // not. Slight shading thus does not end a walk early.
                    const auto far = [](QRgb p, QRgb q) {
                        return std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 24;
                    };
                    const QRgb groundPixel = image.pixel(frame.left() - 2, frame.center().y());
                    // From the left edge inward along the middle row, and from the top edge down the
                    // middle column.
                    const QPoint starts[] = {QPoint(frame.left(), frame.center().y()), QPoint(frame.center().x(), frame.top())};
                    const QPoint steps[] = {QPoint(1, 0), QPoint(0, 1)};
                    // Two walks in each direction: the first crosses ground until a pixel differs,
                    // which is the ring's outer edge; the second goes on from there until the
                    // colour leaves the ring's, which is what the ring closes in. Both stop at the
                    // frame, and the assertions after them report a ring or an inside that was not
                    // found.
                    for (int k = 0; k < 2; ++k) {
                        QPoint at = starts[k];
                        while (frame.contains(at) && !far(image.pixel(at), groundPixel))
                            at += steps[k];
                        ASSERT_TRUE(frame.contains(at)) << "no ring along " << k;
                        const QRgb ringPixel = image.pixel(at);
                        while (frame.contains(at) && !far(image.pixel(at), ringPixel))
                            at += steps[k];
                        ASSERT_TRUE(frame.contains(at));
                        const QColor within(image.pixel(at));
                        EXPECT_GE(test::contrastRatio(QColor(ringPixel), within, within), 3.0)
                            << "ring " << QColor(ringPixel).name().toStdString() << " beside " << within.name().toStdString();
                        EXPECT_GE(test::contrastRatio(QColor(ringPixel), QColor(groundPixel), QColor(groundPixel)), 3.0);
                    }
                }
}

// A label's line whose ink crosses the frame of the view holding it (the view's edge, or a border
// drawn inside the view's contents margins, which the ink may not even touch) is not shown whole,
// though the label's own frame holds it: the cut check says "cut".
TEST(ShelfTextFit, LineCrossingItsHoldersFrameIsCut) {
    test::shelfTestApp();
    struct Case {
        const char* what;
        int margin;    // the holder's border, drawn inside its contents margins
        int overlap;   // how far the ink's bottom reaches past the inside of the holder's frame
        bool cut;
    };
    // The place is rounded down to whole pixels, so overlap 0 leaves the ink less than a pixel
    // short of the inside edge. Say ink.bottom() is 14.3: with a border the label goes to floor(59
    // − 14.3) = 44 and the ink ends at 58.3, which counts as touching; with none it goes to 45 and
    // ends at 59.3, still inside 60 and whole. Overlap 2 then ends at 61.3, past the edge.
    const Case cases[] = {
        {"clear of the border", 1, -2, false},
        {"touching the border", 1, 0, true},
        {"across the border", 1, 2, true},
        {"at the edge, no border", 0, 0, false},
        {"past the edge", 0, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget holder;
        holder.resize(200, 60);
        holder.setContentsMargins(c.margin, c.margin, c.margin, c.margin);
        auto* label = new ShelfTextLabel(QStringLiteral("No calendar folder"), &holder);
        label->setFont(shelfFont(13, QFont::DemiBold));
        // As tall as the label asks for, so that its own frame holds the line and only the holder
        // can cut it.
        label->setGeometry(10, 0, 180, label->sizeHint().height());
        const QRectF ink = label->inkRect();
        ASSERT_FALSE(ink.isEmpty());
        const double insideBottom = 60 - c.margin;
        label->move(10, static_cast<int>(std::floor(insideBottom - ink.bottom())) + c.overlap);
        // Rules out the other cause first: with the label itself whole, a "cut" can come only from
        // the holder's frame.
        ASSERT_FALSE(label->isTruncated()) << "the label's own frame holds its line";
        EXPECT_EQ(shelfTextFit(label).why, c.cut ? QStringLiteral("cut") : QString());
    }
}

} // namespace
} // namespace brevold
