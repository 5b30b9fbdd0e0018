#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The kit's pull-down menu. It opens in a popup window of its own, so it can reach past a small
// host window (the island), and it draws with the kit's colours in light and dark. Built from
// `entries`, each a map:
//   {kind: "item", title, value, checked, icon}   a choice; `triggered(value)` when chosen
//   {kind: "header", title}                       a line that cannot be chosen
//   {kind: "separator"}
//   {kind: "submenu", title, entries: [...]}      opens beside its row on hover, click or Right
// A press outside the menu, Escape, or the host window going away closes it. A choice closes
// the menu first and is delivered on a later turn of the event loop, because it may end the
// view that owns the menu. Main thread only.
class DSMenu : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList entries READ entries WRITE setEntries NOTIFY entriesChanged)
    Q_PROPERTY(bool opened READ isOpened NOTIFY openedChanged)

public:
    explicit DSMenu(QObject *parent = nullptr);
    ~DSMenu() override;

    QVariantList entries() const { return m_entries; }
    void setEntries(const QVariantList &entries);
    bool isOpened() const { return m_window != nullptr; }

    // Opens the menu under `anchor`'s bottom-left corner, kept on the anchor's screen.
    Q_INVOKABLE void popup(QQuickItem *anchor);
    Q_INVOKABLE void close();

    // Whether a press a global input monitor reports belongs to a kit menu: one is open (its grab
    // takes every press), or one took a press with this input time and has closed since. The
    // monitor reads its own display connection, so its copy of a press may come in after the
    // menu handled the press and the release that chose a row.
    static bool ownsPress(quint64 inputTime);

    // The popup while it is open, and its content (tests drive and render them).
    QQuickWindow *window() const { return m_window; }
    QQuickItem *panel() const { return m_panel; }

    // Called by the panel.
    Q_INVOKABLE void choose(const QVariant &value);
    // The panel's size changed (a submenu opened or closed): the window follows.
    Q_INVOKABLE void fitToPanel();

signals:
    void entriesChanged();
    void openedChanged();
    void triggered(const QVariant &value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_panel;
    QPointer<QQuickItem> m_anchor;
    QPointer<QQuickWindow> m_host;
    QVariantList m_entries;
    // The main panel's left edge on the screen, fixed once placed.
    bool m_mainPlaced = false;
    int m_mainLeft = 0;
};
