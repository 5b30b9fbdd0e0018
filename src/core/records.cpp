/*
 * Converts between the backend's JSON and the app's record types. Responses decode through
 * JsonReader with camelCase keys. Requests encode through a chained JsonWriter with snake_case
 * keys, using set for fields always sent and setIfPresent for optional fields, which are left out
 * when absent. The make…Request helpers turn the menu choices into request fields: the auto-skill
 * choice becomes no slug with auto-detect on, the general-model choice becomes no target model,
 * and the general-instructions switch becomes skip_instructions inverted. The remaining free
 * functions map context category types and navigation tabs between their wire or raw forms and the
 * enums.
 */
#include "core/records.h"

#include "core/json.h"

ErrorResponse ErrorResponse::fromJson(const QJsonObject &object)
{
    // Only the "detail" field is read.
    return { JsonReader(object).string(QStringLiteral("detail")) };
}

TranscriptionResponse TranscriptionResponse::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    TranscriptionResponse out;
    out.text = r.string(QStringLiteral("text"));
    // Read as a number rather than an integer, so fractional durations are kept.
    out.durationSeconds = r.number(QStringLiteral("durationSeconds"));
    // The language may be absent and stays an empty optional then.
    out.language = r.optionalString(QStringLiteral("language"));
    return out;
}

QJsonObject PromptRequest::toJson() const
{
    JsonWriter w;
    // Field names are camelCase in C++ but snake_case on the wire. A renamed key must change here
    // and in the backend together.
    w.set(QStringLiteral("text"), text)
        .setIfPresent(QStringLiteral("skill_slug"), skillSlug)
        .set(QStringLiteral("auto_detect"), autoDetect)
        .set(QStringLiteral("stream"), stream)
        .setIfPresent(QStringLiteral("target_model"), targetModel)
        .set(QStringLiteral("skip_instructions"), skipInstructions)
        .setIfPresent(QStringLiteral("context_values"), contextValues);
    return w.object();
}

QJsonObject PromptWithContextRequest::toJson() const
{
    JsonWriter w;
    w.set(QStringLiteral("text"), text)
        .set(QStringLiteral("context_values"), contextValues)
        .setIfPresent(QStringLiteral("skill_slug"), skillSlug)
        .set(QStringLiteral("auto_detect"), autoDetect)
        .set(QStringLiteral("stream"), stream)
        .setIfPresent(QStringLiteral("target_model"), targetModel)
        .set(QStringLiteral("skip_instructions"), skipInstructions)
        .setIfPresent(QStringLiteral("is_continuation"), isContinuation);
    return w.object();
}

QJsonObject ContextAnalysisRequest::toJson() const
{
    JsonWriter w;
    w.set(QStringLiteral("text"), text)
        .setIfPresent(QStringLiteral("skill_slug"), skillSlug)
        .setIfPresent(QStringLiteral("target_model"), targetModel);
    return w.object();
}

// Only the exact lowercase strings match. "Select" or an empty string gives nullopt, which
// ContextCategory::fromJson turns into a DecodingError.
std::optional<ContextCategoryType> contextCategoryTypeFromWire(const QString &wire)
{
    if (wire == QLatin1String("select"))
        return ContextCategoryType::select;
    if (wire == QLatin1String("text"))
        return ContextCategoryType::text;
    return std::nullopt;
}

QString contextCategoryTypeWireText(ContextCategoryType type)
{
    // Every type but select is written as "text". For select and text this is the inverse of
    // contextCategoryTypeFromWire.
    return type == ContextCategoryType::select ? QStringLiteral("select") : QStringLiteral("text");
}

