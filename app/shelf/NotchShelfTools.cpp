/*
 * Shows the shelf's tools as a grid of tiles above a set of footer controls, and turns presses,
 * steps, drags and menu choices into actions reported to the page's owner. Tiles and remove
 * buttons are made once, in the constructor, and afterwards only shown, hidden, restacked and
 * placed. An edit leaves the page's own list alone: it computes a new list and reports it, and the
 * grid changes when apply() is called with a new state. The editing flag decides whether a tile
 * runs its tool or opens its menu.
 */
#include "app/shelf/NotchShelfTools.h"

#include "app/core/NotchShelfAction.h"
#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfCatalogSymbol.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfToolTile.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>

namespace brevold {

namespace {

// The enum case as an integer keys both m_tiles and m_removeButtons, so one key finds a tile and
// the button that removes it.
int toolKey(NotchShelfTool tool) {
    return static_cast<int>(NotchShelfTool::Case(tool));
}

QAccessibleInterface* toolsAccessibleFactory(const QString&, QObject* object) {
    // Qt asks the installed factories in turn, so null for an object of another class leaves it to
    // the others.
    if (auto* page = qobject_cast<NotchShelfTools*>(object))
        return new QAccessibleWidget(page, QAccessible::Grouping, page->accessibleName());
    return nullptr;
}

} // namespace

NotchShelfTools::NotchShelfTools(QWidget* parent) : ShelfToolsPage(parent), m_accent(shelfSystemAccentColor()) {
    assertShelfMainThread();
    // The static's initialiser runs once per process, so a second page does not install the
    // factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(toolsAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName(localized(QStringLiteral("도구 편집판")));
    // The handlers below hold this guarded pointer, which turns null when the page is destroyed;
    // each tests it before touching a member.
    QPointer<NotchShelfTools> weakSelf(this);

    m_finder = new ShelfToolFinderButton(this);
    m_finder->setHandler([weakSelf] {
        if (!weakSelf)
            return;
        weakSelf->m_finder->setFocus(Qt::OtherFocusReason);
        // The callback is copied to a local first, so the call runs on a live function even if it
        // leads to onShowCatalog being replaced.
        if (auto show = weakSelf->onShowCatalog)
            show(ShelfCatalogKind::toolFinder);
    });

    // Each tool gets its tile and remove button here, whether it will be shown or not, so later
    // lookups by any case find an entry and apply() only has to switch visibility.
    for (NotchShelfTool tool : NotchShelfTool::allCases()) {
        auto* tile = new ShelfToolTile(tool, this);
        QPointer<ShelfToolTile> weakTile(tile);
        tile->setHandler([weakSelf, weakTile] {
            if (weakSelf && weakTile)
                weakSelf->activate(weakTile->tool());
        });
        tile->onReorder = [weakSelf, weakTile](QPointF point, bool finished) {
            if (weakSelf && weakTile)
                weakSelf->tileReorder(weakTile->tool(), point, finished);
        };
        tile->onDragTracking = [weakSelf, weakTile](bool active) {
            if (weakSelf && weakTile)
                weakSelf->tileDragTracking(weakTile->tool(), active);
        };
        tile->hide();
        m_tiles[toolKey(tool)] = tile;

        auto* remove = new ShelfControl(QString(), QStringLiteral("minus.circle"),
                                        localizedFormat(QStringLiteral("%@ 도구 제거"), {tool.title()}),
                                        ShelfControl::Style::plain, std::nullopt, this);
        ControlFocusKeeper::markDestructive(remove);
        remove->setHandler([weakSelf, tool] {
            if (weakSelf)
                weakSelf->remove(tool);
        });
        remove->hide();
        m_removeButtons[toolKey(tool)] = remove;
    }

    m_empty = new ShelfTextLabel(localized(QStringLiteral("표시할 도구가 없습니다.")), this);
    styleShelfLabel(m_empty, ShelfColorRole::secondaryLabel, 13);
    m_empty->setAlignment(Qt::AlignCenter);

    m_dragHint = new ShelfTextLabel(localized(QStringLiteral("드래그 · 방향키")), this);
    styleShelfLabel(m_dragHint, ShelfColorRole::secondaryLabel, 11);

    m_add = new ShelfControl(localized(QStringLiteral("도구 추가")), QStringLiteral("plus"), std::nullopt,
                             ShelfControl::Style::plain, std::nullopt, this);
    m_add->setHandler([weakSelf] {
        if (!weakSelf)
            return;
        weakSelf->m_add->setFocus(Qt::OtherFocusReason);
        if (auto show = weakSelf->onShowCatalog)
            show(ShelfCatalogKind::tools);
    });

    m_edit = new ShelfControl(localized(QStringLiteral("도구 편집")), std::nullopt, std::nullopt,
                              ShelfControl::Style::link, std::nullopt, this);
    m_edit->setHandler([weakSelf] {
        if (weakSelf)
            weakSelf->setEditing(!weakSelf->m_editing);
    });

    // Must come last, since it touches every control made above. It gives them their first
    // visibility, texts and geometry from the state the page starts with.
    apply(m_state);
}

NotchShelfTools::~NotchShelfTools() = default;

ShelfToolTile* NotchShelfTools::tile(NotchShelfTool tool) const {
    return m_tiles.at(toolKey(tool));
}

ShelfControl* NotchShelfTools::removeButton(NotchShelfTool tool) const {
    return m_removeButtons.at(toolKey(tool));
}

// Gathers all that the grid's geometry depends on. Placing the tiles and following a drag both
// start from it, so a drag is measured against the same numbers the tiles were placed with.
NotchShelfToolsLayout::Input NotchShelfTools::layoutInput() const {
    NotchShelfToolsLayout::Input input;
    input.width = width();
    input.height = height();
    input.columns = m_state.toolColumns.rawValue();
    input.tileHeight = NotchShelfToolsLayout::tileHeight(m_state.density);
    input.showsFinder = m_state.showsToolFinder;
    input.shownCount = static_cast<int>(m_shown.size());
    input.editing = m_editing;
    input.hasFooterMessage = m_footerMessage.has_value();
    return input;
}

void NotchShelfTools::apply(const NotchShelfState& state) {
    assertShelfMainThread();
    // The state and the shown tools are replaced before anything else, because the music tile, the
    // footer and the layout read them from the members.
    m_state = state;
    m_shown = state.visibleTools();
    m_finder->setVisible(state.showsToolFinder);

    const int columns = state.toolColumns.rawValue();
    for (NotchShelfTool tool : NotchShelfTool::allCases()) {
        ShelfToolTile* tile = m_tiles[toolKey(tool)];
        tile->setVisible(m_shown.contains(tool));
        // The stride is the column count: with 3 columns, the tile below index 1 is index 4.
        tile->setRowStride(columns);
    }

    ShelfToolTile* copyColor = tile(NotchShelfTool::copyLastColor);
    copyColor->setSampledColor(state.lastSampledColor);
    // Until a colour has been sampled, the tile shows the tool's title in its place.
    copyColor->name()->setText(state.lastSampledColor.value_or(NotchShelfTool(NotchShelfTool::copyLastColor).title()));
    copyColor->refreshAccessibilityTexts();
    refreshMusicTile();

    QList<QWidget*> order{m_finder};
    for (NotchShelfTool tool : NotchShelfToolsLayout::subviewOrder(m_shown)) {
        order.append(m_tiles[toolKey(tool)]);
        order.append(m_removeButtons[toolKey(tool)]);
    }
    order << m_empty << m_dragHint << m_add << m_edit;
    // raise() puts a widget above its siblings, so raising them in list order leaves the last one
    // on top. With an unchanged order nothing is restacked.
    if (order != m_subviewOrder) {
        m_subviewOrder = order;
        for (QWidget* view : order)
            view->raise();
    }

    m_empty->setVisible(m_shown.isEmpty());
    // A remove button needs both editing mode and a shown tile. setEditing() applies the same
    // rule, since either condition can change without the other.
    for (NotchShelfTool tool : NotchShelfTool::allCases())
        m_removeButtons[toolKey(tool)]->setVisible(m_editing && m_shown.contains(tool));

    refreshFooter();
    layoutSubviews();
}

// The texts depend on the chosen player and on the mode, so both apply() and setEditing() call
// this. In setEditing() it runs after the tiles have refreshed their own texts, so that what is
// set here stays.
void NotchShelfTools::refreshMusicTile() {
    ShelfToolTile* music = tile(NotchShelfTool::music);
    const NotchShelfTool tool = NotchShelfTool::music;
    const QString player = m_state.musicPlayer.title();
    music->name()->setText(player);
    music->setAccessibleDescription(player);
    // The tooltip names the tool itself while editing, but the chosen player otherwise, as that is
    // what a press then opens.
    music->setToolTip(plainToolTip(m_editing ? localizedFormat(QStringLiteral("%@ 편집"), {tool.title()})
                                             : localizedFormat(QStringLiteral("%@ 열기"), {player})));
}

void NotchShelfTools::setEditing(bool editing) {
    assertShelfMainThread();
    // Set before the refreshes below, which read the member rather than the argument.
    m_editing = editing;
    QPointer<NotchShelfTools> weakSelf(this);
    for (NotchShelfTool tool : NotchShelfTool::allCases()) {
        ShelfToolTile* tile = m_tiles[toolKey(tool)];
        tile->setEditing(editing);
        tile->setAccessibilityRole(editing ? ShelfControl::AccessibilityRole::menuButton
                                           : ShelfControl::AccessibilityRole::button);
        tile->refreshAccessibilityTexts();
        tile->setAllowsReordering(editing);
        tile->grip()->setVisible(editing);
        tile->name()->setTextColor(editing ? ShelfColorRole::secondaryLabel : ShelfColorRole::label);
        tile->refreshBorder();
        if (editing) {
            tile->setMoveSelection([weakSelf, tool](int step) {
                if (weakSelf)
                    weakSelf->move(tool, step);
            });
        } else {
            // Outside editing the tile has no step handler at all; move() checks the mode as well,
            // for callers that come another way.
            tile->setMoveSelection(nullptr);
        }
        m_removeButtons[toolKey(tool)]->setVisible(editing && m_shown.contains(tool));
    }
    refreshMusicTile();
    refreshFooter();
    // Told before the layout runs: a listener finds the remove buttons with their new visibility,
    // but not yet placed for the new mode.
    if (auto changed = onControlsChanged)
        changed();
    layoutSubviews();
}

void NotchShelfTools::endEditing() {
    if (m_editing)
        setEditing(false);
}

void NotchShelfTools::setFooterMessage(const std::optional<QString>& message) {
    assertShelfMainThread();
    // An unchanged message costs no layout. A changed one affects the footer's texts and the
    // layout's input, so both are renewed.
    if (message == m_footerMessage)
        return;
    m_footerMessage = message;
    refreshFooter();
    layoutSubviews();
}

void NotchShelfTools::refreshFooter() {
    // layoutSubviews() computes the footer from the same three values, so what is shown here and
    // where it is placed agree.
    const NotchShelfToolsLayout::Footer footer =
        NotchShelfToolsLayout::footer(m_editing, static_cast<int>(m_shown.size()), m_footerMessage);
    m_add->setVisible(!footer.addHidden);
    m_edit->setVisible(!footer.editHidden);
    m_dragHint->setText(footer.hintText);
    m_dragHint->setToolTip(plainToolTip(footer.hintTooltip));
    m_dragHint->setVisible(footer.hintVisible);
    m_edit->updateTitle(footer.editTitle, footer.editLabel);
}

QList<ShelfControl*> NotchShelfTools::focusableControls() const {
    // The finder comes first, then each shown tile followed by its remove button, then the two
    // footer controls. Hidden controls are listed too: two shown tools give 1 + 4 + 2 = 7 entries,
    // in editing mode or out of it.
    QList<ShelfControl*> controls{m_finder};
    for (NotchShelfTool tool : m_shown) {
        controls.append(m_tiles.at(toolKey(tool)));
        controls.append(m_removeButtons.at(toolKey(tool)));
    }
    controls << m_add << m_edit;
    return controls;
}

void NotchShelfTools::applyPalette(const QColor& accent, bool dark) {
    assertShelfMainThread();
    m_accent = accent;
    m_dark = dark;
    m_finder->applyPalette(accent, dark);
    m_edit->applyPalette(accent, dark);
    m_add->applyPalette(accent, dark);
    // Hidden tiles are coloured as well, so a tool that apply() shows later already has the
    // current accent.
    for (NotchShelfTool tool : NotchShelfTool::allCases()) {
        ShelfToolTile* tile = m_tiles[toolKey(tool)];
        tile->setTileAccent(accent);
        tile->applyPalette(accent, dark);
        tile->iconPlate()->setColor(withAlpha(accent, dark ? 0.16 : 0.12));
        tile->icon()->setTint(accent);
        tile->refreshBorder();
        m_removeButtons[toolKey(tool)]->applyPalette(accent, dark);
    }
}

void NotchShelfTools::report(const NotchShelfAction& action) {
    // With no callback set the action is dropped. The local copy stays callable while the owner
    // handles the action.
    if (auto callback = onAction)
        callback(action);
}

void NotchShelfTools::activate(NotchShelfTool tool) {
    if (m_editing)
        openTileMenu(tool);
    else
        report(tool.action());
}

QMenu* NotchShelfTools::makeTileMenu(NotchShelfTool tool) {
    const QList<NotchShelfToolsLayout::MenuItem> items =
        NotchShelfToolsLayout::tileMenu(tool, m_shown, m_state.musicPlayer);
    // Null tells openTileMenu() that there is nothing to open. A menu that is returned has the
    // page as its parent, but the caller deletes it after use.
    if (items.isEmpty())
        return nullptr;
    auto* menu = new QMenu(tool.title(), this);
    // The menu takes the keyboard when it opens; a menu's title is no name to assistive technology.
    menu->setAccessibleName(tool.title());
    setShelfAppearance(menu, effectiveShelfAppearance(this));
    QPointer<NotchShelfTools> weakSelf(this);
    using Kind = NotchShelfToolsLayout::MenuItem::Kind;
    for (const NotchShelfToolsLayout::MenuItem& item : items) {
        switch (item.kind) {
        case Kind::sectionHeader:
            menu->addSection(item.title);
            break;
        case Kind::separator:
            menu->addSeparator();
            break;
        case Kind::musicPlayer: {
            QAction* action = menu->addAction(withoutMnemonic(item.title));
            action->setCheckable(true);
            action->setChecked(item.checked);
            // The player travels in the action as its raw value, which selectMusicPlayer() turns
            // back into a player. Items of this kind must carry one.
            action->setData(item.player->rawValue());
            QObject::connect(action, &QAction::triggered, this, [weakSelf, action] {
                if (weakSelf)
                    weakSelf->selectMusicPlayer(action->data());
            });
            break;
        }
        case Kind::moveBackward:
        case Kind::moveForward:
        case Kind::remove: {
            QAction* action = menu->addAction(withoutMnemonic(item.title));
            action->setData(tool.rawValue());
            // The tag holds the step of a move, and 0 stands for removal; editTool() tells the two
            // apart by that value alone.
            const int tag = item.tag;
            QObject::connect(action, &QAction::triggered, this, [weakSelf, action, tag] {
                if (weakSelf)
                    weakSelf->editTool(tag, action->data());
            });
            break;
        }
        }
    }
    return menu;
}

void NotchShelfTools::openTileMenu(NotchShelfTool tool) {
    ShelfToolTile* tile = this->tile(tool);
    QMenu* menu = makeTileMenu(tool);
    if (!menu)
        return;
    QPointer<NotchShelfTools> weakSelf(this);
    // The menu belongs to the page: if the page goes away while the menu runs, so does the menu.
    QPointer<QMenu> guard(menu);
    // Stays true for as long as exec() runs the menu's own event loop, during which the page can
    // receive a new state or be destroyed.
    m_menuTracking = true;
    // Qt widgets are flipped: the tile's bottom edge is its height.
    menu->exec(tile->mapToGlobal(QPoint(4, tile->height())));
    // Deleting null does nothing, which covers a menu already gone with its page. After exec() the
    // members are reached only through the guarded pointer.
    delete guard.data();
    if (weakSelf)
        weakSelf->m_menuTracking = false;
}

void NotchShelfTools::editTool(int tag, const QVariant& representedObject) {
    if (representedObject.typeId() != QMetaType::QString)
        return;
    const std::optional<NotchShelfTool> tool = NotchShelfTool::fromRawValue(representedObject.toString());
    // Tested when the choice arrives, not just when the menu was built: editing may have ended, or
    // the tool may have left the grid, while the menu was open.
    if (!tool || !m_editing || !m_shown.contains(*tool))
        return;
    // A tag of 1 is passed on as a step of 1, while 0 removes the tool.
    if (tag != 0)
        move(*tool, tag);
    else
        remove(*tool);
}

void NotchShelfTools::selectMusicPlayer(const QVariant& representedObject) {
    if (!m_editing || !m_shown.contains(NotchShelfTool::music))
        return;
    if (representedObject.typeId() != QMetaType::QString)
        return;
    // A raw value that matches no player reports nothing.
    if (auto player = ShelfMusicPlayer::fromRawValue(representedObject.toString()))
        report(NotchShelfAction::makeSetMusicPlayer(*player));
}

void NotchShelfTools::remove(NotchShelfTool tool) {
    if (!m_editing || !m_shown.contains(tool))
        return;
    // Focus is moved before the report, because the state that answers it may hide the focused
    // control, and Qt would then choose the next one itself. Focus that lies elsewhere is left
    // where it is.
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == m_tiles[toolKey(tool)] || focus == m_removeButtons[toolKey(tool)])) {
        // The next tile (or the editing switch), and a second press of the same moment does nothing.
        if (auto next = NotchShelfToolsLayout::focusAfterRemoving(m_shown, tool))
            DestructiveActionGuard::settleOn(m_tiles[toolKey(*next)]);
        else
            DestructiveActionGuard::settleOn(m_edit);
    }
    // The new list is made from the stored tools, whereas the test above and the choice of the
    // next focus go by the shown ones.
    report(NotchShelfAction::makeSetTools(NotchShelfToolsLayout::removing(m_state.tools, tool)));
}

