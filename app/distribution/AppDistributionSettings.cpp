/*
 * Builds two group boxes that show the distribution service's state and stored preferences and
 * write the user's changes back. In the update box, the checkbox stores the preference and the
 * button asks for a check; change signals from the service and the preferences lead to refresh,
 * which rereads the state. In the statistics box, the switch goes through the service, because
 * turning it off must also stop a running send and delete a stored value. Both boxes keep only
 * references, so the service and the preferences must outlive them.
 */
#include "app/distribution/AppDistributionSettings.h"

#include "core/text/Localization.h"
#include "app/distribution/AppDistributionShared.h"
#include "app/distribution/model/AppDistribution.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "platform/defaults/Defaults.h"
#include "app/shelf/ShelfLabel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevold {

namespace {

QLabel* calloutLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.92);
    label->setFont(font);
    return label;
}

} // namespace

AppUpdateSettings::AppUpdateSettings(QWidget* parent)
    : AppUpdateSettings(sharedAppDistribution(), Defaults::standard(), parent) {}

AppUpdateSettings::AppUpdateSettings(AppDistribution& service, Defaults& defaults, QWidget* parent)
    : QGroupBox(localized(QStringLiteral("소프트웨어 업데이트")), parent), m_service(service), m_defaults(defaults) {
    auto* layout = new QVBoxLayout(this);
    m_automatic = new QCheckBox(localized(QStringLiteral("자동으로 업데이트 확인")), this);
    layout->addWidget(m_automatic);

    auto* row = new QHBoxLayout;
    m_check = new QPushButton(localized(QStringLiteral("지금 업데이트 확인")), this);
    m_progress = new QProgressBar(this);
    // A range from 0 to 0 makes Qt draw a moving busy indicator, as a check has no measurable
    // progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(64, 10);
    row->addWidget(m_check, 0, Qt::AlignVCenter);
    row->addWidget(m_progress, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addLayout(row);

    m_status = calloutLabel(QString(), this);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_status);

    // A build without a release service has nothing to check against: it says so instead.
    m_unavailable = calloutLabel(
        localized(QStringLiteral("이 빌드에는 업데이트 서비스가 설정되어 있지 않아 업데이트를 확인하지 않습니다.")), this);
    m_unavailable->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_unavailable);
    // Read once at construction: refresh does not revisit the visibility of these three widgets,
    // so the service address is taken as fixed for the life of the box.
    const bool offered = m_service.hasService();
    m_automatic->setVisible(offered);
    m_check->setVisible(offered);
    m_unavailable->setVisible(!offered);

    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) {
        // The preference must be stored before the check is requested, because
        // checkForUpdates(false) reads it and returns when it is false. The day rule still
        // applies: switching this on two hours after the last check sends nothing.
        m_defaults.setValue(DistributionKeys::automaticChecks, on);
        if (on)
            m_service.checkForUpdates(false);
    });
    connect(m_check, &QPushButton::clicked, this, [this] { m_service.checkForUpdates(true); });
    connect(&m_service, &AppDistribution::changed, this, &AppUpdateSettings::refresh);
    // The preference can also be changed outside this checkbox; refresh then brings the checkbox
    // in line. Other keys are ignored.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == DistributionKeys::automaticChecks)
            refresh();
    });
    refresh();
}

void AppUpdateSettings::refresh() {
    {
        // Without the blocker, setChecked would emit toggled, and showing a value would write it
        // back and could start a check. A missing preference is shown as on, which matches
        // checkForUpdates, where only a stored false stops automatic checks.
        const QSignalBlocker blocker(m_automatic);
        m_automatic->setChecked(m_defaults.boolValue(DistributionKeys::automaticChecks).value_or(true));
    }
    ControlFocusKeeper::setAvailable(m_check, !m_service.checking());
    m_progress->setVisible(m_service.hasService() && m_service.checking());
    const QString status = m_service.statusText();
    m_status->setText(status);
    // An empty status hides the label, so the layout keeps no blank line before the first check.
    m_status->setVisible(m_service.hasService() && !status.isEmpty());
}

AppStatisticsSettings::AppStatisticsSettings(QWidget* parent)
    : AppStatisticsSettings(sharedAppDistribution(), Defaults::standard(), parent) {}

