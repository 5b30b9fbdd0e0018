/*
 * Keeps the dev backend's in-memory Store: user lookup and creation, PBKDF2 password hashing and
 * checking, the pending sign-in flows, and reading and writing the JSON data file; it also holds
 * the SignInThrottle's sliding window of failed sign-ins. load fills the lists once from the data
 * file. save and write turn a snapshot back into the same JSON and replace the file whole through
 * QSaveFile. System skills are skipped by write, and load skips skills without an owner or slug.
 * Sessions are read after users because each one is kept only if its user was loaded.
 */
#include "state.h"

#include "http.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPasswordDigestor>
#include <QSaveFile>

namespace devbackend {

namespace {

// derive uses this count both to set and to check passwords, so changing it makes every stored
// hash fail to verify.
constexpr int kPbkdf2Rounds = 20000;

// Gives a 32-byte PBKDF2-HMAC-SHA256 key from the UTF-8 password and the raw salt bytes;
// setPassword and checkPassword must both go through it.
QByteArray derive(const QString &password, const QByteArray &salt)
{
    return QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), salt, kPbkdf2Rounds, 32);
}

// An unset time is written as an empty string, and parseTime reads that back as an invalid
// QDateTime, so unset times survive a save and load.
QString timeText(const QDateTime &t)
{
    return t.isValid() ? isoTime(t) : QString();
}

// A missing key or a non-string value gives an invalid time rather than an error.
QDateTime parseTime(const QJsonValue &v)
{
    return v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODateWithMs) : QDateTime();
}

// An unset optional leaves the key out, so getOptional reads it back as nullopt; a set but empty
// string is written and stays set.
void putOptional(QJsonObject &o, const char *key, const std::optional<QString> &v)
{
    if (v)
        o.insert(key, *v);
}

// null, numbers and other non-strings all read as absent.
std::optional<QString> getOptional(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace

// A size estimate, not bytes on disk: the overhead plus the QString lengths in UTF-16 units. An
// entry with input "abc", output "hello" and empty skill fields counts kStoredRecordOverhead + 8.
qint64 Store::storedSize(const HistoryEntry &h)
{
    return kStoredRecordOverhead + h.inputText.size() + h.outputText.size() + h.skillName.size()
        + h.skillSlug.size();
}

qint64 Store::storedSize(const Skill &s)
{
    return kStoredRecordOverhead + s.name.size() + s.slug.size() + s.description.size() + s.category.size()
        + s.content.size() + s.author.size();
}

// Scans all four lists in full for each call. A user record counts only its name and instructions,
// with unset values as 0, and a favorite counts only the overhead.
qint64 Store::storedBy(const QString &userId) const
{
    qint64 total = 0;
    for (const User &u : users)
        if (u.id == userId)
            total += kStoredRecordOverhead + u.fullName.value_or(QString()).size()
                + u.userInstructions.value_or(QString()).size();
    for (const HistoryEntry &h : history)
        if (h.userId == userId)
            total += storedSize(h);
    for (const Skill &s : skills)
        if (s.ownerId == userId)
            total += storedSize(s);
    for (const Favorite &f : favorites)
        if (f.userId == userId)
            total += kStoredRecordOverhead;
    return total;
}

User *Store::userById(const QString &id)
{
    for (User &u : users)
        if (u.id == id)
            return &u;
    return nullptr;
}

User *Store::userByEmail(const QString &email)
{
    const QString key = email.trimmed().toLower();
    for (User &u : users)
        if (u.email == key)
            return &u;
    return nullptr;
}

// Adds without looking for an existing email. The returned reference points into users, and a
// later append to users can invalidate it.
User &Store::addUser(const QString &email, const QString &password)
{
    User u;
    u.id = newUuid();
    u.email = email.trimmed().toLower();
    u.createdAt = u.updatedAt = QDateTime::currentDateTimeUtc();
    setPassword(u, password);
    users.append(u);
    return users.last();
}

// A fresh 16-byte salt on each call, so setting the same password twice stores different hashes.
void Store::setPassword(User &user, const QString &password)
{
    const QByteArray salt = randomBytes(16);
    user.passwordSalt = QString::fromLatin1(salt.toBase64());
    user.passwordHash = QString::fromLatin1(derive(password, salt).toBase64());
}

// A user with an empty hash is refused every password.
bool Store::checkPassword(const User &user, const QString &password)
{
    if (user.passwordHash.isEmpty())
        return false;
    const QByteArray expected = QByteArray::fromBase64(user.passwordHash.toLatin1());
    const QByteArray actual = derive(password, QByteArray::fromBase64(user.passwordSalt.toLatin1()));
    // Sizes differ only when the stored base64 does not decode to 32 bytes.
    if (expected.size() != actual.size())
        return false;
    // Every byte's XOR is accumulated rather than returning at the first mismatch, so the loop
    // runs the same length wherever the keys differ.
    unsigned char diff = 0;
    for (int i = 0; i < actual.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ actual[i]);
    return diff == 0;
}

// Age is measured against the new flow's createdAt. With a lifetime of 600, a flow created 700
// seconds earlier is dropped. The loop then evicts the oldest flows until fewer than
// kPendingFlowLimit remain, so the insert leaves at most the limit. A repeated authCode replaces
// the earlier flow.
void Store::addFlow(const FlowState &flow, qint64 lifetimeSeconds)
{
    flows.removeIf(
        [&](const auto &entry) { return entry.value().createdAt.secsTo(flow.createdAt) > lifetimeSeconds; });
    while (flows.size() >= kPendingFlowLimit) {
        auto oldest = flows.begin();
        for (auto it = flows.begin(); it != flows.end(); ++it)
            if (it->createdAt < oldest->createdAt)
                oldest = it;
        flows.erase(oldest);
    }
    flows.insert(flow.authCode, flow);
}

// Keeps the system skills so that they survive a reset; signingSecret is not touched.
void Store::clearAll()
{
    users.clear();
    QList<Skill> system;
    for (const Skill &s : std::as_const(skills))
        if (s.isSystem())
            system.append(s);
    skills = system;
    history.clear();
    favorites.clear();
    sessions.clear();
    refreshTokens.clear();
    emailCodes.clear();
    flows.clear();
}

// Only the base64url SHA-256 of a refresh token is used as its key, so the token itself is not
// stored, and a presented token is found by hashing it the same way.
QString Store::refreshKey(const QString &token)
{
    return QString::fromLatin1(
        base64Url(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256)));
}

