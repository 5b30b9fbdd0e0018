#pragma once

#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeaudiorecorder.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakeglobalshortcuts.h"
#include "platform/fake/fakeinputmonitor.h"
#include "platform/fake/fakekeysynth.h"
#include "platform/fake/fakepermissions.h"
#include "platform/fake/fakeselectionevents.h"
#include "platform/fake/fakeservicesentry.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/fake/fakesystemevents.h"
#include "platform/fake/faketypingconsent.h"
#include "platform/fake/fakewebauthenticator.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/fake/memorysecurestorage.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/platform.h"

// Every platform port as an in-memory double, owned together: the tests' LinuxPlatform. A test
// scripts each double through its member and hands ports() to what it builds, or installs them
// (Platform::Installation) for what QML instantiates. A test that needs one real port copies
// ports() and swaps that one in. ports() are an X11 session's, where the Wayland session's two
// ports are null; waylandPorts() adds their doubles, as LinuxPlatform does in such a session.
class FakePlatform
{
public:
    FakePlatform()
    {
        m_ports.settings = &settings;
        m_ports.secureStorage = &secureStorage;
        m_ports.clock = &clock;
        m_ports.permissions = &permissions;
        m_ports.webAuth = &webAuth;
        m_ports.clipboard = &clipboard;
        m_ports.keys = &keys;
        m_ports.accessibility = &accessibility;
        m_ports.workspace = &workspace;
        m_ports.inputMonitor = &inputMonitor;
        m_ports.shortcuts = &shortcuts;
        m_ports.servicesEntry = &servicesEntry;
        m_ports.settingsPanes = &settingsPanes;
        m_ports.colorScheme = &colorScheme;
        m_ports.systemEvents = &systemEvents;
        m_ports.audioRecorder = &audioRecorder;
    }
    FakePlatform(const FakePlatform &) = delete;
    FakePlatform &operator=(const FakePlatform &) = delete;

    const Platform &ports() const { return m_ports; }
    Platform waylandPorts()
    {
        Platform wayland = m_ports;
        wayland.selectionEvents = &selectionEvents;
        wayland.typingConsent = &typingConsent;
        return wayland;
    }

    FakeClock clock;
    MemorySettingsStore settings;
    MemorySecureStorage secureStorage;
    FakePermissions permissions;
    FakeWebAuthenticator webAuth;
    FakeClipboard clipboard;
    FakeKeySynth keys;
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    FakeInputMonitor inputMonitor;
    FakeGlobalShortcuts shortcuts;
    FakeServicesEntry servicesEntry;
    FakeSettingsPanes settingsPanes;
    FakeColorSchemeSource colorScheme;
    FakeSystemEvents systemEvents;
    FakeAudioRecorder audioRecorder;
    FakeSelectionEvents selectionEvents;
    FakeTypingConsent typingConsent;

private:
    Platform m_ports;
};
