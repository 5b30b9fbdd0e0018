#pragma once

// A small harness for ui tests: make a QML snippet in an offscreen window, drive it, and save
// what it draws as a PNG in $CORVELLE_SCREENSHOT_DIR (nothing is saved when that is unset).
// Engines import the static "Corvelle" module from qrc:/; the test binary must carry
// Q_IMPORT_QML_PLUGIN(CorvellePlugin).

#include <QDir>
#include <QImage>
#include <QPoint>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

// Qt's software scene graph deletes the texture of an image an item let go of at its next frame,
// in any window, and Qt Quick's image cache keeps such images a while. The last window of a test
// has no next frame, so those textures would outlive the program and fail the leak check: a
// throwaway window empties the cache and draws one frame.
inline void renderLastFrame()
{
    QQuickWindow window;
    window.resize(1, 1);
    window.show();
    if (QTest::qWaitForWindowExposed(&window)) {
        window.releaseResources();
        window.grabWindow();
    }
}

class QmlScene
{
public:
    QmlScene() { engine.addImportPath(QStringLiteral("qrc:/")); }
    ~QmlScene()
    {
        root.reset();
        window.reset();
        renderLastFrame();
    }

    // Makes `qml` (a whole document with its imports) the only content of a fresh window; the
    // window takes `size`, or the root item's implicit size when `size` is empty.
    QQuickItem *load(const QByteArray &qml, QSize size = {})
    {
        root.reset();
        window = std::make_unique<QQuickWindow>();
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/Corvelle/tests/snippet.qml")));
        if (component.isError()) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        root.reset(item);
        item->setParentItem(window->contentItem());
        if (size.isEmpty())
            size = QSize(qCeil(item->implicitWidth()), qCeil(item->implicitHeight()));
        window->resize(size);
        item->setSize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return item;
    }

    // Items by objectName (every item for a null name), walking the visual tree: Repeater
    // delegates are not QObject children of the item they sit in.
    template <typename T = QQuickItem> QList<T *> findAll(const QString &objectName) const
    {
        QList<T *> out;
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (objectName.isNull() || item->objectName() == objectName)
                if (auto *t = qobject_cast<T *>(item))
                    out << t;
            const auto kids = item->childItems();
            for (QQuickItem *k : kids)
                walk(k);
        };
        if (root)
            walk(root.get());
        return out;
    }
    template <typename T = QQuickItem> T *find(const QString &objectName) const
    {
        const QList<T *> all = findAll<T>(objectName);
        return all.isEmpty() ? nullptr : all.first();
    }

    // Clicks the centre of `item` (or `at` in its coordinates).
    void click(QQuickItem *item, QPointF at = { -1, -1 }) const
    {
        if (at.x() < 0)
            at = QPointF(item->width() / 2, item->height() / 2);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, item->mapToScene(at).toPoint());
    }

    // Grabs the window after the next frame and saves it as <name>.png.
    QImage grab(const QString &name) const
    {
        QImage image = window->grabWindow();
        const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
        if (!dir.isEmpty() && !image.isNull()) {
            QDir().mkpath(dir);
            image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
        }
        return image;
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> root;
};
