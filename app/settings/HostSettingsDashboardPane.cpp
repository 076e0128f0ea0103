// The dashboard pane: the Home grid's columns, the pinned widgets with their move, remove and
// edit buttons, the add catalogue, the world-clock sheet, and the weather settings while a weather
// widget is pinned.

#include "app/settings/HostSettingsWindow.h"

#include "app/core/MainThread.h"
#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/core/widgets/NotchShelfWidget.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/settings/HostSettingsCatalogPopover.h"
#include "app/settings/HostSettingsForm.h"
#include "app/settings/HostSettingsPinnedRows.h"
#include "app/settings/model/HostDashboardPaneModel.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/weather/ShelfWeatherSettings.h"
#include "app/weather/ShelfWorldClockChoice.h"
#include "app/weather/ShelfWorldClockPicker.h"
#include "platform/consent/ConsentStore.h"
#include "platform/defaults/Defaults.h"
#include "app/shelf/ShelfLabel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace brevold {

namespace {

// The pane's actions and its two transient surfaces (the add catalogue and the world-clock sheet).
struct DashboardPane {
    // Held strongly by this struct and by the move and remove callbacks of the rows. The
    // world-clock sheet holds it weakly, so an open sheet does not prolong the model's life.
    std::shared_ptr<HostDashboardPaneModel> model;
    // Called with no photo to add a new photo widget, and with a pinned widget's photo to change
    // that one. It may be empty, so both callers test it first.
    std::function<void(const std::optional<ShelfPhotoWidget>&)> chooseWidgetPhoto;
    QPointer<HostSettingsWindow> window;
    QPointer<QPushButton> addButton;
    // Goes null by itself when the popover is deleted. Until then showCatalog will not make a
    // second one.
    QPointer<HostSettingsCatalogPopover> catalog;

    // Built afresh on each call from the model's present state, so opening and refreshing the
    // catalogue go by the same rules about what is offered and what is already pinned.
    QList<ShelfCatalogEntry> catalogEntries() const {
        return ShelfCatalogEntry::widgetEntries(model->availableWidgets(), model->widgets(),
                                                model->photoWidgetsEnabled());
    }

    // The struct cannot produce a shared pointer to itself, so the caller passes one in. The
    // callback keeps only a weak reference: a popover that is still closing cannot keep the pane's
    // state alive, and a choice made after the state is gone does nothing.
    std::function<void(const ShelfCatalogItem&)> onAdd(const std::shared_ptr<DashboardPane>& self) const {
        std::weak_ptr<DashboardPane> weak = self;
        return [weak](const ShelfCatalogItem& item) {
            if (const auto pane = weak.lock())
                pane->addDashboardItem(item);
        };
    }

    // A plain widget is pinned at once and the catalogue stays open for further choices. A world
    // clock or a photo needs a second step in another surface, so the catalogue closes before that
    // surface opens.
    void addDashboardItem(const ShelfCatalogItem& item) {
        assertMainThread();
        switch (item.kind()) {
        case ShelfCatalogItem::Kind::widget:
            // Dereferenced without a test: an item of this kind has to carry a widget.
            model->addWidget(*item.widget());
            break;
        case ShelfCatalogItem::Kind::worldClock:
            closeCatalog();
            // A request without a clock means "add". The sheet picks its title by that, and the
            // picker starts with no clock.
            showWorldClockSheet(WorldClockPickerRequest{});
            break;
        case ShelfCatalogItem::Kind::photo:
            // Asked again at the moment of the choice, because the entry was listed earlier and
            // the setting may have changed since.
            if (!model->photoWidgetsEnabled())
                break;
            closeCatalog();
            if (chooseWidgetPhoto)
                chooseWidgetPhoto(std::nullopt);
            break;
        // Tools have no place on the Home grid, so choosing one changes nothing here.
        case ShelfCatalogItem::Kind::tool:
            break;
        }
    }

    void closeCatalog() {
        if (catalog)
            catalog->close();
    }

    void showCatalog(const std::shared_ptr<DashboardPane>& self) {
        // A repeated click while the popover still exists is ignored. The add button is handed to
        // the popover below, so without it there is nothing to open from.
        if (catalog || !addButton)
            return;
        catalog = new HostSettingsCatalogPopover(ShelfCatalogKind::widgets, catalogEntries(), onAdd(self), addButton);
        catalog->present();
    }

