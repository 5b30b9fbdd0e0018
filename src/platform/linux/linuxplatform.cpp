#include "platform/linux/linuxplatform.h"

#include "platform/linux/atspiaccessibility.h"
#include "platform/linux/atspiselectionevents.h"
#include "platform/linux/dbusservicesentry.h"
#include "platform/linux/desktopsettingspanes.h"
#include "platform/linux/keychainstorage.h"
#include "platform/linux/logindsystemevents.h"
#include "platform/linux/moduleaudiorecorder.h"
#include "platform/linux/portalcolorscheme.h"
#include "platform/linux/portalglobalshortcuts.h"
#include "platform/linux/qsettingsstore.h"
#include "platform/linux/qtclipboard.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11panelwindow.h"
#include "platform/linux/x11permissions.h"
#include "platform/linux/x11workspace.h"
#include "platform/linux/xdgwebauthenticator.h"
#include "platform/linux/xgrabshortcuts.h"
#include "platform/linux/xi2inputmonitor.h"
#include "platform/linux/xtestkeysynth.h"
#include "platform/wayland/portalremotedesktop.h"
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandconnection.h"
#include "platform/wayland/waylandkeysynth.h"
#include "platform/wayland/waylandtoplevels.h"
#include "platform/wayland/waylandvirtualkeyboard.h"
#include "platform/wayland/waylandworkspace.h"

#include <QGuiApplication>

// Declaration order is construction order: the clock comes first, the ports that take it after.
struct LinuxPlatform::Parts
{
    SystemClock clock;
    ModuleAudioRecorder audioRecorder { &clock, ModuleAudioRecorder::installedModulePath() };
    QSettingsStore settings;
    KeychainStorage secureStorage;
    X11Permissions permissions { [this] { return audioRecorder.hasAudioInput(); } };
    XdgWebAuthenticator webAuth;
    QtClipboard clipboard;
    AtSpiAccessibility accessibility;
    XTestKeySynth keys { clock, &accessibility };
    X11Workspace workspace { clock };
    XI2InputMonitor inputMonitor;
    XGrabShortcuts shortcuts;
    DBusServicesEntry servicesEntry;
    DesktopSettingsPanes settingsPanes;
    PortalColorSchemeSource colorScheme;
    LogindSystemEvents systemEvents;
};

// Native Wayland windows are out of reach of the X11 ports: selections come from the
// applications' accessibility events, and the workspace and chords tell native windows apart.
// The clipboard and the chords reach them over our own Wayland connection where the compositor
// offers data control and a virtual keyboard (and which window has the keyboard where it lists
// its toplevels), and the chords through the desktop's
// remote-desktop portal where it offers no virtual keyboard; the desktop's portal takes the
// global shortcuts where it offers them.
struct LinuxPlatform::WaylandParts
{
    WaylandParts(Parts &x11, Options options)
        : remoteDesktop(&x11.secureStorage, x11.clock)
        , workspace(x11.workspace, x11.accessibility, &toplevels)
        , keys(x11.keys, workspace, &x11.accessibility, options.virtualKeyboard ? &keyboard : nullptr,
              &remoteDesktop, &x11.clock)
        , shortcuts(x11.shortcuts)
    {
        x11.workspace.setActiveFromWindowManagerOnly(true);
        x11::setUnmanagedPanels(true);
    }
    ~WaylandParts() { x11::setUnmanagedPanels(false); }
    WaylandConnection connection;
    WaylandClipboard clipboard { connection };
    WaylandVirtualKeyboard keyboard { connection };
    WaylandToplevels toplevels { connection };
    PortalRemoteDesktop remoteDesktop;
    WaylandWorkspace workspace;
    WaylandKeySynth keys;
    AtSpiSelectionEvents selectionEvents;
    PortalGlobalShortcuts shortcuts;
};

LinuxPlatform::LinuxPlatform(Session session)
    : LinuxPlatform(session, Options {})
{
}

LinuxPlatform::LinuxPlatform(Session session, Options options)
{
    // Before the colour scheme's read, the first portal call on the bus.
    const QString appId = QGuiApplication::desktopFileName();
    if (session == Session::Wayland && !appId.isEmpty())
        PortalGlobalShortcuts::registerApplication(QDBusConnection::sessionBus(), appId);
    m_parts = std::make_unique<Parts>();
    Parts &p = *m_parts;
    m_ports.settings = &p.settings;
    m_ports.secureStorage = &p.secureStorage;
    m_ports.clock = &p.clock;
    m_ports.permissions = &p.permissions;
    m_ports.webAuth = &p.webAuth;
    m_ports.clipboard = &p.clipboard;
    m_ports.keys = &p.keys;
    m_ports.accessibility = &p.accessibility;
    m_ports.workspace = &p.workspace;
    m_ports.inputMonitor = &p.inputMonitor;
    m_ports.shortcuts = &p.shortcuts;
    m_ports.servicesEntry = &p.servicesEntry;
    m_ports.settingsPanes = &p.settingsPanes;
    m_ports.colorScheme = &p.colorScheme;
    m_ports.systemEvents = &p.systemEvents;
    m_ports.audioRecorder = &p.audioRecorder;
    if (session == Session::Wayland) {
        m_wayland = std::make_unique<WaylandParts>(p, options);
        m_ports.workspace = &m_wayland->workspace;
        m_ports.keys = &m_wayland->keys;
        m_ports.selectionEvents = &m_wayland->selectionEvents;
        m_ports.typingConsent = &m_wayland->remoteDesktop;
        m_ports.shortcuts = &m_wayland->shortcuts;
        if (m_wayland->clipboard.isAvailable())
            m_ports.clipboard = &m_wayland->clipboard;
    }
}

LinuxPlatform::~LinuxPlatform() = default;
