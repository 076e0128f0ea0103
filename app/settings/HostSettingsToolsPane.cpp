// The tools pane: the tool finder switch, the Tools grid's columns, the pinned tools with their
// move and remove buttons (and the music service in the music row), and the add catalogue.

#include "app/settings/HostSettingsWindow.h"

#include "app/core/MainThread.h"
#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/settings/HostSettingsCatalogPopover.h"
#include "app/settings/HostSettingsForm.h"
#include "app/settings/HostSettingsPinnedRows.h"
#include "app/settings/model/HostSettingsBindings.h"
#include "app/settings/model/HostToolsPaneModel.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "platform/defaults/Defaults.h"
#include "app/shelf/ShelfLabel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <memory>

namespace brevold {

namespace {

// What the pane's closures share: the model, plus QPointers that turn null by themselves when Qt
// deletes the button or the popover. The destroyed handler at the end of makeToolsPane() holds the
// one lasting strong reference to it; the click and refresh closures hold weak ones.
struct ToolsPane {
    std::shared_ptr<HostToolsPaneModel> model;
    QPointer<QPushButton> addButton;
    QPointer<HostSettingsCatalogPopover> catalog;

    // Worked out from the model on each call, so the entries follow the tools pinned at that
    // moment.
    QList<ShelfCatalogEntry> catalogEntries() const {
        return ShelfCatalogEntry::toolEntries(model->availableTools(), model->tools());
    }

    // The callback holds the model weakly: a popover that still has it does not keep the model
    // alive, and a choice made after the model is gone does nothing. An item that carries no tool
    // is ignored too.
    std::function<void(const ShelfCatalogItem&)> onAdd() const {
        std::weak_ptr<HostToolsPaneModel> weak = model;
        return [weak](const ShelfCatalogItem& item) {
            assertMainThread();
            const auto model = weak.lock();
            if (const std::optional<NotchShelfTool> tool = item.tool(); model && tool)
                model->addTool(*tool);
        };
    }

    // One popover at a time: while the last one still exists, another click on the add button does
    // nothing.
    void showCatalog() {
        if (catalog || !addButton)
            return;
        catalog = new HostSettingsCatalogPopover(ShelfCatalogKind::tools, catalogEntries(), onAdd(), addButton);
        catalog->present();
    }