namespace {

// The records of the data file, as written by Store::write.

User userFromJson(const QJsonObject &o)
{
    // Missing keys read as empty strings and invalid times; provider falls back to "email".
    User u;
    u.id = o.value("id").toString();
    u.email = o.value("email").toString();
    u.passwordSalt = o.value("password_salt").toString();
    u.passwordHash = o.value("password_hash").toString();
    u.provider = o.value("provider").toString("email");
    u.createdAt = parseTime(o.value("created_at"));
    u.updatedAt = parseTime(o.value("updated_at"));
    u.confirmedAt = parseTime(o.value("confirmed_at"));
    u.lastSignInAt = parseTime(o.value("last_sign_in_at"));
    u.userMetadata = o.value("user_metadata").toObject();
    u.fullName = getOptional(o, "full_name");
    u.avatarUrl = getOptional(o, "avatar_url");
    u.locale = getOptional(o, "locale");
    u.userInstructions = getOptional(o, "user_instructions");
    return u;
}

Skill skillFromJson(const QJsonObject &o)
{
    Skill s;
    s.id = o.value("id").toString();
    s.ownerId = o.value("owner_id").toString();
    s.name = o.value("name").toString();
    s.slug = o.value("slug").toString();
    s.description = o.value("description").toString();
    s.category = o.value("category").toString();
    s.content = o.value("content").toString();
    s.author = o.value("author").toString();
    // A missing version reads as 1 and a missing is_active as true.
    s.version = o.value("version").toInt(1);
    s.isActive = o.value("is_active").toBool(true);
    s.createdAt = parseTime(o.value("created_at"));
    s.updatedAt = parseTime(o.value("updated_at"));
    return s;
}

HistoryEntry historyFromJson(const QJsonObject &o)
{
    HistoryEntry h;
    h.id = o.value("id").toString();
    h.userId = o.value("user_id").toString();
    h.inputText = o.value("input_text").toString();
    h.outputText = o.value("output_text").toString();
    // A missing tokens_used reads as 0.
    h.tokensUsed = o.value("tokens_used").toInteger();
    h.createdAt = parseTime(o.value("created_at"));
    h.skillName = o.value("skill_name").toString();
    h.skillSlug = o.value("skill_slug").toString();
    return h;
}

Favorite favoriteFromJson(const QJsonObject &o)
{
    Favorite f;
    f.id = o.value("id").toString();
    f.userId = o.value("user_id").toString();
    f.historyId = o.value("history_id").toString();
    f.createdAt = parseTime(o.value("created_at"));
    return f;
}

// The data file's root object; none (and why in `error`) when it does not read as one of ours.
std::optional<QJsonObject> readDataFile(QFile &file, QString *error)
{
    // Three ways to fail, each with a reason in error: the file cannot be opened, it is not a JSON
    // object, or its version is not 1.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a data file of this program (%2)")
                     .arg(file.fileName(), parseError.errorString());
        return std::nullopt;
    }
    // A missing version reads as 0 and is refused like any unknown one.
    if (doc.object().value("version").toInt() != 1) {
        *error = QStringLiteral("%1 has an unknown version").arg(file.fileName());
        return std::nullopt;
    }
    return doc.object();
}

} // namespace

