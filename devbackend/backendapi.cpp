// The backend's /api/v1 API, as the client uses it.
#include "content.h"
#include "server.h"

#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

namespace devbackend {

namespace {

// The characters of history one page may carry.
constexpr qint64 kHistoryPageChars = 2'000'000;

// Outcome of authenticate: on success `user` is set and `error` is empty; every failure sets
// `error`, and callers read `user` only when `error` is empty.
struct Account
{
    User *user = nullptr;
    std::optional<Reply> error;
};

// Bearer tokens are the authentication half's access tokens: signature and expiry are checked
// locally, as a backend that trusts the service's signing key would.
Account authenticate(DevServer &server, const Call &call)
{
    // Starts with no user and no error. Each failing step below fills `error` and returns at once,
    // so later checks never run on a rejected token.
    Account a;
    const QString token = call.bearerToken();
    if (token.isEmpty()) {
        a.error = Reply::detail(401, "Not authenticated");
        return a;
    }
    QJsonObject claims;
    // The token is checked against the server's clock, in whole seconds, and its claims are copied
    // into `claims`. Any result other than Valid or Expired falls to the generic "Invalid
    // authentication token" reply.
    switch (server.signer().verify(token, server.now().toSecsSinceEpoch(), &claims)) {
    case TokenSigner::Check::Valid:
        break;
    case TokenSigner::Check::Expired:
        a.error = Reply::detail(401, "Token has expired");
        return a;
    default:
        a.error = Reply::detail(401, "Invalid authentication token");
        return a;
    }
    // The "sub" claim names the user id. A well-signed token for an account no longer in the store
    // still ends in 401 here.
    a.user = server.store().userById(claims.value("sub").toString());
    if (!a.user)
        a.error = Reply::detail(401, "User not found");
    return a;
}

using AuthedHandler = Reply (*)(DevServer &, const Call &, User &);
using AsyncAuthedHandler = void (*)(DevServer &, const Call &, User &, const Respond &);

// Unset optional profile fields become JSON null rather than being left out. `created_at` is added
// only when asked: getProfile passes false and patchProfile passes true.
QJsonObject profileJson(const User &u, bool withCreated)
{
    const auto opt
        = [](const std::optional<QString> &v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); };
    QJsonObject o { { "id", u.id }, { "email", u.email }, { "full_name", opt(u.fullName) },
        { "avatar_url", opt(u.avatarUrl) }, { "locale", opt(u.locale) },
        { "user_instructions", opt(u.userInstructions) } };
    if (withCreated)
        o.insert("created_at", isoTime(u.createdAt));
    return o;
}

// The skills a user can see: the system's and their own.
QList<const Skill *> visibleSkills(Store &store, const User &user)
{
    // Returns pointers into store.skills. They stay good only while that list is not added to or
    // removed from.
    QList<const Skill *> out;
    for (const Skill &s : std::as_const(store.skills))
        if (s.isSystem() || s.ownerId == user.id)
            out.append(&s);
    return out;
}

// Returns the first match in store order, under the same visibility rule as visibleSkills. The
// pointer is mutable so updateSkill can edit the record in place.
Skill *findSkill(Store &store, const User &user, const QString &slug)
{
    for (Skill &s : store.skills)
        if (s.slug == slug && (s.isSystem() || s.ownerId == user.id))
            return &s;
    return nullptr;
}

// The full record, including content and author. The version number is sent as a string.
QJsonObject skillJson(const Skill &s)
{
    return QJsonObject { { "id", s.id }, { "name", s.name }, { "slug", s.slug },
        { "description", s.description }, { "category", s.category }, { "is_active", s.isActive },
        { "content", s.content }, { "author", s.author }, { "version", QString::number(s.version) },
        { "is_system", s.isSystem() }, { "created_at", isoTime(s.createdAt) },
        { "updated_at", isoTime(s.updatedAt) } };
}

// The listing form of a skill: the same fields as skillJson without content, author, version or
// timestamps.
QJsonObject skillSummaryJson(const Skill &s)
{
    return QJsonObject { { "id", s.id }, { "name", s.name }, { "slug", s.slug },
        { "description", s.description }, { "category", s.category }, { "is_active", s.isActive },
        { "is_system", s.isSystem() } };
}

// A linear scan of every favorite. historyJson calls it once per entry, so a page costs entries
// times favorites.
bool isFavorited(const Store &store, const QString &userId, const QString &historyId)
{
    for (const Favorite &f : store.favorites)
        if (f.userId == userId && f.historyId == historyId)
            return true;
    return false;
}

// An empty string is sent as null, so history made without a skill shows null skill fields.
QJsonValue optionalText(const QString &s)
{
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

QJsonObject historyJson(const Store &store, const HistoryEntry &h)
{
    return QJsonObject { { "id", h.id }, { "user_id", h.userId }, { "input_text", h.inputText },
        { "output_text", h.outputText }, { "tokens_used", h.tokensUsed },
        { "created_at", isoTime(h.createdAt) }, { "skill_name", optionalText(h.skillName) },
        { "skill_slug", optionalText(h.skillSlug) }, { "is_favorited", isFavorited(store, h.userId, h.id) } };
}

// Matches only entries owned by `user`. Another user's id gives nullptr, which callers report as
// the same 404 as an unknown id.
HistoryEntry *findHistory(Store &store, const User &user, const QString &id)
{
    for (HistoryEntry &h : store.history)
        if (h.id == id && h.userId == user.id)
            return &h;
    return nullptr;
}

// Merges the favorite's own fields with a copy of its history entry's text. The entry's creation
// time goes out as history_created_at to keep it apart from the favorite's created_at.
QJsonObject favoriteJson(const Favorite &f, const HistoryEntry &h)
{
    return QJsonObject { { "id", f.id }, { "user_id", f.userId }, { "history_id", f.historyId },
        { "created_at", isoTime(f.createdAt) }, { "input_text", h.inputText },
        { "output_text", h.outputText }, { "tokens_used", h.tokensUsed },
        { "history_created_at", isoTime(h.createdAt) }, { "skill_name", optionalText(h.skillName) },
        { "skill_slug", optionalText(h.skillSlug) } };
}

// ---- prompts ----

// Refuses a change that would take the account past its storage: `growth` characters more.
std::optional<Reply> checkStorage(const Store &store, const QString &userId, qint64 growth)
{
    // A change that does not grow the account always passes, even when the account is already over
    // the limit. If the account stores the limit minus 10 characters, a growth of 10 passes and 11
    // is refused.
    if (growth <= 0 || store.storedBy(userId) + growth <= kUserStorageLimit)
        return std::nullopt;
    return Reply::detail(413,
        QStringLiteral("This account's storage is full (%1 characters of history, skills and profile): "
                       "delete some history to make room.")
            .arg(kUserStorageLimit));
}

// Same shape as Account: `error` set means the request fails, otherwise `skill` is the chosen
// skill.
struct SkillChoice
{
    const Skill *skill = nullptr;
    std::optional<Reply> error;
};

SkillChoice chooseSkill(
    Store &store, const User &user, const std::optional<QString> &slug, const QString &text)
{
    SkillChoice c;
    // A named slug other than "auto" must be a skill the user can see, or the request fails with
    // 404. An absent, empty or "auto" slug lets the text pick among the visible skills.
    if (slug && !slug->isEmpty() && *slug != "auto") {
        c.skill = findSkill(store, user, *slug);
        if (!c.skill)
            c.error = Reply::detail(404, "Skill not found");
        return c;
    }
    c.skill = detectSkill(visibleSkills(store, user), text);
    return c;
}

// The out-parameter is reset first, so it is nullptr on every path except a known model id.
// Absent, empty and "general" all mean no specific model, and none of them is an error.
std::optional<Reply> chooseModel(const std::optional<QString> &id, const TargetModelInfo **model)
{
    *model = nullptr;
    if (!id || id->isEmpty() || *id == "general")
        return std::nullopt;
    *model = findTargetModel(*id);
    if (!*model)
        return Reply::detail(400, "Unknown target model: " + *id);
    return std::nullopt;
}

// What a generation keeps for history once its answer is in: nothing that can move meanwhile.
struct Generation
{
    QString userId;
    QString text;
    QString skillName;
    QString skillSlug;
    QString modelId; // empty: general
};

// Builds the history record and answers the client. It looks the user up again by id, because the
// account may have been deleted while the model worked.
Reply finishGeneration(DevServer &server, const Generation &g, const QString &improved, qint64 tokens)
{
    Store &store = server.store();
    if (!store.userById(g.userId))
        return Reply::detail(401, "User not found"); // the account went while the model thought
    HistoryEntry h;
    h.id = newUuid();
    h.userId = g.userId;
    h.inputText = g.text;
    h.outputText = improved;
    h.tokensUsed = tokens;
    // The creation time comes from the system clock, not from server.now(), which token checks
    // use.
    h.createdAt = QDateTime::currentDateTimeUtc();
    h.skillName = g.skillName;
    h.skillSlug = g.skillSlug;
    // The second storage check. Before the model was asked, generateCommon counted only the
    // overhead and the input; this one counts the whole entry with its output. A long answer can
    // still be refused here, and then nothing is stored.
    if (auto full = checkStorage(store, g.userId, Store::storedSize(h)))
        return *full;
    // Prepending keeps history newest-first, and listHistory pages in that order.
    store.history.prepend(h);
    server.changed();

    // skill_used and skill_name are empty strings when no skill was used, unlike history's null.
    // target_model is null for the general model.
    return Reply::json(200,
        QJsonObject { { "original_text", g.text }, { "improved_text", improved },
            { "skill_used", h.skillSlug }, { "skill_name", h.skillName }, { "tokens_used", h.tokensUsed },
            { "target_model", g.modelId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(g.modelId) } });
}

// Answers a generation and keeps it in history, but only for a client still there to read it.
// Of a client that left as the answer came (the user cancelled) nothing is kept, even when its
// leaving has not reached the event loop yet: its socket is asked at the moment of recording.
void deliverGeneration(DevServer &server, const Generation &g, const QString &improved, qint64 tokens,
    const QPointer<QObject> &client, const Respond &respond)
{
    // When the client is no longer waiting, a 499 is answered and finishGeneration never runs, so
    // no history is written.
    if (!clientWaiting(client))
        return respond(Reply::detail(499, QStringLiteral("The client left before the answer.")));
    respond(finishGeneration(server, g, improved, tokens));
}

// Shared path of both generate routes: read and check the body, choose skill and model, pre-check
// storage, then rewrite either locally and at once or through the model provider asynchronously.
// Both branches end in deliverGeneration. `withContext` makes context_values required and lets
// is_continuation be read.
void generateCommon(DevServer &server, const Call &call, User &user, bool withContext, const Respond &respond)
{
    BodyReader body(call.body);
    // Every field is read before the errors are looked at, so problems in several fields are
    // gathered into one reply.
    const auto text = body.string("text", Need::Required, 1);
    const auto answers = body.stringMap("context_values", withContext ? Need::Required : Need::Optional);
    const auto slug = body.string("skill_slug", Need::Optional);
    const auto autoDetect = body.boolean("auto_detect", Need::Optional);
    const auto stream = body.boolean("stream", Need::Optional);
    const auto targetModel = body.string("target_model", Need::Optional);
    const auto skip = body.boolean("skip_instructions", Need::Optional);
    const auto continuation = withContext ? body.boolean("is_continuation", Need::Optional) : std::nullopt;
    // auto_detect is accepted but has no effect: detection depends only on whether skill_slug
    // names a skill.
    Q_UNUSED(autoDetect);
    if (!body.errors().isEmpty())
        return respond(body.errors().reply());
    // Text of only whitespace passes the reader's check but is refused here.
    if (text->trimmed().isEmpty())
        return respond(Reply::detail(400, "Text must not be empty"));
    // Only stream=true is refused; false or absent carries on.
    if (stream.value_or(false))
        return respond(Reply::detail(400, "Streaming is not supported by the development backend"));
    Store &store = server.store();
    const SkillChoice choice = chooseSkill(store, user, slug, *text);
    if (choice.error)
        return respond(*choice.error);
    const TargetModelInfo *model = nullptr;
    if (auto bad = chooseModel(targetModel, &model))
        return respond(*bad);

    RewriteInput in;
    in.text = *text;
    in.skill = choice.skill;
    // Without context_values the rewrite gets an empty answer map.
    in.answers = answers.value_or(QMap<QString, QString> {});
    // With skip_instructions true the profile's instructions are left out; otherwise they are
    // used, or an empty string when unset.
    if (!skip.value_or(false))
        in.instructions = user.userInstructions.value_or(QString());
    in.model = model;
    in.continuation = continuation.value_or(false);
    const Generation g { user.id, *text, choice.skill ? choice.skill->name : QString(),
        choice.skill ? choice.skill->slug : QString(), model ? model->id : QString() };

    // The text alone would not fit: the model is not asked.
    if (auto full = checkStorage(store, user.id, kStoredRecordOverhead + text->size()))
        return respond(*full);
    // With no provider, or one that does not rewrite, the rewrite is done locally and
    // synchronously. A nullopt result means it would exceed kRewriteLimit and is answered with
    // 422.
    ModelProvider *provider = server.model();
    if (!provider || !provider->rewrites()) {
        const std::optional<QString> rewritten = rewrite(in);
        if (!rewritten)
            return respond(Reply::detail(422,
                QStringLiteral("The rewritten prompt would be longer than %1 characters")
                    .arg(kRewriteLimit)));
        // The local path has no model token count, so one is estimated from the input and output
        // texts.
        return deliverGeneration(
            server, g, *rewritten, tokenEstimate(*text, *rewritten), call.client, respond);
    }
    const ModelPrompt prompt = rewritePrompt(in);
    // The callback captures a raw server pointer and a guarded client pointer. It copies `g` and
    // `respond` because it may run after this call has returned.
    DevServer *s = &server;
    QPointer<QObject> client = call.client;
    provider->chat(
        prompt.system, prompt.user, false,
        [s, g, respond, client](const ModelProvider::Answer &a) {
            // A rewrite nobody waits for any more (the user cancelled) is not the user's history.
            if (a.abandoned || !client)
                return;
            if (a.error)
                return respond(*a.error); // nothing reaches history
            // An over-long model answer is refused with 502 and never reaches history.
            if (a.text.size() > kRewriteLimit)
                return respond(
                    Reply::detail(502, QStringLiteral("The language model's answer is too long.")));
            // The provider's own token count is preferred; the estimate is used only when the
            // provider gives none.
            deliverGeneration(
                *s, g, a.text, a.tokens.value_or(tokenEstimate(g.text, a.text)), client, respond);
        },
        0, call.client);
}

// The plain route: context_values is optional and is_continuation is not read.
void generate(DevServer &server, const Call &call, User &user, const Respond &respond)
{
    generateCommon(server, call, user, false, respond);
}

// The context route: context_values is required and is_continuation is honoured.
void generateWithContext(DevServer &server, const Call &call, User &user, const Respond &respond)
{
    generateCommon(server, call, user, true, respond);
}

// Answers with the detected skill and the questions to ask. Without a rewriting provider, the
// skill's fixed questions are used. With one, the model is asked under a timeout; a timeout or an
// unusable answer falls back to the fixed questions, while a model error is passed on.
void analyzeContext(DevServer &server, const Call &call, User &user, const Respond &respond)
{
    BodyReader body(call.body);
    const auto text = body.string("text", Need::Required, 1);
    const auto slug = body.string("skill_slug", Need::Optional);
    const auto targetModel = body.string("target_model", Need::Optional);
    if (!body.errors().isEmpty())
        return respond(body.errors().reply());
    const SkillChoice choice = chooseSkill(server.store(), user, slug, *text);
    if (choice.error)
        return respond(*choice.error);
    const TargetModelInfo *model = nullptr;
    if (auto bad = chooseModel(targetModel, &model))
        return respond(*bad);
    // The parts of the reply that need no model are built before the call, so the callback can
    // copy them.
    const QJsonObject answer { { "skill_detected", choice.skill->slug }, { "skill_name", choice.skill->name },
        { "is_continuation", looksLikeContinuation(*text) } };
    const QJsonArray fixed = contextQuestions(*choice.skill, *text);
    ModelProvider *provider = server.model();
    if (!provider || !provider->rewrites()) {
        QJsonObject o = answer;
        o.insert("categories", fixed);
        return respond(Reply::json(200, o));
    }
    const ModelPrompt prompt = analysisPrompt(*choice.skill, *text, model);
    provider->chat(
        prompt.system, prompt.user, true,
        [answer, fixed, respond](const ModelProvider::Answer &a) {
            // An abandoned request gets no reply at all.
            if (a.abandoned)
                return;
            // A model too slow for the questions is left to the rewrite: it is not waited for twice.
            if (a.timedOut)
                console("model context questions too slow: the skill's own questions stand in");
            else if (a.error)
                return respond(*a.error);
            // On timeout the model text is not parsed. Otherwise readModelQuestions' nullopt marks
            // an unusable answer, and the fixed questions are used instead.
            const std::optional<QJsonArray> asked = a.timedOut ? std::nullopt : readModelQuestions(a.text);
            if (!asked && !a.timedOut)
                console("model context questions unusable: the skill's own questions stand in");
            QJsonObject o = answer;
            o.insert("categories", asked.value_or(fixed));
            respond(Reply::json(200, o));
        },
        std::min(provider->questionsTimeoutMs(), provider->timeoutMs()), call.client);
}

// Returns no user data, but the route still requires a valid token like all the others.
Reply listTargetModels(DevServer &, const Call &, User &)
{
    return Reply::json(200, targetModelsJson());
}

// ---- skills ----

Reply listSkills(DevServer &server, const Call &, User &user)
{
    // Counts system and own skills in the same pass, so total is always system_count plus
    // user_count.
    QJsonArray list;
    int system = 0;
    int own = 0;
    for (const Skill *s : visibleSkills(server.store(), user)) {
        list.append(skillSummaryJson(*s));
        (s->isSystem() ? system : own)++;
    }
    return Reply::json(200,
        QJsonObject { { "skills", list }, { "total", list.size() }, { "system_count", system },
            { "user_count", own } });
}

// The slug is the first path argument; when there is none, value(0) gives an empty string.
Reply getSkill(DevServer &server, const Call &call, User &user)
{
    const Skill *s = findSkill(server.store(), user, call.args.value(0));
    return s ? Reply::json(200, skillJson(*s)) : Reply::detail(404, "Skill not found");
}

// Accepts 1 to 64 characters of lowercase letters, digits and hyphens, with no hyphen at either
// end. For example, "a" and "my-skill" pass, while "-x" and "a-" fail. The regex is compiled once
// and then reused.
bool validSlug(const QString &slug)
{
    static const QRegularExpression rx(
        QRegularExpression::anchoredPattern("[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?"));
    return rx.match(slug).hasMatch();
}

Reply createSkill(DevServer &server, const Call &call, User &user)
{
    BodyReader body(call.body);
    const auto name = body.string("name", Need::Required, 1);
    const auto slug = body.string("slug", Need::Required, 1);
    const auto description = body.string("description", Need::Required);
    const auto category = body.string("category", Need::Required);
    const auto content = body.string("content", Need::Required);
    const auto active = body.boolean("is_active", Need::Required);
    // The slug pattern error joins the other field errors, so one reply reports them all. It is
    // checked only when a slug was read.
    if (slug && !validSlug(*slug))
        body.errors().add(QJsonArray { "body", "slug" }, "string_pattern_mismatch",
            "String should match pattern '^[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?$'");
    if (!body.errors().isEmpty())
        return body.errors().reply();
    Store &store = server.store();
    // findSkill also sees system skills, so a slug already used by a system skill or by the user's
    // own skill gives 409. Another user's private slug does not block it.
    if (findSkill(store, user, *slug))
        return Reply::detail(409, "A skill with this slug already exists");
    Skill s;
    s.id = newUuid();
    s.ownerId = user.id;
    s.name = name->trimmed();
    s.slug = *slug;
    s.description = *description;
    s.category = *category;
    s.content = *content;
    s.isActive = *active;
    // The author is the full name when it is set and non-empty, otherwise the email.
    s.author = user.fullName.value_or(QString()).isEmpty() ? user.email : *user.fullName;
    s.createdAt = s.updatedAt = QDateTime::currentDateTimeUtc();
    // The whole new skill counts as growth.
    if (auto full = checkStorage(store, user.id, Store::storedSize(s)))
        return *full;
    store.skills.append(s);
    server.changed();
    return Reply::json(201, skillJson(s));
}

// An unknown or invisible slug gives 404 before the body is read. Field errors are reported before
// the system-skill refusal. The slug itself cannot be changed.
Reply updateSkill(DevServer &server, const Call &call, User &user)
{
    Store &store = server.store();
    Skill *s = findSkill(store, user, call.args.value(0));
    if (!s)
        return Reply::detail(404, "Skill not found");
    BodyReader body(call.body);
    const auto name = body.string("name", Need::Optional, 1);
    const auto description = body.string("description", Need::Optional);
    const auto content = body.string("content", Need::Optional);
    const auto category = body.string("category", Need::Optional);
    const auto active = body.boolean("is_active", Need::Optional);
    if (!body.errors().isEmpty())
        return body.errors().reply();
    if (s->isSystem())
        return Reply::detail(403, "System skills cannot be changed");
    // Edits go to a copy, so a refused storage check leaves the stored skill untouched.
    Skill changed = *s;
    if (name)
        changed.name = name->trimmed();
    if (description)
        changed.description = *description;
    if (content)
        changed.content = *content;
    if (category)
        changed.category = *category;
    if (active)
        changed.isActive = *active;
    // Growth is the size difference, so an edit that shrinks the skill always passes.
    if (auto full = checkStorage(store, user.id, Store::storedSize(changed) - Store::storedSize(*s)))
        return *full;
    *s = changed;
    // The version and updatedAt change only when the edit is stored.
    s->version += 1;
    s->updatedAt = QDateTime::currentDateTimeUtc();
    server.changed();
    return Reply::json(200, skillJson(*s));
}

// ---- profile ----

Reply getProfile(DevServer &, const Call &, User &user)
{
    return Reply::json(200, profileJson(user, false));
}

// Only fields present in the body change. Sending "" stores an empty string, which profileJson
// then sends as "" rather than null.
Reply patchProfile(DevServer &server, const Call &call, User &user)
{
    BodyReader body(call.body);
    const auto fullName = body.string("full_name", Need::Optional);
    const auto instructions = body.string("user_instructions", Need::Optional);
    if (!body.errors().isEmpty())
        return body.errors().reply();
    // Growth is the sum of each given field's size change. For example, a name going from "Al" to
    // "Alice" is +3 and instructions going from 10 to 4 characters is -6, for a total of -3, which
    // always passes.
    const qint64 growth = (fullName ? fullName->size() - user.fullName.value_or(QString()).size() : 0)
        + (instructions ? instructions->size() - user.userInstructions.value_or(QString()).size() : 0);
    if (auto full = checkStorage(server.store(), user.id, growth))
        return *full;
    if (fullName)
        user.fullName = *fullName;
    if (instructions)
        user.userInstructions = *instructions;
    // updatedAt moves and a save is triggered even when the body changes nothing.
    user.updatedAt = QDateTime::currentDateTimeUtc();
    server.changed();
    return Reply::json(200, profileJson(user, true));
}

// ---- audio ----

// Returns the bytes of the form field `name`, or nullopt when the body is not well-formed multipart.
std::optional<std::optional<QByteArray>> multipartField(const Call &call, const QByteArray &name)
{
    const QByteArray type = call.header("content-type");
    if (!type.toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    // The boundary may be quoted or bare; it ends at a quote, a semicolon or the end of the
    // header.
    static const QRegularExpression boundaryRx(
        R"rx(boundary="?([^";]+)"?)rx", QRegularExpression::CaseInsensitiveOption);
    const auto m = boundaryRx.match(QString::fromLatin1(type));
    if (!m.hasMatch())
        return std::nullopt;
    // Each part starts after "--boundary". With boundary "xyz", part data runs up to the next
    // "\r\n--xyz".
    const QByteArray delimiter = "--" + m.captured(1).toLatin1();
    const QByteArray &body = call.body;
    // Anything before the first delimiter is skipped as preamble.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    bool closed = false;
    std::optional<QByteArray> found;
    while (true) {
        pos += delimiter.size();
        // "--" right after a delimiter marks the closing one. Anything other than "--" or CRLF
        // there makes the body malformed.
        if (body.mid(pos, 2) == "--") {
            closed = true;
            break;
        }
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        // A part's headers end at the first blank line; its data starts just after it.
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            return std::nullopt;
        const QByteArray headers = body.mid(pos, headerEnd - pos);
        const qsizetype dataStart = headerEnd + 4;
        const qsizetype next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return std::nullopt;
        static const QRegularExpression nameRx(R"rx(content-disposition:[^\r\n]*;\s*name="([^"]*)")rx",
            QRegularExpression::CaseInsensitiveOption);
        const auto nm = nameRx.match(QString::fromUtf8(headers));
        // Only the first part with a matching name is kept; later duplicates are ignored.
        if (nm.hasMatch() && nm.captured(1).toUtf8() == name && !found)
            found = body.mid(dataStart, next - dataStart);
        // Skips the CRLF, leaving `pos` on the next delimiter, which the top of the loop then
        // steps over.
        pos = next + 2;
    }
    if (!closed)
        return std::nullopt;
    return found;
}

// Validates the upload in order: multipart shape, field present, non-empty, MPEG-4 audio, declared
// length. Without a transcribing provider, a canned transcript for the duration is returned with
// language "en".
void transcribe(DevServer &server, const Call &call, User &, const Respond &respond)
{
    const auto field = multipartField(call, "file");
    if (!field)
        return respond(Reply::detail(400, "Invalid audio upload: expected multipart/form-data with a file"));
    if (!*field) {
        FieldErrors errors;
        errors.add(QJsonArray { "body", "file" }, "missing", "Field required");
        return respond(errors.reply());
    }
    const QByteArray &audio = **field;
    if (audio.isEmpty())
        return respond(Reply::detail(400, "Invalid audio file: the upload is empty"));
    // A real recording, complete: a truncated or unfinished file has no index to play from.
    if (!mpeg4AudioSeconds(audio))
        return respond(Reply::detail(400, "Invalid audio file: not an MPEG-4 audio recording"));
    const std::optional<double> playing = recordingSeconds(audio);
    if (!playing)
        return respond(Reply::detail(400,
            QStringLiteral("Invalid audio file: it declares a playing time over %1 hours")
                .arg(int(kLongestRecordingSeconds / 3600))));
    const double seconds = *playing;
    ModelProvider *provider = server.model();
    if (!provider || !provider->transcribes())
        return respond(Reply::json(200,
            QJsonObject {
                { "text", transcriptFor(seconds) }, { "duration_seconds", seconds }, { "language", "en" } }));
    // The duration reported is the one read from the file, not one from the provider.
    provider->transcribe(audio, "recording.m4a", [seconds, respond](const ModelProvider::Answer &a) {
        if (a.error)
            return respond(*a.error);
        respond(Reply::json(200,
            QJsonObject { { "text", a.text }, { "duration_seconds", seconds },
                { "language", a.language.isEmpty() ? QJsonValue() : QJsonValue(a.language) } }));
    });
}

// ---- history and favorites ----

// A query value as the backend's form decoding reads it: a bare "+" is a space, "%2B" a plus.
QString formQueryValue(const Call &call, const QString &key)
{
    // The value is taken still percent-encoded so "%2B" stays apart from a literal "+". Each "+"
    // becomes a space before decoding, so "a+b" reads as "a b" and "a%2Bb" as "a+b". Decoding
    // first would turn both into "+".
    QString raw = call.query.queryItemValue(key, QUrl::FullyEncoded);
    raw.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(raw.toUtf8());
}

// Pages the user's history newest-first, filtered by the search text. The reply repeats the
// requested limit and offset, not the page's actual size.
Reply listHistory(DevServer &server, const Call &call, User &user)
{
    FieldErrors errors;
    // limit defaults to 50 within 1..100; offset defaults to 0 and has no practical upper bound.
    const auto limit = queryInteger(call, "limit", 50, 1, 100, errors);
    const auto offset = queryInteger(call, "offset", 0, 0, std::numeric_limits<int>::max(), errors);
    if (!errors.isEmpty())
        return errors.reply();
    // Case-insensitive, in the text sent or the improved text.
    const QString search = formQueryValue(call, "search");
    const Store &store = server.store();
    QJsonArray page;
    qint64 pageChars = 0;
    qint64 index = 0;
    for (const HistoryEntry &h : store.history) {
        if (h.userId != user.id)
            continue;
        if (!search.isEmpty() && !h.inputText.contains(search, Qt::CaseInsensitive)
            && !h.outputText.contains(search, Qt::CaseInsensitive))
            continue;
        // Counts only entries that pass the user and search filters, so offset=50 skips the first
        // 50 matches, not the first 50 stored entries.
        if (index++ < *offset)
            continue;
        if (page.size() >= *limit)
            break;
        // A page ends early rather than grow past kHistoryPageChars (it always holds one entry).
        pageChars += Store::storedSize(h);
        if (!page.isEmpty() && pageChars > kHistoryPageChars)
            break;
        page.append(historyJson(store, h));
    }
    return Reply::json(200, QJsonObject { { "history", page }, { "limit", *limit }, { "offset", *offset } });
}

// findHistory ensures ownership first, so the id-only removeIf below cannot touch another user's
// entry.
Reply deleteHistoryItem(DevServer &server, const Call &call, User &user)
{
    Store &store = server.store();
    const QString id = call.args.value(0);
    if (!findHistory(store, user, id))
        return Reply::detail(404, "History item not found");
    store.history.removeIf([&](const HistoryEntry &h) { return h.id == id; });
    // Favorites of the removed entry go with it, so no favorite is left without its history entry.
    store.favorites.removeIf([&](const Favorite &f) { return f.historyId == id; });
    server.changed();
    return Reply::json(200, QJsonObject { { "deleted_count", 1 }, { "message", "History item deleted" } });
}

// Removes every entry and favorite of the user. An account with no history still gets 200 with
// deleted_count 0.
Reply clearHistory(DevServer &server, const Call &, User &user)
{
    Store &store = server.store();
    const qsizetype removed
        = store.history.removeIf([&](const HistoryEntry &h) { return h.userId == user.id; });
    store.favorites.removeIf([&](const Favorite &f) { return f.userId == user.id; });
    server.changed();
    return Reply::json(200,
        QJsonObject { { "deleted_count", qint64(removed) },
            { "message", QStringLiteral("Deleted %1 history items").arg(removed) } });
}

// Favoriting is idempotent: an existing favorite is returned with 200 and no new record; a new one
// returns 201.
Reply addFavorite(DevServer &server, const Call &call, User &user)
{
    BodyReader body(call.body);
    const auto historyId = body.string("history_id", Need::Required, 1);
    if (!body.errors().isEmpty())
        return body.errors().reply();
    Store &store = server.store();
    const HistoryEntry *h = findHistory(store, user, *historyId);
    if (!h)
        return Reply::detail(404, "History item not found");
    for (const Favorite &f : std::as_const(store.favorites))
        if (f.userId == user.id && f.historyId == h->id)
            return Reply::json(200, favoriteJson(f, *h)); // already saved: the same record
    Favorite f;
    f.id = newUuid();
    f.userId = user.id;
    f.historyId = h->id;
    f.createdAt = QDateTime::currentDateTimeUtc();
    store.favorites.append(f);
    server.changed();
    return Reply::json(201, favoriteJson(f, *h));
}

// The history screen removes a favorite by its history record's id; the favorite's own id works too.
Reply removeFavorite(DevServer &server, const Call &call, User &user)
{
    Store &store = server.store();
    const QString id = call.args.value(0);
    const qsizetype removed = store.favorites.removeIf(
        [&](const Favorite &f) { return f.userId == user.id && (f.id == id || f.historyId == id); });
    if (removed == 0)
        return Reply::detail(404, "Favorite not found");
    server.changed();
    return Reply::noContent(204);
}

} // namespace

// Wraps each handler so it runs only for an authenticated user, then registers it. The wrappers
// hold a raw server pointer, so they must not run after the server is gone.
void registerBackendRoutes(DevServer &server)
{
    DevServer *s = &server;
    // Authenticates on every call and passes the store's User to the handler. No User is kept
    // between calls.
    const auto authed = [s](AuthedHandler handler) {
        return [s, handler](const Call &call) {
            Account a = authenticate(*s, call);
            if (a.error)
                return *a.error;
            // A.user is non-null here, because authenticate leaves `error` empty only when it
            // found the user.
            return handler(*s, call, *a.user);
        };
    };
    const auto authedAsync = [s](AsyncAuthedHandler handler) {
        return [s, handler](const Call &call, const Respond &respond) {
            Account a = authenticate(*s, call);
            if (a.error)
                return respond(*a.error);
            handler(*s, call, *a.user, respond);
        };
    };
    // Strangers are turned away on the head: their bodies are never read.
    RouteOptions json;
    // The head check runs the same authentication, so an accepted request is authenticated twice:
    // once on its head and again on the full call.
    json.headCheck = [s](const Call &head) { return authenticate(*s, head).error; };
    // The audio options copy the head check and differ only in the larger body limit.
    RouteOptions audio = json;
    audio.bodyLimit = kAudioBodyLimit;
    server.addAsyncRoute("POST", "/api/v1/prompts/generate", authedAsync(generate), json);
    server.addAsyncRoute(
        "POST", "/api/v1/prompts/generatewithcontext", authedAsync(generateWithContext), json);
    server.addAsyncRoute("POST", "/api/v1/prompts/analyze-context", authedAsync(analyzeContext), json);
    server.addRoute("GET", "/api/v1/prompts/target-models", authed(listTargetModels), json);
    server.addRoute("GET", "/api/v1/skills", authed(listSkills), json);
    server.addRoute("POST", "/api/v1/skills", authed(createSkill), json);
    server.addRoute("GET", "/api/v1/skills/{slug}", authed(getSkill), json);
    server.addRoute("PUT", "/api/v1/skills/{slug}", authed(updateSkill), json);
    server.addRoute("GET", "/api/v1/profile", authed(getProfile), json);
    server.addRoute("PATCH", "/api/v1/profile", authed(patchProfile), json);
    server.addAsyncRoute("POST", "/api/v1/audio/transcribe", authedAsync(transcribe), audio);
    server.addRoute("GET", "/api/v1/usage/history", authed(listHistory), json);
    server.addRoute("DELETE", "/api/v1/usage/history", authed(clearHistory), json);
    server.addRoute("DELETE", "/api/v1/usage/history/{id}", authed(deleteHistoryItem), json);
    server.addRoute("POST", "/api/v1/favorites", authed(addFavorite), json);
    server.addRoute("DELETE", "/api/v1/favorites/{id}", authed(removeFavorite), json);
}

} // namespace devbackend
