#pragma once

// The packing list: the tray's files as a Markdown checklist with their kinds and current sizes.

#include "core/sessions/FileVault.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace brevold {

class Defaults;

namespace ShelfPackingListPreference {
inline const QString key = QStringLiteral("shelfPackingListEnabled");
// False when nothing (or no Bool) is stored.
bool isEnabled(const Defaults& defaults);
} // namespace ShelfPackingListPreference

class ShelfPackingList {
public:
    struct Source {
        SessionFile file;
        std::optional<FileVault> vault;
    };

    struct Entry {
        struct Size {
            enum class Kind { known, unavailable, originalReplaced, downloadRequired };
            Kind kind = Kind::unavailable;
            std::int64_t bytes = 0;
            bool operator==(const Size& other) const {
                return kind == other.kind && (kind != Kind::known || bytes == other.bytes);
            }
            QString label() const;
        };

        Uuid id;
        QString name;
        QString fileExtension;
        Size size;

        QString extensionLabel() const;
    };

    ShelfPackingList() = default;
    // Asks the vault for each size (blocking: for a worker). Throws CancellationError only.
    explicit ShelfPackingList(const std::vector<Source>& sources, std::stop_token token = {});
    explicit ShelfPackingList(std::vector<Entry> entries) : m_entries(std::move(entries)) {}

    const std::vector<Entry>& entries() const { return m_entries; }

    // The checklist form of a name: the form every file name is shown in (line breaks as ⏎, other
    // control and format characters as �), so the Markdown reads as the list shows.
    static QString sanitized(const QString& text);
    static QString formattedByteCount(std::int64_t bytes);
    static QString markdownCode(const QString& text);
    // Upper-cased text after the last dot of the name's last component (none for ".name").
    static QString pathExtension(const QString& name);

    int unconfirmedSizeCount() const;
    std::optional<std::int64_t> knownTotalSize() const;
    QString summary() const;
    QString markdown() const;

private:
    std::vector<Entry> m_entries;
};

} // namespace brevold