AppStatisticsSettings::AppStatisticsSettings(AppDistribution& service, Defaults& defaults, QWidget* parent)
    : QGroupBox(localized(QStringLiteral("개인정보 보호")), parent), m_service(service), m_defaults(defaults) {
    auto* layout = new QVBoxLayout(this);
    m_share = new QCheckBox(localized(QStringLiteral("사용 통계 공유")), this);
    layout->addWidget(m_share);

    m_disclosure = new QToolButton(this);
    m_disclosure->setText(localized(QStringLiteral("통계 및 업데이트 확인 정보")));
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setCheckable(true);
    m_disclosure->setAutoRaise(true);
    layout->addWidget(m_disclosure);

    m_details = new QWidget(this);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(18, 0, 0, 0);
    // The host comes from the configured address, so the explanation names the server that
    // requests go to. Without a service the text is still built, but it stays collapsed behind a
    // hidden disclosure button.
    const QString host = m_service.services().base.host();
    const QString texts[] = {
        localizedFormat(QStringLiteral("앱은 %@(Cloudflare)에 첫 참여 값과 UTC 날짜마다 바뀌는 값을 보냅니다. 운영 서버는 집계값만 보관하며, 일별 활성 통계는 90일간 유지합니다."),
                        {host}),
        localized(QStringLiteral("참여 설치 수와 일별 활성 설치 수를 추정합니다. 파일, 위치, AI 질문은 전송하지 않습니다.")),
        localized(QStringLiteral("사용 통계 공유를 끄면 통계 전송을 중단하고 이 컴퓨터의 통계용 값을 삭제합니다. 이전에 집계된 합계는 유지됩니다.")),
        localized(QStringLiteral("업데이트 확인 요청은 Cloudflare에서 전체 요청 건수로 집계되며, 사용 통계 공유를 꺼도 포함됩니다. 설치 수나 사용자 수를 추적하는 데 쓰지 않습니다.")),
        localized(QStringLiteral("자동 요청을 중단하려면 소프트웨어 업데이트에서 ‘자동으로 업데이트 확인’을 끄세요. 직접 요청한 업데이트 확인은 집계에 포함됩니다.")),
    };
    for (const QString& text : texts)
        details->addWidget(calloutLabel(text, m_details));
    // Starts collapsed to match the unchecked button and its right arrow; the toggled handler
    // below runs only on later changes.
    m_details->setVisible(false);
    layout->addWidget(m_details);

    m_footer = calloutLabel(
        localized(QStringLiteral("새로 설치하면 사용 통계를 공유합니다. 공유를 꺼도 업데이트를 확인한 횟수는 별도로 집계됩니다.")), this);
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_footer);

    // Without a release service there is nowhere to send to: the switch stays off, and the
    // explanation of what would be sent where gives way to saying so.
    m_unavailable = calloutLabel(
        localized(QStringLiteral("이 빌드에는 통계 서비스가 설정되어 있지 않아 사용 통계를 보내지 않습니다.")), this);
    m_unavailable->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_unavailable);
    const bool offered = m_service.hasService();
    ControlFocusKeeper::setAvailable(m_share, offered);
    m_disclosure->setVisible(offered);
    m_footer->setVisible(offered);
    m_unavailable->setVisible(!offered);

    // Reads sharesStatistics rather than the raw preference, so the switch shows off without a
    // service even when the stored value is true. The blocker keeps this update from calling
    // setShareStatistics, which could send a record or delete the stored secret.
    auto sync = [this] {
        const QSignalBlocker blocker(m_share);
        m_share->setChecked(m_service.sharesStatistics());
    };
    sync();
    // setShareStatistics stores the preference itself, so nothing is written here; the resulting
    // change signal runs sync again, which finds the switch already at that value.
    connect(m_share, &QCheckBox::toggled, this, [this](bool on) { m_service.setShareStatistics(on); });
    connect(&m_defaults, &Defaults::changed, this, [sync](const QString& key) {
        if (key == DistributionKeys::shareStatistics)
            sync();
    });
    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) {
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_details->setVisible(open);
    });
}

} // namespace brevold
