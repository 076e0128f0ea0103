// A test drag source: a plain window that starts a file drag (text/uri-list through QDrag) when
// the left button is pressed on it and moved. Standard output:
//   ready            the window is on screen (its first paint)
//   started          QDrag::exec began
//   action <n>       the drop target's answer changed to this Qt::DropAction (1: it takes a copy)
//   result <n>       QDrag::exec returned this Qt::DropAction
//   finished <0|1>   the drop target's final answer (XdndFinished): 1 when it took the drop
// Arguments: <x> <y> <file>... (the window's top-left corner in root pixels, the files to drag)
// With --text the drag carries plain text instead of files.

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void say(const QByteArray& line) {
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Qt returns from QDrag::exec before the target has finished with the drop; the target's final
// answer comes as an XdndFinished message to the source's window, seen here.
class FinishedWatch : public QAbstractNativeEventFilter {
public:
    explicit FinishedWatch(xcb_connection_t* connection) {
        const char name[] = "XdndFinished";
        if (xcb_intern_atom_reply_t* reply =
                xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr)) {
            m_finished = reply->atom;
            std::free(reply);
        }
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || m_finished == XCB_ATOM_NONE)
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (client->type == m_finished)
            say("finished " + QByteArray::number(client->data.data32[1] & 1u));
        return false;
    }

private:
    xcb_atom_t m_finished = XCB_ATOM_NONE;
};

class Source : public QWidget {
public:
    Source(QList<QUrl> urls, bool text) : m_urls(std::move(urls)), m_text(text) {
        setWindowFlag(Qt::X11BypassWindowManagerHint);
        setStyleSheet(QStringLiteral("background: #3a6"));
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { m_pressed = e->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!(e->buttons() & Qt::LeftButton) || m_dragging)
            return;
        if ((e->position().toPoint() - m_pressed).manhattanLength() < QApplication::startDragDistance())
            return;
        m_dragging = true;
        auto* data = new QMimeData;
        if (m_text)
            data->setText(QStringLiteral("just some text"));
        else
            data->setUrls(m_urls);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        // A release drops only where the target has said yes, so the test waits for that answer.
        connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) { say("action " + QByteArray::number(int(action))); });
        say("started");
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        say("result " + QByteArray::number(int(result)));
        m_dragging = false;
    }
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            say("ready");
        }
    }

private:
    QList<QUrl> m_urls;
    bool m_text;
    QPoint m_pressed;
    bool m_dragging = false;
    bool m_painted = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::unique_ptr<FinishedWatch> finished;
    if (auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>()) {
        finished = std::make_unique<FinishedWatch>(x11->connection());
        app.installNativeEventFilter(finished.get());
    }
    QStringList args = app.arguments().mid(1);
    const bool text = args.removeAll(QStringLiteral("--text")) > 0;
    if (args.size() < 2)
        return 2;
    QList<QUrl> urls;
    for (const QString& path : args.mid(2))
        urls.append(QUrl::fromLocalFile(path));
    Source source(urls, text);
    source.setGeometry(args[0].toInt(), args[1].toInt(), 200, 120);
    source.show();
    return app.exec();
}