ContextCategory ContextCategory::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ContextCategory out;
    out.id = r.string(QStringLiteral("id"));
    out.name = r.string(QStringLiteral("name"));
    out.question = r.string(QStringLiteral("question"));
    const auto type = contextCategoryTypeFromWire(r.string(QStringLiteral("type")));
    // An unrecognised type string throws a DecodingError naming the "type" field instead of
    // falling back to a default control.
    if (!type)
        throw DecodingError(QStringLiteral("type"), QStringLiteral("expected \"select\" or \"text\""));
    out.type = *type;
    // Options are optional, so a category without them decodes with an empty optional.
    out.options = r.optionalStringList(QStringLiteral("options"));
    return out;
}

ContextAnalysisResponse ContextAnalysisResponse::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ContextAnalysisResponse out;
    out.categories = r.list<ContextCategory>(QStringLiteral("categories"));
    out.skillDetected = r.string(QStringLiteral("skillDetected"));
    out.skillName = r.string(QStringLiteral("skillName"));
    // isContinuation is read here as a plain boolean. The caller can hand it back to
    // generateWithContext, whose body leaves it out when it is absent.
    out.isContinuation = r.boolean(QStringLiteral("isContinuation"));
    return out;
}

PromptResponse PromptResponse::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    PromptResponse out;
    out.originalText = r.string(QStringLiteral("originalText"));
    out.improvedText = r.string(QStringLiteral("improvedText"));
    out.skillUsed = r.string(QStringLiteral("skillUsed"));
    out.skillName = r.string(QStringLiteral("skillName"));
    // tokensUsed is read as an integer, unlike the transcription duration.
    out.tokensUsed = r.integer(QStringLiteral("tokensUsed"));
    out.targetModel = r.optionalString(QStringLiteral("targetModel"));
    return out;
}

std::optional<QString> skillSlugForChoice(const QString &skillChoice)
{
    // Example: the auto choice gives nullopt, and makePromptRequest then sets autoDetect true. A
    // choice of "email" gives "email" with autoDetect false.
    if (skillChoice == QLatin1String(kAutoSkill))
        return std::nullopt;
    return skillChoice;
}

std::optional<QString> targetModelForChoice(const QString &modelChoice)
{
    // The general choice gives nullopt, so target_model is left out of the body. Any other
    // identifier is sent as given.
    if (modelChoice == QLatin1String(kGeneralModel))
        return std::nullopt;
    return modelChoice;
}

PromptRequest makePromptRequest(const QString &text, const QString &skillChoice, const QString &modelChoice,
    bool generalInstructionsEnabled)
{
    PromptRequest r;
    r.text = text;
    r.skillSlug = skillSlugForChoice(skillChoice);
    // autoDetect is derived from the slug's absence, so the two fields can never disagree.
    r.autoDetect = !r.skillSlug.has_value();
    // Both builders always request a non-streamed answer.
    r.stream = false;
    r.targetModel = targetModelForChoice(modelChoice);
    // The switch is inverted: instructions on gives skip_instructions false.
    r.skipInstructions = !generalInstructionsEnabled;
    return r;
}

PromptWithContextRequest makePromptWithContextRequest(const QString &text, const QString &skillChoice,
    const QString &modelChoice, bool generalInstructionsEnabled, const QMap<QString, QString> &answers,
    std::optional<bool> isContinuation)
{
    PromptWithContextRequest r;
    r.text = text;
    // Empty answers are dropped. Example: {tone: "formal", audience: ""} yields contextValues
    // {tone: "formal"}.
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        if (!it.value().isEmpty())
            r.contextValues.insert(it.key(), it.value());
    }
    r.skillSlug = skillSlugForChoice(skillChoice);
    r.autoDetect = !r.skillSlug.has_value();
    r.stream = false;
    r.targetModel = targetModelForChoice(modelChoice);
    r.skipInstructions = !generalInstructionsEnabled;
    // A nullopt here leaves is_continuation out of the body rather than sending false.
    r.isContinuation = isContinuation;
    return r;
}

