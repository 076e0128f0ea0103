/*
 * Edits the tray and moves share attempts through the phases preparing, presentingShareUI and
 * serviceWillShare until they end. A tray attempt lives in the session and goes through commit; a
 * drop attempt lives in pendingDrop, apart from the tray, and goes through persist. Later calls
 * find the attempt by its id and current phase, trying the pending drop first, and return false
 * when neither fits. A stage folder is given up only after the state that ends its attempt was
 * passed on for saving, so a throwing save leaves both the attempt and its copies in place.
 */
#include "core/sessions/FileUrl.h"
#include "core/sessions/SessionStore.h"

#include <algorithm>
#include <unordered_set>

namespace brevold {

namespace {
// The lookup only narrows the candidates to keys that compare equal; isSameFile makes the
// decision. A multiset is used so that several files with equal keys can all be kept and tried.
bool containsFile(const std::unordered_multiset<FileIdentity>& identities, const FileIdentity& identity) {
    auto [first, last] = identities.equal_range(identity);
    return std::any_of(first, last, [&](const FileIdentity& known) { return isSameFile(known, identity); });
}
} // namespace

ImportReport SessionStore::importFiles(const std::vector<QUrl>& urls) {
    assertOwnerThread();
    return importFiles(m_vault.checkSources(urls, true));
}

// Sorts each source into added, duplicate or rejected, then saves the accepted ones in a single
// commit. With room for one more file, three new and different sources give added = 1 and two
// tooManyFiles entries.
ImportReport SessionStore::importFiles(const std::vector<CheckedSource>& checked) {
    assertOwnerThread();
    std::unordered_multiset<FileIdentity> identities;
    std::unordered_set<std::string> knownUrls;
    for (const auto& file : m_state.session.files) {
        identities.insert(file.identity);
        knownUrls.insert(urlString(file.url));
    }
    ImportReport report;
    std::vector<SessionFile> accepted;
    for (const auto& source : checked) {
        // Only vault errors become part of the report. Any other exception leaves the function
        // here, before the commit, so the tray stays as it was.
        if (source.error) {
            try {
                std::rethrow_exception(source.error);
            } catch (const FileVaultException& error) {
                report.rejected.push_back(error.code());
                continue;
            }
        }
        SessionFile file = *source.file;
        std::string key = urlString(file.url);
        // Tested before the limit, so a file already in a full tray counts as a duplicate and not
        // as tooManyFiles. The sets also hold the sources accepted earlier in this call, which
        // catches repeats within the list.
        if (containsFile(identities, file.identity) || knownUrls.contains(key)) {
            ++report.duplicates;
            continue;
        }
        if (m_state.session.files.size() + accepted.size() < static_cast<std::size_t>(kMaxTrayFiles)) {
            identities.insert(file.identity);
            knownUrls.insert(key);
            accepted.push_back(std::move(file));
        } else {
            report.rejected.push_back(FileVaultError::tooManyFiles);
        }
    }
    // An import that accepts nothing must not save or raise the session's revision.
    if (!accepted.empty()) {
        SessionState next = m_state;
        next.session.appendFiles(accepted);
        commit(std::move(next));
    }
    report.added = static_cast<int>(accepted.size());
    return report;
}

void SessionStore::removeFiles(const UuidSet& ids) {
    assertOwnerThread();
    bool any = false;
    for (const auto& file : m_state.session.files)
        if (ids.contains(file.id)) {
            any = true;
            break;
        }
    if (!any)
        return;
    SessionState next = m_state;
    next.session.removeFiles(ids);
    // An empty tray cannot stay hidden: setActivityHidden returns early when there are no files,
    // so the flag could not be cleared there until a file was added.
    if (next.session.files.empty())
        next.session.activityHidden = false;
    commit(std::move(next));
}

void SessionStore::setActivityHidden(bool hidden) {
    assertOwnerThread();
    if (m_state.session.files.empty() || m_state.session.activityHidden == hidden)
        return;
    SessionState next = m_state;
    // Showing a hidden tray again starts a session with a new id; hiding it keeps the id. The old
    // flag has to be read before it is overwritten below.
    if (next.session.activityHidden && !hidden)
        next.session.id = Uuid::random();
    next.session.activityHidden = hidden;
    commit(std::move(next));
}

// Without a selection the whole tray is shared; with one, only the chosen files, in tray order.
// Returns nullopt when a share is running or, without a selection, when the tray is empty.
std::optional<ShareAttempt> SessionStore::beginAttempt(const std::optional<UuidSet>& selection) {
    assertOwnerThread();
    if (isSharing())
        return std::nullopt;
    std::vector<SessionFile> files;
    if (selection) {
        for (const auto& file : m_state.session.files)
            if (selection->contains(file.id))
                files.push_back(file);
        // Fewer matches than ids means an id is no longer in the tray: three ids with two found
        // gives 2 < 3 and throws. This comes before the empty tray test, so a selection on an
        // empty tray throws too.
        if (selection->empty() || files.size() < selection->size())
            throw ShelfShareException(ShelfShareError::invalidSelection);
    }
    if (m_state.session.files.empty())
        return std::nullopt;
    ShareAttempt attempt;
    attempt.id = Uuid::random();
    attempt.files = selection ? std::move(files) : m_state.session.files;
    if (selection)
        attempt.requiresShelfSelection = true;
    SessionState next = m_state;
    next.session.attempt = attempt;
    next.session.lastOutcome.reset();
    next.session.phase = SharePhase::preparing;
    commit(std::move(next));
    return attempt;
}

void SessionStore::checkDropAllowed(const std::vector<QUrl>& urls) const {
    assertOwnerThread();
    if (isSharing())
        throw DroppedShareException(DroppedShareError::alreadySharing);
    if (urls.empty())
        throw DroppedShareException(DroppedShareError::empty);
    if (urls.size() > static_cast<std::size_t>(kMaxTrayFiles))
        throw FileVaultException(FileVaultError::tooManyFiles);
}

DroppedSharePreparation SessionStore::prepareDroppedShare(const std::vector<QUrl>& urls) {
    assertOwnerThread();
    checkDropAllowed(urls);
    return prepareDroppedShare(urls, m_vault.checkSources(urls, false, true));
}

DroppedSharePreparation SessionStore::prepareDroppedShare(const std::vector<QUrl>& urls,
                                                          const std::vector<CheckedSource>& checked) {
    // The state may have changed since the caller checked the sources, so the conditions are
    // tested again.
    assertOwnerThread();
    checkDropAllowed(urls);
    auto selection = std::make_shared<DropFileSelection>(urls, m_vault.system());
    ShareAttempt attempt;
    attempt.id = Uuid::random();
    std::unordered_multiset<FileIdentity> identities;
    std::unordered_set<std::string> seenUrls;
    // Sources are matched to the selection by position. Unlike an import, the first error or
    // repeated file fails the whole drop, and nothing has been saved by then.
    for (std::size_t i = 0; i < selection->urls().size(); ++i) {
        // Checked for another list, or cut short: nothing may be shared unchecked.
        if (i >= checked.size() || checked[i].url != selection->urls()[i])
            throw FileVaultException(FileVaultError::unavailable);
        if (checked[i].error)
            std::rethrow_exception(checked[i].error);
        SessionFile file = *checked[i].file;
        if (!seenUrls.insert(urlString(file.url)).second || containsFile(identities, file.identity))
            throw DroppedShareException(DroppedShareError::duplicateFile);
        identities.insert(file.identity);
        attempt.files.push_back(std::move(file));
    }
    SessionState next = m_state;
    next.pendingDrop = PendingDrop{attempt.id, SharePhase::preparing};
    next.lastDropOutcome.reset();
    persist(std::move(next));
    return DroppedSharePreparation{std::move(attempt), std::move(selection)};
}

bool SessionStore::markPresenting(const StagedBatch& batch) {
    assertOwnerThread();
    if (m_state.pendingDrop && m_state.pendingDrop->id == batch.attemptID &&
        m_state.pendingDrop->phase == SharePhase::preparing) {
        SessionState next = m_state;
        next.pendingDrop->phase = SharePhase::presentingShareUI;
        persist(std::move(next));
        return true;
    }
    const auto& session = m_state.session;
    if (session.attempt && session.attempt->id == batch.attemptID && session.phase == SharePhase::preparing) {
        // Files may have left the tray since the attempt began. If it holds A and B and B was
        // removed, this throws with the phase still preparing, so abandonAttempt can still end it.
        if (session.attempt->requiresShelfSelection == true) {
            UuidSet tray;
            for (const auto& file : session.files)
                tray.insert(file.id);
            if (tray.empty())
                throw ShelfShareException(ShelfShareError::invalidSelection);
            for (const auto& file : session.attempt->files)
                if (!tray.contains(file.id))
                    throw ShelfShareException(ShelfShareError::invalidSelection);
        }
        SessionState next = m_state;
        // Refreshed bookmarks go to the tray's files; the copies listed in the attempt keep
        // theirs.
        for (auto& file : next.session.files)
            if (auto it = batch.refreshedBookmarks.find(file.id); it != batch.refreshedBookmarks.end())
                file.bookmark = it->second;
        next.session.phase = SharePhase::presentingShareUI;
        commit(std::move(next));
        return true;
    }
    return false;
}

// The phase recorded here is what finishAttempt later reads to decide whether the service may
// still need the copies.
bool SessionStore::markServiceWillShare(const Uuid& attemptID) {
    assertOwnerThread();
    if (m_state.pendingDrop && m_state.pendingDrop->id == attemptID &&
        m_state.pendingDrop->phase == SharePhase::presentingShareUI) {
        SessionState next = m_state;
        next.pendingDrop->phase = SharePhase::serviceWillShare;
        persist(std::move(next));
        return true;
    }
    const auto& session = m_state.session;
    if (session.attempt && session.attempt->id == attemptID && session.phase == SharePhase::presentingShareUI) {
        SessionState next = m_state;
        next.session.phase = SharePhase::serviceWillShare;
        commit(std::move(next));
        return true;
    }
    return false;
}

// Ends an attempt that is still preparing, as failed. Once it is presenting, finishAttempt has to
// end it.
bool SessionStore::abandonAttempt(const Uuid& attemptID) {
    assertOwnerThread();
    if (m_state.pendingDrop && m_state.pendingDrop->id == attemptID &&
        m_state.pendingDrop->phase == SharePhase::preparing) {
        finishDrop(attemptID, ShareOutcome::failed);
        removeStageSoon(attemptID);
        return true;
    }
    const auto& session = m_state.session;
    if (session.attempt && session.attempt->id == attemptID && session.phase == SharePhase::preparing) {
        SessionState next = m_state;
        next.session.endAttempt(ShareOutcome::failed);
        commit(std::move(next));
        removeStageSoon(attemptID);
        return true;
    }
    return false;
}

// The caller must have checked that `id` is the pending drop. An unknown outcome retains the
// stage, with the current time, in the same save that clears the drop.
void SessionStore::finishDrop(const Uuid& id, ShareOutcome outcome) {
    SessionState next = m_state;
    if (outcome == ShareOutcome::unknown)
        next.retainStage(id, now());
    next.pendingDrop.reset();
    next.lastDropOutcome = outcome;
    persist(std::move(next));
}

bool SessionStore::finishAttempt(const Uuid& attemptID, ShareOutcome outcome) {
    assertOwnerThread();
    auto presenting = [](SharePhase phase) {
        return phase == SharePhase::presentingShareUI || phase == SharePhase::serviceWillShare;
    };
    bool ended = false;
    bool handedOver = false;
    if (m_state.pendingDrop && m_state.pendingDrop->id == attemptID && presenting(m_state.pendingDrop->phase)) {
        // Read before finishDrop, which clears the pending drop and its phase with it.
        handedOver = m_state.pendingDrop->phase == SharePhase::serviceWillShare;
        finishDrop(attemptID, outcome);
        ended = true;
    } else if (m_state.session.attempt && m_state.session.attempt->id == attemptID &&
               presenting(m_state.session.phase)) {
        handedOver = m_state.session.phase == SharePhase::serviceWillShare;
        SessionState next = m_state;
        if (outcome == ShareOutcome::unknown)
            next.retainStage(attemptID, now());
        next.session.endAttempt(outcome);
        commit(std::move(next));
        ended = true;
    }
    // Only a definite outcome for a retained stage counts here: it settles the earlier unknown
    // one, so the copies can go.
    if (!ended) {
        // A late result for an attempt that already ended.
        if (outcome == ShareOutcome::unknown || !m_state.retainedStages.contains(attemptID))
            return false;
        SessionState next = m_state;
        next.retainedStages.erase(attemptID);
        if (next.retentionDates)
            next.retentionDates->erase(attemptID);
        persist(std::move(next));
        m_inheritedStages.erase(attemptID);
        removeStageSoon(attemptID);
        return true;
    }
    releaseHandedOverStages(false);
    // Erased whatever the outcome, so the set keeps no ids of ended attempts.
    const bool read = m_readStages.erase(attemptID) > 0;
    // After serviceWillShare, copies already read go now and unread ones are held; after
    // presentingShareUI alone they go now. With an unknown outcome they stay, as the state retains
    // them.
    if (outcome != ShareOutcome::unknown) {
        if (handedOver && read) {
            removeStageSoon(attemptID);
        } else if (handedOver) {
            m_handedOver.emplace_back(attemptID, now());
            // Kept in case the service still reads them, but never in the way of a new copy.
            m_vault.keepReleasableStage(attemptID);
        } else
            removeStageSoon(attemptID);
    }
    return true;
}

// The report may come before or after the attempt ends. After, the held copies go now; before, the
// id is remembered for finishAttempt. Other ids are ignored, which leaves retained copies alone.
void SessionStore::noteStageRead(const Uuid& attemptID) {
    assertOwnerThread();
    auto held = std::find_if(m_handedOver.begin(), m_handedOver.end(),
                             [&](const auto& entry) { return entry.first == attemptID; });
    if (held != m_handedOver.end()) {
        m_handedOver.erase(held);
        removeStageSoon(attemptID);
        return;
    }
    const bool running = (m_state.session.attempt && m_state.session.attempt->id == attemptID) ||
                         (m_state.pendingDrop && m_state.pendingDrop->id == attemptID);
    if (running)
        m_readStages.insert(attemptID);
}

void SessionStore::purgePreviousStages() {
    assertOwnerThread();
    if (m_inheritedStages.empty() || isSharing())
        return;
    SessionState next = m_state;
    for (const auto& id : m_inheritedStages) {
        next.retainedStages.erase(id);
        if (next.retentionDates)
            next.retentionDates->erase(id);
    }
    persist(std::move(next));
    // Taken over only after persist returned: had it thrown, the set would be intact for another
    // try. The clear gives the moved-from set a definite, empty content.
    UuidSet purged = std::move(m_inheritedStages);
    m_inheritedStages.clear();
    for (const auto& id : purged)
        removeStageSoon(id);
}

} // namespace brevold
