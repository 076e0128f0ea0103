#pragma once

#include <QString>

namespace brevold {

// The general pasteboard, as far as the language tools use it.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Clears the pasteboard and puts `text` on it as plain text; true when the pasteboard holds it
    // afterwards.
    virtual bool clearAndWriteText(const QString& text) = 0;
    // Grows by one at every change of the pasteboard's contents, ours included.
    virtual qint64 changeCount() const = 0;
};

// The system clipboard (QClipboard), checked by reading the text back. Main thread only.
class SystemPasteboard final : public Pasteboard {
public:
    bool clearAndWriteText(const QString& text) override;
    qint64 changeCount() const override;
    static SystemPasteboard& general();

private:
    SystemPasteboard();
    qint64 m_changes = 0;
};

// Records writes; can be told to refuse them.
class FakePasteboard final : public Pasteboard {
public:
    bool clearAndWriteText(const QString& text) override {
        ++writes;
        changes += 2; // cleared, then written
        contents = refuses ? QString() : text;
        return !refuses;
    }
    qint64 changeCount() const override { return changes; }
    QString contents;
    int writes = 0;
    bool refuses = false;
    qint64 changes = 0;
};

} // namespace brevold
