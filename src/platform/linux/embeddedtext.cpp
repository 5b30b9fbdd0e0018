#include "platform/linux/embeddedtext.h"

std::optional<QString> composeSelection(const QString &raw, const QList<EmbeddedPart> &parts)
{
    // Offsets count characters (code points), as the object characters' positions do.
    const QList<uint> characters = raw.toUcs4();
    qsizetype objects = 0;
    for (uint c : characters)
        objects += c == ObjectCharacter.unicode();
    if (objects != parts.size())
        return std::nullopt;
    QString out;
    // The item before (a character or a part): blocks stand on lines of their own.
    bool started = false;
    bool previousBlock = false;
    QString previous;
    const auto append = [&](const QString &item, bool block) {
        if (started && (block || previousBlock) && !previous.endsWith(QLatin1Char('\n'))
            && !item.startsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        out += item;
        started = true;
        previousBlock = block;
        previous = item;
    };
    qsizetype next = 0;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const uint c = characters[i];
        if (c != ObjectCharacter.unicode()) {
            const char32_t character = c;
            append(QString::fromUcs4(&character, 1), false);
            continue;
        }
        const EmbeddedPart &part = parts[next++];
        const bool first = i == 0;
        const bool last = i == characters.size() - 1;
        if (part.selectionStart < 0 || part.selectionEnd < part.selectionStart
            || part.selectionEnd > part.length || part.text.contains(ObjectCharacter))
            return std::nullopt;
        // The selection runs on past this object: it must be selected to its end; and from its
        // start when the selection began before it. A lone object holds the whole selection.
        if (!last && part.selectionEnd != part.length)
            return std::nullopt;
        if (!first && part.selectionStart != 0)
            return std::nullopt;
        if (first && last && part.selectionStart == part.selectionEnd)
            return std::nullopt;
        append(part.text, part.block);
    }
    return out;
}
