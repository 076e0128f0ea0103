#pragma once

// The quick note's rules: one note kept under "shelfQuickNote" as it is typed, copied to the
// clipboard, or handed to the teleprompter as its script.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace brevold {

class Defaults;
class Pasteboard;

class ShelfQuickNoteModel : public QObject {
    Q_OBJECT
public:
    static inline const QString noteKey = QStringLiteral("shelfQuickNote");
    static inline const QString scriptKey = QStringLiteral("shelfPrompterScript");

    // `openPrompter` runs after the note became the script.
    ShelfQuickNoteModel(Defaults& defaults, Pasteboard& pasteboard, std::function<void()> openPrompter,
                        QObject* parent = nullptr);

    // The note as last typed (the stored one until the first edit).
    const QString& note() const { return m_note; }
    QString script() const;
    // Stores the text exactly as typed; a change clears the copy confirmation.
    void setNote(const QString& text);
    // Why what the user typed or handed over is not saved, while it is not: a note too long for
    // the preferences or for the room left in their file, or preferences that cannot be written to
    // the disk. Texts are looked up.
    std::optional<QString> saveProblem() const;

    bool copied() const { return m_copied; }
    bool confirmingReplacement() const { return m_confirmingReplacement; }
    // The hand-over needs a note with more than blanks; copying needs any note at all.
    bool canHandOver() const;
    bool canCopy() const;

    // "프롬프터로 열기": asks first when another, non-empty script is stored; otherwise stores the
    // note as the script and opens the teleprompter.
    void handOver();
    // The answer to "기존 대본을 이 메모로 바꿀까요?".
    void replaceScript();
    void cancelReplacement();
    // Clears the clipboard and writes the note to it; `copied` tells whether that worked.
    void copy();

signals:
    void changed();

private:
    void storeScriptAndOpen();
    void writeOutcomeChanged(bool succeeded);

    enum class Problem { none, noteTooLong, noStoreRoom, scriptTooLong, notWritten };

    Defaults& m_defaults;
    Pasteboard& m_pasteboard;
    std::function<void()> m_openPrompter;
    QString m_note;
    Problem m_problem = Problem::none;
    bool m_edited = false; // the note was set through this model
    bool m_copied = false;
    bool m_confirmingReplacement = false;
};

} // namespace brevold
