// A second X client for the file browser's end-to-end test. Standard output, one line per event.
//   files_x_client drop <x> <y>   a window at that root position that takes file drops (copy):
//                                 ready, enter <formats>, accepted, dropped <local path> <bytes>
//                                 <sha-256>
//   files_x_client clipboard      reads the clipboard once and ends:
//                                 formats <f>,<f>,..., then one url <url> line per URL, then
//                                 gnome <the x-special/gnome-copied-files text, line feeds as |>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class DropWindow : public QWidget {
public:
    DropWindow() {
        setWindowFlag(Qt::X11BypassWindowManagerHint);
        setAcceptDrops(true);
        setStyleSheet(QStringLiteral("background: #c63"));
    }

protected:
    void showEvent(QShowEvent*) override {
        QTimer::singleShot(0, this, [] { say(QStringLiteral("ready")); });
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        say(QStringLiteral("enter ") + event->mimeData()->formats().join(QLatin1Char(',')));
        if (event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction)) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
            // Said once the answer to the source is on its way: a release before that is a drop
            // the source cancels.
            QTimer::singleShot(0, this, [] { say(QStringLiteral("accepted")); });
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void dropEvent(QDropEvent* event) override {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        for (const QUrl& url : event->mimeData()->urls()) {
            QFile file(url.toLocalFile());
            if (!file.open(QIODevice::ReadOnly)) {
                say(QStringLiteral("dropped ") + url.toLocalFile() + QStringLiteral(" unreadable"));
                continue;
            }
            const QByteArray bytes = file.readAll();
            say(QStringLiteral("dropped %1 %2 %3")
                    .arg(url.toLocalFile())
                    .arg(bytes.size())
                    .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())));
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("clipboard")) {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data) {
            say(QStringLiteral("formats"));
            return 0;
        }
        say(QStringLiteral("formats ") + data->formats().join(QLatin1Char(',')));
        for (const QUrl& url : data->urls())
            say(QStringLiteral("url ") + QString::fromLatin1(url.toEncoded()));
        QString gnome = QString::fromUtf8(data->data(QStringLiteral("x-special/gnome-copied-files")));
        say(QStringLiteral("gnome ") + gnome.replace(QLatin1Char('\n'), QLatin1Char('|')));
        return 0;
    }
    if (args.value(1) != QLatin1String("drop") || args.size() < 4)
        return 2;
    DropWindow window;
    window.setGeometry(args.value(2).toInt(), args.value(3).toInt(), 260, 180);
    window.show();
    return app.exec();
}
