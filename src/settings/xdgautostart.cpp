/*
 * Manages the per-user autostart desktop entry under the writable generic config directory.
 * isEnabled scans the entry's [Desktop Entry] group for the two switch-off keys. setEnabled either
 * removes the file or writes entryText's output through a QSaveFile, so a failed write leaves any
 * old file in place.
 */
#include "settings/xdgautostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

QString XdgAutostart::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/com.tamberlow.Corvelle.desktop");
}

bool XdgAutostart::isEnabled()
{
    // Desktops turn an entry off without removing it: Hidden=true (freedesktop autostart, KDE, Xfce)
    // or X-GNOME-Autostart-enabled=false (GNOME's startup applications).
    QFile file(entryPath());
    // A missing or unreadable file counts as off.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Each group header resets inEntry, so the switch-off keys count only inside the [Desktop
        // Entry] group and not in other groups.
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false"))
            return false;
    }
    return true;
}

QByteArray XdgAutostart::entryText(const QString &executable)
{
    // Exec quoting: the argument in double quotes with ", `, $ and \ escaped by a backslash;
    // then the desktop file's own string escaping doubles every backslash.
    QString quoted;
    for (const QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // Example: the path /x/a"b becomes /x/a\"b in the loop and /x/a\\"b here, so the file holds
    // two backslashes before the quote.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Corvelle\n";
    text += "Comment=Improve prompts for AI models from any application\n";
    text += "Exec=\"" + quoted.toUtf8() + "\"\n";
    text += "Icon=com.tamberlow.Corvelle\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool XdgAutostart::setEnabled(bool enabled, const QString &executable)
{
    const QString path = entryPath();
    if (!enabled)
        return !QFileInfo::exists(path) || QFile::remove(path);
    // Empty or relative paths are refused before anything is created on disk.
    if (executable.isEmpty() || !QFileInfo(executable).isAbsolute())
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entryText(executable));
    // The old file is replaced only if commit succeeds; commit also reports a failed write.
    return file.commit();
}
