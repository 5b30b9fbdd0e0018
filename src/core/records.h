#pragma once

// Request and answer records of the backend API. Requests are written with explicit key
// tables (absent optionals left out); answers are read strictly after the snake_case key
// conversion, and fromJson() throws DecodingError on any missing, null or mistyped field.

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The backend's error body; read without key conversion.
struct ErrorResponse
{
    QString detail;
    static ErrorResponse fromJson(const QJsonObject &object);
};

// ---- Transcription ----

struct TranscriptionResponse
{
    QString text;
    double durationSeconds = 0;
    std::optional<QString> language;
    static TranscriptionResponse fromJson(const QJsonObject &object);
};

// ---- Prompts and context ----

struct PromptRequest
{
    QString text;
    std::optional<QString> skillSlug;
    bool autoDetect = false;
    bool stream = false;
    std::optional<QString> targetModel;
    bool skipInstructions = false;
    std::optional<QMap<QString, QString>> contextValues;
    QJsonObject toJson() const;
};

struct PromptWithContextRequest
{
    QString text;
    QMap<QString, QString> contextValues;
    std::optional<QString> skillSlug;
    bool autoDetect = false;
    bool stream = false;
    std::optional<QString> targetModel;
    bool skipInstructions = false;
    std::optional<bool> isContinuation;
    QJsonObject toJson() const;
};

struct ContextAnalysisRequest
{
    QString text;
    std::optional<QString> skillSlug;
    std::optional<QString> targetModel;
    QJsonObject toJson() const;
};

enum class ContextCategoryType { select, text };
// "select" / "text"; anything else is none.
std::optional<ContextCategoryType> contextCategoryTypeFromWire(const QString &wire);
QString contextCategoryTypeWireText(ContextCategoryType type);

struct ContextCategory
{
    QString id;
    QString name;
    QString question;
    ContextCategoryType type = ContextCategoryType::text;
    std::optional<QStringList> options;
    static ContextCategory fromJson(const QJsonObject &object);
};

struct ContextAnalysisResponse
{
    QList<ContextCategory> categories;
    QString skillDetected;
    QString skillName;
    bool isContinuation = false;
    static ContextAnalysisResponse fromJson(const QJsonObject &object);
};

struct PromptResponse
{
    QString originalText;
    QString improvedText;
    QString skillUsed;
    QString skillName;
    qint64 tokensUsed = 0;
    std::optional<QString> targetModel;
    static PromptResponse fromJson(const QJsonObject &object);
};

// The choices that stand for "no particular skill / model".
inline constexpr const char *kAutoSkill = "auto";
inline constexpr const char *kGeneralModel = "general";

// The slug to send for a skill choice: none for "auto".
std::optional<QString> skillSlugForChoice(const QString &skillChoice);
// The target model to send for a model choice: none for "general".
std::optional<QString> targetModelForChoice(const QString &modelChoice);

// Fills the plain generation request the way every road does: "auto" sends no slug and asks
// the backend to detect one, "general" sends no model, the instructions are skipped when the
// user switched them off, and no context answers are sent.
PromptRequest makePromptRequest(const QString &text, const QString &skillChoice, const QString &modelChoice,
    bool generalInstructionsEnabled);
// As makePromptRequest, with the answers to the context questions (empty answers dropped) and
// the analysis' continuation flag when the caller holds one.
PromptWithContextRequest makePromptWithContextRequest(const QString &text, const QString &skillChoice,
    const QString &modelChoice, bool generalInstructionsEnabled, const QMap<QString, QString> &answers,
    std::optional<bool> isContinuation);

// ---- Skills and target models ----

struct Skill
{
    QString id;
    QString name;
    QString slug;
    QString description;
    QString category;
    bool isActive = false;
    QString content;
    QString author;
    QString version;
    QString createdAt;
    QString updatedAt;
    static Skill fromJson(const QJsonObject &object);
};

struct SkillSummary
{
    QString id;
    QString name;
    QString slug;
    QString description;
    QString category;
    bool isActive = false;
    bool isSystem = false;
    static SkillSummary fromJson(const QJsonObject &object);
};

