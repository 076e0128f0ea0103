// Figures of the Ask AI transport and the translator, run by hand: build/bench/ai_bench.
//   1. round trip to a loopback server that answers at once, against curl doing the same POST;
//   2. an endless unannounced body and a gzip bomb: time to refusal and peak memory growth;
//   3. 16 concurrent 1 MiB answers with keyring reads: longest gap of a 1 ms main-thread timer;
//   4. a 2 KiB text through Apertium against the apertium command; processes left after a cancel.

#include "app/ai/model/ShelfAskAIKeychain.h"
#include "app/ai/model/ShelfAskAIService.h"
#include "platform/http/HttpClient.h"
#include "platform/secrets/SecretStore.h"
#include "platform/translation/ChildProcess.h"
#include "platform/translation/TranslationEngine.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace brevold;
using namespace brevold::test;
using Clock = std::chrono::steady_clock;

namespace {

// Sorts its own copy, so the caller's samples keep their order. An even count yields the upper of
// the two middle values: 200 samples give index 100, while 7 give index 3. No samples give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Polls without sleeping, so a finished callback is noticed at once. There is no time limit: a
// callback that never comes keeps the bench here.
template <typename Predicate>
void spin(Predicate done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Reads the kernel's high-water mark of resident memory. Cutting the six characters of the label
// and trimming leaves the number as the first word; -1 means the line was not found.
long peakRSSKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

long currentRSSKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Writing 5 to clear_refs lowers the high-water mark to the present resident size. Without it, the
// peak of an earlier step would count as growth in the next measurement.
void resetPeakRSS() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// std::get throws std::bad_variant_access if make() did not yield an endpoint.
ShelfAskAIServer ollamaAt(const LoopbackHttpServer& server) {
    return {ShelfAskAIProvider::ollama,
            std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(QString::fromStdString(server.baseUrl()))),
            QStringLiteral("llama3.2")};
}

const ShelfAskAIService::Prompt kPrompt{QStringLiteral("What is HTTP?"), {}, {}};

void roundTrip(HttpClient& http, QObject& receiver) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        return LoopbackReply::json(200, R"({"message":{"role":"assistant","content":"HTTP moves web pages."}})");
    });
    const ShelfAskAIServer target = ollamaAt(server);
    // Only the body and URL of this request are used, so that curl posts the same prompt to the
    // same server.
    const auto request = std::get<HttpRequest>(ShelfAskAIHTTPClient::answerRequest(kPrompt, target, std::nullopt));
    std::vector<double> ours;
    // The first 20 of the 220 rounds run unrecorded, which keeps one-off start costs out of the
    // median of the other 200.
    for (int i = 0; i < 220; ++i) {
        bool done = false;
        const auto start = Clock::now();
        ShelfAskAIHTTPClient::answer(kPrompt, target, std::nullopt, &receiver, [&](auto) { done = true; }, http);
        // The callback writes to `done` on this pass's stack, so the wait has to finish before the
        // pass ends. It also keeps the requests strictly one after another.
        spin([&] { return done; });
        if (i >= 20) ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::vector<double> curl;
    for (int i = 0; i < 40; ++i) {
        QProcess process;
        process.start(QStringLiteral("curl"),
                      {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--noproxy"),
                       QStringLiteral("*"), QStringLiteral("-w"), QStringLiteral("%{time_total}"), QStringLiteral("-X"),
                       QStringLiteral("POST"), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                       QStringLiteral("--data-binary"), QString::fromUtf8(request.body), request.url.toString()});
        process.waitForFinished(10000);
        // curl reports its own total in seconds, so 0.0008 becomes 0.8 ms and the cost of starting
        // the process stays out of the comparison.
        curl.push_back(process.readAllStandardOutput().toDouble() * 1000);
    }
    const double m = median(ours), c = median(curl);
    std::printf("round trip: median %.3f ms (curl %.3f ms, ratio %.2f; targets <= 1.5x and <= 3 ms)\n", m, c, m / c);
}

