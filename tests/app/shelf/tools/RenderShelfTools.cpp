// Renders the Tools page (plain and in edit mode), the add catalogues and the AI usage page
// offscreen to PNG files, for looking at them: shelf_tools_render <output folder>.

#include "app/core/NotchShelfAction.h"
#include "core/text/BVLanguage.h"
#include "app/shelf/NotchShelfTools.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfCatalogView.h"
#include "app/shelf/ShelfUsageSummary.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <cstdio>

using namespace brevold;

namespace {

// A dark rounded surface like the shelf's, holding one page at an inset.
class Surface : public QWidget {
public:
    // One flag picks both the appearance given to the widget and the fill painted below. Pages are
    // added as children afterwards, and the surface owns and deletes them.
    Surface(QSize size, bool dark) : m_dark(dark) {
        resize(size);
        setShelfAppearance(this, dark ? ShelfAppearance::darkAqua : ShelfAppearance::aqua);
    }

protected:
    // Fills the whole widget with grey first, so the corners outside the rounded shape show a
    // backdrop. The shape is inset by 2 pixels on each side.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor(90, 90, 96));
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_dark ? QColor(22, 22, 24) : QColor(246, 246, 248));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 24, 24);
    }

private:
    bool m_dark;
};

// Shows the widget and runs pending events before grabbing, so that queued layout and focus work
// is in the picture. A null pixmap or a failed write gives false, and the outcome is printed
// either way.
bool save(QWidget& widget, const QString& path) {
    widget.show();
    QApplication::processEvents();
    const QPixmap pixmap = widget.grab();
    const bool ok = !pixmap.isNull() && pixmap.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), pixmap.width(), pixmap.height());
    return ok;
}

NotchShelfState sampleState() {
    NotchShelfState state;
    state.tools = {NotchShelfTool::quickNote, NotchShelfTool::prompter, NotchShelfTool::checklist,
                   NotchShelfTool::music, NotchShelfTool::colorPicker, NotchShelfTool::copyLastColor,
                   NotchShelfTool::translator};
    state.lastSampledColor = QStringLiteral("#3A7BFF");
    state.musicPlayer = ShelfMusicPlayer::spotify;
    return state;
}

} // namespace

// Each picture is built in its own scope and saved before the next begins. The exit code is 0 only
// when every save succeeded.
int main(int argc, char** argv) {
    // Has to come before the application object, which reads the variable when it chooses its
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The offscreen platform knows no icon theme; on the desktop the platform theme gives one.
    if (QIcon::themeName().isEmpty()) {
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    // Without an argument the pictures go to the current folder.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    // "english" as a second argument renders with the English table.
    const bool english = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("english");
    auto store = std::make_shared<Defaults>(QString());
    // A missing or different second argument gives Korean. The store becomes the standard one
    // before any page is built, so the pages find the language already set.
    store->setValue(BVLanguage::defaultsKey, english ? QStringLiteral("english") : QStringLiteral("korean"));
    Defaults::setStandard(store);
    // Results are joined with &=, which still runs each save after an earlier one failed.
    bool ok = true;
    const QColor accent = shelfSystemAccentColor();

    for (bool editing : {false, true}) {
        NotchShelfState state = sampleState();
        const double height = NotchShelfTools::preferredHeight(state);
        // The 40 extra pixels are the page's inset of 20 above and below, as the width 380 is 340
        // plus 20 on each side.
        Surface surface(QSize(380, static_cast<int>(height) + 40), true);
        auto* page = new NotchShelfTools(&surface);
        page->setGeometry(20, 20, 340, static_cast<int>(height));
        page->apply(state);
        page->applyPalette(accent, true);
        if (editing) {
            // Editing is switched on before the drag starts, and the picture is taken with the
            // drag still in progress.
            page->setEditing(true);
            page->tileDragTracking(NotchShelfTool::quickNote, true);
            // The point is (300, 80): (280, 60) within the page, shifted by the page's inset.
            page->tileReorder(NotchShelfTool::quickNote, QPointF(20 + 280, 20 + 60), false);
        }
        ok &= save(surface, folder + (editing ? "/tools-editing.png" : "/tools.png"));
    }
    {
        NotchShelfState state;
        state.tools = {};
        Surface surface(QSize(380, static_cast<int>(NotchShelfTools::preferredHeight(state)) + 40), false);
        auto* page = new NotchShelfTools(&surface);
        page->setGeometry(20, 20, 340, static_cast<int>(NotchShelfTools::preferredHeight(state)));
        page->apply(state);
        page->applyPalette(accent, false);
        ok &= save(surface, folder + "/tools-empty-light.png");
    }

    struct CatalogCase {
        ShelfCatalogKind kind;
        QString query;
        QString file;
    };
    // The finder appears twice, once with a query that mixes Latin and Korean words and once with
    // one meant to match nothing, to picture the message for an empty result.
    for (const CatalogCase& c : {CatalogCase{ShelfCatalogKind::tools, QString(), "catalog-tools.png"},
                                 CatalogCase{ShelfCatalogKind::widgets, QString(), "catalog-widgets.png"},
                                 CatalogCase{ShelfCatalogKind::toolFinder, QStringLiteral("ai 언어"),
                                             "catalog-finder-search.png"},
                                 CatalogCase{ShelfCatalogKind::toolFinder, QStringLiteral("없는말"),
                                             "catalog-finder-empty.png"}}) {
        NotchShelfState state = sampleState();
        state.showsPhotoWidgets = true;
        // The preferred size depends on the query, and the surface takes its size when it is
        // constructed, so a throwaway view is measured first. A finder without matches prefers 436
        // by 142, for example, which gives a surface of 476 by 182.
        ShelfCatalogView probe(c.kind, c.kind.entries(state), false, [](const ShelfCatalogItem&) {});
        probe.searchField()->setText(c.query);
        const QSizeF size = probe.preferredSize();
        Surface surface(QSize(static_cast<int>(size.width()) + 40, static_cast<int>(size.height()) + 40), true);
        auto* view = new ShelfCatalogView(c.kind, c.kind.entries(state), false, [](const ShelfCatalogItem&) {}, &surface);
        view->setGeometry(20, 20, static_cast<int>(size.width()), static_cast<int>(size.height()));
        // The probe was a separate view, so the query has to be entered again in the one that is
        // drawn.
        view->searchField()->setText(c.query);
        ok &= save(surface, folder + "/" + c.file);
    }

    {
        NotchShelfState state;
        state.showsCodexUsage = state.showsClaude = state.showsAntigravity = true;
        state.codex = NotchCodexUsage::makeReady(64, 31, QDateTime::currentDateTimeUtc(), false);
        // Two providers have figures and the third only a status text, so one picture covers both
        // forms.
        state.claude = NotchShelfProviderUsage::makeReady(
            {NotchShelfLimit{QStringLiteral("5시간"), 82, std::nullopt},
             NotchShelfLimit{QStringLiteral("주간 · 전체 모델"), 47, std::nullopt}},
            true);
        state.antigravity = NotchShelfProviderUsage::makeStatus(QStringLiteral("사용량 데이터 없음"));
        Surface surface(QSize(420, 220), true);
        auto* summary = new ShelfUsageSummary([](const NotchShelfAction&) {}, &surface);
        summary->setGeometry(20, 20, 380, 180);
        summary->update(state, state.shownProviders());
        ok &= save(surface, folder + "/usage.png");
    }
    return ok ? 0 : 1;
}
