// What the defaults store costs the thread that sets values, and what reaches the disk:
//   latency  setValue of a 1 KiB value on the calling thread (median, p99, max), in a tight loop
//            and during the burst below
//   burst    sets at 20 a second for 10 s: file writes per second (whole run and worst second)
//   kill     kill -9 right after flush(), repeated: flushed values the file lost
// Usage: defaults_bench [--seconds N] [--rate N] [--loop N] [--rounds N]
#include "platform/defaults/Defaults.h"
#include "tests/support/DefaultsKillChild.h"
#include "tests/support/FileWriteCounter.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace brevold;
using BenchClock = std::chrono::steady_clock;

namespace {

[[maybe_unused]] const bool killChildStarted = [] {
    if (const char* path = std::getenv(test::kDefaultsKillChildVariable))
        test::runDefaultsKillChild(path);
    return false;
}();

struct Spread {
    double median = 0, p99 = 0, max = 0;
};

Spread spread(std::vector<double> micros) {
    if (micros.empty())
        return {};
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[std::min(micros.size() - 1, std::size_t(q * double(micros.size())))]; };
    return {at(0.5), at(0.99), micros.back()};
}

double timedSet(Defaults& store, const QString& key, const QVariant& value) {
    const auto start = BenchClock::now();
    store.setValue(key, value);
    return std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
}

// A store as the app has it: a few dozen keys besides the one being changed.
void fill(Defaults& store) {
    for (int i = 0; i < 40; ++i)
        store.setValue(QStringLiteral("setting%1").arg(i), QStringLiteral("value %1").arg(i));
    store.flush();
}

QString kibValue(int n) { return QString(1024 - 12, u'v') + QString::number(n).rightJustified(12, u'0'); }

} // namespace

int main(int argc, char** argv) {
    int seconds = 10, rate = 20, loop = 5000, rounds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) seconds = value;
        else if (!std::strcmp(argv[i], "--rate")) rate = value;
        else if (!std::strcmp(argv[i], "--loop")) loop = value;
        else if (!std::strcmp(argv[i], "--rounds")) rounds = value;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs/defaults.json"));

    {
        Defaults store(path);
        fill(store);
        std::vector<double> micros;
        for (int i = 0; i < loop; ++i)
            micros.push_back(timedSet(store, QStringLiteral("text"), kibValue(i)));
        store.flush();
        const Spread s = spread(micros);
        std::printf("latency loop   setValue(1 KiB) x%d: median %.1f us, p99 %.1f us, max %.1f us\n", loop, s.median,
                    s.p99, s.max);
    }

    {
        Defaults store(path);
        fill(store);
        test::FileWriteCounter writes(dir.filePath(QStringLiteral("prefs")), QStringLiteral("defaults.json"));
        std::vector<double> micros;
        std::vector<int> perSecond;
        const auto interval = std::chrono::microseconds(1000000 / rate);
        const auto start = BenchClock::now();
        int before = 0;
        for (int second = 0; second < seconds; ++second) {
            for (int i = 0; i < rate; ++i) {
                std::this_thread::sleep_until(start + interval * (second * rate + i));
                micros.push_back(timedSet(store, QStringLiteral("text"), kibValue(second * rate + i)));
            }
            std::this_thread::sleep_until(start + interval * ((second + 1) * rate));
            const int total = writes.count();
            perSecond.push_back(total - before);
            before = total;
        }
        const double elapsed = std::chrono::duration<double>(BenchClock::now() - start).count();
        const int total = writes.count();
        store.flush();
        const Spread s = spread(micros);
        std::printf("latency burst  setValue(1 KiB) x%zu: median %.1f us, p99 %.1f us, max %.1f us\n", micros.size(),
                    s.median, s.p99, s.max);
        std::printf("burst          %d sets/s for %.1f s: %d file writes = %.2f writes/s (worst second %d)\n", rate,
                    elapsed, total, total / elapsed, *std::max_element(perSecond.begin(), perSecond.end()));
    }

    int lost = 0, failed = 0;
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(path);
        const int n = test::defaultsKillRound(path, QStringLiteral("/proc/self/exe"), {});
        if (n < 0) ++failed;
        else lost += n;
    }
    std::printf("kill -9        after flush(), %d rounds of %d values: %d lost, %d rounds without a flush\n", rounds,
                test::kDefaultsKillChildKeys, lost, failed);
    return lost == 0 && failed == 0 ? 0 : 1;
}
