#pragma once

#include <QtGlobal>

// The one object of type T that QML reaches without a constructor argument: a QML singleton's
// create(), or a view model that QML instantiates. The object is owned elsewhere (the
// application, or a test's rig) and registered by a SharedLookup for as long as that lives;
// registrations nest, the inner one winning until it ends. Nothing is made on demand: a lookup
// with nothing registered is a wiring bug and aborts. Main thread only.
template <typename T> class SharedLookup
{
public:
    explicit SharedLookup(T &object)
        : m_previous(s_current)
    {
        s_current = &object;
    }
    ~SharedLookup() { s_current = m_previous; }
    SharedLookup(const SharedLookup &) = delete;
    SharedLookup &operator=(const SharedLookup &) = delete;

    static T &get()
    {
        if (!s_current)
            qFatal("%s: nothing registered", Q_FUNC_INFO);
        return *s_current;
    }
    static bool isRegistered() { return s_current != nullptr; }

private:
    T *m_previous;
    static inline T *s_current = nullptr;
};
