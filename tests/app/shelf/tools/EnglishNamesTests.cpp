// In English, every name of a control that acts on a tool or a widget is in one form: "Open <name>",
// "Edit <name>", "Add <name>", or "<Remove|Move> <name> <tool|widget>[ earlier| later]", with the
// name as the tile shows it.

#include "app/core/widgets/NotchShelfWidget.h"
#include "app/shelf/NotchShelfToolsLayout.h"
#include "app/shelf/ShelfCatalogItem.h"
#include "core/text/Localization.h"

#include "ShelfToolsTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace brevold {
namespace {

namespace L = NotchShelfToolsLayout;
using test::LanguageScope;

// Whether `label` is in the one form for something whose tile shows `name`, of `kind` ("tool" or
// "widget").
bool inOneForm(const QString& label, const QString& name, const QString& kind) {
    const QString n = QRegularExpression::escape(name);
    const QRegularExpression form(QStringLiteral("^(?:(?:Open|Edit|Add) %1|(?:Remove|Move) %1 %2(?: earlier| later)?)$").arg(n, kind));
    return form.match(label).hasMatch();
}

struct Named {
    QString shown;              // the name as the tile shows it
    QStringList labels;         // every name that acts on it
};

// Each tool's names, built where the app builds them.
Named toolNames(NotchShelfTool tool) {
    Named named{tool.title(), {}};
    named.labels << L::tileTexts(tool, false, std::nullopt).label << L::tileTexts(tool, true, std::nullopt).label;
    const QString catalogued = ShelfCatalogItem::makeTool(tool).title();
    named.labels << ShelfCatalogKind(ShelfCatalogKind::tools).rowAccessibilityLabel(catalogued, false)
                 << ShelfCatalogKind(ShelfCatalogKind::toolFinder).rowAccessibilityLabel(catalogued, false);
    // The remove and move buttons of the Tools page's editing and of the settings' tools pane.
    for (const char* format : {"%@ 도구 제거", "%@ 도구 앞으로 이동", "%@ 도구 뒤로 이동"})
        named.labels << localizedFormat(QString::fromUtf8(format), {tool.title()});
    return named;
}

Named widgetNames(const NotchShelfWidget& widget) {
    Named named{widget.title(), {}};
    named.labels << ShelfCatalogKind(ShelfCatalogKind::widgets)
                        .rowAccessibilityLabel(ShelfCatalogItem::makeWidget(widget).title(), false);
    // The remove buttons of Home's editing, and the rows of the settings' dashboard pane.
    for (const char* format : {"%@ 위젯 제거", "%@ 위젯을 앞으로 이동", "%@ 위젯을 뒤로 이동"})
        named.labels << localizedFormat(QString::fromUtf8(format), {widget.title()});
    return named;
}

TEST(EnglishNames, EveryToolAndWidgetIsNamedInTheOneForm) {
    LanguageScope english(QStringLiteral("english"));
    std::vector<std::pair<Named, QString>> all;
    for (NotchShelfTool tool : NotchShelfTool::allCases())
        all.emplace_back(toolNames(tool), QStringLiteral("tool"));
    QList<NotchShelfWidget> widgets = NotchShelfWidget::allCases();
    for (const char* saved : {"worldClock|6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F|Europe/Paris"})
        if (const auto clock = NotchShelfWidget::fromRawValue(QString::fromLatin1(saved)))
            widgets << *clock;
    ASSERT_GE(widgets.size(), 10);
    for (const NotchShelfWidget& widget : widgets)
        all.emplace_back(widgetNames(widget), QStringLiteral("widget"));
    for (const auto& [named, kind] : all) {
        const std::string shown = named.shown.toStdString();
        EXPECT_FALSE(named.shown.isEmpty() || named.shown.contains(QRegularExpression(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"))))
            << "no English name: " << shown;
        for (const QString& label : named.labels)
            EXPECT_TRUE(inOneForm(label, named.shown, kind)) << "\"" << label.toStdString() << "\" for the " << kind.toStdString()
                                                             << " its tile shows as \"" << shown << "\"";
    }
}

TEST(EnglishNames, TheFormIsToldApart) {
    struct Case {
        const char* label;
        const char* name;
        const char* kind;
        bool inForm;
    };
    const Case cases[] = {
        {"Open Map", "Map", "tool", true},
        {"Move Map tool earlier", "Map", "tool", true},
        {"Remove Calendar widget", "Calendar", "widget", true},
        {"Remove Prompter Tool", "Prompter", "tool", false},
        {"Move Widget Earlier", "Calendar", "widget", false},
        {"Remove AI Usage tool", "AI usage", "tool", false},
        {"Open Pick Screen Color", "Color Picker", "tool", false},
        {"Open Ask AI", "Ask AI", "tool", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inOneForm(QString::fromUtf8(c.label), QString::fromUtf8(c.name), QString::fromUtf8(c.kind)), c.inForm) << c.label;
}

} // namespace
} // namespace brevold
