// The inline detail view: header and content layout, focus search, Shift-Tab, the back control's
// keys, the rounded hit area and the surface colours.

#include "app/notch/NotchInlineDetailView.h"
#include "app/shelf/ShelfInitialFocus.h"
#include "tests/app/shelf/ShelfTestSupport.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace brevold {
namespace {

// The insets follow from the numbers: 400 - 376 leaves 12 on the left and right, and 300 - 246
// leaves 42 above and 12 below. The content is sized from the destination and not from the view's
// present 380 by 200, so a detail need not be laid out anew at each step of an animation.
TEST(InlineDetailLayout, ContentKeepsItsDestinationSizeWhileTheViewAnimates) {
    const NotchInlineDetailLayout l =
        inlineDetailLayout(QSizeF(380, 200), QSizeF(400, 300), NotchInlineDetailView::defaultInsets);
    EXPECT_EQ(l.content.size(), QSizeF(376, 246));
    // The destination is centred on the view's middle, 190, so its left edge is at -10 and the
    // content starts at 2. The content ends at 42 + 246 = 288, past the view's height of 200.
    EXPECT_EQ(l.content.topLeft(), QPointF(190 - 200 + 12, 42)) << "centred, below the header, clipped at the bottom";
    EXPECT_EQ(l.back, QRectF(18, 7, 32, 32));
    EXPECT_EQ(l.icon, QRectF(59, 15, 16, 16));
    EXPECT_EQ(l.heading, QRectF(81, 14, 380 - 81 - 18, 19));
    EXPECT_EQ(l.divider, QRectF(18, 40, 344, 1));
    // In a view of 20 by 20 the heading would get 20 - 81 - 18 = -79, and the content 20 - 24 by
    // 20 - 54. Sizes below zero have to stop at zero.
    const NotchInlineDetailLayout tiny = inlineDetailLayout(QSizeF(20, 20), std::nullopt, NotchInlineDetailView::defaultInsets);
    EXPECT_EQ(tiny.heading.width(), 0);
    EXPECT_EQ(tiny.content.size(), QSizeF(0, 0));
}

// The application is made first in SetUp because no QWidget may exist before it. The window owns
// the view, and with it a detail still inside when a test ends; view is a plain pointer into that
// tree.
class InlineDetailViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::shelfTestApp();
        window = std::make_unique<QWidget>();
        window->resize(500, 400);
        view = new NotchInlineDetailView([this] { ++backs; }, window.get());
        view->setGeometry(0, 0, 400, 300);
        window->show();
    }
    std::unique_ptr<QWidget> window;
    NotchInlineDetailView* view = nullptr;
    int backs = 0;
};

TEST_F(InlineDetailViewTest, ShowAndClearMoveTheDetailInAndOut) {
    auto* detail = new QWidget;
    view->setDestination(QSizeF(400, 300), std::nullopt);
    view->show(detail, QStringLiteral("세계 시계 추가"), QStringLiteral("globe"));
    EXPECT_EQ(view->detail(), detail);
    EXPECT_EQ(detail->parentWidget(), view->content());
    EXPECT_EQ(detail->size(), QSize(376, 246));
    EXPECT_EQ(view->headingText(), QStringLiteral("세계 시계 추가"));
    EXPECT_TRUE(view->backControl()->isEnabled());
    view->setContentAlpha(0.3);
    view->clearDetail();
    // Clearing takes the detail out without deleting it, so the test owns it again. The fade set
    // to 0.3 is undone too, or the next detail would open half faded.
    EXPECT_EQ(detail->parentWidget(), nullptr);
    EXPECT_EQ(view->contentAlpha(), 1);
    EXPECT_FALSE(view->backControl()->isEnabled());
    delete detail;
}

TEST_F(InlineDetailViewTest, FocusGoesToTheFirstVisibleEditableInputElseTheBackControl) {
    auto* detail = new QWidget;
    auto* layout = new QVBoxLayout(detail);
    auto* hiddenField = new QLineEdit;
    auto* readOnly = new QLineEdit;
    readOnly->setReadOnly(true);
    auto* box = new QWidget;
    auto* inner = new QVBoxLayout(box);
    auto* field = new QTextEdit;
    inner->addWidget(field);
    layout->addWidget(hiddenField);
    layout->addWidget(readOnly);
    layout->addWidget(box);
    // An explicit hide() holds when the parent is shown later, so this field is still hidden when
    // the search runs. It stands first in the layout, so a search that ignored visibility would
    // pick it.
    hiddenField->hide();
    view->show(detail, QStringLiteral("t"), QStringLiteral("globe"));
    EXPECT_EQ(NotchInlineDetailView::editableTextInputs({detail}), QList<QWidget*>{field});
    view->focusDetail(true, nullptr);
    // focusWidget() of the window names the child that last took the focus there, even while the
    // window is not active, so the check does not depend on the window system activating it.
    EXPECT_EQ(window->focusWidget(), field);

    // A preferred control inside the detail wins.
    view->focusDetail(true, readOnly);
    // The search above passes readOnly over, but a preferred control need not be editable.
    EXPECT_EQ(window->focusWidget(), readOnly);

    // No editable field and a detail that refuses focus: the back control.
    auto* plain = new QWidget;
    // Showing another detail replaces the first and leaves it alive, so the test deletes the old
    // one at the end. The new one stays in the window's tree.
    view->show(plain, QStringLiteral("t"), QStringLiteral("globe"));
    view->focusDetail(true, nullptr);
    EXPECT_EQ(window->focusWidget(), view->backControl());
    delete detail;
}