Skill Skill::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    Skill out;
    out.id = r.string(QStringLiteral("id"));
    out.name = r.string(QStringLiteral("name"));
    out.slug = r.string(QStringLiteral("slug"));
    out.description = r.string(QStringLiteral("description"));
    out.category = r.string(QStringLiteral("category"));
    out.isActive = r.boolean(QStringLiteral("isActive"));
    out.content = r.string(QStringLiteral("content"));
    out.author = r.string(QStringLiteral("author"));
    out.version = r.string(QStringLiteral("version"));
    out.createdAt = r.string(QStringLiteral("createdAt"));
    out.updatedAt = r.string(QStringLiteral("updatedAt"));
    return out;
}

SkillSummary SkillSummary::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    SkillSummary out;
    out.id = r.string(QStringLiteral("id"));
    out.name = r.string(QStringLiteral("name"));
    out.slug = r.string(QStringLiteral("slug"));
    out.description = r.string(QStringLiteral("description"));
    out.category = r.string(QStringLiteral("category"));
    out.isActive = r.boolean(QStringLiteral("isActive"));
    out.isSystem = r.boolean(QStringLiteral("isSystem"));
    return out;
}

SkillsListResponse SkillsListResponse::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    SkillsListResponse out;
    out.skills = r.list<SkillSummary>(QStringLiteral("skills"));
    out.total = r.integer(QStringLiteral("total"));
    out.systemCount = r.integer(QStringLiteral("systemCount"));
    out.userCount = r.integer(QStringLiteral("userCount"));
    return out;
}

QJsonObject SkillCreateRequest::toJson() const
{
    JsonWriter w;
    w.set(QStringLiteral("name"), name)
        .set(QStringLiteral("slug"), slug)
        .set(QStringLiteral("description"), description)
        .set(QStringLiteral("category"), category)
        .set(QStringLiteral("content"), content)
        .set(QStringLiteral("is_active"), isActive);
    return w.object();
}

QJsonObject SkillUpdateRequest::toJson() const
{
    JsonWriter w;
    // Every field is optional, so the body holds only the fields being changed. The slug has no
    // key here and cannot be changed through this request.
    w.setIfPresent(QStringLiteral("name"), name)
        .setIfPresent(QStringLiteral("description"), description)
        .setIfPresent(QStringLiteral("content"), content)
        .setIfPresent(QStringLiteral("category"), category)
        .setIfPresent(QStringLiteral("is_active"), isActive);
    return w.object();
}

TargetModel TargetModel::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    return { r.string(QStringLiteral("id")), r.string(QStringLiteral("name")),
        r.string(QStringLiteral("category")) };
}

TargetModelGroupEntry TargetModelGroupEntry::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    return { r.string(QStringLiteral("id")), r.string(QStringLiteral("name")) };
}

TargetModelGroup TargetModelGroup::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    TargetModelGroup out;
    out.id = r.string(QStringLiteral("id"));
    out.name = r.string(QStringLiteral("name"));
    out.models = r.list<TargetModelGroupEntry>(QStringLiteral("models"));
    return out;
}

TargetModelGeneralEntry TargetModelGeneralEntry::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    return { r.string(QStringLiteral("id")), r.string(QStringLiteral("name")) };
}

TargetModelsGroupedResponse TargetModelsGroupedResponse::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    TargetModelsGroupedResponse out;
    // The general entry is decoded as a single object, separate from the groups and the flat model
    // list.
    out.general = r.object<TargetModelGeneralEntry>(QStringLiteral("general"));
    out.groups = r.list<TargetModelGroup>(QStringLiteral("groups"));
    out.models = r.list<TargetModel>(QStringLiteral("models"));
    return out;
}

TargetModelsResponse TargetModelsResponse::fromJson(const QJsonObject &object)
{
    return { JsonReader(object).list<TargetModel>(QStringLiteral("models")) };
}

User User::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    User out;
    out.id = r.string(QStringLiteral("id"));
    out.email = r.string(QStringLiteral("email"));
    out.fullName = r.optionalString(QStringLiteral("fullName"));
    out.avatarUrl = r.optionalString(QStringLiteral("avatarUrl"));
    out.locale = r.optionalString(QStringLiteral("locale"));
    out.userInstructions = r.optionalString(QStringLiteral("userInstructions"));
    return out;
}

