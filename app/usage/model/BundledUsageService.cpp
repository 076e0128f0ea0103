#include "app/usage/model/BundledUsageService.h"

#include "core/text/Localization.h"
#include "app/usage/model/LoginItemLauncher.h"
#include "app/usage/model/LoginItemsSettings.h"
#include "app/usage/model/UsageMainThread.h"
#include "platform/bundle/Bundle.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"
#include "usage/control/UsageAgentClient.h"

#include <QThread>

namespace brevold {

struct BundledUsageService::Run {
    Uuid id;
    std::filesystem::path requestURL;
    std::filesystem::path responseURL;
    int reads = 0;
};

namespace {

void removeControlFiles(const std::filesystem::path& request, const std::filesystem::path& response) {
    std::error_code ignored;
    std::filesystem::remove(request, ignored);
    std::filesystem::remove(response, ignored);
}

} // namespace

BundledUsageService::Environment BundledUsageService::Environment::standard() {
    Environment environment;
    if (const auto bundle = Bundle::main()) {
        environment.mainBundleIdentifier = bundle->bundleIdentifier();
        environment.mainBundlePath = bundle->bundlePath();
    }
    environment.container = [] { return UsageControl::containerURL(); };
    environment.isAgentAvailable = [] { return UsageAgent::isAvailable(); };
    environment.agentRefusal = [] { return UsageAgent::ownRefusal(); };
    environment.openLoginItemsSettings = [] { LoginItemsSettings::open(); };
    return environment;
}

BundledUsageService::BundledUsageService(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {
    if (!m_environment.defaults)
        m_environment.defaults = &Defaults::standard();
    if (!m_environment.wall)
        m_environment.wall = Clocks::system().wall;
    const auto stored = m_environment.defaults->stringValue(statusKey);
    if (stored)
        m_status = UsageControl::statusFromRawValue(stored->toStdString()).value_or(Status::disabled);
    m_pollTimer.setSingleShot(true);
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    m_pollTimer.setInterval(answerIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &BundledUsageService::readAnswer);
}

BundledUsageService::~BundledUsageService() {
    // A run cut short leaves no control files behind.
    if (m_run)
        removeControlFiles(m_run->requestURL, m_run->responseURL);
}

BundledUsageService& BundledUsageService::shared() {
    static BundledUsageService* instance = new BundledUsageService(Environment::standard());
    return *instance;
}

std::optional<QString> BundledUsageService::message() const {
    if (m_isChanging)
        return localized(QStringLiteral("사용량 백그라운드 항목을 설정하는 중…"));
    // The agent does not answer an app whose code a loader variable may have changed, or that has
    // code mapped it cannot vouch for; the user can only mend that outside the app.
    if (m_agentRefusal && (m_status == Status::enabled || m_status == Status::approval)) {
        const QString detail = QString::fromStdString(m_agentRefusal->detail);
        switch (m_agentRefusal->cause) {
        case UsageAgent::OwnRefusal::Cause::loaderVariable:
            return localizedFormat(
                QStringLiteral("Brevold가 %@ 환경 변수와 함께 실행되어 사용량 에이전트가 연결을 거부했습니다. 이 변수 없이 Brevold를 다시 실행해 주세요."),
                {detail});
        case UsageAgent::OwnRefusal::Cause::replacedLibrary:
            return localizedFormat(
                QStringLiteral("시스템 업데이트로 Brevold가 쓰던 라이브러리(%@)가 바뀌어 사용량 에이전트가 연결을 거부했습니다. Brevold를 다시 시작해 주세요."),
                {detail});
        case UsageAgent::OwnRefusal::Cause::foreignCode:
            return localizedFormat(
                QStringLiteral("Brevold에 다른 프로그램이 바꿀 수 있는 코드(%@)가 로드되어 사용량 에이전트가 연결을 거부했습니다. 이 파일을 치우고 Brevold를 다시 실행해 주세요."),
                {detail});
        }
    }
    switch (m_status) {
    case Status::approval: return localized(QStringLiteral("로그인 항목에서 Brevold의 백그라운드 실행을 허용해 주세요."));
    case Status::failed: return localized(QStringLiteral("사용량 백그라운드 항목을 설정할 수 없습니다. 다시 시도해 주세요."));
    case Status::disabled:
    case Status::enabled: break;
    }
    return std::nullopt;
}

void BundledUsageService::notifyChanged() { m_notice.post(); }

void BundledUsageService::store(Status status) {
    m_environment.defaults->setValue(statusKey, QString::fromUtf8(UsageControl::rawValue(status).data()));
    m_status = status;
    notifyChanged();
    emit statusStored(status);
}

void BundledUsageService::setEnabled(bool enabled) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_isChanging)
        return;
    m_isChanging = true;
    ++m_runGeneration;
    notifyChanged();

