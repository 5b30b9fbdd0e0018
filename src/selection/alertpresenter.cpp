#include "selection/alertpresenter.h"

#include <QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

namespace {
// Wakes the waiting coroutine when the box is done.
class Finished : public QObject
{
    Q_OBJECT
signals:
    void fired();
};
} // namespace

QCoro::Task<int> MessageBoxAlerts::present(QString title, QString text, QStringList buttons)
{
    return present(std::move(title), std::move(text), std::move(buttons), nullptr);
}

QCoro::Task<int> MessageBoxAlerts::present(QString title, QString text, QStringList buttons, QWindow *over)
{
    // Title in bold, the text under it, as desktop alerts read.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Information, title, title);
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QList<QAbstractButton *> added;
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton *button
            = box->addButton(buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0)
            box->setDefaultButton(button);
        added << button;
    }
    if (over) {
        box->winId();
        box->windowHandle()->setTransientParent(over);
    }
    box->open();
    box->raise();
    box->activateWindow();
    // The clicked button is known when finished() comes, before the box is deleted.
    int chosen = -1;
    QObject::connect(box, &QMessageBox::buttonClicked, box,
        [&chosen, added](QAbstractButton *b) { chosen = int(added.indexOf(b)); });
    Finished finished;
    QObject::connect(box, &QMessageBox::finished, &finished, &Finished::fired);
    co_await qCoro(&finished, &Finished::fired);
    co_return chosen;
}

#include "alertpresenter.moc"
