/*
 * Carries out the shelf's actions and shows its catalogues, world-clock picker and usage summary
 * as details of the host. Each view is built here, pushed with pushDetail() and deleted here when
 * the push is refused. Choices come back through callbacks wrapped in whileAlive(), and the state
 * is then read from the host again, so a late choice works on the current tools and widgets.
 * Changes leave as NotchShelfAction values through performShelfAction().
 */
#include "app/notch/NotchShelfDetails.h"

#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/shelf/ShelfCatalogModel.h"
#include "app/shelf/ShelfCatalogView.h"
#include "app/shelf/ShelfUsageSummary.h"

namespace brevold {

void NotchShelfDetails::routeShelfAction(const NotchShelfAction& action) {
    switch (action.kind()) {
    case NotchShelfAction::openSettings:
        // The close comes before the action, and with the trigger ignored a pointer still resting
        // on the notch does not bring the shelf back.
        m_host.closeShelfIgnoringTrigger();
        m_host.performShelfAction(action);
        return;
    case NotchShelfAction::openShortcuts:
    case NotchShelfAction::openClock:
    case NotchShelfAction::openMusic:
        m_host.stepAsideForLauncher();
        m_host.performShelfAction(action);
        return;
    case NotchShelfAction::openUsageSummary:
        openUsageSummary();
        return;
    default:
        m_host.performShelfAction(action);
        return;
    }
}

void NotchShelfDetails::showCatalog(ShelfCatalogKind kind) {
    const NotchShelfState state = m_host.detailsState();
    auto* view = new ShelfCatalogView(kind, kind.entries(state), false,
                                      whileAlive([this](const ShelfCatalogItem& item) { selectCatalogItem(item); }));
    // The callback is stored in the view and can outlast this object, so it checks both:
    // whileAlive() covers this object, the weak pointer covers the view.
    QPointer<ShelfCatalogView> weak(view);
    view->onReadingSizeChange = whileAlive([this, weak](QSizeF size) {
        if (weak)
            m_host.resizeDetail(weak, size);
    });
    ShelfToolSessionHost::PresentOptions options;
    options.focusesInput = true;
    options.keepsWidth = true;
    options.keepsHeight = kind != ShelfCatalogKind::toolFinder;
    // The view was made without a parent, so a refused one has to be released here.
    if (!m_host.pushDetail(view, kind.title(), kind.symbol(), view->preferredSize(), options))
        view->deleteLater();
}

void NotchShelfDetails::showWorldClockPicker(const std::optional<ShelfWorldClock>& clock, bool stacked) {
    if (!m_pickerFactory)
        return;
    using Apply = std::function<std::optional<QList<NotchShelfWidget>>(const QList<NotchShelfWidget>&)>;
    NotchWorldClockPicker picker = m_pickerFactory(
        clock, whileAlive([this](const Apply& apply) {
            // chooseWorldClock: only while the picker is the top detail.
            QWidget* top = m_host.topDetailView();
            // A choice that arrives after another detail has covered the picker is dropped;
            // otherwise popDetail() would remove that other detail.
            if (!isPicker(top))
                return;
            // An empty function, or one that returns no list, leaves the widgets as they are, and
            // the picker is still popped.
            if (apply) {
                if (std::optional<QList<NotchShelfWidget>> widgets = apply(m_host.detailsState().widgets))
                    m_host.performShelfAction(NotchShelfAction::makeSetWidgets(*widgets));
            }
            m_host.popDetail();
        }));
    if (!picker.view)
        return;
    QPointer<QWidget> weak(picker.view);
    if (picker.setOnReadingSizeChange)
        picker.setOnReadingSizeChange(whileAlive([this, weak](QSizeF size) {
            if (weak)
                m_host.resizeDetail(weak, size);
        }));
    ShelfToolSessionHost::PresentOptions options;
    options.focusesInput = true;
    options.stacked = stacked;
    options.keepsWidth = true;
    const QString title = clock ? localized(QStringLiteral("세계 시계 편집")) : localized(QStringLiteral("세계 시계 추가"));
    // Set before the push so that isPicker() already knows the view while the host presents it. A
    // refusal clears it at once, because deleteLater() would leave the pointer set until the event
    // loop runs.
    m_picker = picker.view;
    if (!m_host.pushDetail(picker.view, title, QStringLiteral("globe"), picker.readingSize, options)) {
        m_picker = nullptr;
        picker.view->deleteLater();
    }
}

void NotchShelfDetails::refreshUsageSummary(QWidget* view, const NotchShelfState& state) {
    // The cast gives null for null and for other kinds of view, so a caller may pass whatever
    // detail is on top.
    if (auto* summary = qobject_cast<ShelfUsageSummary*>(view))
        summary->update(state, state.usageProviders());
}

void NotchShelfDetails::openUsageSummary() {
    // The summary can be asked for while the shelf is closed; it is opened first, and the state is
    // read only after that.
    if (m_host.shelfHiddenOrClosing())
        m_host.openShelfForKeyboardWithoutPage();
    const NotchShelfState state = m_host.detailsState();
    auto* summary =
        new ShelfUsageSummary(whileAlive([this](const NotchShelfAction& action) { routeShelfAction(action); }));
    // Filled before preferredSize() is read below, so that the size is taken from a summary that
    // has its content.
    summary->update(state, state.usageProviders());
    const NotchShelfTool tool(NotchShelfTool::aiUsage);
    if (!m_host.pushDetail(summary, tool.title(), tool.symbolName(), summary->preferredSize(), {})) {
        summary->deleteLater();
        return;
    }
    m_host.shelfPresented();
}

void NotchShelfDetails::selectCatalogItem(const ShelfCatalogItem& chosen) {
    auto* catalog = qobject_cast<ShelfCatalogView*>(m_host.topDetailView());
    if (!catalog)
        return;
    const NotchShelfState state = m_host.detailsState();
    const ShelfCatalogKind kind = catalog->kind();
    // The item was chosen from entries built earlier, so it is looked up in entries built from the
    // state as it is now. When nothing comes back, the choice changes nothing.
    const std::optional<ShelfCatalogItem> item = shelfCatalogSelection(kind.entries(state), chosen);
    if (!item)
        return;
    // In the tool finder a chosen tool is run; in the other catalogues it is added to the shelf.
    // The return keeps a tool that was run out of the list below.
    if (kind == ShelfCatalogKind::toolFinder && item->kind() == ShelfCatalogItem::Kind::tool) {
        const NotchShelfTool tool = *item->tool();
        if (tool == NotchShelfTool::copyLastColor)
            m_host.popDetail();
        routeShelfAction(tool.action());
        return;
    }
    switch (item->kind()) {
    case ShelfCatalogItem::Kind::tool: {
        // The action carries the whole list, not just the addition: with two tools on the shelf
        // and one chosen, three go through uniqueTools(), which settles duplicates.
        QList<NotchShelfTool> tools = state.tools;
        tools.append(*item->tool());
        m_host.performShelfAction(NotchShelfAction::makeSetTools(NotchShelfPreferences::uniqueTools(tools)));
        break;
    }
    case ShelfCatalogItem::Kind::widget: {
        QList<NotchShelfWidget> widgets = state.widgets;
        widgets.append(*item->widget());
        m_host.performShelfAction(NotchShelfAction::makeSetWidgets(NotchShelfPreferences::uniqueWidgets(widgets)));
        break;
    }
    case ShelfCatalogItem::Kind::worldClock:
        // No clock means a new one, and stacked puts the picker over this catalogue.
        showWorldClockPicker(std::nullopt, true);
        break;
    case ShelfCatalogItem::Kind::photo:
        m_host.performShelfAction(NotchShelfAction::makeChooseWidgetPhoto(std::nullopt));
        break;
    }
}

} // namespace brevold
