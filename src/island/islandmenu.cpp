/*
 * Builds a native QMenu from the entry maps each time popup() runs, and reports a chosen item's
 * value through triggered(). popup() first closes any earlier menu, so at most one exists at a
 * time. The menu deletes itself when it closes, and m_menu is a guarded pointer, so it reads null
 * once the menu is gone. The opened property follows popup(), close() and the menu's aboutToHide.
 */
#include "island/islandmenu.h"

#include <QMenu>
#include <QQuickWindow>

IslandMenu::IslandMenu(QObject *parent) : QObject(parent) {}

IslandMenu::~IslandMenu()
{
    // The menu may be mid-way through delivering the click that ends this object's view.
    if (m_menu) {
        m_menu->hide();
        m_menu->deleteLater();
    }
}

void IslandMenu::setEntries(const QVariantList &entries)
{
    if (entries == m_entries)
        return;
    m_entries = entries;
    // An open menu keeps what it shows; the next popup shows the new entries.
    emit entriesChanged();
}

void IslandMenu::build(QMenu *menu, const QVariantList &entries)
{
    // Any kind other than separator, header or submenu, including a missing one, is treated as a
    // choice.
    for (const QVariant &e : entries) {
        const QVariantMap entry = e.toMap();
        const QString kind = entry.value("kind").toString();
        const QString title = entry.value("title").toString();
        if (kind == QLatin1String("separator")) {
            menu->addSeparator();
        } else if (kind == QLatin1String("header")) {
            QAction *header = menu->addAction(title);
            header->setEnabled(false);
            QFont font = header->font();
            font.setPixelSize(11);
            font.setWeight(QFont::Medium);
            header->setFont(font);
        } else if (kind == QLatin1String("submenu")) {
            QMenu *sub = menu->addMenu(title);
            // Submenu choices connect to this same object, so they emit the same triggered() as
            // top-level ones.
            build(sub, entry.value("entries").toList());
        } else {
            QAction *action = menu->addAction(title);
            // Only checked entries become checkable; an unchecked one shows no check box at all.
            if (entry.value("checked").toBool()) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            const QVariant value = entry.value("value");
            // Delivered after the menu has closed: a choice may end the view that owns this menu.
            connect(action, &QAction::triggered, this, [this, value] {
                QMetaObject::invokeMethod(this, [this, value] { emit triggered(value); }, Qt::QueuedConnection);
            });
        }
    }
}

void IslandMenu::popup(QQuickItem *anchor)
{
    close();
    auto *menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    build(menu, m_entries);
    connect(menu, &QMenu::aboutToHide, this, [this] { setOpened(false); });
    m_menu = menu;
    QPoint at;
    // Without an anchor, the menu opens at the global origin.
    if (anchor)
        at = anchor->mapToGlobal(QPointF(0, anchor->height())).toPoint();
    setOpened(true);
    menu->popup(at);
}

void IslandMenu::close()
{
    if (m_menu) {
        m_menu->close();
        m_menu->deleteLater();
        m_menu = nullptr;
    }
    setOpened(false);
}

void IslandMenu::setOpened(bool opened)
{
    if (opened == m_opened)
        return;
    m_opened = opened;
    emit openedChanged();
}
