#pragma once

#include "http.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace devbackend {

struct User
{
    QString id;
    QString email; // lower-case
    QString passwordSalt; // base64
    QString passwordHash; // base64 PBKDF2-SHA256
    QString provider = "email";
    QDateTime createdAt;
    QDateTime updatedAt;
    QDateTime confirmedAt; // null while unconfirmed
    QDateTime lastSignInAt;
    QDateTime confirmationSentAt;
    QDateTime recoverySentAt;
    QJsonObject userMetadata;
    // Backend profile
    std::optional<QString> fullName;
    std::optional<QString> avatarUrl;
    std::optional<QString> locale;
    std::optional<QString> userInstructions;

    bool confirmed() const { return confirmedAt.isValid(); }
};

struct Skill
{
    QString id;
    QString ownerId; // empty for the system's own skills
    QString name;
    QString slug;
    QString description;
    QString category;
    QString content;
    QString author;
    int version = 1;
    bool isActive = true;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool isSystem() const { return ownerId.isEmpty(); }
};

struct HistoryEntry
{
    QString id;
    QString userId;
    QString inputText;
    QString outputText;
    qint64 tokensUsed = 0;
    QDateTime createdAt;
    QString skillName;
    QString skillSlug;
};

struct Favorite
{
    QString id;
    QString userId;
    QString historyId;
    QDateTime createdAt;
};

// Sessions and their refresh tokens are kept in the data file (so a restart keeps users signed
// in); codes and flows live only as long as the process.
struct AuthSession
{
    QString id;
    QString userId;
    QString activeRefreshKey; // refreshKey() of the token handed out last
};

struct RefreshToken
{
    QString sessionId;
    bool revoked = false;
};

struct EmailCode
{
    QString email;
    QString kind; // signup, magiclink, recovery, reauthentication
    QString code;
    QString tokenHash;
    QDateTime sentAt;
    QString codeChallenge;
    QString challengeMethod;
    QString redirectTo;
};

struct FlowState
{
    QString authCode;
    QString userId;
    QString codeChallenge;
    QString challengeMethod; // s256 or plain
    QString kind;
    QDateTime createdAt;
};

// What one account may keep (history, own skills, profile texts), in characters; each record
// counts kStoredRecordOverhead besides its texts.
constexpr qint64 kUserStorageLimit = 8'000'000;
constexpr qint64 kStoredRecordOverhead = 256;

// Wrong passwords, counted per client address and per account tried from it: past the limits
// within the window a password sign-in is refused before the password is checked, so guessing
// costs the service next to nothing.
class SignInThrottle
{
public:
    static constexpr int kPerAccount = 5; // from one address
    static constexpr int kPerAddress = 20; // whatever the accounts
    static constexpr qint64 kWindowSeconds = 60;

    // Seconds to wait before `peer` may try `email` again; 0 when it may now.
    qint64 wait(const QString &peer, const QString &email, const QDateTime &now);
    void failed(const QString &peer, const QString &email, const QDateTime &now);
    void clear() { m_failures.clear(); }

private:
    static QString accountKey(const QString &peer, const QString &email)
    {
        return peer + '\n' + email.toLower();
    }
    qint64 waitFor(const QString &key, int limit, const QDateTime &now);

    QHash<QString, QList<QDateTime>> m_failures; // oldest first, by address and by address + account
};

class Store
{
public:
    // The characters an account keeps, by the measure of kUserStorageLimit.
    qint64 storedBy(const QString &userId) const;
    static qint64 storedSize(const HistoryEntry &h);
    static qint64 storedSize(const Skill &s);

    // Users
    QList<User> users;
    User *userById(const QString &id);
    User *userByEmail(const QString &email);
    User &addUser(const QString &email, const QString &password);
    static void setPassword(User &user, const QString &password);
    static bool checkPassword(const User &user, const QString &password);

    // Content
    QList<Skill> skills; // system skills first, then users' skills
    QList<HistoryEntry> history; // newest first
    QList<Favorite> favorites;

    // Authentication service state
    QHash<QString, AuthSession> sessions;
    QHash<QString, RefreshToken> refreshTokens; // by refreshKey(token): the tokens are not kept
    static QString refreshKey(const QString &token);
    // Signs the access tokens; kept with the sessions, so their tokens stay valid after a restart.
    QByteArray signingSecret = randomBytes(32);
    QList<EmailCode> emailCodes; // one per (email, kind), newest replaces
    QHash<QString, FlowState> flows; // flows started and not exchanged yet

    // Unfinished flows expire after the lifetime; beyond the limit the oldest are dropped.
    static constexpr int kPendingFlowLimit = 1000;
    void addFlow(const FlowState &flow, qint64 lifetimeSeconds);

    // Persistence of users, users' skills, history, favorites, sessions and the signing secret.
    void setDataPath(const QString &path) { m_dataPath = path; }
    QString dataPath() const { return m_dataPath; }
    bool load(QString *error); // a missing file is an empty store
    void save(); // no-op without a data path

    // What the data file keeps, copied cheaply (the lists are shared until changed), so that
    // another thread can write it while requests go on.
    struct Snapshot
    {
        QList<User> users;
        QList<Skill> skills;
        QList<HistoryEntry> history;
        QList<Favorite> favorites;
        QHash<QString, AuthSession> sessions;
        QHash<QString, RefreshToken> refreshTokens;
        QByteArray signingSecret;
    };
    Snapshot snapshot() const
    {
        return Snapshot { users, skills, history, favorites, sessions, refreshTokens, signingSecret };
    }
    static void write(const Snapshot &snapshot, const QString &path);

    void clearAll(); // users, sessions, content; keeps the system skills

private:
    QString m_dataPath;
};

} // namespace devbackend
