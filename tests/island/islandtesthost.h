#pragma once

#include "core/appstate.h"
#include "core/contextcategorymodel.h"
#include "island/islandtypes.h"
#include "island/islandviewmodel.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/platform.h"
#include "ui/kit/dsmenu.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

// Stands in for the island's view model: the published properties and the actions the views
// call, which only count here. The questions are a real model, as the view model's are.
class ViewModelStandIn : public IslandViewModel
{
    Q_OBJECT

public:
    FloatingIslandState state() const override { return m_state; }
    // Every assignment is published, equal or not.
    void setState(const FloatingIslandState &state) override
    {
        m_state = state;
        emit stateChanged();
    }
    QString selectedSkill() const override { return skill; }
    void setSelectedSkill(const QString &value) override
    {
        skill = value;
        emit selectedSkillChanged();
    }
    QString selectedModel() const override { return model; }
    void setSelectedModel(const QString &value) override
    {
        model = value;
        emit selectedModelChanged();
    }
    bool contextSuggestionsEnabled() const override { return suggestions; }
    void setContextSuggestionsEnabled(bool value) override
    {
        suggestions = value;
        emit contextSuggestionsEnabledChanged();
    }
    ContextCategoryModel *contextCategoryModel() override { return &categories; }
    QVariant lastResultVariant() const override { return lastResult; }
    int elapsedSeconds() const override { return elapsed; }
    QString shortcutHint() const override { return hint; }
    bool pointerInside() const override { return pointerOn; }
    void setPointerInside(bool value) override
    {
        pointerOn = value;
        emit pointerInsideChanged();
    }

    QString skill = QStringLiteral("auto");
    QString model = QStringLiteral("general");
    bool suggestions = false;
    ContextCategoryModel categories;
    QVariant lastResult;
    QString hint = QStringLiteral("Press Super+Shift+I");
    bool pointerOn = false;
    int elapsed = 0;

    int improveCalls = 0;
    int cancelCalls = 0;
    int generateCalls = 0;
    int skipCalls = 0;
    int resetCalls = 0;
    int switchOnCalls = 0;
    int replaceClipboardCalls = 0;
    // The answers when generate() was called.
    QMap<QString, QString> valuesAtGenerate;

    void improve() override { ++improveCalls; }
    void generate() override
    {
        ++generateCalls;
        valuesAtGenerate = categories.answers();
    }
    void skipContext() override { ++skipCalls; }
    void cancel() override { ++cancelCalls; }
    void switchOnAccessibility() override { ++switchOnCalls; }
    void replaceClipboardAndPaste() override { ++replaceClipboardCalls; }
    void reset() override
    {
        ++resetCalls;
        setState(FloatingIslandState::collapsed());
    }

private:
    FloatingIslandState m_state;
};

// Receives the callbacks the panel controller hands the container.
class HostBridge : public QObject
{
    Q_OBJECT
public:
    int hideCalls = 0;
    QStringList copied;
    Q_INVOKABLE void hide() { ++hideCalls; }
    Q_INVOKABLE void copy(const QString &text) { copied.append(text); }
};

// One island view in a window of its own, on doubles, with a driven clock and colour scheme.
// The window is larger than the island so the pointer can leave it.
struct IslandHost
{
    FakeClock &clock;
    FakeColorSchemeSource &scheme;
    MemorySettingsStore settings;
    AppState appState { &settings, &clock };
    ViewModelStandIn viewModel;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QQuickItem *island = nullptr;

    IslandHost(FakeClock &c, FakeColorSchemeSource &s)
        : clock(c)
        , scheme(s)
    {
        engine.addImportPath("qrc:/");
        window.setColor(Qt::transparent);
    }

    // `viewQml` is a QML expression making the view under test, with `vm` and `app` in scope
    // and `host` for the hide and copy callbacks.
    bool load(const QString &viewQml, QSize windowSize = { 600, 320 })
    {
        QQmlComponent component(&engine);
        component.setData(QStringLiteral(R"(
            import QtQuick
            import Corvelle
            Item {
                id: stageRoot
                required property IslandViewModel vm
                required property QtObject app
                required property QtObject host
                property Item view: content
                %1
            })")
                              .arg(viewQml)
                              .toUtf8(),
            QUrl("qrc:/islandtest.qml"));
        QObject *object
            = component.createWithInitialProperties({ { "vm", QVariant::fromValue<QObject *>(&viewModel) },
                { "app", QVariant::fromValue<QObject *>(&appState) },
                { "host", QVariant::fromValue<QObject *>(&bridge) } });
        if (!object) {
            qWarning().noquote() << component.errorString();
            return false;
        }
        root.reset(qobject_cast<QQuickItem *>(object));
        root->setParentItem(window.contentItem());
        island = root->property("view").value<QQuickItem *>();
        window.resize(windowSize);
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // By objectName among the visual descendants (delegates are not always QObject children).
    static QQuickItem *findIn(QQuickItem *from, const QString &name)
    {
        if (!from)
            return nullptr;
        for (QQuickItem *child : from->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = findIn(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem *find(const QString &name) const { return findIn(island, name); }

    void moveTo(QPointF scenePos) { QTest::mouseMove(&window, scenePos.toPoint()); }
    void hover(QQuickItem *item) { moveTo(item->mapToScene(QPointF(item->width() / 2, item->height() / 2))); }
    void leave() { moveTo(QPointF(window.width() - 2, window.height() - 2)); }
    void click(QQuickItem *item)
    {
        const QPoint p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, {}, p);
    }

    HostBridge bridge;
};