    // Replaces the entries and the callback of an open catalogue in place, so it follows a widget
    // being pinned or removed without closing. With no catalogue open the entries are not even
    // computed.
    void refreshCatalog(const std::shared_ptr<DashboardPane>& self) {
        if (catalog)
            catalog->refresh(catalogEntries(), onAdd(self));
    }

    // The window's world-clock sheet: a header with the title and "취소", then the picker. A
    // choice saves through the model (or not) and closes the sheet either way.
    void showWorldClockSheet(const WorldClockPickerRequest& request) {
        if (!window)
            return;
        // The builder below captures weak references and copies, nothing of this struct, so it
        // does not depend on the pane's state still existing when a city is chosen.
        std::weak_ptr<HostDashboardPaneModel> weakModel = model;
        QPointer<HostSettingsWindow> owner = window.data();
        window->showWorldClockSheet(request, [weakModel, owner, request](QWidget* parent) {
            auto* editor = new QWidget(parent);
            auto* column = new QVBoxLayout(editor);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(10);
            auto* header = new QHBoxLayout;
            const QString text =
                localized(request.clock ? QStringLiteral("세계 시계 편집") : QStringLiteral("세계 시계 추가"));
            parent->setWindowTitle(text);
            auto* title = plainLabel(text);
            title->setObjectName(QStringLiteral("worldClockSheetTitle"));
            // Starting from the label's own font keeps the family and size of the style and
            // changes the weight alone.
            QFont headline = title->font();
            headline.setBold(true);
            title->setFont(headline);
            header->addWidget(title);
            header->addStretch(1);
            auto* cancel = new QPushButton(localized(QStringLiteral("취소")));
            cancel->setObjectName(QStringLiteral("worldClockSheetCancel"));
            // Inside a dialog a push button is auto-default unless told otherwise, so Enter
            // pressed in another control could trigger the cancel button.
            cancel->setAutoDefault(false);
            // Escape rejects the sheet as well.
            QObject::connect(cancel, &QPushButton::clicked, editor, [owner] {
                if (owner)
                    owner->closeWorldClockSheet();
            });
            header->addWidget(cancel);
            column->addLayout(header);
            auto* picker = new ShelfSettingsWorldClockPicker(
                request.clock, [weakModel, owner, request](const ShelfWorldClockCity& city) {
                    // With the model gone the choice is dropped, yet the sheet still closes below.
                    // The request travels along with the city because it carries the clock being
                    // edited, if there is one.
                    if (const auto model = weakModel.lock())
                        model->saveWorldClockChoice(city, request, &ShelfWorldClockChoice::applyChoice);
                    if (owner)
                        owner->closeWorldClockSheet();
                });
            // The sheet's width (padding included) decides the picker's.
            picker->setMinimumWidth(0);
            column->addWidget(picker);
            return editor;
        });
    }
};

} // namespace

