#pragma once

#include <QList>
#include <QString>

#include <optional>

// A rich editor's accessible text holds one object character (U+FFFC) for each object
// embedded in it (a paragraph, a link): the words are the objects' own. One such character of
// a selection, resolved through the object it stands for.
struct EmbeddedPart
{
    // A paragraph or other block (a line of its own), not an inline object such as a link.
    bool block = true;
    // The object's own selection (start == end: none) and its character count.
    int selectionStart = 0;
    int selectionEnd = 0;
    int length = 0;
    // Its text in that selection, its own object characters resolved.
    QString text;
};

inline constexpr QChar ObjectCharacter { 0xFFFC };

// The selected text of `raw` (an element's text over its selected range, object characters in
// place), each object character replaced by the next of `parts`, blocks on lines of their own.
// Absent when the parts do not make one selection: an object between the first and the last
// not wholly selected, the first not selected to its end or the last not from its start (a
// toolkit that reports its selection otherwise), or a part missing. Never holds U+FFFC.
std::optional<QString> composeSelection(const QString &raw, const QList<EmbeddedPart> &parts);
