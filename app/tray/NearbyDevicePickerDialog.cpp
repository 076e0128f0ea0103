#include "app/tray/NearbyDevicePickerDialog.h"

#include "core/text/Localization.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace brevold {

NearbyDevicePicker nearbyDevicePickerDialog() {
    return [](const std::vector<NearbyDevice>& devices, QObject* parent,
              std::function<void(std::optional<QString>)> answer) {
        auto* dialog = new QDialog(qobject_cast<QWidget*>(parent));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setObjectName(QStringLiteral("nearbyDevicePicker"));
        dialog->setWindowTitle(QStringLiteral("KDE Connect"));
        auto* layout = new QVBoxLayout(dialog);
        auto* prompt = new QLabel(localized(QString::fromUtf8("보낼 기기를 선택하세요.")), dialog);
        layout->addWidget(prompt);
        auto* list = new QListWidget(dialog);
        list->setObjectName(QStringLiteral("nearbyDevices"));
        list->setAccessibleName(localized(QString::fromUtf8("보낼 기기")));
        prompt->setBuddy(list);
        for (const auto& device : devices) {
            auto* item = new QListWidgetItem(device.name, list);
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
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, list, answer, answered](int result) {
            if (*answered)
                return;
            *answered = true;
            auto* item = list->currentItem();
            if (result == QDialog::Accepted && item)
                answer(item->data(Qt::UserRole).toString());
            else
                answer(std::nullopt);
            Q_UNUSED(dialog);
        });
        dialog->open();
        dialog->raise();
        dialog->activateWindow();
    };
}

} // namespace brevold