void NotchShelfTools::move(NotchShelfTool tool, int step) {
    if (!m_editing)
        return;
    // A step without a target, as stepTarget() decides, reports nothing. Steps and drops both end
    // in moveOnto(), so they reorder by the same rule.
    if (auto target = NotchShelfToolsLayout::stepTarget(m_shown, tool, step))
        moveOnto(tool, *target);
}

void NotchShelfTools::moveOnto(NotchShelfTool tool, NotchShelfTool target) {
    if (!m_editing)
        return;
    // Both lists are passed, since the target is picked among the shown tools but the reported
    // list is the stored one. No result means no report.
    if (auto result = NotchShelfToolsLayout::movingOnto(m_state.tools, m_shown, tool, target))
        report(NotchShelfAction::makeSetTools(*result));
}

void NotchShelfTools::tileDragTracking(NotchShelfTool, bool active) {
    m_dragTracking = active;
    // The end of tracking clears the highlight, whether or not the drag moved a tool.
    if (!active)
        setDropTarget(std::nullopt);
}

void NotchShelfTools::tileReorder(NotchShelfTool tool, QPointF windowPoint, bool finished) {
    // The tile reports window coordinates, while the layout works in the page's own: for a page at
    // (20, 10) in its window, the point (120, 60) becomes (100, 50).
    const QPointF point = window() == this ? windowPoint : mapFrom(window(), windowPoint);
    const NotchShelfToolsLayout::DropResult result =
        NotchShelfToolsLayout::dragStep(layoutInput(), m_shown, tool, point, finished);
    // The flag tells "leave the target as it is" apart from "no target": when it is set and the
    // target is empty, the highlight is taken away.
    if (result.changesTarget)
        setDropTarget(result.target);
    if (result.moveOnto)
        moveOnto(tool, *result.moveOnto);
}

