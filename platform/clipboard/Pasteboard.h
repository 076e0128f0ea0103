#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <map>

namespace brevold {

// The general pasteboard, as far as the app uses it.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Clears the pasteboard and puts `text` on it as plain text; true when the pasteboard holds it
    // afterwards.
    virtual bool clearAndWriteText(const QString& text) = 0;
    // Clears the pasteboard and puts the local file at `file` on it the way file managers copy
    // files (a percent-encoded URL list plus plain text); true when the pasteboard holds it.
    virtual bool clearAndWriteFileUrl(const QUrl& file) {
        (void)file;
        return false;
    }
    // Grows by one at every change of the pasteboard's contents, ours included.
    virtual qint64 changeCount() const = 0;
    // Calls `observer` on the main thread after each rise of the change count until removed.
    int addChangeObserver(std::function<void()> observer) {
        m_observers.emplace(++m_nextObserver, std::move(observer));
        return m_nextObserver;
    }
    void removeChangeObserver(int id) { m_observers.erase(id); }

protected:
    void notifyChanged() {
        const auto observers = m_observers;
        for (const auto& [id, observer] : observers)
            if (m_observers.contains(id))
                observer();
    }

private:
    std::map<int, std::function<void()>> m_observers;
    int m_nextObserver = 0;
};

// The system clipboard (QClipboard), checked by reading back what was written. Main thread only.
class SystemPasteboard final : public Pasteboard {
public:
    bool clearAndWriteText(const QString& text) override;
    bool clearAndWriteFileUrl(const QUrl& file) override;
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
        contents = refuses ? QString() : text;
        fileUrl = QUrl();
        changed(2); // cleared, then written
        return !refuses;
    }
    bool clearAndWriteFileUrl(const QUrl& file) override {
        ++writes;
        contents = QString();
        fileUrl = refuses ? QUrl() : file;
        changed(2);
        return !refuses;
    }
    qint64 changeCount() const override { return changes; }
    // Another program copied something.
    void changeElsewhere() {
        contents = QStringLiteral("elsewhere");
        fileUrl = QUrl();
        changed(1);
    }
    QString contents;
    QUrl fileUrl;
    int writes = 0;
    bool refuses = false;
    qint64 changes = 0;

private:
    void changed(int steps) {
        changes += steps;
        notifyChanged();
    }
};

} // namespace brevold
