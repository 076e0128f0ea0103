/*
 * Supplies a function that opens a window listing the given devices and later passes the chosen
 * device's id, or nothing, to a callback. Each row carries its id as item data. The buttons and a
 * double click all end in the dialog's finished signal, where a single handler turns the result
 * into one answer. The row delegate draws a focus ring whose colour is picked by contrast.
 */
#include "app/tray/NearbyDevicePickerDialog.h"

#include "core/text/Localization.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

namespace brevold {

namespace {

// Relative luminance as WCAG defines it: 0 for black, 1 for white, as the three weights add up to
// 1.
double luminance(const QColor& color) {
    // Undoes the sRGB encoding before the weighting; a channel of 0.5 becomes about 0.214.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so argument order does not matter. The ratio runs from 1 for
    // equal colours to 21 for black and white (1.05 / 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The row that has the keyboard carries a ring that stands out from the selection's fill it is
// drawn on as well as from the list round it (the style's own ring takes the selection's colour,
// and vanishes on the selected row).
class KeyboardRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem plain(option);
        // Cleared on a copy only, so the base class paints no ring of its own while `option` still
        // tells whether the row has focus.
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
        if (!(option.state & QStyle::State_HasFocus))
            return;
        const QColor fill = option.palette.color(QPalette::Active, QPalette::Highlight);
        const QColor ground = option.palette.color(QPalette::Active, QPalette::Base);
        QColor ring = Qt::black;
        double best = 0;
        for (const QColor& candidate : {option.palette.color(QPalette::Active, QPalette::Text), QColor(Qt::black), QColor(Qt::white)}) {
            // A candidate is worth its weaker contrast. With a fill of luminance 0.1 on a white
            // ground, black scores min(3, 21) = 3 and white min(7, 1) = 1, so black wins.
            const double least = std::min(contrast(candidate, fill), contrast(candidate, ground));
            // The margin keeps the earlier candidate on a near tie, which favours the palette's
            // text colour. Ratios are at least 1, so the first candidate always replaces the
            // initial values.
            if (least > best + 0.01) {
                best = least;
                ring = candidate;
            }
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(ring, 2));
        painter->setBrush(Qt::NoBrush);
        // A 2-pixel pen is centred on its path; the inset of 1 keeps the whole stroke inside the
        // row.
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 3, 3);
        painter->restore();
    }
};

} // namespace

NearbyDevicePicker nearbyDevicePickerDialog() {
    return [](const std::vector<NearbyDevice>& devices, QObject* parent,
              std::function<void(std::optional<QString>)> answer) {
        // A parent that is not a widget casts to null, and the dialog then opens without one.
        auto* dialog = new QDialog(qobject_cast<QWidget*>(parent));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setObjectName(QStringLiteral("nearbyDevicePicker"));
        dialog->setWindowTitle(QStringLiteral("KDE Connect"));
        // It sends: the app's key watch lets no Return or Space answer it before it has shown a
        // moment, whatever keys come first.
        dialog->setProperty("brevoldFirmKeys", true);
        auto* layout = new QVBoxLayout(dialog);
        auto* prompt = new QLabel(localized(QString::fromUtf8("보낼 기기를 선택하세요.")), dialog);
        prompt->setTextFormat(Qt::PlainText);
        layout->addWidget(prompt);
        auto* list = new QListWidget(dialog);
        list->setObjectName(QStringLiteral("nearbyDevices"));
        list->setAccessibleName(localized(QString::fromUtf8("보낼 기기")));
        // A view does not own its delegate, so the list is also made its parent to have it freed.
        list->setItemDelegate(new KeyboardRowDelegate(list));
        prompt->setBuddy(list);
        for (const auto& device : devices) {
            auto* item = new QListWidgetItem(device.name, list);
            // The answer is read from this id and not from the text, so devices with equal names
            // stay distinct.
            item->setData(Qt::UserRole, device.id);
        }
        list->setCurrentRow(0);
        layout->addWidget(list);
        auto* buttons = new QDialogButtonBox(dialog);
        buttons->addButton(localized(QString::fromUtf8("보내기")), QDialogButtonBox::AcceptRole);
        buttons->addButton(localized(QString::fromUtf8("취소")), QDialogButtonBox::RejectRole);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, &QDialog::accept);
        auto answered = std::make_shared<bool>(false);
        // Also reached when the window is closed without a button, which counts as a rejection.
        // The flag is set before the callback runs, so a repeated signal cannot answer twice.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, list, answer, answered](int result) {
            if (*answered)
                return;
            *answered = true;
            auto* item = list->currentItem();
            // Accepting with no current row, as with an empty device list, answers the same as
            // cancelling.
            if (result == QDialog::Accepted && item)
                answer(item->data(Qt::UserRole).toString());
            else
                answer(std::nullopt);
            Q_UNUSED(dialog);
        });
        // Returns at once without a nested event loop, so the answer arrives after this function
        // has ended.
        dialog->open();
        dialog->raise();
        dialog->activateWindow();
    };
}

} // namespace brevold
