/*
 * Asks the X server, over Qt's own connection, whether a tray owns the screen's system-tray
 * selection, and passes on the announcement of one that takes it. The single question and the
 * watch both build the selection's name from the screen number and turn it into an atom. The watch
 * adds to the event mask of the root window, then looks through the native events Qt receives and
 * calls sign on a match.
 */
#include "platform/shell/XEmbedTray.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* XConnection()
{
    // Null without an application object or when Qt does not run on X11; both public functions
    // test for it.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The screen XEmbed trays serve: the one DISPLAY names, as Qt takes it.
int XScreen()
{
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    // The host string is allocated only on success and is ours to free. A DISPLAY of ":0.1" gives
    // screen 1.
    if (xcb_parse_display(nullptr, &host, &display, &screen))
        std::free(host);
    return screen;
}

xcb_atom_t XAtom(xcb_connection_t* connection, const QByteArray& name)
{
    // The 0 asks for the atom to be created if it does not exist yet, so it can be compared with
    // even before any tray has started.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

QByteArray TraySelection()
{
    return "_NET_SYSTEM_TRAY_S" + QByteArray::number(XScreen());
}

// A tray that takes the selection announces itself with MANAGER on the root window.
class TXEmbedTrayWatch : public QObject, public QAbstractNativeEventFilter {
public:
    TXEmbedTrayWatch(xcb_connection_t* connection, std::function<void()> sign);
    ~TXEmbedTrayWatch() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> FSign;
    xcb_atom_t FManager = XCB_NONE;
    xcb_atom_t FSelection = XCB_NONE;
};

TXEmbedTrayWatch::TXEmbedTrayWatch(xcb_connection_t* connection, std::function<void()> sign)
    : FSign(std::move(sign))
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The roots come as a list without an index: screen 1 is one step from the first. A number
    // past the last screen ends with rem 0, and the watch then stays silent.
    for (int i = XScreen(); i > 0 && screens.rem > 0; --i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return;
    const xcb_window_t root = screens.data->root;
    FManager = XAtom(connection, "MANAGER");
    FSelection = XAtom(connection, TraySelection());
    // NOTE: an event mask is one per client and window, and Qt has its own on the root window:
    // added to, not replaced.
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr);
    if (!attributes)
        return;
    // The announcement goes to clients that selected StructureNotify on the root window; without
    // this bit it would not reach us.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    std::free(attributes);
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    // No reply is awaited here, so the request could otherwise sit in xcb's output buffer.
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TXEmbedTrayWatch::~TXEmbedTrayWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TXEmbedTrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as this one is: 0xa1 and 0x21 both mean a
    // client message.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    // The second data word names the selection taken; managers of other selections send MANAGER
    // too.
    if (client->type == FManager && client->format == 32 && client->data.data32[1] == FSelection)
        FSign();
    // The event is never consumed, so Qt still handles it.
    return false;
}

} // namespace

bool XEmbedTrayRuns()
{
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return false;
    const xcb_atom_t selection = XAtom(connection, TraySelection());
    if (selection == XCB_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool runs = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return runs;
}

std::unique_ptr<QObject> WatchXEmbedTrays(std::function<void()> sign)
{
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return nullptr;
    return std::make_unique<TXEmbedTrayWatch>(connection, std::move(sign));
}
