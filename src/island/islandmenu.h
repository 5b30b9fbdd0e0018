#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QMenu>

// A pull-down menu of the island: a real popup window, so it can reach past the island's small
// panel. Built from `entries`, each a map:
//   {kind: "item", title, value, checked}   a choice; `triggered(value)` when chosen
//   {kind: "header", title}                 a line that cannot be chosen
//   {kind: "separator"}
//   {kind: "submenu", title, entries: [...]}
class IslandMenu : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList entries READ entries WRITE setEntries NOTIFY entriesChanged)
    Q_PROPERTY(bool opened READ isOpened NOTIFY openedChanged)

public:
    explicit IslandMenu(QObject *parent = nullptr);
    ~IslandMenu() override;

    QVariantList entries() const { return m_entries; }
    void setEntries(const QVariantList &entries);
    bool isOpened() const { return m_opened; }

    // Opens the menu under `anchor`'s bottom-left corner.
    Q_INVOKABLE void popup(QQuickItem *anchor);
    Q_INVOKABLE void close();

    // The popup while it exists (tests render and drive it).
    QMenu *menu() const { return m_menu; }

signals:
    void entriesChanged();
    void openedChanged();
    void triggered(const QVariant &value);

private:
    void build(QMenu *menu, const QVariantList &entries);
    void setOpened(bool opened);

    QVariantList m_entries;
    QPointer<QMenu> m_menu;
    bool m_opened = false;
};
