#pragma once

#include "http.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace devbackend {

// A language model behind the rewrite, analysis and transcription routes, reached over the
// OpenAI-compatible HTTP API that local servers (llama.cpp, Ollama, vLLM, LocalAI) and hosted
// services speak: POST {base}/chat/completions and POST {base}/audio/transcriptions.
class ModelProvider : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QUrl baseUrl; // e.g. http://127.0.0.1:8080/v1
        QString model; // empty: rewrites and analysis keep the templates
        QString transcriptionModel; // empty: voice keeps the canned transcript
        QByteArray apiKey; // sent as a bearer token; never logged
        int timeoutMs = 25000; // below the client's 30 s wait, so it sees our error, not its own
        // The context questions' own budget, below the client's (10 s): past it the skill's
        // own questions answer, so a slow model is waited for once, by the rewrite.
        int questionsTimeoutMs = 8000;
    };

    // An answer's text, or the backend's error answer for the client.
    struct Answer
    {
        std::optional<Reply> error;
        QString text;
        std::optional<qint64> tokens; // the provider's total token count, when it gives one
        QString language; // transcriptions: when the provider reports it
        bool timedOut = false; // `error` is the time-out's
        bool abandoned = false; // the client left first: nobody is waiting for it
    };
    using Done = std::function<void(const Answer &)>;

    // The longest answer body read; a longer one is cut off and refused.
    static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

    explicit ModelProvider(Settings settings, QObject *parent = nullptr);

    bool rewrites() const { return !m_settings.model.isEmpty(); }
    bool transcribes() const { return !m_settings.transcriptionModel.isEmpty(); }
    // The base URL as it may be shown: no user info, no query.
    QString displayUrl() const;

    // jsonAnswer asks the provider for a JSON object (its "json_object" response format).
    // `timeoutMs` (when above 0) replaces the settings' time-out for this request. The model's
    // request is abandoned when `client` goes: a local model stops computing what nobody reads.
    void chat(const QString &system, const QString &user, bool jsonAnswer, Done done, int timeoutMs = 0,
        QObject *client = nullptr);
    int questionsTimeoutMs() const { return m_settings.questionsTimeoutMs; }
    int timeoutMs() const { return m_settings.timeoutMs; }
    void transcribe(const QByteArray &audio, const QString &fileName, Done done);

private:
    void send(const QString &route, QNetworkRequest request, const QByteArray &body,
        std::function<Answer(const QByteArray &)> read, Done done, int timeoutMs = 0,
        QObject *client = nullptr);
    QUrl endpoint(const QString &route) const;

    Settings m_settings;
    QNetworkAccessManager m_network;
};

// A chat completion's answer: its message's text, trimmed, and its token count when the usage
// gives one that reads (a whole, non-negative total, or the prompt's and completion's counts).
ModelProvider::Answer readChatAnswer(const QByteArray &body);

// The base URL is acceptable (http or https with a host); an API key never goes over plain
// http to a host other than loopback. Empty when fine, else why not.
QString checkModelUrl(const QUrl &url, bool withKey);

} // namespace devbackend