// No data path, or no file at that path, means a start from empty and counts as success. False
// comes only from readDataFile. Records are appended to what the lists already hold.
bool Store::load(QString *error)
{
    if (m_dataPath.isEmpty())
        return true;
    QFile file(m_dataPath);
    if (!file.exists())
        return true;
    const std::optional<QJsonObject> root = readDataFile(file, error);
    if (!root)
        return false;
    for (const QJsonValue &v : root->value("users").toArray()) {
        const User u = userFromJson(v.toObject());
        // Users without an id or email are dropped.
        if (!u.id.isEmpty() && !u.email.isEmpty())
            users.append(u);
    }
    for (const QJsonValue &v : root->value("skills").toArray()) {
        const Skill s = skillFromJson(v.toObject());
        if (!s.ownerId.isEmpty() && !s.slug.isEmpty()) // the system's skills come from the program
            skills.append(s);
    }
    for (const QJsonValue &v : root->value("history").toArray())
        history.append(historyFromJson(v.toObject()));
    for (const QJsonValue &v : root->value("favorites").toArray())
        favorites.append(favoriteFromJson(v.toObject()));
    // Files written before sessions were kept have neither: their users sign in again.
    const auto secret = QByteArray::fromBase64Encoding(
        root->value("signing_secret").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The secret is taken only if the base64 decodes cleanly to at least 32 bytes; otherwise
    // signingSecret keeps the value it had.
    if (secret && (*secret).size() >= 32)
        signingSecret = *secret;
    for (const QJsonValue &v : root->value("sessions").toArray()) {
        const QJsonObject o = v.toObject();
        AuthSession session { o.value("id").toString(), o.value("user_id").toString(),
            o.value("active_refresh_key").toString() };
        // A session with no id, or whose user was not loaded, is dropped along with its refresh
        // keys.
        if (session.id.isEmpty() || !userById(session.userId))
            continue;
        sessions.insert(session.id, session);
        for (const QJsonValue &t : o.value("refresh_keys").toArray()) {
            const QJsonObject token = t.toObject();
            // Keys are the stored hashes from refreshKey, so they go into the map as they are.
            refreshTokens.insert(
                token.value("key").toString(), RefreshToken { session.id, token.value("revoked").toBool() });
        }
    }
    return true;
}

// Writes synchronously on the calling thread.
void Store::save()
{
    if (!m_dataPath.isEmpty())
        write(snapshot(), m_dataPath);
}

// Prunes this key's failures that are older than the window in place, and erases the key once none
// are left.
qint64 SignInThrottle::waitFor(const QString &key, int limit, const QDateTime &now)
{
    const auto it = m_failures.find(key);
    if (it == m_failures.end())
        return 0;
    while (!it->isEmpty() && it->first().secsTo(now) >= kWindowSeconds)
        it->removeFirst();
    if (it->isEmpty()) {
        m_failures.erase(it);
        return 0;
    }
    if (it->size() < limit)
        return 0;
    // Until the oldest counted failure leaves the window.
    return qMax<qint64>(1, kWindowSeconds - it->at(it->size() - limit).secsTo(now));
}

// The longer of the per-address wait and the per-account wait.
qint64 SignInThrottle::wait(const QString &peer, const QString &email, const QDateTime &now)
{
    return qMax(waitFor(peer, kPerAddress, now), waitFor(accountKey(peer, email), kPerAccount, now));
}

// Each failure is counted against the address and against the address-and-email pair. Each list
// keeps at most kPerAddress times, with the oldest dropped first.
void SignInThrottle::failed(const QString &peer, const QString &email, const QDateTime &now)
{
    for (const QString &key : { peer, accountKey(peer, email) }) {
        QList<QDateTime> &times = m_failures[key];
        times.append(now);
        if (times.size() > kPerAddress)
            times.removeFirst();
    }
}

// Builds the whole JSON before touching the file. System skills are left out, and refresh tokens
// are grouped under their session.
void Store::write(const Snapshot &snapshot, const QString &path)
{
    QJsonArray userArray;
    for (const User &u : snapshot.users) {
        QJsonObject o { { "id", u.id }, { "email", u.email }, { "password_salt", u.passwordSalt },
            { "password_hash", u.passwordHash }, { "provider", u.provider },
            { "created_at", timeText(u.createdAt) }, { "updated_at", timeText(u.updatedAt) },
            { "confirmed_at", timeText(u.confirmedAt) }, { "last_sign_in_at", timeText(u.lastSignInAt) },
            { "user_metadata", u.userMetadata } };
        putOptional(o, "full_name", u.fullName);
        putOptional(o, "avatar_url", u.avatarUrl);
        putOptional(o, "locale", u.locale);
        putOptional(o, "user_instructions", u.userInstructions);
        userArray.append(o);
    }
    QJsonArray skillArray;
    for (const Skill &s : snapshot.skills) {
        if (s.isSystem())
            continue;
        skillArray.append(
            QJsonObject { { "id", s.id }, { "owner_id", s.ownerId }, { "name", s.name }, { "slug", s.slug },
                { "description", s.description }, { "category", s.category }, { "content", s.content },
                { "author", s.author }, { "version", s.version }, { "is_active", s.isActive },
                { "created_at", timeText(s.createdAt) }, { "updated_at", timeText(s.updatedAt) } });
    }
    QJsonArray historyArray;
    for (const HistoryEntry &h : snapshot.history) {
        historyArray.append(QJsonObject { { "id", h.id }, { "user_id", h.userId },
            { "input_text", h.inputText }, { "output_text", h.outputText }, { "tokens_used", h.tokensUsed },
            { "created_at", timeText(h.createdAt) }, { "skill_name", h.skillName },
            { "skill_slug", h.skillSlug } });
    }
    QJsonArray favoriteArray;
    for (const Favorite &f : snapshot.favorites) {
        favoriteArray.append(QJsonObject { { "id", f.id }, { "user_id", f.userId },
            { "history_id", f.historyId }, { "created_at", timeText(f.createdAt) } });
    }
    QHash<QString, QJsonArray> keysBySession;
    // Tokens whose session is not among the snapshot's sessions are not written.
    for (auto it = snapshot.refreshTokens.cbegin(); it != snapshot.refreshTokens.cend(); ++it)
        keysBySession[it->sessionId].append(QJsonObject { { "key", it.key() }, { "revoked", it->revoked } });
    QJsonArray sessionArray;
    for (const AuthSession &session : snapshot.sessions) {
        sessionArray.append(QJsonObject { { "id", session.id }, { "user_id", session.userId },
            { "active_refresh_key", session.activeRefreshKey },
            { "refresh_keys", keysBySession.value(session.id) } });
    }
    const QJsonObject root { { "version", 1 }, { "users", userArray }, { "skills", skillArray },
        { "history", historyArray }, { "favorites", favoriteArray }, { "sessions", sessionArray },
        { "signing_secret", QString::fromLatin1(snapshot.signingSecret.toBase64()) } };
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write
    // leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        console(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return;
    }
    // The signing secret and password hashes live here: owner-only before a byte is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A full disk can take part of a write without an error (QSaveFile in Qt 6.4): every count
    // is checked, and anything short leaves the old file as it was.
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    const qint64 written = file.write(bytes);
    if (written != bytes.size() || !file.flush()) {
        const QString why = file.error() != QFileDevice::NoError
            ? file.errorString()
            : QStringLiteral("%1 of %2 bytes written").arg(qMax<qint64>(written, 0)).arg(bytes.size());
        file.cancelWriting();
        console(QStringLiteral("cannot write %1 (%2): the previous data file is kept").arg(path, why));
        return;
    }
    if (!file.commit()) {
        console(QStringLiteral("cannot write %1 (%2): the previous data file is kept")
                    .arg(path, file.errorString()));
        return;
    }
    // The committed file at path is set to owner-only as well.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace devbackend