void refusals(HttpClient& http, QObject& receiver) {
    struct Case {
        const char* name;
        bool gzip;
    };
    for (const Case& c : {Case{"endless unannounced body", false}, Case{"gzip bomb", true}}) {
        // A raw tick count of Clock, with 0 meaning the limit has not been passed. It is atomic
        // because the server's script sets it and this function reads it.
        std::atomic<long long> pastLimitAt{0};
        // Compressed before the peak is reset below, so the 256 MiB source string, already freed
        // by then, does not count as growth.
        const std::string bomb = c.gzip ? gzipCompress(std::string(256 * 1048576, ' ')) : std::string();
        LoopbackHttpServer server([&](const RecordedRequest&) {
            return LoopbackReply::withScript([&](LoopbackConnection& connection) {
                std::vector<std::pair<std::string, std::string>> headers;
                if (c.gzip) headers.emplace_back("Content-Encoding", "gzip");
                if (!connection.writeHead(200, headers)) return;
                if (c.gzip) {
                    // For the bomb the time is taken before the write, since the bytes sent do not
                    // show when the inflated body passes the limit.
                    pastLimitAt = Clock::now().time_since_epoch().count();
                    connection.write(bomb);
                    return;
                }
                const std::string block(4096, 'x');
                std::size_t sent = 0;
                // The body has no end of its own; the loop stops only when write() returns false.
                while (true) {
                    if (!connection.write(block)) return;
                    sent += block.size();
                    // 256 blocks make exactly 1,048,576 bytes, which is not yet over. The 257th
                    // brings `sent` to 1,052,672 and sets the time; later blocks leave it alone
                    // because it is no longer 0.
                    if (sent > 1048576 && !pastLimitAt) pastLimitAt = Clock::now().time_since_epoch().count();
                }
            });
        });
        resetPeakRSS();
        const long before = currentRSSKiB();
        bool done = false;
        ShelfAskAIFailure failure;
        ShelfAskAIHTTPClient::answer(kPrompt, ollamaAt(server), std::nullopt, &receiver,
                                     [&](ShelfAskAIHTTPClient::AnswerResult r) {
                                         // Only invalidResponse is printed as a refusal further
                                         // down; a request that fails for another reason shows up
                                         // as NOT REFUSED.
                                         if (auto* f = std::get_if<ShelfAskAIFailure>(&r)) failure = *f;
                                         done = true;
                                     },
                                     http);
        spin([&] { return done; });
        const auto refusedAt = Clock::now().time_since_epoch().count();
        const double ms = std::chrono::duration<double, std::milli>(Clock::duration(refusedAt - pastLimitAt.load())).count();
        std::printf("%s: %s %.1f ms after %s, peak RSS growth %ld KiB (targets <= 100 ms, <= 4096 KiB)\n", c.name,
                    failure.is(ShelfAskAIProblem::invalidResponse) ? "refused" : "NOT REFUSED", ms,
                    c.gzip ? "the compressed body started" : "byte 1,048,577 was sent", peakRSSKiB() - before);
    }
}

// A keyring that takes a while to answer, as a real one does over D-Bus.
class SlowSecretStore final : public SecretStore {
public:
    // The sleep blocks whichever thread calls it. Sixteen lookups in a row on the main thread
    // would hold it for 240 ms, which the heartbeat in concurrentAnswers() would show.
    SecretLookup lookup(const QString&, const QString&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return {SecretStatus::ok, "sk-bench"};
    }
    SecretStatus store(const QString&, const QString&, const QString&, const QByteArray&) override { return SecretStatus::ok; }
    SecretStatus remove(const QString&, const QString&) override { return SecretStatus::ok; }
};

// Runs an answering loopback server in a child process (the server's own work is not the app's)
// and returns it; the child ends when the parent closes `stopFd`.
struct ChildServer {
    int port = -1;
    int stopFd = -1;
    pid_t pid = -1;
};

// `ports` carries the port number from child to parent; `stop` carries no data, only the end of
// file that tells the child to quit. Each side closes the ends it does not use, and both
// end-of-file signals depend on that.
ChildServer serverInChild(const std::string& body) {
    int ports[2], stop[2];
    if (::pipe(ports) != 0 || ::pipe(stop) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ports[0]);
        ::close(stop[1]);
        LoopbackHttpServer server([&](const RecordedRequest&) { return LoopbackReply::json(200, body); });
        const int port = server.port();
        // Memory is not shared after fork(), so the port goes through the pipe as the raw bytes of
        // an int.
        [[maybe_unused]] auto w = ::write(ports[1], &port, sizeof port);
        char byte;
        // Blocks until the parent closes its end. _exit() then ends the child without running
        // destructors or exit handlers copied from the parent.
        [[maybe_unused]] auto r = ::read(stop[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ports[1]);
    ::close(stop[0]);
    int port = -1;
    // Waits for the child's port. If the child dies first, the read meets end of file and `port`
    // stays -1.
    [[maybe_unused]] auto r = ::read(ports[0], &port, sizeof port);
    ::close(ports[0]);
    return {port, stop[1], child};
}

void concurrentAnswers(HttpClient& http, QObject& receiver) {
    // The JSON around the text takes 35 characters before it and 5 after, hence the 40: the whole
    // body is exactly 1,048,576 bytes.
    const std::string big = R"({"choices":[{"message":{"content":")" + std::string(1048576 - 40, 'a') + R"("}}]})";
    const ChildServer server = serverInChild(big);
    ShelfAskAIKeychain keychain(QStringLiteral("bench.ask-ai"), std::make_shared<SlowSecretStore>());
    const auto connection = ShelfAskAIConnection::server(
        {ShelfAskAIProvider::compatible,
         std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(QStringLiteral("http://127.0.0.1:%1").arg(server.port))),
         QStringLiteral("m")});
    ShelfAskAIService::Environment environment{&OnDeviceModel::standard(), &keychain, &http, {}};
    double longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    heartbeat.setTimerType(Qt::PreciseTimer);
    // Each tick records the time since the one before, its own interval included, so an
    // undisturbed loop shows about 1 ms and not 0.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    // The same heartbeat with nothing else running: what the machine's load alone costs.
    sinceTick.start();
    heartbeat.start();
    {
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
    }
    const double baseline = longestGap;
    longestGap = 0;
    auto threadCpuMs = [] {
        QFile stat(QStringLiteral("/proc/thread-self/stat"));
        stat.open(QIODevice::ReadOnly);
        const QByteArray text = stat.readAll();
        // The program name in parentheses may itself hold spaces, so splitting starts after the
        // last ')'. Index 0 is then the state, and indexes 11 and 12 are user and system time in
        // clock ticks: at 100 ticks per second, 7 ticks are 70 ms.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    };
    const double cpuBefore = threadCpuMs();
    int done = 0, ok = 0;
    QEventLoop loop;
    // Restarted right before the requests, so the time the 16 calls below take on this thread is
    // part of the first gap.
    sinceTick.restart();
    for (int i = 0; i < 16; ++i) {
        ShelfAskAIService::answer(kPrompt, connection, environment, &receiver, [&](ShelfAskAIService::AnswerResult r) {
            // Failures count towards `done` but not `ok`, so the loop still ends when some answers
            // fail.
            ok += std::holds_alternative<QString>(r);
            if (++done == 16) loop.quit();
        });
    }
    loop.exec();
    heartbeat.stop();
    std::printf("main thread CPU during the answers: %.0f ms\n", threadCpuMs() - cpuBefore);
    ::close(server.stopFd);
    ::waitpid(server.pid, nullptr, 0);
    std::printf("16 concurrent 1 MiB answers with keyring reads: %d answered, longest main-thread gap %.2f ms "
                "(idle heartbeat alone: %.2f ms; target <= 16 ms)\n",
                ok, longestGap, baseline);
}

// Finds the group's members by scanning /proc. A process that ends during the scan fails to open
// and is skipped.
QList<int> processesInGroup(int group) {
    QList<int> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Index 2 is the process group and index 0 the state. Zombies have already ended and only
        // wait to be reaped, so they are left out.
        if (fields.value(2).toInt() == group && fields.value(0) != "Z") found << pid;
    }
    return found;
}

