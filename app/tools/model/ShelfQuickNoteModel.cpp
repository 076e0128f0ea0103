#include "app/tools/model/ShelfQuickNoteModel.h"

#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

ShelfQuickNoteModel::ShelfQuickNoteModel(Defaults& defaults, Pasteboard& pasteboard, std::function<void()> openPrompter,
                                         QObject* parent)
    : QObject(parent), m_defaults(defaults), m_pasteboard(pasteboard), m_openPrompter(std::move(openPrompter)) {}

QString ShelfQuickNoteModel::note() const {
    return m_defaults.stringValue(noteKey).value_or(QString());
}

QString ShelfQuickNoteModel::script() const {
    return m_defaults.stringValue(scriptKey).value_or(QString());
}

void ShelfQuickNoteModel::setNote(const QString& text) {
    if (text == note())
        return;
    m_defaults.setValue(noteKey, text);
    m_copied = false;
    emit changed();
}

bool ShelfQuickNoteModel::canHandOver() const {
    return !note().trimmed().isEmpty();
}

bool ShelfQuickNoteModel::canCopy() const {
    return !note().isEmpty();
}

void ShelfQuickNoteModel::handOver() {
    const QString stored = script();
    if (!stored.isEmpty() && stored != note()) {
        m_confirmingReplacement = true;
        emit changed();
        return;
    }
    storeScriptAndOpen();
}

void ShelfQuickNoteModel::replaceScript() {
    m_confirmingReplacement = false;
    emit changed();
    storeScriptAndOpen();
}

void ShelfQuickNoteModel::cancelReplacement() {
    m_confirmingReplacement = false;
    emit changed();
}

void ShelfQuickNoteModel::copy() {
    m_copied = m_pasteboard.clearAndWriteText(note());
    emit changed();
}

void ShelfQuickNoteModel::storeScriptAndOpen() {
    m_defaults.setValue(scriptKey, note());
    if (m_openPrompter)
        m_openPrompter();
}

} // namespace brevold
