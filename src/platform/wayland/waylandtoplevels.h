#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class WaylandConnection;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

// Which toplevel window has the keyboard, where the compositor tells: no client may ask which
// native window is focused, but a wlroots compositor (sway) lists its toplevels, with their
// "activated" state, to a taskbar (zwlr_foreign_toplevel_manager_v1). Each toplevel gets a
// serial of its own for as long as it is open, so a window that was active at a selection is
// known again, or known to have lost the keyboard, later.
class ToplevelFocus
{
public:
    struct Toplevel
    {
        quint32 serial = 0; // never 0 for a real toplevel
        QString appId;
        bool operator==(const Toplevel &) const = default;
    };
    virtual ~ToplevelFocus() = default;
    // The compositor lists its toplevels: activated() is its word, not a guess.
    virtual bool isKnown() const = 0;
    virtual std::optional<Toplevel> activated() const = 0;
};

class WaylandToplevels : public ToplevelFocus
{
public:
    // Serials fit the bits a native window's id has left for them.
    static constexpr quint32 SerialMask = 0xffffff;

    explicit WaylandToplevels(WaylandConnection &connection);
    ~WaylandToplevels() override;
    WaylandToplevels(const WaylandToplevels &) = delete;
    WaylandToplevels &operator=(const WaylandToplevels &) = delete;

    bool isKnown() const override;
    std::optional<Toplevel> activated() const override;

private:
    struct Handle;
    static void onToplevel(void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *);
    static void onFinished(void *data, zwlr_foreign_toplevel_manager_v1 *);

    WaylandConnection &m_connection;
    zwlr_foreign_toplevel_manager_v1 *m_manager = nullptr;
    QList<Handle *> m_handles;
    quint32 m_nextSerial = 1;
};
