// Frames of the quick note with one very long line (goal: no frame over 100 ms):
//   - opening the panel with such a note stored, and its first paint;
//   - pasting a single-line text of `size` characters (1 MB by default) at the end of a short
//     note, then typing 20 keys after it;
//   - resizing the panel while the line is shown.
// A frame is one step with the event loop run until idle and the window painted; each is given
// as wall time and as the main thread's CPU time (the first grows on a loaded machine, the
// second much less). The steps run `rounds` times; the figures are the worst and the median
// round's longest frame. The store is a real one (a file in a temporary folder, written by its
// own thread, as in the app).
// With --plain the same steps run on a bare QPlainTextEdit, for comparison (use a smaller size:
// a megabyte takes minutes there).
// Usage: QT_QPA_PLATFORM=offscreen build/bench/long_line_bench [size] [rounds] [--plain]

#include "app/tools/ShelfQuickNote.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace brevold;

namespace {

struct Duration {
    double wall = 0;
    double cpu = 0; // the main thread's
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// How long one step takes until its frame is painted.
Duration frame(QWidget& window, const std::function<void()>& step) {
    QElapsedTimer timer;
    const double cpu = threadCpuMs();
    timer.start();
    step();
    QApplication::processEvents();
    window.repaint();
    return {timer.nsecsElapsed() / 1e6, threadCpuMs() - cpu};
}

// The longest of the frames, by wall time and by CPU time (each on its own).
struct Longest {
    Duration value;
    void add(const Duration& d) {
        value.wall = std::max(value.wall, d.wall);
        value.cpu = std::max(value.cpu, d.cpu);
    }
};

struct Figures {
    Longest open;
    Longest paste;
    Longest keys;
    Longest resize;
    Duration longest() const {
        Longest all;
        for (const Longest* l : {&open, &paste, &keys, &resize})
            all.add(l->value);
        return all.value;
    }
};

// `makeEditor` builds the panel into the window and returns its editor.
Figures run(qsizetype size, const std::function<QPlainTextEdit*(QWidget&)>& makeEditor) {
    Figures figures;
    const QString line(size, u'x');
    QWidget window;
    window.resize(412, 136);
    QPlainTextEdit* editor = nullptr;
    figures.open.add(frame(window, [&] {
        editor = makeEditor(window);
        window.show();
    }));
    QApplication::clipboard()->setText(line);
    editor->moveCursor(QTextCursor::End);
    figures.paste.add(frame(window, [&] { editor->paste(); }));
    for (int i = 0; i < 20; ++i)
        figures.keys.add(frame(window, [&] { QTest::keyClick(editor, Qt::Key(Qt::Key_A + i % 26)); }));
    figures.resize.add(frame(window, [&] { window.resize(380, 160); }));
    return figures;
}

void print(const char* what, const Duration& d) {
    std::printf("  %-28s %8.1f ms wall %8.1f ms CPU\n", what, d.wall, d.cpu);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qsizetype size = 1000000;
    int rounds = 5;
    bool plain = false;
    int numbers = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0)
            plain = true;
        else if (numbers++ == 0)
            size = std::max<qsizetype>(1, std::atoll(argv[i]));
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    FakePasteboard pasteboard;
    std::vector<Figures> all;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir folder;
        if (plain) {
            all.push_back(run(size, [](QWidget& window) {
                auto* editor = new QPlainTextEdit(&window);
                editor->setPlainText(QStringLiteral("Short note. "));
                (new QVBoxLayout(&window))->addWidget(editor);
                return editor;
            }));
            continue;
        }
        auto store = std::make_unique<Defaults>(folder.filePath(QStringLiteral("defaults.json")));
        store->setValue(ShelfQuickNoteModel::noteKey, QStringLiteral("Short note. "));
        all.push_back(run(size, [&](QWidget& window) {
            auto* note = new ShelfQuickNote(*store, pasteboard, {}, &window);
            (new QVBoxLayout(&window))->addWidget(note);
            return note->editor();
        }));
        // The panel opened again, now with the long note stored.
        QWidget window;
        window.resize(412, 136);
        all.back().open.add(frame(window, [&] {
            auto* note = new ShelfQuickNote(*store, pasteboard, {}, &window);
            (new QVBoxLayout(&window))->addWidget(note);
            window.show();
        }));
        store->flush();
    }
    std::printf("%s, a line of %lld characters, %d rounds (worst round):\n",
                plain ? "bare QPlainTextEdit" : "quick note", static_cast<long long>(size), rounds);
    Longest open, paste, keys, resize;
    std::vector<double> walls, cpus;
    for (const Figures& f : all) {
        open.add(f.open.value);
        paste.add(f.paste.value);
        keys.add(f.keys.value);
        resize.add(f.resize.value);
        walls.push_back(f.longest().wall);
        cpus.push_back(f.longest().cpu);
    }
    print("opening (short, then long)", open.value);
    print("paste", paste.value);
    print("longest of 20 keys", keys.value);
    print("resize", resize.value);
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("  longest frame: worst round %.1f ms wall / %.1f ms CPU, median round %.1f ms wall / %.1f ms CPU "
                "(goal: under 100 ms)\n",
                walls.back(), cpus.back(), walls[walls.size() / 2], cpus[cpus.size() / 2]);
    return 0;
}
