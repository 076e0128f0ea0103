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
};

// The system clipboard (QClipboard), checked by reading the text back. Main thread only.
class SystemPasteboard final : public Pasteboard {
public:
    bool clearAndWriteText(const QString& text) override;
    static SystemPasteboard& general();
};

// Records writes; can be told to refuse them.
class FakePasteboard final : public Pasteboard {
public:
    bool clearAndWriteText(const QString& text) override {
        ++writes;
        contents = refuses ? QString() : text;
        return !refuses;
    }
    QString contents;
    int writes = 0;
    bool refuses = false;
};

} // namespace brevold
