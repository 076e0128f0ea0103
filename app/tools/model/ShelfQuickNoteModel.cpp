#include "app/tools/model/ShelfQuickNoteModel.h"

#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"
#include "core/text/Localization.h"

namespace brevold {

ShelfQuickNoteModel::ShelfQuickNoteModel(Defaults& defaults, Pasteboard& pasteboard, std::function<void()> openPrompter,
                                         QObject* parent)
    : QObject(parent), m_defaults(defaults), m_pasteboard(pasteboard), m_openPrompter(std::move(openPrompter)),
      m_note(defaults.stringValue(noteKey).value_or(QString())) {
    connect(&m_defaults, &Defaults::writeOutcomeChanged, this, &ShelfQuickNoteModel::writeOutcomeChanged,
            Qt::QueuedConnection);
}

QString ShelfQuickNoteModel::script() const {
    return m_defaults.stringValue(scriptKey).value_or(QString());
}

void ShelfQuickNoteModel::setNote(const QString& text) {
    if (text == m_note)
        return;
    m_note = text;
    m_edited = true;
    // A note the preferences refuse stays in the editor and keeps being offered at each edit;
    // the user is told why it is not saved until it fits again.
    const Defaults::SetResult result = m_defaults.trySetValue(noteKey, text);
    if (result == Defaults::SetResult::storeFull)
        m_problem = Problem::noStoreRoom;
    else if (result != Defaults::SetResult::stored)
        m_problem = Problem::noteTooLong;
    else if (!m_defaults.lastWriteSucceeded())
        m_problem = Problem::notWritten;
    else
        m_problem = Problem::none;
    m_copied = false;
    emit changed();
}

std::optional<QString> ShelfQuickNoteModel::saveProblem() const {
    switch (m_problem) {
    case Problem::none:
        return std::nullopt;
    case Problem::noteTooLong:
        return localized(QStringLiteral("메모가 너무 길어 저장하지 못했습니다. 메모를 줄이면 다시 저장됩니다."));
    case Problem::noStoreRoom:
        return localized(QStringLiteral("설정 파일에 남은 공간이 없어 메모를 저장하지 못했습니다. 메모나 대본을 줄이면 다시 저장됩니다."));
    case Problem::scriptTooLong:
        return localized(QStringLiteral("메모가 너무 길어 프롬프터 대본으로 저장하지 못했습니다."));
    case Problem::notWritten:
        return localized(QStringLiteral("메모를 디스크에 저장하지 못했습니다. 설정 폴더에 쓸 수 있는지 확인하세요."));
    }
    return std::nullopt;
}

void ShelfQuickNoteModel::writeOutcomeChanged(bool succeeded) {
    // Only what this panel set is reported: a failure before any edit here concerns other
    // preferences, and a later success saved the note too.
    if (succeeded && m_problem == Problem::notWritten)
        m_problem = Problem::none;
    else if (!succeeded && m_problem == Problem::none && m_edited)
        m_problem = Problem::notWritten;
    else
        return;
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
    // The teleprompter would show the old script: it opens only once the note became the script.
    if (m_defaults.trySetValue(scriptKey, m_note) != Defaults::SetResult::stored) {
        m_problem = Problem::scriptTooLong;
        emit changed();
        return;
    }
    if (m_problem == Problem::scriptTooLong) {
        m_problem = Problem::none;
        emit changed();
    }
    if (m_openPrompter)
        m_openPrompter();
}

} // namespace brevold
