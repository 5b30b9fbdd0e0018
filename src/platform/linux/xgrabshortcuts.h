#pragma once

#include "platform/globalshortcuts.h"

#include <QHash>
#include <QSet>

#include <memory>

typedef struct _XDisplay Display;
class QSocketNotifier;

// Global shortcuts as passive key grabs on the root window (with and without Caps Lock and
// Num Lock), on a display connection of their own.
class XGrabShortcuts : public GlobalShortcuts
{
    Q_OBJECT
public:
    explicit XGrabShortcuts(QObject *parent = nullptr);
    ~XGrabShortcuts() override;

    ShortcutStatus bind(const QString &name, QKeyCombination keys) override;
    void unbind(const QString &name) override;
    std::optional<QKeyCombination> resolve(QKeyCombination typed) const override;

    // The X keysym of a Qt key (Latin-1 symbols, F-keys, the common named keys, and with
    // `keypad` the keypad's keys); 0 if none.
    static unsigned long keysymFor(Qt::Key key, bool keypad = false);

private:
    struct Grab
    {
        unsigned char keycode = 0;
        unsigned int modifiers = 0;
    };
    void grab(const Grab &g, bool on);
    void drain();

    Display *m_display = nullptr;
    unsigned int m_lockMasks[4] = {};
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<QString, Grab> m_grabs;
    QSet<unsigned char> m_down;
    bool m_detectableRepeat = false;
};