void NotchShelfTools::setDropTarget(std::optional<NotchShelfTool> target) {
    // A drag may name the same target many times over; only a change redraws borders.
    if (target == m_dropTarget)
        return;
    // The old tile is unmarked before the new one is marked, so one tile at most is highlighted.
    if (m_dropTarget) {
        ShelfToolTile* previous = m_tiles[toolKey(*m_dropTarget)];
        previous->setDropTarget(false);
        previous->refreshBorder();
    }
    m_dropTarget = target;
    if (target) {
        ShelfToolTile* next = m_tiles[toolKey(*target)];
        next->setDropTarget(true);
        next->refreshBorder();
    }
}

void NotchShelfTools::resizeEvent(QResizeEvent* event) {
    ShelfToolsPage::resizeEvent(event);
    layoutSubviews();
}

void NotchShelfTools::layoutSubviews() {
    // Reads the widget's size and the current members, so anything that changes them has to be
    // followed by a call to this method, as apply(), setEditing() and setFooterMessage() do.
    const NotchShelfToolsLayout::Input input = layoutInput();
    const NotchShelfToolsLayout::Footer footer =
        NotchShelfToolsLayout::footer(m_editing, input.shownCount, m_footerMessage);
    const NotchShelfToolsLayout::Frames frames = NotchShelfToolsLayout::frames(input, footer);
    if (m_state.showsToolFinder)
        m_finder->setGeometry(frames.finder.toRect());
    // Frames are matched to tools by position: the input's count is the size of m_shown, and index
    // i in each list belongs to the tool at i. Tiles that are not shown keep their old geometry.
    for (int i = 0; i < m_shown.size(); ++i) {
        m_tiles[toolKey(m_shown[i])]->setBoardGeometry(frames.tiles[i].toRect());
        m_removeButtons[toolKey(m_shown[i])]->setGeometry(frames.removeButtons[i].toRect());
    }
    // These are placed even while hidden, so showing one later needs no move of its own as long as
    // the input is the same.
    m_empty->setGeometry(frames.empty.toRect());
    m_add->setGeometry(frames.add.toRect());
    m_dragHint->setGeometry(frames.dragHint.toRect());
    m_edit->setGeometry(frames.edit.toRect());
}

} // namespace brevold
