/*
 * Checks the value types behind the island. Each state maps to a size class with fixed dimensions,
 * and equality covers case and payload both directly and through QVariant. Each phase has a label
 * and a progress fraction, and QML can read state fields through a property. Data-driven tests
 * feed table rows into one check function each. readableFromQml builds a small QML component at
 * runtime that flattens a state into a pipe-joined string, so a single comparison covers both the
 * case and its payload.
 */
#include "island/islandtypes.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links the QML plugin in, so that the module import in readableFromQml can resolve.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using State = FloatingIslandState;
using Size = FloatingIslandSize;
using Phase = GenerationPhase;

// Hands a state to QML the way the view model does: as a property value.
class StateHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(FloatingIslandState state MEMBER state CONSTANT)
public:
    // Declared CONSTANT with no notify signal, so it must be assigned before any QML reads it, as
    // readableFromQml does before creating the component.
    FloatingIslandState state;
};

class TestIslandTypes : public QObject
{
    Q_OBJECT

private slots:
    // Expected size class and pixel dimensions for each state. Both success rows give 340×56, so
    // the copy flag does not change the dimensions.
    void sizeOfState_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<Size>("size");
        QTest::addColumn<QSize>("dimensions");
        QTest::newRow("collapsed") << State::collapsed() << Size::collapsed() << QSize(340, 56);
        QTest::newRow("expanded") << State::expanded() << Size::expanded() << QSize(480, 56);
        QTest::newRow("processing analyzing")
            << State::processing(Phase::Analyzing) << Size::processing() << QSize(480, 56);
        QTest::newRow("processing polishing")
            << State::processing(Phase::Polishing) << Size::processing() << QSize(480, 56);
        QTest::newRow("context") << State::context() << Size::context() << QSize(440, 220);
        QTest::newRow("success with copy") << State::success(true) << Size::success(true) << QSize(340, 56);
        QTest::newRow("success without copy")
            << State::success(false) << Size::success(false) << QSize(340, 56);
        QTest::newRow("error") << State::error("boom") << Size::error() << QSize(420, 56);
    }
    void sizeOfState()
    {
        QFETCH(State, state);
        QFETCH(Size, size);
        QFETCH(QSize, dimensions);
        QCOMPARE(state.size(), size);
        QCOMPARE(state.size().dimensions(), dimensions);
        // The size's kind and the state's kind are compared as integers, so the two enums must
        // list their cases in the same order.
        QCOMPARE(int(state.size().kind()), int(state.kind()));
        // Only success states carry a copy flag, and the size class must agree with it.
        if (state.is(State::Success))
            QCOMPARE(state.size().withCopyButton(), state.showCopyButton());
    }

    void stateEquality_data()
    {
        QTest::addColumn<State>("a");
        QTest::addColumn<State>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same phase") << State::processing(Phase::Generating)
                                    << State::processing(Phase::Generating) << true;
        QTest::newRow("other phase") << State::processing(Phase::Analyzing)
                                     << State::processing(Phase::Generating) << false;
        QTest::newRow("copy flag") << State::success(true) << State::success(false) << false;
        QTest::newRow("inserted flag") << State::success(true, true) << State::success(true, false) << false;
        // success(true) equals success(true, true), so "inserted" defaults to true when it is left
        // out.
        QTest::newRow("inserted by default") << State::success(true) << State::success(true, true) << true;
        QTest::newRow("same message")
            << State::error("No text selected") << State::error("No text selected") << true;
        QTest::newRow("other message")
            << State::error("No text selected") << State::error("No text selected ") << false;
        QTest::newRow("other case") << State::collapsed() << State::expanded() << false;
        // A default-constructed state counts as collapsed.
        QTest::newRow("default is collapsed") << State() << State::collapsed() << true;
    }
    void stateEquality()
    {
        QFETCH(State, a);
        QFETCH(State, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // QVariant comparison is what a property change check sees.
        QCOMPARE(QVariant::fromValue(a) == QVariant::fromValue(b), equal);
    }

    // Size classes compare by case alone: success with and without copy is the same size, although
    // the two states differ.
    void sizeClassesAreToldApartByCase()
    {
        QCOMPARE(Size::success(true), Size::success(false));
        QVERIFY(!(Size::collapsed() == Size::processing()));
    }

    void phases_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("label");
        // QCOMPARE on doubles compares fuzzily. Finalizing and Polishing share 0.9.
        QTest::addColumn<double>("progress");
        QTest::newRow("analyzing") << Phase(Phase::Analyzing) << "Analyzing request..." << 0.2;
        QTest::newRow("generating") << Phase(Phase::Generating) << "Generating improvement..." << 0.5;
        QTest::newRow("finalizing") << Phase(Phase::Finalizing) << "Finalizing output..." << 0.9;
        QTest::newRow("researchingContext")
            << Phase(Phase::ResearchingContext) << "Researching context..." << 0.15;
        QTest::newRow("reviewingDocs") << Phase(Phase::ReviewingDocs) << "Reviewing documentation..." << 0.35;
        QTest::newRow("applyingBestPractices")
            << Phase(Phase::ApplyingBestPractices) << "Applying best practices..." << 0.65;
        QTest::newRow("polishing") << Phase(Phase::Polishing) << "Polishing output..." << 0.9;
    }
    void phases()
    {
        QFETCH(Phase, phase);
        QFETCH(QString, label);
        QFETCH(double, progress);
        QCOMPARE(phase.label(), label);
        QCOMPARE(phase.progress(), progress);
        // Every phase in the table must also appear in the allCases list.
        QVERIFY(GenerationPhase::allCases().contains(phase));
    }

    // The views switch on the state's case and read its payload from QML.
    void readableFromQml_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("expected");
        // For ReviewingDocs the expected string joins its label, the 0.35 progress and the 480×56
        // processing size.
        QTest::newRow("processing") << State::processing(Phase::ReviewingDocs)
                                    << "processing|Reviewing documentation...|0.35|480x56";
        QTest::newRow("success") << State::success(true) << "success|true|true|340x56";
        QTest::newRow("success, not inserted") << State::success(true, false) << "success|true|false|340x56";
        QTest::newRow("error") << State::error("Failed to improve prompt")
                               << "error|Failed to improve prompt|420x56";
        QTest::newRow("context") << State::context() << "context|440x220";
    }
    void readableFromQml()
    {
        QFETCH(State, state);
        QFETCH(QString, expected);
        StateHolder holder;
        holder.state = state;
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQmlComponent component(&engine);
        // The script switches on the state's kind enum as QML sees it. A kind with no branch
        // yields "other", and a context state whose size kind disagrees yields a "?" prefix, so
        // either mistake fails the comparison.
        component.setData(R"(
            import QtQml
            import Corvelle
            QtObject {
                required property QtObject holder
                readonly property string text: {
                    const s = holder.state
                    const dims = s.size.width + "x" + s.size.height
                    switch (s.kind) {
                    case FloatingIslandState.Processing:
                        return ["processing", s.phase.label, s.phase.progress, dims].join("|")
                    case FloatingIslandState.Success:
                        return ["success", s.showCopyButton, s.inserted, dims].join("|")
                    case FloatingIslandState.Error:
                        return ["error", s.message, dims].join("|")
                    case FloatingIslandState.Context:
                        return (s.size.kind === FloatingIslandSize.Context ? "context|" : "?|") + dims
                    }
                    return "other"
                }
            })",
            QUrl("qrc:/test.qml"));
        // The created object belongs to the caller, so the unique_ptr frees it. The required
        // holder property is set at creation, and creation fails without it.
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({ { "holder", QVariant::fromValue(&holder) } }));
        // A null object means creation failed, and the component's error text is shown with the
        // failure.
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("text").toString(), expected);
    }
};

QTEST_MAIN(TestIslandTypes)
#include "tst_islandtypes.moc"