    // Gives an open catalogue the current entries and a new callback after the list changed;
    // without a popover there is nothing to do.
    void refreshCatalog() {
        if (catalog)
            catalog->refresh(catalogEntries(), onAdd());
    }
};

} // namespace

// The button handlers change only the model and never touch the rows themselves. The widgets
// follow through the preference keys registered near the end, whose change runs `show`, so a new
// setting that affects the rows needs its key there.
QWidget* HostSettingsWindow::makeToolsPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);
    auto state = std::make_shared<ToolsPane>();
    state->model = std::make_shared<HostToolsPaneModel>(m_defaults);

    QGroupBox* section = HostSettingsForm::makeSection(column, localized(QStringLiteral("도구 편집판")));
    section->setObjectName(QStringLiteral("pinnedTools"));
    m_form->addToggle(section, localized(QStringLiteral("도구 찾기")), NotchShelfPreferences::showsToolFinderKey);
    std::vector<HostSettingsOption> columns;
    // The picker's value is the raw count as a qint64 and the label is made from it: a count of 3
    // fills "%d열" with 3.
    for (NotchShelfToolColumns count : NotchShelfToolColumns::allCases())
        columns.push_back({QVariant::fromValue<qint64>(count.rawValue()),
                           localizedFormat(QStringLiteral("%d열"), {count.rawValue()})});
    m_form->addPicker(section, localized(QStringLiteral("도구 열 개수")), NotchShelfPreferences::toolColumnsKey, columns);

    auto* empty = plainLabel(localized(QStringLiteral("표시할 도구가 없습니다.")));
    empty->setObjectName(QStringLiteral("noToolsText"));
    empty->setForegroundRole(QPalette::PlaceholderText);
    // The cast is unchecked, so the section's layout has to be a QVBoxLayout. What is appended to
    // it stands in this order: the empty text, the rows, the buttons.
    auto* sectionRows = static_cast<QVBoxLayout*>(section->layout());
    sectionRows->addWidget(empty);

    const std::shared_ptr<HostToolsPaneModel> model = state->model;
    HostSettingsForm* form = m_form;
    Defaults* defaults = &m_defaults;
    // The constructor already runs this closure once, and each rebuild() runs it again. It shares
    // ownership of the model but holds the form and the defaults as plain pointers, so both must
    // outlive the rows.
    auto* rows = new HostSettingsPinnedRows([model, form, defaults](HostSettingsPinnedRows& rows) {
        for (const HostToolRow& row : model->rows()) {
            // Copied because the button closures below run long after this loop and its `row` are
            // gone.
            const NotchShelfTool tool = row.tool;
            const QString title = tool.title();
            // The raw value names the row, which is how rebuild() finds it again to give the
            // keyboard back. A row that lacks a sampled color shows the trailing text in place of
            // its note, never both.
            QHBoxLayout* line =
                rows.addRow(tool.rawValue(), tool.symbolName(), title, row.lacksSampledColor ? std::nullopt : row.note,
                            row.lacksSampledColor ? std::optional<QString>(localized(QStringLiteral("최근 색상 없음")))
                                                  : std::nullopt);
            if (row.choosesMusicService) {
                auto* picker = new QComboBox;
                // Follows the "<rowName>/<role>" pattern, so rebuild() can find the new picker
                // when the old one had the keyboard.
                picker->setObjectName(tool.rawValue() + QStringLiteral("/musicService"));
                picker->setAccessibleName(localized(QStringLiteral("음악 서비스")));
                for (ShelfMusicPlayer player : ShelfMusicPlayer::allCases())
                    picker->addItem(player.title(), player.rawValue());
                // A stored value that matches no entry makes findData() return -1, which leaves
                // the picker with nothing selected.
                auto showPlayer = [picker, defaults] {
                    const QSignalBlocker blocker(picker);
                    picker->setCurrentIndex(picker->findData(
                        HostSettingsBindings::read(*defaults, NotchShelfPreferences::musicPlayerKey)));
                };
                showPlayer();
                form->onChange(NotchShelfPreferences::musicPlayerKey, picker, showPlayer);
                // `activated` comes only from a choice by the user, so showPlayer() setting the
                // index never writes the preference back.
                QObject::connect(picker, &QComboBox::activated, picker, [picker, defaults](int index) {
                    HostSettingsBindings::write(*defaults, NotchShelfPreferences::musicPlayerKey, picker->itemData(index));
                });
                line->addWidget(picker);
            }
            // Added after the music picker, so the buttons stand to its right. The offset reaches
            // moveTool() as -1 for earlier and +1 for later.
            rows.addEditButtons(
                line,
                {localized(QStringLiteral("도구 앞으로 이동")), localizedFormat(QStringLiteral("%@ 도구 앞으로 이동"), {title}),
                 localized(QStringLiteral("도구 뒤로 이동")), localizedFormat(QStringLiteral("%@ 도구 뒤로 이동"), {title}),
                 localized(QStringLiteral("도구 제거")), localizedFormat(QStringLiteral("%@ 도구 제거"), {title})},
                row.canMoveEarlier, row.canMoveLater, [model, tool](int offset) { model->moveTool(tool, offset); },
                [model, tool] { model->removeTool(tool); });
        }
    });
    rows->setObjectName(QStringLiteral("toolRows"));
    sectionRows->addWidget(rows);

    auto* add = new QPushButton(HostSettingsPinnedRows::symbolIcon(QStringLiteral("plus"), palette()),
                                ShelfCatalogKind(ShelfCatalogKind::tools).title());
    add->setObjectName(QStringLiteral("addToolButton"));
    state->addButton = add;
    // Weak, so that the click handler does not prolong the life of the shared state.
    std::weak_ptr<ToolsPane> weak = state;
    connect(add, &QPushButton::clicked, this, [weak] {
        if (const auto pane = weak.lock())
            pane->showCatalog();
    });
    auto* restore = new QPushButton(localized(QStringLiteral("기본 도구 복원")));
    restore->setObjectName(QStringLiteral("restoreToolsButton"));
    // The button goes once it has done its work: the keyboard stays beside it, on the add button.
    DestructiveActionGuard::connect(restore, [model] { model->restoreDefaultTools(); }, [add = QPointer<QPushButton>(add)]() -> QWidget* { return add; });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(restore);
    buttons->addStretch(1);
    sectionRows->addLayout(buttons);
    HostSettingsForm::setFooter(section, localized(QStringLiteral("선반의 도구 탭에 이 순서로 표시합니다.")));

    // The widgets are captured as plain pointers and touched only once the lock shows that the
    // state still exists.
    auto show = [weak, empty, rows, restore](bool listChanged) {
        const auto pane = weak.lock();
        if (!pane)
            return;
        if (listChanged)
            rows->rebuild();
        empty->setVisible(pane->model->tools().isEmpty());
        restore->setVisible(pane->model->showsRestore());
        pane->refreshCatalog();
    };
    // The rows were filled by their constructor, so only the empty text and the restore button
    // need their first state.
    show(false);
    // A change of any of these keys rebuilds the rows, then updates the empty text, the restore
    // button and an open catalogue.
    for (const QString& key : {NotchShelfPreferences::toolsKey, NotchShelfPreferences::legacyToolsKey,
                               NotchShelfPreferences::lastSampledColorKey, QStringLiteral("shelfPackingListEnabled"),
                               QStringLiteral("shelfMapEnabled"), QStringLiteral("shelfAskAIEnabled")})
        m_form->onChange(key, section, [show] { show(true); });
    // Capturing `state` here is what keeps it alive after this function returns. When the section
    // goes, the popover is closed first, while the state can still reach it; then the reference is
    // dropped and the weak pointers above stop locking.
    connect(section, &QObject::destroyed, [state]() mutable {
        if (state->catalog)
            state->catalog->close();
        state.reset();
    });
    return pane;
}

} // namespace brevold
