#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The skill editor's form: create, edit or view (a system skill, read-only) one skill, with
// the Markdown template for new skills, the slug derived from the name and the validity rule.
// The requests it builds are maps of SkillCreateRequest / SkillUpdateRequest fields
// (camelCase). While the presenter performs one, `isBusy` holds the form; a failure is shown
// in `errorMessage` and nothing typed is lost. Main thread only.
class SkillEditorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY stateChanged)
    Q_PROPERTY(QString slug READ slug WRITE setSlug NOTIFY stateChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY stateChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY stateChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY stateChanged)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY stateChanged)
    Q_PROPERTY(QString slugError READ slugError NOTIFY stateChanged)
    Q_PROPERTY(int contentLength READ contentLength NOTIFY stateChanged)
    Q_PROPERTY(bool contentTooLong READ contentTooLong NOTIFY stateChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY stateChanged)
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    // Index of `category` in categories; -1 for a stored one that is not in the list.
    Q_PROPERTY(int categoryIndex READ categoryIndex NOTIFY stateChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY stateChanged)

public:
    enum Mode { Create, Edit, View };
    Q_ENUM(Mode)
    static constexpr int kMinContent = 10;
    static constexpr int kMaxContent = 50000;

    using QObject::QObject;

    static QString skillTemplate();
    // Lower-cased, spaces to hyphens, only letters, numbers and hyphens kept.
    static QString deriveSlug(const QString &name);
    // Empty when valid, else the message shown under the field.
    static QString slugProblem(const QString &slug);
    static QString categoryTitle(const QString &category);

    int mode() const { return m_mode; }
    void setMode(int mode);
    QString title() const;
    QString name() const { return m_name; }
    void setName(const QString &value);
    QString slug() const { return m_slug; }
    void setSlug(const QString &value);
    QString description() const { return m_description; }
    void setDescription(const QString &value);
    QString category() const { return m_category; }
    void setCategory(const QString &value);
    QString content() const { return m_content; }
    void setContent(const QString &value);
    bool isActive() const { return m_isActive; }
    void setIsActive(bool value);
    QString slugError() const { return m_slugError; }
    int contentLength() const { return m_contentLength; }
    bool contentTooLong() const { return m_contentLength > kMaxContent; }
    bool isValid() const;
    QStringList categories() const;
    int categoryIndex() const { return categories().indexOf(m_category); }
    bool isBusy() const { return m_isBusy; }
    void setIsBusy(bool value);
    QString errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString &value);

    // Fills the form from a skill map (id, name, slug, description, category, isActive,
    // content, author...), or with the template for a new skill when `skill` is empty.
    Q_INVOKABLE void load(const QVariantMap &skill);
    Q_INVOKABLE QVariantMap createRequest() const;
    // Everything but the slug, which cannot change.
    Q_INVOKABLE QVariantMap updateRequest() const;
    // A copy of the stored skill (not the form): " (Copy)", "-copy", active. Empty without one.
    Q_INVOKABLE QVariantMap duplicateRequest() const;

signals:
    void stateChanged();

private:
    int m_mode = Create;
    QVariantMap m_existing;
    QString m_name;
    QString m_slug;
    QString m_description;
    QString m_category = QStringLiteral("custom");
    QString m_content;
    bool m_isActive = true;
    QString m_slugError;
    int m_contentLength = 0;
    bool m_isBusy = false;
    QString m_errorMessage;
};
