/*
 * Builds fonts from the application font or the system fixed-width font, rounding the logical
 * pixel size and applying the given weight.
 */
#include "ui/kit/dsfonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

QFont DSFonts::system(qreal pixelSize, int weight)
{
    QFont f = QGuiApplication::font();
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont DSFonts::monospaced(qreal pixelSize, int weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(QFont::Weight(weight));
    return f;
}
