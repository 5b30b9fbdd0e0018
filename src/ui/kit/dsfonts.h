#pragma once

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The font tokens: the system font at fixed sizes and weights. Sizes are logical pixels, the
// unit every other length of the kit is given in, so 13 means 13 device-independent pixels.
class DSFonts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont title READ title CONSTANT)
    Q_PROPERTY(QFont title2 READ title2 CONSTANT)
    Q_PROPERTY(QFont title3 READ title3 CONSTANT)
    Q_PROPERTY(QFont headline READ headline CONSTANT)
    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(QFont calloutMedium READ calloutMedium CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)
    Q_PROPERTY(QFont mono READ mono CONSTANT)

public:
    using QObject::QObject;

    // The system font at `pixelSize` and `weight`; the basis of every token and of the kit's
    // one-off sizes (the code cells' 20 px digits, the coach-mark card's 11-13 px texts).
    Q_INVOKABLE static QFont system(qreal pixelSize, int weight = QFont::Normal);
    Q_INVOKABLE static QFont monospaced(qreal pixelSize, int weight = QFont::Normal);

    static QFont title() { return system(22, QFont::DemiBold); }
    static QFont title2() { return system(18, QFont::DemiBold); }
    static QFont title3() { return system(16, QFont::DemiBold); }
    static QFont headline() { return system(14, QFont::DemiBold); }
    static QFont body() { return system(13); }
    static QFont bodyMedium() { return system(13, QFont::Medium); }
    static QFont calloutMedium() { return system(12, QFont::Medium); }
    static QFont caption() { return system(11); }
    static QFont mono() { return monospaced(13); }
};
