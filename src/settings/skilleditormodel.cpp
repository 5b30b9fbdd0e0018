/*
 * Backs the skill editor form. Each setter stores a value only when it differs, recomputes what
 * depends on it (the slug from the name in Create mode, the slug error, the content length) and
 * emits stateChanged, the one signal every changing property notifies with. load() fills the form
 * through those same setters, so a loaded skill gets the same derived state as typed input, and it
 * keeps the raw map for duplicateRequest(). The request builders turn the form, or for a duplicate
 * the stored map, into maps of camelCase fields.
 */
#include "settings/skilleditormodel.h"

#include "settings/accountflowmodel.h"

#include <QRegularExpression>

QString SkillEditorModel::skillTemplate()
{
    // Built once on the first call. Each empty QString becomes a blank line in the join. The
    // result is far longer than kMinContent, so a fresh Create form already passes the content
    // part of isValid().
    static const QString text = QStringList {
        QStringLiteral("# [Skill Name]"),
        QString(),
        QStringLiteral("## Purpose"),
        QStringLiteral("Describe what this skill does and when it should be used."),
        QString(),
        QStringLiteral("## Instructions"),
        QStringLiteral("When improving prompts with this skill, follow these guidelines:"),
        QString(),
        QStringLiteral("1. **Key aspect 1**: Description of what to focus on"),
        QStringLiteral("2. **Key aspect 2**: Description of another focus area"),
        QStringLiteral("3. **Key aspect 3**: Additional guidelines"),
        QString(),
        QStringLiteral("## Output Format"),
        QStringLiteral("Describe the expected format of the improved prompt."),
        QString(),
        QStringLiteral("## Examples"),
        QStringLiteral("- Input: \"basic prompt\""),
        QStringLiteral("- Output: \"detailed, improved prompt with specific elements\""),
        QString(),
        QStringLiteral("## Notes"),
        QStringLiteral("Any additional context or special considerations."),
    }.join(u'\n');
    return text;
}

