#pragma once

// The unit converter panel: family segments, the value field, the two unit pickers, the result
// and its copy button.

#include "app/tools/ShelfToolParts.h"
#include "app/tools/model/ShelfUnitConverterModel.h"

#include <QList>

class QComboBox;
class QLabel;
class QLineEdit;

namespace brevold {

class Announcer;
class ShelfAskAIButton;

class ShelfUnitConverter : public ShelfToolPanel {
    Q_OBJECT
public:
    // `locale` reads and writes the numbers (the app's formatting locale, "ko_KR").
    ShelfUnitConverter(Pasteboard& pasteboard, Announcer& announcer, const QString& locale, QWidget* parent = nullptr);

    ShelfUnitConverterModel& model() { return m_model; }
    QLineEdit* field() const { return m_field; }
    QComboBox* sourcePicker() const { return m_source; }
    QComboBox* targetPicker() const { return m_target; }
    QLabel* result() const { return m_result; }
    ShelfAskAIButton* copyButton() const { return m_copy; }
    const QList<ShelfAskAIButton*>& familyButtons() const { return m_families; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void fillPickers();

    ShelfUnitConverterModel m_model;
    Announcer& m_announcer;
    QList<ShelfAskAIButton*> m_families;
    QLineEdit* m_field = nullptr;
    QComboBox* m_source = nullptr;
    QComboBox* m_target = nullptr;
    QLabel* m_result = nullptr;
    ShelfAskAIButton* m_copy = nullptr;
    ShelfUnitFamily m_filledFamily = ShelfUnitFamily::length;
};

} // namespace brevold
