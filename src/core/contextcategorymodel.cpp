/*
 * Holds the context questions, one answer per question id and the id of the single question whose
 * editor is open. Answers and selection are keyed by id, not by row, so emitRowChanged finds every
 * row with that id and sends dataChanged for just the affected roles. Replacing the questions
 * resets the model and drops both. setAnswer, setSelected and clearAnswers return early when
 * nothing changes. chooseOption and submitCustom store an answer and then close the editor.
 */
#include "core/contextcategorymodel.h"

#include <QVariantMap>

void ContextCategoryModel::setCategories(const QList<ContextCategory> &categories)
{
    const int before = int(m_categories.size());
    beginResetModel();
    m_categories = categories;
    m_answers.clear();
    m_selectedId.clear();
    endResetModel();
    // selectedChanged and answersChanged are sent on every replacement, even an empty one, since
    // both were dropped; countChanged only when the size differs.
    if (before != m_categories.size())
        emit countChanged();
    emit selectedChanged();
    emit answersChanged();
}

void ContextCategoryModel::clear()
{
    setCategories({});
}

void ContextCategoryModel::clearAnswers()
{
    if (m_answers.isEmpty())
        return;
    // The ids are taken before clearing so each formerly answered row can be told its answer is
    // gone.
    const QStringList ids = m_answers.keys();
    m_answers.clear();
    for (const QString &id : ids)
        emitRowChanged(id, { AnswerRole, AnsweredRole });
    emit answersChanged();
}

int ContextCategoryModel::rowOf(const QString &id) const
{
    for (int row = 0; row < m_categories.size(); ++row)
        if (m_categories.at(row).id == id)
            return row;
    return -1;
}

int ContextCategoryModel::selectedRow() const
{
    // A selected id that no row has also gives -1, through rowOf.
    return m_selectedId.isEmpty() ? -1 : rowOf(m_selectedId);
}

int ContextCategoryModel::filledCount() const
{
    int n = 0;
    // Answers stored for ids that no current row has are counted too, since setAnswer does not
    // check the id.
    for (const QString &text : m_answers)
        if (!text.isEmpty())
            ++n;
    return n;
}

QString ContextCategoryModel::filledText() const
{
    const int n = filledCount();
    if (n == 0)
        return {};
    // With 2 answers among 5 rows this gives "2/5 filled". The total counts rows, so a repeated id
    // counts once per row.
    return QStringLiteral("%1/%2 filled").arg(n).arg(m_categories.size());
}

void ContextCategoryModel::emitRowChanged(const QString &id, const QList<int> &roles)
{
    // Ids may repeat; every row with the id shows the same answer.
    for (int row = 0; row < m_categories.size(); ++row)
        if (m_categories.at(row).id == id)
            emit dataChanged(index(row), index(row), roles);
}

void ContextCategoryModel::setSelected(const QString &id)
{
    if (id == m_selectedId)
        return;
    // The previous id is kept so both the row losing the selection and the row gaining it are
    // refreshed.
    const QString previous = m_selectedId;
    m_selectedId = id;
    emitRowChanged(previous, { SelectedRole });
    emitRowChanged(id, { SelectedRole });
    emit selectedChanged();
}

void ContextCategoryModel::toggle(const QString &id)
{
    // Toggling the open question passes an empty id, which closes the editor.
    setSelected(id == m_selectedId ? QString() : id);
}

void ContextCategoryModel::closeEditor()
{
    setSelected({});
}

void ContextCategoryModel::setAnswer(const QString &id, const QString &text)
{
    if (text.isEmpty()) {
        // Removing an answer that is not there changes nothing, so no signal is sent.
        if (m_answers.remove(id) == 0)
            return;
    } else {
        if (m_answers.value(id) == text && m_answers.contains(id))
            return;
        m_answers.insert(id, text);
    }
    emitRowChanged(id, { AnswerRole, AnsweredRole });
    emit answersChanged();
}

void ContextCategoryModel::chooseOption(const QString &id, const QString &option)
{
    setAnswer(id, option);
    closeEditor();
}

bool ContextCategoryModel::submitCustom(const QString &id, const QString &text)
{
    // An empty text is refused here, since setAnswer would erase the answer with it; the editor
    // then stays open.
    if (text.isEmpty())
        return false;
    setAnswer(id, text);
    closeEditor();
    return true;
}

QString ContextCategoryModel::customPrefill(const QString &id) const
{
    const int row = rowOf(id);
    if (row < 0)
        return {};
    const ContextCategory &category = m_categories.at(row);
    const QString value = m_answers.value(id);
    // With options {A, B}, an answer "C" prefills "C" while "A" prefills nothing. A question
    // without options or without an answer gives empty too.
    if (!category.options || value.isEmpty() || category.options->contains(value))
        return {};
    return value;
}

QVariantMap ContextCategoryModel::categoryAt(int row) const
{
    if (row < 0 || row >= m_categories.size())
        return {};
    const QModelIndex at = index(row);
    // Values go through data() so the map matches what the roles show, including the hasOptions
    // rule for a select question without options.
    return { { QStringLiteral("id"), data(at, IdRole) },
        { QStringLiteral("question"), data(at, QuestionRole) },
        { QStringLiteral("hasOptions"), data(at, HasOptionsRole) },
        { QStringLiteral("options"), data(at, OptionsRole) } };
}

int ContextCategoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_categories.size());
}

QVariant ContextCategoryModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ContextCategory &category = m_categories.at(index.row());
    switch (role) {
    case IdRole:
        return category.id;
    case NameRole:
    case Qt::DisplayRole:
        return category.name;
    case QuestionRole:
        return category.question;
    case HasOptionsRole:
        // A select question without options falls back to free text.
        return category.type == ContextCategoryType::select && category.options.has_value();
    case OptionsRole:
        return category.options.value_or(QStringList());
    case AnswerRole:
        return m_answers.value(category.id);
    case AnsweredRole:
        return !m_answers.value(category.id).isEmpty();
    case SelectedRole:
        // The empty check keeps rows with an empty id from showing as selected while no editor is
        // open.
        return !m_selectedId.isEmpty() && category.id == m_selectedId;
    }
    return {};
}

QHash<int, QByteArray> ContextCategoryModel::roleNames() const
{
    return { { IdRole, "categoryId" }, { NameRole, "name" }, { QuestionRole, "question" },
        { HasOptionsRole, "hasOptions" }, { OptionsRole, "options" }, { AnswerRole, "answer" },
        { AnsweredRole, "answered" }, { SelectedRole, "selected" } };
}