QString SkillEditorModel::deriveSlug(const QString &name)
{
    // By code point: a letter outside the BMP is two UTF-16 units, neither a letter on its own.
    QString out;
    // Lower-cases first, then keeps each code point. For example, "My Skill-2!" gives
    // "my-skill-2". Two spaces in a row give two hyphens. Accented letters are kept, so a derived
    // slug can still fail slugProblem() and show its message.
    for (const char32_t c : name.toLower().toUcs4()) {
        if (c == U' ' || c == U'-')
            out += u'-';
        else if (QChar::isLetterOrNumber(c))
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString SkillEditorModel::slugProblem(const QString &slug)
{
    // Checked before the pattern so that an empty field reads "required" rather than the character
    // rule.
    if (slug.isEmpty())
        return QStringLiteral("Slug is required");
    // The whole text: \z, as a $ would let a final line break through.
    static const QRegularExpression rule(QStringLiteral("\\A[a-z0-9-]+\\z"));
    // For example, "My-Skill" and "a_b" fail here, and "my-skill-2" passes.
    if (!rule.match(slug).hasMatch())
        return QStringLiteral("Only lowercase letters, numbers, and hyphens allowed");
    return {};
}

QString SkillEditorModel::categoryTitle(const QString &category)
{
    // For example, "COMMUNICATION" becomes "Communication". Only the first UTF-16 unit is
    // upper-cased.
    return category.isEmpty() ? category : category.left(1).toUpper() + category.mid(1).toLower();
}

QStringList SkillEditorModel::categories() const
{
    // categoryIndex is indexOf into this list, so its order is the index order. The default
    // "custom" is index 9.
    return { QStringLiteral("video"), QStringLiteral("image"), QStringLiteral("text"),
        QStringLiteral("communication"), QStringLiteral("social"), QStringLiteral("code"),
        QStringLiteral("research"), QStringLiteral("audio"), QStringLiteral("music"),
        QStringLiteral("custom") };
}

void SkillEditorModel::setMode(int mode)
{
    // Out-of-range integers from QML are ignored. A mode change reloads nothing and does not
    // re-derive the slug.
    if (mode == m_mode || mode < Create || mode > View)
        return;
    m_mode = mode;
    emit stateChanged();
}

QString SkillEditorModel::title() const
{
    switch (m_mode) {
    case Edit:
        return QStringLiteral("Edit Skill");
    case View:
        return QStringLiteral("View Skill");
    default:
        return QStringLiteral("Create New Skill");
    }
}

void SkillEditorModel::setName(const QString &value)
{
    if (value == m_name)
        return;
    m_name = value;
    // In Create mode every name change overwrites the slug, including one the user typed by hand.
    // In Edit and View the slug stays, because updateRequest() never sends it.
    if (m_mode == Create)
        setSlug(deriveSlug(value));
    emit stateChanged();
}

void SkillEditorModel::setSlug(const QString &value)
{
    if (value == m_slug)
        return;
    m_slug = value;
    // Recomputed on every change, derived ones included, so isValid() always sees the current
    // slug's error.
    m_slugError = slugProblem(value);
    emit stateChanged();
}

void SkillEditorModel::setDescription(const QString &value)
{
    if (value == m_description)
        return;
    m_description = value;
    emit stateChanged();
}

void SkillEditorModel::setCategory(const QString &value)
{
    if (value == m_category)
        return;
    m_category = value;
    emit stateChanged();
}

void SkillEditorModel::setContent(const QString &value)
{
    if (value == m_content)
        return;
    m_content = value;
    // Cached here so that isValid() and contentTooLong() do not recount on each read.
    m_contentLength = AccountFlowModel::characterCount(value);
    emit stateChanged();
}

void SkillEditorModel::setIsActive(bool value)
{
    if (value == m_isActive)
        return;
    m_isActive = value;
    emit stateChanged();
}

void SkillEditorModel::setIsBusy(bool value)
{
    if (value == m_isBusy)
        return;
    m_isBusy = value;
    emit stateChanged();
}

void SkillEditorModel::setErrorMessage(const QString &value)
{
    if (value == m_errorMessage)
        return;
    m_errorMessage = value;
    emit stateChanged();
}

// Category is not checked, so an empty category saves. For example, content of 9 characters or
// 50,001 characters is invalid, and the second also sets contentTooLong.
bool SkillEditorModel::isValid() const
{
    // In every mode: a stored slug that breaks the rule keeps "Save Changes" off too.
    return !m_name.isEmpty() && !m_slug.isEmpty() && !m_description.isEmpty()
        && m_contentLength >= kMinContent && m_contentLength <= kMaxContent && m_slugError.isEmpty();
}

void SkillEditorModel::load(const QVariantMap &skill)
{
    // Replaced even by an empty map, so duplicateRequest() returns empty afterwards. In Edit or
    // View an empty map leaves the fields as they were.
    m_existing = skill;
    if (skill.isEmpty()) {
        if (m_mode == Create)
            setContent(skillTemplate());
        return;
    }
    // Name is set before slug, so in Create mode the stored slug replaces the derived one. Missing
    // keys give empty strings, a missing category gives index -1, and a missing isActive defaults
    // to true.
    setName(skill.value(QStringLiteral("name")).toString());
    setSlug(skill.value(QStringLiteral("slug")).toString());
    setDescription(skill.value(QStringLiteral("description")).toString());
    setCategory(skill.value(QStringLiteral("category")).toString());
    setContent(skill.value(QStringLiteral("content")).toString());
    setIsActive(skill.value(QStringLiteral("isActive"), true).toBool());
}

QVariantMap SkillEditorModel::createRequest() const
{
    // Built whatever isValid() says.
    return { { QStringLiteral("name"), m_name }, { QStringLiteral("slug"), m_slug },
        { QStringLiteral("description"), m_description }, { QStringLiteral("category"), m_category },
        { QStringLiteral("isActive"), m_isActive }, { QStringLiteral("content"), m_content } };
}

QVariantMap SkillEditorModel::updateRequest() const
{
    return { { QStringLiteral("name"), m_name }, { QStringLiteral("description"), m_description },
        { QStringLiteral("content"), m_content }, { QStringLiteral("category"), m_category },
        { QStringLiteral("isActive"), m_isActive } };
}

QVariantMap SkillEditorModel::duplicateRequest() const
{
    // Reads m_existing, not the form, so unsaved edits are not copied. For example, "Blog Writer"
    // / "blog-writer" becomes "Blog Writer (Copy)" / "blog-writer-copy", and isActive is always
    // true.
    if (m_existing.isEmpty())
        return {};
    const auto field
        = [this](const char *key) { return m_existing.value(QString::fromLatin1(key)).toString(); };
    return { { QStringLiteral("name"), field("name") + QStringLiteral(" (Copy)") },
        { QStringLiteral("slug"), field("slug") + QStringLiteral("-copy") },
        { QStringLiteral("description"), field("description") },
        { QStringLiteral("category"), field("category") }, { QStringLiteral("isActive"), true },
        { QStringLiteral("content"), field("content") } };
}
