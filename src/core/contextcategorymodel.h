#pragma once

#include "core/records.h"

#include <QAbstractListModel>
#include <QMap>
#include <QtQml/qqmlregistration.h>

// The context questions of the last analysis with their answers, and which question's editor
// is open (at most one). An answer is never stored empty: writing an empty text removes it.
// The popover and the island each hold one and draw it in their own look.
class ContextCategoryModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a view model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // The open editor's question id; empty while none is open.
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectedChanged)
    // The row of the open editor's question, -1 while none is open.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedChanged)
    Q_PROPERTY(int filledCount READ filledCount NOTIFY answersChanged)
    // "2/5 filled"; empty while nothing is filled.
    Q_PROPERTY(QString filledText READ filledText NOTIFY answersChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        QuestionRole,
        // True for a select question with options; every other question takes free text.
        HasOptionsRole,
        OptionsRole,
        AnswerRole,
        AnsweredRole,
        SelectedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // New questions: the answers are emptied and the editor closed.
    void setCategories(const QList<ContextCategory> &categories);
    const QList<ContextCategory> &categories() const { return m_categories; }
    const QMap<QString, QString> &answers() const { return m_answers; }
    // Empties the questions, the answers and the editor.
    void clear();
    void clearAnswers();

    QString selectedId() const { return m_selectedId; }
    int selectedRow() const;
    int filledCount() const;
    QString filledText() const;

    // Opens this question's editor, or closes it when it is the open one.
    Q_INVOKABLE void toggle(const QString &id);
    Q_INVOKABLE void closeEditor();
    Q_INVOKABLE QString answer(const QString &id) const { return m_answers.value(id); }
    Q_INVOKABLE void setAnswer(const QString &id, const QString &text);
    // Picking an option stores it and closes the editor.
    Q_INVOKABLE void chooseOption(const QString &id, const QString &option);
    // A non-empty custom text is stored and closes the editor; true when it did.
    Q_INVOKABLE bool submitCustom(const QString &id, const QString &text);
    // {id, question, hasOptions, options} of one row; empty for a row that does not exist.
    Q_INVOKABLE QVariantMap categoryAt(int row) const;
    // What the "Custom..." field starts with: the answer when it is none of the options.
    Q_INVOKABLE QString customPrefill(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void selectedChanged();
    void answersChanged();

private:
    int rowOf(const QString &id) const;
    void setSelected(const QString &id);
    void emitRowChanged(const QString &id, const QList<int> &roles);

    QList<ContextCategory> m_categories;
    QMap<QString, QString> m_answers;
    QString m_selectedId;
};