    struct Prepared {
        std::optional<Run> run;  // none: a local failure before or while writing, or at launch
    };
    const auto operation = enabled ? UsageControl::Operation::enable : UsageControl::Operation::disable;
    // The worker gets the bundle's places and the container lookup, none of the store's borrowed
    // objects (the defaults and the clock live only as long as this service is known to).
    auto environment = m_environment;
    environment.defaults = nullptr;
    environment.wall = nullptr;
    environment.openLoginItemsSettings = {};
    const double issuedAt = m_environment.wall->now();
    // The signature check (hashing the login item), the request write and the start run on a
    // worker; only the answer polling runs here, on a timer.
    runOffMainThread(
        this,
        [environment, operation, issuedAt]() -> Prepared {
            if (!environment.mainBundleIdentifier || *environment.mainBundleIdentifier != UsageControl::appBundleIdentifier() ||
                !environment.mainBundlePath)
                return {};
            const auto loginItem =
                LoginItemExecutable::open(UsageControl::loginItemExecutableURL(*environment.mainBundlePath));
            if (!loginItem || !loginItem->satisfies(UsageControl::setupBundleIdentifier()))
                return {};
            const auto container = environment.container ? environment.container() : std::nullopt;
            if (!container)
                return {};
            Run run{Uuid::random(), *container / UsageControl::requestFileName, *container / UsageControl::responseFileName, 0};
            const UsageControl::Request request{run.id, operation, issuedAt};
            if (!UsageControl::writeFileAtomically(run.requestURL, request.encode()) || !loginItem->launch()) {
                removeControlFiles(run.requestURL, run.responseURL);
                return {};
            }
            return {run};
        },
        [](BundledUsageService& service, Prepared prepared) {
            if (!prepared.run) {
                service.store(Status::failed);
                service.m_isChanging = false;
                service.notifyChanged();
                service.answerAgentWaiters();
                return;
            }
            service.m_run = std::make_shared<Run>(*prepared.run);
            service.readAnswer();
        });
}

void BundledUsageService::readAnswer() {
    if (!m_run)
        return;
    ++m_run->reads;
    const auto read = UsageControl::readControlFile(m_run->responseURL);
    if (read.bytes) {
        if (const auto response = UsageControl::Response::decode(*read.bytes); response && response->id == m_run->id) {
            finishRun(response->status);
            return;
        }
    }
    if (m_run->reads >= answerReads) {
        finishRun(Status::failed);
        return;
    }
    m_pollTimer.start();
}

void BundledUsageService::finishRun(Status status) {
    const auto run = std::exchange(m_run, nullptr);
    m_pollTimer.stop();
    store(status);
    // Two unlinks in the private container, here so the next run never races them.
    removeControlFiles(run->requestURL, run->responseURL);
    m_isChanging = false;
    notifyChanged();
    answerAgentWaiters();
}

void BundledUsageService::startAgentAgain(std::function<void(bool)> done) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_isChanging && m_status != Status::enabled) {
        done(false);
        return;
    }
    m_agentWaiters.push_back(std::move(done));
    if (!m_isChanging)
        setEnabled(true);
}

void BundledUsageService::answerAgentWaiters() {
    const bool running = m_status == Status::enabled;
    // A waiter may ask again (and so start another run): it joins the next list.
    for (auto& done : std::exchange(m_agentWaiters, {}))
        done(running);
}

void BundledUsageService::refreshStatus() {
    if ((m_status != Status::enabled && m_status != Status::approval) || m_checking || m_isChanging)
        return;
    m_checking = true;
    const Status expected = m_status;
    const auto generation = m_runGeneration;
    const auto check = m_environment.isAgentAvailable;
    const auto refusal = m_environment.agentRefusal;
    struct Checked {
        bool answered = false;
        std::optional<UsageAgent::OwnRefusal> refusal;
    };
    runOffMainThread(
        this,
        [check, refusal] {
            Checked checked;
            checked.answered = check ? check() : false;
            if (!checked.answered && refusal)
                checked.refusal = refusal();
            return checked;
        },
        [expected, generation](BundledUsageService& service, Checked checked) {
            const bool answered = checked.answered;
            if (service.m_agentRefusal != checked.refusal) {
                service.m_agentRefusal = std::move(checked.refusal);
                service.notifyChanged();
            }
            service.m_checking = false;
            if (service.m_status != expected || service.m_runGeneration != generation || service.m_isChanging)
                return;
            if (answered) {
                if (expected != Status::enabled)
                    service.store(Status::enabled);
                return;
            }
            // An agent that refuses this app stays refused however often it is started: the
            // status line says why.
            if (service.m_agentRefusal) {
                if (expected != Status::approval)
                    service.store(Status::approval);
                return;
            }
            // Nothing here starts the agent on demand once it ended (stopped, or a desktop that
            // does not run autostart entries): the login item registers it again, which starts
            // it, and answers what became of it. An agent awaiting approval is asked once per
            // session: the login item's answer stands until the user changes something.
            if (expected == Status::approval) {
                if (service.m_approvalRetried)
                    return;
                service.m_approvalRetried = true;
            }
            service.setEnabled(true);
        });
}

void BundledUsageService::openLoginItemsSettings() {
    if (m_environment.openLoginItemsSettings)
        m_environment.openLoginItemsSettings();
}

} // namespace brevold
