#pragma once

// The smallest well-formed MPEG-4 audio file the development backend accepts: "ftyp", a "moov"
// with its "mvhd" (playing time) and one sound track, and an "mdat" of silence.

#include <QByteArray>
#include <QtEndian>

namespace mpeg4sample {

inline QByteArray box(const char *type, const QByteArray &payload)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(8 + payload.size()), out.data());
    return out + QByteArray(type, 4) + payload;
}

inline QByteArray u32(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

inline QByteArray audioFile(
    double seconds, qsizetype mediaBytes = 2000, const char *handler = "soun", quint32 timescale = 1000)
{
    const QByteArray mvhd = box("mvhd",
        u32(0) + u32(0) + u32(0) + u32(timescale) + u32(quint32(seconds * timescale)) + QByteArray(80, '\0'));
    const QByteArray hdlr = box("hdlr", u32(0) + u32(0) + QByteArray(handler, 4) + QByteArray(13, '\0'));
    const QByteArray trak = box("trak", box("mdia", hdlr));
    return box("ftyp", QByteArray("M4A ") + u32(0) + QByteArray("M4A mp42isom")) + box("moov", mvhd + trak)
        + box("mdat", QByteArray(mediaBytes, '\0'));
}

} // namespace mpeg4sample
