#pragma once

// Drives an open DSMenu in tests: reads its rows and clicks them in its popup window.

#include "ui/kit/dsmenu.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace MenuDriver {

// The rows of one panel ("menuPanel" or "submenuPanel") in order, as text:
// "--" a separator, "Title#" a header, "*Title" a checked item, ">Title" a submenu.
inline QStringList lines(DSMenu *menu, const QString &panelName = QStringLiteral("menuPanel"))
{
    QStringList out;
    if (!menu->panel())
        return out;
    QQuickItem *panel = nullptr;
    const std::function<void(QQuickItem *)> findPanel = [&](QQuickItem *item) {
        if (item->objectName() == panelName)
            panel = item;
        for (QQuickItem *child : item->childItems())
            if (!panel)
                findPanel(child);
    };
    findPanel(menu->panel());
    if (!panel)
        return out;
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        const QString name = item->objectName();
        if (name == QLatin1String("menuSeparator")) {
            out << QStringLiteral("--");
            return;
        }
        if (name == QLatin1String("menuHeader")) {
            out << item->property("title").toString() + QLatin1Char('#');
            return;
        }
        if (name == QLatin1String("menuRow")) {
            const QString kind = item->property("kind").toString();
            const QString mark = kind == QLatin1String("submenu") ? QStringLiteral(">")
                : item->property("checked").toBool()              ? QStringLiteral("*")
                                                                  : QString();
            out << mark + item->property("title").toString();
            return;
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(panel);
    return out;
}

// The visible row with this title, in the menu or its open submenu.
inline QQuickItem *row(DSMenu *menu, const QString &title)
{
    QQuickItem *found = nullptr;
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (found || !item->isVisible())
            return;
        if (item->objectName() == QLatin1String("menuRow") && item->property("title").toString() == title) {
            found = item;
            return;
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    if (menu->panel())
        walk(menu->panel());
    return found;
}

inline QPoint centre(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Puts the pointer on a row (which opens a submenu row's submenu).
inline bool hover(DSMenu *menu, const QString &title)
{
    QQuickItem *item = row(menu, title);
    if (!item)
        return false;
    QTest::mouseMove(menu->window(), centre(item));
    return true;
}

// Clicks a row: `path` is the row's title, or a submenu's title and then the row's.
inline bool choose(DSMenu *menu, const QStringList &path)
{
    if (!menu->window() || !QTest::qWaitForWindowExposed(menu->window()))
        return false;
    for (qsizetype i = 0; i + 1 < path.size(); ++i)
        if (!hover(menu, path.at(i)))
            return false;
    QQuickItem *item = nullptr;
    if (!QTest::qWaitFor([&] { return (item = row(menu, path.last())) != nullptr; }, 1000))
        return false;
    QTest::mouseClick(menu->window(), Qt::LeftButton, {}, centre(item));
    return true;
}

} // namespace MenuDriver
