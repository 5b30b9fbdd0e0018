#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The accessibility gateway as the improve shortcut needs it.
class SelectionReader
{
public:
    virtual ~SelectionReader() = default;
    // Selections can be read and written on this desktop.
    virtual bool isTrusted() = 0;
    // Tells the user what to enable and where.
    virtual void requestPermission() = 0;
    // The focused element's selection; none when nothing but white space is selected.
    virtual QCoro::Task<std::optional<QString>> selectedText() = 0;
    // The same through a synthetic copy, the clipboard put back as it was.
    virtual QCoro::Task<std::optional<QString>> selectedTextViaCopy() = 0;
};