// Builds the fixed widgets once, then leaves everything that varies to the `show` callback further
// down, which reads the model again after a change. The callbacks reach the pane's state through a
// weak pointer; the handler on the section's destruction is what owns it.
QWidget* HostSettingsWindow::makeDashboardPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);

    // The host may supply its own way of running jobs. Without one, the model's background work
    // goes to Qt's global thread pool.
    auto background = m_callbacks.runInBackground;
    if (!background)
        background = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    const ShelfPhotoLibrary& library = m_stores.photoLibrary ? *m_stores.photoLibrary : ShelfPhotoLibrary::shared();
    auto state = std::make_shared<DashboardPane>();
    state->model = std::make_shared<HostDashboardPaneModel>(m_defaults, library, std::move(background));
    state->chooseWidgetPhoto = m_callbacks.chooseWidgetPhoto;
    state->window = this;

    QGroupBox* section = HostSettingsForm::makeSection(column, localized(QStringLiteral("고정 위젯")));
    section->setObjectName(QStringLiteral("pinnedWidgets"));
    std::vector<HostSettingsOption> columns;
    // The option's value is a qint64 variant. The picker compares it with the stored value to find
    // the current entry and writes the same variant back on a choice, so its type matters as well
    // as its number.
    for (NotchShelfHomeColumns count : NotchShelfHomeColumns::allCases())
        columns.push_back({QVariant::fromValue<qint64>(count.rawValue()),
                           localizedFormat(QStringLiteral("%d열"), {count.rawValue()})});
    m_form->addPicker(section, localized(QStringLiteral("홈 열 개수")), NotchShelfPreferences::homeColumnsKey, columns);

    // Made once and then only shown or hidden, so the text keeps its place above the rows.
    auto* empty = plainLabel(localized(QStringLiteral("고정된 위젯이 없습니다.")));
    empty->setObjectName(QStringLiteral("noWidgetsText"));
    empty->setForegroundRole(QPalette::PlaceholderText);
    auto* sectionRows = static_cast<QVBoxLayout*>(section->layout());
    sectionRows->addWidget(empty);

    // A strong reference in these callbacks would keep the state alive after the section's
    // destruction handler has let go of it.
    std::weak_ptr<DashboardPane> weak = state;
    // Describes the rows from the model's current list, top to bottom. It runs again on a rebuild,
    // so nothing about a single row may be remembered outside it.
    auto* rows = new HostSettingsPinnedRows([weak](HostSettingsPinnedRows& rows) {
        const auto pane = weak.lock();
        if (!pane)
            return;
        const std::shared_ptr<HostDashboardPaneModel> model = pane->model;
        for (const HostWidgetRow& row : model->rows()) {
            // Copied out of the row because the button callbacks below run long after this loop's
            // row has gone.
            const NotchShelfWidget widget = row.widget;
            const QString title = widget.title();
            QHBoxLayout* line = rows.addRow(widget.id(), widget.symbolName(), title, row.note);
            // The request carries the widget's present clock, which turns the sheet into an edit
            // of that clock instead of an addition.
            if (row.editsWorldClock)
                rows.addButton(line, QStringLiteral("editClock"), QStringLiteral("pencil"),
                               localized(QStringLiteral("시간대 변경")),
                               localizedFormat(QStringLiteral("%@ 세계 시계 편집"), {title}), true, [weak, widget] {
                                   if (const auto pane = weak.lock())
                                       pane->showWorldClockSheet(WorldClockPickerRequest{widget.worldClockValue()});
                               });
            if (row.editsPhoto) {
                // The button's text needs the photo's name, so the value is dereferenced while the
                // row is built: editsPhoto must be set only on rows whose widget holds a photo.
                const std::optional<ShelfPhotoWidget> photo = widget.photoValue();
                rows.addButton(line, QStringLiteral("editPhoto"), QStringLiteral("pencil"),
                               localized(QStringLiteral("사진 변경")),
                               localizedFormat(QStringLiteral("%@ 사진 변경"), {photo->name()}), true, [weak, photo] {
                                   if (const auto pane = weak.lock(); pane && pane->chooseWidgetPhoto)
                                       pane->chooseWidgetPhoto(photo);
                               });
            }
            // The texts come in pairs, a general one and one naming the widget, for earlier, later
            // and remove in that order. The offset of a move goes to the model unchanged, and the
            // two flags come from the row.
            rows.addEditButtons(
                line,
                {localized(QStringLiteral("위젯을 앞으로 이동")), localizedFormat(QStringLiteral("%@ 위젯을 앞으로 이동"), {title}),
                 localized(QStringLiteral("위젯을 뒤로 이동")), localizedFormat(QStringLiteral("%@ 위젯을 뒤로 이동"), {title}),
                 localized(QStringLiteral("위젯 제거")), localizedFormat(QStringLiteral("%@ 위젯 제거"), {title})},
                row.canMoveEarlier, row.canMoveLater, [model, widget](int offset) { model->moveWidget(widget, offset); },
                [model, widget] { model->removeWidget(widget); });
        }
    });
    rows->setObjectName(QStringLiteral("widgetRows"));
    sectionRows->addWidget(rows);

    auto* add = new QPushButton(HostSettingsPinnedRows::symbolIcon(QStringLiteral("plus"), palette()),
                                ShelfCatalogKind(ShelfCatalogKind::widgets).title());
    add->setObjectName(QStringLiteral("addWidgetButton"));
    state->addButton = add;
    connect(add, &QPushButton::clicked, this, [weak] {
        if (const auto pane = weak.lock())
            pane->showCatalog(pane);
    });
    auto* restore = new QPushButton(localized(QStringLiteral("기본 위젯 복원")));
    restore->setObjectName(QStringLiteral("restoreWidgetsButton"));
    // The button goes once it has done its work: the keyboard stays beside it, on the add button.
    DestructiveActionGuard::connect(
        restore,
        [weak] {
            if (const auto pane = weak.lock())
                pane->model->restoreDefaultWidgets();
        },
        [add = QPointer<QPushButton>(add)]() -> QWidget* { return add; });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(restore);
    buttons->addStretch(1);
    sectionRows->addLayout(buttons);
    // Set after the buttons are in, which leaves the footer as the last row.
    HostSettingsForm::setFooter(section, localized(QStringLiteral("선반의 홈 탭에서 각 줄을 왼쪽부터 채웁니다.")));

    // The weather source settings, only while the saved widget list holds the weather widget.
    auto* weatherHost = new QWidget;
    weatherHost->setObjectName(QStringLiteral("weatherSettingsHost"));
    auto* weatherColumn = new QVBoxLayout(weatherHost);
    weatherColumn->setContentsMargins(0, 0, 0, 0);
    // The column ends in a stretch, so the host goes just before it. With the pinned section and
    // the stretch the count is 2, and index 1 puts the host between them.
    column->insertWidget(column->count() - 1, weatherHost);

    // Brings every varying part in line with the model. The rows come first, then the empty text,
    // the restore button, an open catalogue and the weather section.
    auto show = [this, weak, empty, rows, restore, weatherHost, weatherColumn](bool listChanged) {
        const auto pane = weak.lock();
        if (!pane)
            return;
        // The first call passes false. Later calls come from a changed key and rebuild the rows.
        if (listChanged)
            rows->rebuild();
        empty->setVisible(pane->model->widgets().isEmpty());
        restore->setVisible(pane->model->showsRestore());
        pane->refreshCatalog(pane);

        const bool pinned = pane->model->showsWeatherSettings();
        // The host's layout holds one section or nothing, so index 0 is enough to find it.
        QWidget* current = weatherColumn->count() ? weatherColumn->itemAt(0)->widget() : nullptr;
        // Built only on the step from unpinned to pinned. Other changes of the list leave an
        // existing section alone, along with the focus and any input in it.
        if (pinned && !current) {
            QPointer<HostSettingsWindow> self(this);
            auto* weatherSection = new QGroupBox(localized(QStringLiteral("날씨")));
            auto* weatherRows = new QVBoxLayout(weatherSection);
            // A refused location is allowed again in this window's own connections pane.
            weatherRows->addWidget(new ShelfWeatherSettings(m_stores.weather, {}, m_callbacks.weatherGet, m_defaults,
                                                            {[] { return true; },
                                                             [self] {
                                                                 if (self)
                                                                     self->showPermissions(ConsentKind::location);
                                                             }}));
            weatherColumn->addWidget(weatherSection);
        } else if (!pinned && current) {
            // Taken out of the layout at once, because deleteLater waits for the event loop: if
            // the weather widget were pinned again before that, the layout must already count as
            // empty.
            weatherColumn->removeWidget(current);
            current->deleteLater();
        }
        // A hidden host takes no room. Left visible while empty, it would still add the column's
        // spacing of 14.
        weatherHost->setVisible(pinned);
    };
    show(false);
    // The packing-list switch sits on the files pane, so this pane has to follow changes made
    // while another pane is on screen.
    for (const QString& key : {NotchShelfPreferences::dashboardWidgetsKey, QStringLiteral("shelfPackingListEnabled"),
                               ShelfPhotoWidgetsPreference::key})
        m_form->onChange(key, section, [show] { show(true); });
    // The pane's state lives as long as its section.
    connect(section, &QObject::destroyed, [state]() mutable {
        state->closeCatalog();
        state.reset();
    });
    return pane;
}

} // namespace brevold
