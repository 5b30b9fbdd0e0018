#pragma once

#include "core/contextcategorymodel.h"
#include "island/islandtypes.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The island's view model as its views read and drive it: what they show, the choices they
// write back and the actions they call. FloatingIslandViewModel is the one the island runs on;
// the view tests put a stand-in of their own in its place.
class IslandViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An interface: the island's window controller makes its view model")

    // The views write it only to expand and collapse.
    Q_PROPERTY(FloatingIslandState state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QString selectedSkill READ selectedSkill WRITE setSelectedSkill NOTIFY selectedSkillChanged)
    Q_PROPERTY(QString selectedModel READ selectedModel WRITE setSelectedModel NOTIFY selectedModelChanged)
    Q_PROPERTY(bool contextSuggestionsEnabled READ contextSuggestionsEnabled WRITE
            setContextSuggestionsEnabled NOTIFY contextSuggestionsEnabledChanged)
    // The context questions of the last analysis, their answers and the open editor.
    Q_PROPERTY(ContextCategoryModel *contextCategories READ contextCategoryModel CONSTANT)
    // {originalText, improvedText, skillUsed, skillName, tokensUsed, targetModel}; undefined when none.
    Q_PROPERTY(QVariant lastResult READ lastResultVariant NOTIFY lastResultChanged)
    // Whole seconds the model has been working for this Improve (questions and rewrite); 0
    // when nothing runs.
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    // "Press Super+Shift+I" for the user's improve shortcut as stored now; empty when the user
    // has none.
    Q_PROPERTY(QString shortcutHint READ shortcutHint NOTIFY shortcutHintChanged)
    // Whether the pointer is on the island (or on one of its menus); the view writes it.
    Q_PROPERTY(bool pointerInside READ pointerInside WRITE setPointerInside NOTIFY pointerInsideChanged)

public:
    using QObject::QObject;

    virtual FloatingIslandState state() const = 0;
    virtual void setState(const FloatingIslandState &state) = 0;
    virtual QString selectedSkill() const = 0;
    virtual void setSelectedSkill(const QString &skill) = 0;
    virtual QString selectedModel() const = 0;
    virtual void setSelectedModel(const QString &model) = 0;
    virtual bool contextSuggestionsEnabled() const = 0;
    virtual void setContextSuggestionsEnabled(bool enabled) = 0;
    virtual ContextCategoryModel *contextCategoryModel() = 0;
    virtual QVariant lastResultVariant() const = 0;
    virtual int elapsedSeconds() const = 0;
    virtual QString shortcutHint() const = 0;
    virtual bool pointerInside() const = 0;
    virtual void setPointerInside(bool inside) = 0;

    // Improve: asks for context questions or generates at once.
    Q_INVOKABLE virtual void improve() = 0;
    // Generates with the current answers.
    Q_INVOKABLE virtual void generate() = 0;
    // The questions' Skip: generates without them.
    Q_INVOKABLE virtual void skipContext() = 0;
    // Stops the model's work.
    Q_INVOKABLE virtual void cancel() = 0;
    // Back to collapsed with nothing remembered, as a new showing.
    Q_INVOKABLE virtual void reset() = 0;
    // The user's yes to pasting although the clipboard is replaced by the rewrite.
    Q_INVOKABLE virtual void replaceClipboardAndPaste() = 0;
    // The error's "Switch On" for the desktop's accessibility support.
    Q_INVOKABLE virtual void switchOnAccessibility() = 0;

signals:
    void stateChanged();
    void selectedSkillChanged();
    void selectedModelChanged();
    void contextSuggestionsEnabledChanged();
    void lastResultChanged();
    void elapsedSecondsChanged();
    void shortcutHintChanged();
    void pointerInsideChanged();
};