QJsonObject ProfileUpdateRequest::toJson() const
{
    JsonWriter w;
    // With both fields absent the body is an empty JSON object.
    w.setIfPresent(QStringLiteral("full_name"), fullName)
        .setIfPresent(QStringLiteral("user_instructions"), userInstructions);
    return w.object();
}

ProfileResponse ProfileResponse::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    ProfileResponse out;
    out.id = r.string(QStringLiteral("id"));
    out.email = r.string(QStringLiteral("email"));
    out.fullName = r.optionalString(QStringLiteral("fullName"));
    out.avatarUrl = r.optionalString(QStringLiteral("avatarUrl"));
    out.locale = r.optionalString(QStringLiteral("locale"));
    out.userInstructions = r.optionalString(QStringLiteral("userInstructions"));
    out.createdAt = r.optionalString(QStringLiteral("createdAt"));
    return out;
}

HistoryItem HistoryItem::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    HistoryItem out;
    out.id = r.string(QStringLiteral("id"));
    out.userId = r.string(QStringLiteral("userId"));
    out.inputText = r.string(QStringLiteral("inputText"));
    out.outputText = r.string(QStringLiteral("outputText"));
    out.tokensUsed = r.integer(QStringLiteral("tokensUsed"));
    out.createdAt = r.string(QStringLiteral("createdAt"));
    out.skillName = r.optionalString(QStringLiteral("skillName"));
    out.skillSlug = r.optionalString(QStringLiteral("skillSlug"));
    // isFavorited may be absent and then stays an empty optional rather than false.
    out.isFavorited = r.optionalBoolean(QStringLiteral("isFavorited"));
    return out;
}

HistoryResponse HistoryResponse::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    HistoryResponse out;
    out.history = r.list<HistoryItem>(QStringLiteral("history"));
    out.limit = r.integer(QStringLiteral("limit"));
    out.offset = r.integer(QStringLiteral("offset"));
    return out;
}

QJsonObject FavoriteCreateRequest::toJson() const
{
    JsonWriter w;
    // The only field sent is the history item's id.
    w.set(QStringLiteral("history_id"), historyId);
    return w.object();
}

FavoriteItem FavoriteItem::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    FavoriteItem out;
    out.id = r.string(QStringLiteral("id"));
    out.userId = r.string(QStringLiteral("userId"));
    out.historyId = r.string(QStringLiteral("historyId"));
    out.createdAt = r.string(QStringLiteral("createdAt"));
    out.inputText = r.string(QStringLiteral("inputText"));
    out.outputText = r.string(QStringLiteral("outputText"));
    out.tokensUsed = r.integer(QStringLiteral("tokensUsed"));
    out.historyCreatedAt = r.optionalString(QStringLiteral("historyCreatedAt"));
    out.skillName = r.optionalString(QStringLiteral("skillName"));
    out.skillSlug = r.optionalString(QStringLiteral("skillSlug"));
    return out;
}

DeleteResponse DeleteResponse::fromJson(const QJsonObject &object)
{
    const JsonReader r(object);
    DeleteResponse out;
    out.deletedCount = r.integer(QStringLiteral("deletedCount"));
    out.message = r.string(QStringLiteral("message"));
    return out;
}

std::optional<NavigationTab> navigationTabFromRaw(qint64 raw)
{
    // Raw values 0 through 4 are cast directly to the enum. Anything outside that range, including
    // negatives, gives nullopt, so a stored value out of range never becomes a tab.
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return NavigationTab(raw);
}

QList<NavigationTab> allNavigationTabs()
{
    // These are the five tabs, in the order listed, matching the five raw values that
    // navigationTabFromRaw accepts.
    return { NavigationTab::dashboard, NavigationTab::history, NavigationTab::favorites,
        NavigationTab::skills, NavigationTab::settings };
}
