/*
 * Turns the damage record left by loading the preferences into one text for the user. Sentences
 * gather in reading order and are joined by single spaces: a full reset gives one sentence, a
 * partial one adds a sentence for each kind of loss, and the place of the kept file closes both
 * forms.
 */
#include "app/settings/model/HostPreferencesDamage.h"

#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"

#include <QStringList>

namespace brevold {

std::optional<QString> HostPreferencesDamage::notice(const Defaults& defaults) {
    const std::optional<Defaults::LoadDamage> damage = defaults.loadDamage();
    if (!damage)
        return std::nullopt;
    QStringList sentences;
    if (damage->allReset) {
        sentences << localized(QStringLiteral("설정 파일이 손상되어 모든 설정을 기본값으로 되돌렸습니다."));
    } else {
        sentences << localized(QStringLiteral("설정 파일이 손상되어 읽을 수 있는 설정만 가져왔습니다."));
        // These three losses are independent, so from none to all of their sentences can appear;
        // an empty key list is skipped so that no sentence names nothing.
        if (!damage->resetKeys.isEmpty())
            sentences << localizedFormat(QStringLiteral("기본값으로 되돌린 설정: %@."),
                                         {damage->resetKeys.join(QStringLiteral(", "))});
        if (damage->partLost)
            sentences << localized(QStringLiteral("손상된 부분에 있던 설정은 기본값으로 되돌렸습니다."));
        if (damage->endLost)
            sentences << localized(QStringLiteral("파일의 끝부분이 잘려 그 뒤에 있던 설정은 기본값으로 되돌렸습니다."));
        if (damage->textRepaired)
            sentences << localized(QStringLiteral("읽을 수 없는 글자는 �로 바꿨습니다."));
    }
    sentences << localizedFormat(QStringLiteral("손상된 파일은 %@에 보관됩니다."), {damage->keptAside});
    return sentences.join(u' ');
}

} // namespace brevold