// A tool that says where its keyboard goes (a written script keeps it out of the editor) is
// followed before the first text input is.
TEST_F(InlineDetailViewTest, FocusFollowsWhatTheToolSaysBeforeTheFirstTextInput) {
    // A null initialFocus() means the tool has no wish, and the search for a text input decides. A
    // widget it does name is followed when it is the tool itself or lies inside it, even if it
    // takes no text, like the start button.
    class Tool : public QWidget, public ShelfInitialFocus {
    public:
        QWidget* target = nullptr;
        QWidget* initialFocus() override { return target; }
    };
    auto* tool = new Tool;
    tool->setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(tool);
    auto* script = new QPlainTextEdit;
    auto* start = new QPushButton(QStringLiteral("읽기 시작"));
    layout->addWidget(script);
    layout->addWidget(start);
    view->show(tool, QStringLiteral("프롬프터"), QStringLiteral("text.alignleft"));
    const struct {
        QWidget* says;
        QWidget* lands;
    } cases[] = {{tool, tool}, {start, start}, {nullptr, script}, {script, script}};
    for (const auto& c : cases) {
        tool->target = c.says;
        // Takes the focus away between cases. The last two both end on script, so without this the
        // fourth would pass even if focusDetail did nothing.
        window->setFocus();
        view->focusDetail(true, nullptr);
        EXPECT_EQ(window->focusWidget(), c.lands);
    }
    // A control outside the tool is never taken from it.
    QWidget outside;
    tool->target = &outside;
    view->focusDetail(true, nullptr);
    EXPECT_EQ(window->focusWidget(), script);
    delete tool;
}

// The focus is set again when the app turns active, which can come between a press on a button of
// the detail and its release: the held button keeps the focus and its click.
TEST_F(InlineDetailViewTest, FocusingTheDetailLeavesAHeldButtonItsClick) {
    auto* detail = new QWidget;
    auto* layout = new QVBoxLayout(detail);
    auto* button = new QPushButton(QStringLiteral("연결 설정 열기"));
    layout->addWidget(button);
    view->show(detail, QStringLiteral("t"), QStringLiteral("globe"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mousePress(button, Qt::LeftButton);
    ASSERT_TRUE(button->isDown());
    // A Qt button that loses the focus while it is down gives up its pressed state, and the
    // release then makes no click. So the focus has to stay here, though the same call moves it to
    // the back control once the button is up.
    view->focusDetail(false, nullptr);
    EXPECT_EQ(window->focusWidget(), button);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // Without a held button the focus goes where it always does.
    view->focusDetail(false, nullptr);
    EXPECT_EQ(window->focusWidget(), view->backControl());
    delete detail;
}

TEST_F(InlineDetailViewTest, ShiftTabFromTheFirstControlAfterBackMovesToBack) {
    auto* detail = new QWidget;
    auto* layout = new QVBoxLayout(detail);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    view->show(detail, QStringLiteral("t"), QStringLiteral("globe"));
    // The order back, first, second is set by hand, so that first is the control right after the
    // back control whatever order the widgets were made in.
    QWidget::setTabOrder(view->backControl(), first);
    QWidget::setTabOrder(first, second);
    first->setFocus();
    ASSERT_EQ(window->focusWidget(), first);
    EXPECT_TRUE(view->handleBacktab());
    EXPECT_EQ(window->focusWidget(), view->backControl());
    second->setFocus();
    EXPECT_FALSE(view->handleBacktab()) << "any other control is left to the panel";
    // A hidden view leaves Shift-Tab alone even from first, the very control that was handled
    // above.
    view->hide();
    first->setFocus();
    EXPECT_FALSE(view->handleBacktab());
}

// Going back happens on the key press: no release is sent before the count is checked. The three
// repeats carry the auto-repeat flag and must not count, or one long press would go back several
// times.
TEST_F(InlineDetailViewTest, HeldReturnOnTheBackControlGoesBackOnce) {
    view->show(new QWidget, QStringLiteral("t"), QStringLiteral("globe"));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(view->backControl(), &press);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
        QApplication::sendEvent(view->backControl(), &repeat);
    }
    EXPECT_EQ(backs, 1);
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Space, Qt::ShiftModifier, QStringLiteral(" "));
    QApplication::sendEvent(view->backControl(), &shifted);
    EXPECT_EQ(backs, 1) << "with a modifier the key is not a press";
    EXPECT_EQ(view->backControl()->toolTip(), QStringLiteral("뒤로"));
}

TEST_F(InlineDetailViewTest, CornersAreOutsideTheSurfaceAndColoursFollowTheTheme) {
    // (1, 1) lies inside the 400 by 300 rectangle but in the part the rounded corner cuts off. The
    // hit test, the child lookup and the mask all have to leave it out.
    EXPECT_FALSE(view->surfaceContains(QPointF(1, 1)));
    EXPECT_TRUE(view->surfaceContains(QPointF(200, 150)));
    EXPECT_EQ(view->childAt(1, 1), nullptr);
    EXPECT_FALSE(view->mask().contains(QPoint(1, 1))) << "clicks in the corner fall through";

    view->setTheme(NotchShelfTheme::rivoze);
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    // render() paints over what the image already holds, so it is cleared before each pass.
    // Without the last clearing the light surface would still be there and the alpha could not be
    // 0.
    image.fill(Qt::transparent);
    view->render(&image);
    // No detail is shown in this test, so the point near the bottom has nothing painted over the
    // surface.
    EXPECT_EQ(image.pixelColor(200, 280), QColor(Qt::black));
    view->setTheme(NotchShelfTheme::light);
    image.fill(Qt::transparent);
    view->render(&image);
    EXPECT_GT(image.pixelColor(200, 280).lightness(), 200);
    view->setShowsSurface(false);
    image.fill(Qt::transparent);
    view->render(&image);
    EXPECT_EQ(image.pixelColor(200, 280).alpha(), 0) << "no surface while the shelf shows through";
}

} // namespace
} // namespace brevold
