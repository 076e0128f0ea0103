/*
 * Runs packing list builds in the background and keeps the panel's state in step with the tray.
 * generate() gathers the files and vaults on the calling thread, hands them to the worker, and
 * takes the result back in a queued call on the application's thread. The shared stop source in
 * m_generation is both the cancel signal and the identity of the running build, so a late result
 * from a dropped build is ignored. A finished report is kept when the tray's files change, but it
 * can no longer be copied.
 */
#include "app/files/model/ShelfPackingListModel.h"

#include "core/text/Localization.h"
#include "app/tray/HostSessionModel.h"
#include "platform/clipboard/Pasteboard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace brevold {

namespace {

std::vector<Uuid> idsOf(const HostSessionModel& model) {
    std::vector<Uuid> ids;
    if (model.session())
        for (const SessionFile& file : model.session()->files)
            ids.push_back(file.id);
    return ids;
}

} // namespace

ShelfPackingListModel::ShelfPackingListModel(HostSessionModel& model, Pasteboard& pasteboard,
                                             RunInBackground runInBackground, QObject* parent)
    : QObject(parent), m_model(model), m_pasteboard(pasteboard), m_runInBackground(std::move(runInBackground)),
      m_fileIDs(idsOf(model)) {
    if (!m_runInBackground)
        m_runInBackground = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    connect(&m_model, &HostSessionModel::sessionChanged, this, [this] {
        std::vector<Uuid> ids = idsOf(m_model);
        // A session change that leaves the same files in the same order keeps the status text; any
        // other makes it outdated.
        if (ids != m_fileIDs) {
            m_fileIDs = std::move(ids);
            m_status.reset();
        }
        emit changed();
    });
    connect(&m_model, &HostSessionModel::storageErrorChanged, this, &ShelfPackingListModel::changed);
}

ShelfPackingListModel::~ShelfPackingListModel() {
    cancel();
}

bool ShelfPackingListModel::hasFiles() const {
    return m_model.session() && !m_model.session()->files.empty();
}

// Compares ids in order, so adding, removing or reordering files makes a report stale, while a new
// name or size under the same id does not.
bool ShelfPackingListModel::isStale(const ShelfPackingList& report) const {
    std::vector<Uuid> ids;
    for (const ShelfPackingList::Entry& entry : report.entries())
        ids.push_back(entry.id);
    return ids != idsOf(m_model);
}

bool ShelfPackingListModel::canGenerate() const {
    return !m_generation && hasFiles();
}

bool ShelfPackingListModel::canCopy() const {
    return m_report && !isStale(*m_report) && !m_generation;
}

void ShelfPackingListModel::generate() {
    if (!canGenerate())
        return;
    std::vector<ShelfPackingList::Source> sources;
    for (const SessionFile& file : m_model.session()->files) {
        ShelfPackingList::Source source{file, std::nullopt};
        try {
            // A file whose source() throws keeps an empty vault, so it is still listed, with its
            // size unavailable.
            source.vault = m_model.source(file.id).first;
        } catch (...) {
        }
        sources.push_back(std::move(source));
    }
    m_status.reset();
    auto generation = std::make_shared<std::stop_source>();
    m_generation = generation;
    emit changed();
    QPointer<ShelfPackingListModel> self(this);
    m_runInBackground([self, generation, sources = std::move(sources)] {
        std::optional<ShelfPackingList> list;
        try {
            list.emplace(sources, generation->get_token());
        } catch (...) {
        }
        // Posted to qApp because this model may be destroyed before the worker ends; self is
        // tested only once the call runs there.
        QMetaObject::invokeMethod(qApp, [self, generation, list = std::move(list)]() mutable {
            // A cancelled build also arrives without a list; returning here keeps it from being
            // shown as a failure.
            if (!self || generation->stop_requested() || self->m_generation != generation)
                return;
            self->m_generation.reset();
            // On failure the earlier report and its number stay as they were.
            if (list) {
                self->m_report = std::move(list);
                ++self->m_reportNumber;
            }
            else
                self->m_status = localized(QStringLiteral("체크리스트를 만들 수 없습니다."));
            emit self->changed();
        }, Qt::QueuedConnection);
    });
}

void ShelfPackingListModel::copyMarkdown() {
    if (!canCopy())
        return;
    m_status = m_pasteboard.clearAndWriteText(m_report->markdown()) ? localized(QStringLiteral("Markdown을 복사했습니다."))
                                                                     : localized(QStringLiteral("Markdown을 복사할 수 없습니다."));
    emit changed();
}

void ShelfPackingListModel::cancel() {
    if (m_generation) {
        m_generation->request_stop();
        m_generation.reset();
    }
}

} // namespace brevold
