/*
 * Lays out the settings panes and ties their controls to stored values. The static helpers nest in
 * a fixed order: makePane yields a column that ends in a stretch, sections go in above that
 * stretch, and rows go into a section's vertical layout with the footer last. Bound controls share
 * one path: a user's change is written through HostSettingsBindings, and the router's valueChanged
 * signal leads back to the callbacks registered with onChange, which read the value again. The
 * helpers cast a section's layout without a check, so a box built elsewhere needs a QVBoxLayout
 * too.
 */
#include "app/settings/HostSettingsForm.h"

#include "app/settings/model/HostSettingsBindings.h"
#include "app/settings/model/HostSettingsChangeRouter.h"
#include "app/shelf/ShelfSymbols.h"
#include "platform/defaults/Defaults.h"
#include "app/shelf/ShelfLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace brevold {

namespace {

// The object name by which footerLabel finds a footer it made earlier. Another label placed
// directly in a section must not use it.
const char* const kFooterName = "sectionFooter";

} // namespace

// Both are kept as references, so they have to outlive the form.
HostSettingsForm::HostSettingsForm(Defaults& defaults, HostSettingsChangeRouter& router, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_router(router) {}

QScrollArea* HostSettingsForm::makePane(QVBoxLayout** column) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // Tab goes from the sidebar straight to the pane's first control; the area scrolls to follow.
    area->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(14);
    // Pushes the sections to the top of a tall pane. It also stays the last item, which is why
    // insertions elsewhere use count() - 1: in a new column that is 0, directly above the stretch.
    layout->addStretch(1);
    area->setWidget(content);
    *column = layout;
    return area;
}

QGroupBox* HostSettingsForm::makeSection(QVBoxLayout* column, const QString& header) {
    auto* section = new QGroupBox(header);
    auto* rows = new QVBoxLayout(section);
    rows->setSpacing(8);
    // Sections stack above the column's closing stretch.
    column->insertWidget(column->count() - 1, section);
    return section;
}

QGroupBox* HostSettingsForm::makeSection(QVBoxLayout* column, const QString& header, const QString& symbol) {
    auto* section = new QGroupBox;
    auto* rows = new QVBoxLayout(section);
    rows->setSpacing(8);
    addSection(column, section, header, symbol);
    return section;
}

void HostSettingsForm::addSection(QVBoxLayout* column, QGroupBox* section, const QString& header, const QString& symbol) {
    // The header label with its symbol above the untitled box, kept together.
    auto* holder = new QWidget;
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(2, 0, 0, 0);
    headerRow->setSpacing(6);
    auto* icon = plainLabel();
    icon->setObjectName(QStringLiteral("sectionSymbol"));
    const int side = 15;
    const qreal scale = holder->devicePixelRatioF();
    // Sized in device pixels but drawn in logical ones: at a scale of 2 the pixmap is 30 by 30 and
    // the painter still works in a 15 by 15 square.
    QPixmap glyph(QSize(side, side) * scale);
    glyph.setDevicePixelRatio(scale);
    // A new pixmap's content is undefined until it is filled.
    glyph.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label.
        QPainter painter(&glyph);
        paintShelfSymbol(painter, symbol, QRectF(0, 0, side, side), holder->palette().color(QPalette::WindowText));
    }
    icon->setPixmap(glyph);
    auto* title = plainLabel(header);
    title->setObjectName(QStringLiteral("sectionHeader"));
    headerRow->addWidget(icon);
    headerRow->addWidget(title, 1);
    stack->addLayout(headerRow);
    // The box's own title would repeat the label above it. The accessible name on the next line
    // keeps the header for screen readers.
    section->setTitle(QString());
    section->setAccessibleName(header);
    stack->addWidget(section);
    column->insertWidget(column->count() - 1, holder);
}

// Looks among the section's direct children only, so the footer of a box nested inside is not
// mistaken for this one. A second call returns the same label.
QLabel* HostSettingsForm::footerLabel(QGroupBox* section) {
    if (auto* label = section->findChild<QLabel*>(QString::fromLatin1(kFooterName), Qt::FindDirectChildrenOnly))
        return label;
    auto* label = plainLabel({}, section);
    label->setObjectName(QString::fromLatin1(kFooterName));
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    // The footer stays the section's last row.
    static_cast<QVBoxLayout*>(section->layout())->addWidget(label);
    return label;
}

// No text and empty text both hide the label, which then takes no room in the section.
void HostSettingsForm::setFooter(QGroupBox* section, const std::optional<QString>& text) {
    QLabel* label = footerLabel(section);
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value() && !text->isEmpty());
    // Keep it below rows added after it was made.
    auto* rows = static_cast<QVBoxLayout*>(section->layout());
    // Removing a widget from a layout neither deletes nor hides it, so adding it again simply
    // moves it to the end.
    rows->removeWidget(label);
    rows->addWidget(label);
}

QComboBox* HostSettingsForm::addPicker(QGroupBox* section, const QString& title, const QString& key,
                                       const std::vector<HostSettingsOption>& options) {
    auto* row = new QHBoxLayout;
    auto* label = plainLabel(title);
    auto* picker = new QComboBox;
    label->setBuddy(picker);
    picker->setAccessibleName(title);
    for (const HostSettingsOption& option : options)
        picker->addItem(option.title, option.value);
    row->addWidget(label, 1);
    row->addWidget(picker);
    static_cast<QVBoxLayout*>(section->layout())->addLayout(row);

    auto show = [this, picker, key] {
        const QSignalBlocker blocker(picker);
        // A stored value that is not among the options gives -1, and the picker then shows no
        // choice instead of a wrong one.
        const int index = picker->findData(HostSettingsBindings::read(m_defaults, key));
        picker->setCurrentIndex(index);
    };
    show();
    onChange(key, picker, show);
    // activated reports choices by the user and not changes made from code, so `show` never leads
    // to a write.
    connect(picker, &QComboBox::activated, this, [this, picker, key](int index) {
        HostSettingsBindings::write(m_defaults, key, picker->itemData(index));
    });
    return picker;
}

QCheckBox* HostSettingsForm::addToggle(QGroupBox* section, const QString& title, const QString& key) {
    auto* toggle = new QCheckBox(title);
    static_cast<QVBoxLayout*>(section->layout())->addWidget(toggle);
    auto show = [this, toggle, key] {
        // Unlike activated, toggled also fires for setChecked from code. Without the blocker,
        // showing a value would write it back.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(HostSettingsBindings::read(m_defaults, key).toBool());
    };
    show();
    onChange(key, toggle, show);
    connect(toggle, &QCheckBox::toggled, this, [this, key](bool on) { HostSettingsBindings::write(m_defaults, key, on); });
    return toggle;
}

// The router reports any key, so each listener filters for its own. The first refresh is left to
// the caller. Widgets that `refresh` captures as plain pointers must live as long as `context`,
// whose end drops the connection.
void HostSettingsForm::onChange(const QString& key, QObject* context, std::function<void()> refresh) {
    connect(&m_router, &HostSettingsChangeRouter::valueChanged, context, [key, refresh = std::move(refresh)](const QString& changed) {
        if (changed == key)
            refresh();
    });
}

} // namespace brevold