struct SkillsListResponse
{
    QList<SkillSummary> skills;
    qint64 total = 0;
    qint64 systemCount = 0;
    qint64 userCount = 0;
    static SkillsListResponse fromJson(const QJsonObject &object);
};

struct SkillCreateRequest
{
    QString name;
    QString slug;
    QString description;
    QString category;
    bool isActive = false;
    QString content;
    QJsonObject toJson() const;
};

struct SkillUpdateRequest
{
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<QString> content;
    std::optional<QString> category;
    std::optional<bool> isActive;
    QJsonObject toJson() const;
};

struct TargetModel
{
    QString id;
    QString name;
    QString category;
    static TargetModel fromJson(const QJsonObject &object);
};

struct TargetModelGroupEntry
{
    QString id;
    QString name;
    static TargetModelGroupEntry fromJson(const QJsonObject &object);
};

struct TargetModelGroup
{
    QString id;
    QString name;
    QList<TargetModelGroupEntry> models;
    static TargetModelGroup fromJson(const QJsonObject &object);
};

struct TargetModelGeneralEntry
{
    QString id;
    QString name;
    static TargetModelGeneralEntry fromJson(const QJsonObject &object);
};

struct TargetModelsGroupedResponse
{
    TargetModelGeneralEntry general;
    QList<TargetModelGroup> groups;
    QList<TargetModel> models;
    static TargetModelsGroupedResponse fromJson(const QJsonObject &object);
};

struct TargetModelsResponse
{
    QList<TargetModel> models;
    static TargetModelsResponse fromJson(const QJsonObject &object);
};

// ---- Profile, history and favorites ----

struct User
{
    QString id;
    QString email;
    std::optional<QString> fullName;
    std::optional<QString> avatarUrl;
    std::optional<QString> locale;
    std::optional<QString> userInstructions;
    static User fromJson(const QJsonObject &object);
    bool operator==(const User &) const = default;
};

struct ProfileUpdateRequest
{
    std::optional<QString> fullName;
    std::optional<QString> userInstructions;
    QJsonObject toJson() const;
};

struct ProfileResponse
{
    QString id;
    QString email;
    std::optional<QString> fullName;
    std::optional<QString> avatarUrl;
    std::optional<QString> locale;
    std::optional<QString> userInstructions;
    std::optional<QString> createdAt;
    static ProfileResponse fromJson(const QJsonObject &object);
};

struct HistoryItem
{
    QString id;
    QString userId;
    QString inputText;
    QString outputText;
    qint64 tokensUsed = 0;
    QString createdAt;
    std::optional<QString> skillName;
    std::optional<QString> skillSlug;
    std::optional<bool> isFavorited;
    // Only an explicit true marks a favorite.
    bool isFavorite() const { return isFavorited.value_or(false); }
    static HistoryItem fromJson(const QJsonObject &object);
};

struct HistoryResponse
{
    QList<HistoryItem> history;
    qint64 limit = 0;
    qint64 offset = 0;
    static HistoryResponse fromJson(const QJsonObject &object);
};

struct FavoriteCreateRequest
{
    QString historyId;
    QJsonObject toJson() const;
};

struct FavoriteItem
{
    QString id;
    QString userId;
    QString historyId;
    QString createdAt;
    QString inputText;
    QString outputText;
    qint64 tokensUsed = 0;
    std::optional<QString> historyCreatedAt;
    std::optional<QString> skillName;
    std::optional<QString> skillSlug;
    static FavoriteItem fromJson(const QJsonObject &object);
};

struct DeleteResponse
{
    qint64 deletedCount = 0;
    QString message;
    static DeleteResponse fromJson(const QJsonObject &object);
};

// The popover's tabs, identified by their raw value.
enum class NavigationTab { dashboard = 0, history = 1, favorites = 2, skills = 3, settings = 4 };
std::optional<NavigationTab> navigationTabFromRaw(qint64 raw);
inline int navigationTabRaw(NavigationTab tab)
{
    return int(tab);
}
// Every tab, in order.
QList<NavigationTab> allNavigationTabs();
