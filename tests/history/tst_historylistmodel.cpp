/*
 * Checks how HistoryListModel reports changes. setRows should signal vanished rows with
 * rowsRemoved and reset only when the kept rows differ. setFlags should name just the rows and
 * roles it changed. A QAbstractItemModelTester checks every signal for consistency, and QSignalSpy
 * counts them.
 */
#include "history/historylistmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using HistoryFormat::DateGroup;
using Row = HistoryListModel::Row;

namespace {

// Builds a row with only an id and a section; every other field stays default.
Row row(const QString &id, DateGroup group)
{
    Row r;
    r.item.id = id;
    r.group = group;
    return r;
}

QList<Row> rows(const QList<std::pair<const char *, DateGroup>> &spec)
{
    QList<Row> out;
    for (const auto &[id, group] : spec)
        out.append(row(QString::fromLatin1(id), group));
    return out;
}

} // namespace

// The list changes in place where it can, so delegates (and the scroll position) survive.
class TestHistoryListModel : public QObject
{
    Q_OBJECT
private slots:
    void removalsAreRemovalsNotResets()
    {
        HistoryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(rows({ { "a", DateGroup::Today }, { "b", DateGroup::Today },
            { "c", DateGroup::Yesterday }, { "d", DateGroup::Yesterday }, { "e", DateGroup::Earlier } }));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        model.setRows(rows({ { "a", DateGroup::Today }, { "d", DateGroup::Yesterday } }));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removed.count(), 2); // "e", then "b" and "c" together
        // Removals run bottom up so earlier row numbers still hold: "e" at 4 first, then rows 1 to
        // 2; argument 1 is the first row, 2 the last.
        QCOMPARE(removed.at(0).at(1).toInt(), 4);
        QCOMPARE(removed.at(1).at(1).toInt(), 1);
        QCOMPARE(removed.at(1).at(2).toInt(), 2);
        QCOMPARE(model.rowCount(), 2);
        // "a" is now the last of "Today".
        QVERIFY(model.data(model.index(0), HistoryListModel::LastInSectionRole).toBool());
        QCOMPARE(model.data(model.index(1), HistoryListModel::SectionRole).toString(), QString("Yesterday"));
    }

    void newListsResetAndEqualListsUpdateInPlace()
    {
        HistoryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(rows({ { "a", DateGroup::Today }, { "b", DateGroup::Today } }));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // The same records after a reload, one moved to another section: a new list.
        model.setRows(rows({ { "a", DateGroup::Yesterday }, { "b", DateGroup::Today } }));
        QCOMPARE(resets.count(), 1);
        // Same ids and sections again: no reset, one dataChanged.
        model.setRows(rows({ { "a", DateGroup::Yesterday }, { "b", DateGroup::Today } }));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(changed.count(), 1);

        changed.clear();
        model.setFlags({ QStringLiteral("b") }, { QStringLiteral("a") });
        // Favourites first, toggling ids second: b becomes a favourite and a toggling, one
        // dataChanged each.
        QCOMPARE(changed.count(), 2);
        QVERIFY(model.data(model.index(1), HistoryListModel::IsFavoriteRole).toBool());
        QVERIFY(model.data(model.index(0), HistoryListModel::IsTogglingRole).toBool());
        changed.clear();
        model.setFlags({ QStringLiteral("b") }, {});
        QCOMPARE(changed.count(), 1);
        // Only a's toggling flag is cleared, so the signal's role list names IsTogglingRole alone.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>({ HistoryListModel::IsTogglingRole }));
    }
};

QTEST_GUILESS_MAIN(TestHistoryListModel)
#include "tst_historylistmodel.moc"
