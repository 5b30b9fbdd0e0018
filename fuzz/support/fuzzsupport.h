#pragma once
// Shared by the harnesses: the application object, splitting an input into fields, running a
// coroutine to its end, and the check that turns a broken promise into a crash the fuzzer keeps.

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

// Not an assert: it must hold in every build the harnesses are made in.
#define FUZZ_CHECK(condition, what)                                                                          \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(                                                                                    \
                stderr, "FUZZ_CHECK failed: %s [%s] at %s:%d\n", what, #condition, __FILE__, __LINE__);      \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace fuzz {

// Networking and timers need an application object; one for the whole run.
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "corvelle-fuzz";
    static char *argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The first `count - 1` lines, then the rest of the input as the last field (missing fields
// are empty), so seeds stay readable text.
inline QList<QByteArray> fields(const QByteArray &input, int count)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    for (int i = 0; i < count - 1; ++i) {
        const qsizetype nl = input.indexOf('\n', from);
        if (nl < 0) {
            out << input.mid(from);
            from = input.size();
            continue;
        }
        out << input.mid(from, nl - from);
        from = nl + 1;
    }
    out << input.mid(from);
    return out;
}

// UTF-8 text in which "\uXXXX" stands for that UTF-16 code unit, so a seed can hold text
// that no UTF-8 can (a lone surrogate).
inline QString text(const QByteArray &utf8)
{
    QString out;
    qsizetype i = 0;
    while (i < utf8.size()) {
        const qsizetype esc = utf8.indexOf("\\u", i);
        if (esc < 0 || esc + 6 > utf8.size()) {
            out += QString::fromUtf8(utf8.mid(i));
            break;
        }
        out += QString::fromUtf8(utf8.mid(i, esc - i));
        bool ok = false;
        const ushort unit = utf8.mid(esc + 2, 4).toUShort(&ok, 16);
        if (ok)
            out += QChar(unit);
        else
            out += QString::fromUtf8(utf8.mid(esc, 6));
        i = esc + 6;
    }
    return out;
}

// What a coroutine ended with; the error is kept, never thrown into waitFor.
template <typename T> struct Settled
{
    std::optional<T> value;
    std::exception_ptr error;
};
struct Done
{
};

template <typename T> QCoro::Task<Settled<T>> settle(QCoro::Task<T> task)
{
    Settled<T> out;
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

inline QCoro::Task<Settled<Done>> settle(QCoro::Task<> task)
{
    Settled<Done> out;
    try {
        co_await std::move(task);
        out.value = Done {};
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

template <typename T> auto run(QCoro::Task<T> task)
{
    return QCoro::waitFor(settle(std::move(task)));
}

// A text no user-facing or console text may carry is absent from `text` (short values could
// occur by chance and are not looked for).
inline bool carries(const QString &text, const QString &secret)
{
    return secret.size() >= 8 && text.contains(secret);
}

} // namespace fuzz
