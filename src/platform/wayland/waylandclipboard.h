#pragma once

#include "platform/clipboard.h"

#include <QHash>
#include <QStringList>

#include <chrono>
#include <functional>

class WaylandConnection;
struct wl_callback;
struct wl_proxy;

// CLIPBOARD and PRIMARY of a Wayland session through a data-control protocol (the standard
// ext-data-control-v1, or the wlroots one it grew from, which has the same requests), on our
// own connection: it reaches native windows whichever window has focus (an XWayland client's
// clipboard reaches them only while an XWayland window has it).
//
// Our writes are sources we serve from memory; the change each one makes is announced back to
// us too, and told apart from others' by a round trip. Reads of another client's content go
// through pipes with deadlines, off the event loop's back. The protocol never says who asks for
// our data: any client's fetch of a transient write counts as the paste target's (a clipboard
// history that reads every change included), and no change or PRIMARY owner is known by
// window.
class WaylandClipboard : public Clipboard
{
    Q_OBJECT
public:
    // How long another client may take to answer one read, and a snapshot in all; how long a
    // synchronous read of text may block the caller.
    static constexpr std::chrono::milliseconds PerAnswer { 2000 };
    static constexpr std::chrono::milliseconds Overall { 6000 };
    static constexpr std::chrono::milliseconds TextWait { 500 };

    explicit WaylandClipboard(WaylandConnection &connection, QObject *parent = nullptr);
    ~WaylandClipboard() override;

    // False where the compositor offers no data control (GNOME): the XWayland clipboard is
    // used instead.
    bool isAvailable() const;

    // What we hold on the clipboard would end with our connection: at the end `keeper` is given it
    // (see keepAfterExit) to serve it on; it answers whether it took the clipboard.
    using Keeper = std::function<bool(const ClipboardSnapshot &content)>;
    void setKeeper(Keeper keeper) { m_keeper = std::move(keeper); }
    static constexpr std::chrono::milliseconds KeeperWait { 20000 };
    // Whether CLIPBOARD is ours now, with content the user keeps (not a transient write).
    bool holdsClipboard() const;

    QString text() override;
    quint64 serial() const override { return m_serial; }
    // Any other client's latest change counts as the window's: the protocol does not say whose
    // it is.
    bool isChangeBy(quint64 serial, quint64 window) const override;
    bool wasFetched(quint64 serial) const override { return m_fetched.contains(serial); }
    QString selectionText() override;
    quint64 selectionSerial() const override { return m_selectionSerial; }
    bool isSelectionOwnedBy(quint64) const override { return false; }

protected:
    QCoro::Task<ClipboardSnapshot> readSnapshot() override;
    quint64 putText(const QString &text) override;
    quint64 putTransientText(const QString &text, quint64 targetWindow) override;
    quint64 putTransientMarks() override;
    quint64 putSnapshot(const ClipboardSnapshot &snapshot) override;
    void catchUp() override;
    bool keepAfterExit(quint64 lateCopyWindow) override;

private:
    struct Protocol;
    struct Source
    {
        QList<ClipboardFormat> formats;
        quint64 serial = 0;
        bool transient = false;
    };

    quint64 own(const QList<ClipboardFormat> &formats, bool transient);
    void expectEcho();
    void takeOffer(wl_proxy *offer, bool primary);
    void serve(wl_proxy *source, const QByteArray &mimeType, int fd);
    void dropSource(wl_proxy *source);
    void markFetched(quint64 serial);
    // The offer's text (in the first text type among `types`), read with a blocking wait of at
    // most `wait`; absent when it did not all come.
    std::optional<QByteArray> readNow(
        wl_proxy *offer, const QList<QByteArray> &types, std::chrono::milliseconds wait);

    // The protocol's events, whichever it is (Protocol forwards them).
    static const Protocol *protocolFor(const WaylandConnection &connection);
    static void onDataOffer(void *data, wl_proxy *offer);
    static void onSelection(void *data, wl_proxy *offer);
    static void onPrimarySelection(void *data, wl_proxy *offer);
    static void onFinished(void *data);
    static void onOfferType(void *data, wl_proxy *offer, const char *mimeType);
    static void onSend(void *data, wl_proxy *source, const char *mimeType, int32_t fd);
    static void onCancelled(void *data, wl_proxy *source);
    static void onEchoDone(void *data, wl_callback *callback, uint32_t);

    WaylandConnection &m_connection;
    const Protocol *m_protocol = nullptr;
    wl_proxy *m_device = nullptr;
    // Offers announced, with their types as the owner spelled them (any bytes, not always
    // UTF-8); the current CLIPBOARD and PRIMARY ones among them.
    QHash<wl_proxy *, QList<QByteArray>> m_offers;
    wl_proxy *m_clipboardOffer = nullptr;
    wl_proxy *m_primaryOffer = nullptr;
    quint64 m_offerGeneration = 0;
    // Our sources until the compositor cancels them; the one that holds CLIPBOARD now, if any.
    QHash<wl_proxy *, Source> m_sources;
    wl_proxy *m_own = nullptr;
    // Round trips after our writes: announcements before their end are our own writes' (or
    // changes those writes replaced).
    QList<wl_callback *> m_echoes;
    bool m_started = false;
    quint64 m_serial = 0;
    quint64 m_selectionSerial = 0;
    QList<quint64> m_fetched;
    Keeper m_keeper;
};
