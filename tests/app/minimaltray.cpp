// The floor a Qt Quick tray application starts on, for bench_startup to time beside Corvelle:
// the application object, a QML engine with one window loaded (not shown, drawn in software as
// Corvelle draws by default), then the tray icon.
#include <QApplication>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { visible: false; width: 200; height: 40 }");
    QPixmap icon(22, 22);
    icon.fill(Qt::darkCyan);
    QSystemTrayIcon tray { QIcon(icon) };
    tray.show();
    return QApplication::exec();
}