// Returns the first process whose parent is this one, without checking its program, or 0. Other
// children must therefore be reaped beforehand, as concurrentAnswers() does with its server.
// apertium() uses the result as a group id, which holds only if that child leads its own group.
int childApertium() {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toInt() == getpid()) return entry.toInt();
    }
    return 0;
}

void apertium() {
    ApertiumTranslationEngine engine;
    QString text;
    while (text.toUtf8().size() < 2048) text += QStringLiteral("The house is big and the garden is green. ");
    // The sentence has 42 characters, so 49 copies make 2058 before the cut to 2048. It is plain
    // ASCII, so characters and bytes agree.
    text.truncate(2048);
    const std::atomic<bool> never{false};
    std::vector<double> ours, command;
    // The command and the engine take turns within each pass, so a change in machine load affects
    // both medians.
    for (int i = 0; i < 7; ++i) {
        auto start = Clock::now();
        runChildProcess({QStringLiteral("apertium"), QStringLiteral("-u"), QStringLiteral("-f"), QStringLiteral("txt"),
                         QStringLiteral("eng-spa")},
                        text.toUtf8(), 1 << 22, std::chrono::seconds(60), never);
        command.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        engine.translate(text, QStringLiteral("en"), QStringLiteral("es"), never);
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("apertium, 2 KiB: median %.1f ms (apertium command %.1f ms, ratio %.2f; target <= 1.1x)\n", median(ours),
                median(command), median(ours) / median(command));

    // 196 copies of the 2048 characters, 401,408 in all, to keep the translation running long
    // enough to be cancelled midway.
    QString longText;
    while (longText.size() < 400000) longText += text;
    std::atomic<bool> cancelled{false};
    // The thread holds references to locals of this function, so it must be joined before they go
    // out of scope.
    std::thread worker([&] { engine.translate(longText, QStringLiteral("en"), QStringLiteral("es"), cancelled); });
    int group = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!group && Clock::now() < deadline) group = childApertium();
    // Gives the rest of the pipeline time to start, so that the count before the cancel includes
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int before = processesInGroup(group).size();
    const auto cancelAt = Clock::now();
    cancelled = true;
    worker.join();
    const double returned = std::chrono::duration<double, std::milli>(Clock::now() - cancelAt).count();
    // Counted from the cancel and not from the join, so the time translate() took to return is
    // part of the 100 ms.
    std::this_thread::sleep_until(cancelAt + std::chrono::milliseconds(100));
    std::printf("apertium cancel: %d pipeline processes before, %lld 100 ms after the cancel (returned after %.1f ms)\n",
                before, static_cast<long long>(processesInGroup(group).size()), returned);
}

} // namespace

int main(int argc, char** argv) {
    // Has to exist before the event loops and timers used below. The client and receiver are
    // declared after it and so are destroyed before it.
    QCoreApplication app(argc, argv);
    HttpClient http;
    QObject receiver;
    roundTrip(http, receiver);
    refusals(http, receiver);
    concurrentAnswers(http, receiver);
    apertium();
    return 0;
}
