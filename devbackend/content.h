#pragma once

#include "state.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace devbackend {

struct TargetModelInfo
{
    QString id;
    QString name;
    QString groupId;
    QString groupName;
    QString note; // how the rewrite adapts to the model
};

const QList<TargetModelInfo> &targetModels();
const TargetModelInfo *findTargetModel(const QString &id);
QJsonObject targetModelsJson();

// Picks a skill for a prompt from its words; falls back to the general skill.
const Skill *detectSkill(const QList<const Skill *> &candidates, const QString &text);
bool looksLikeContinuation(const QString &text);

// Context questions (ContextCategory objects) for a prompt; none for short prompts.
QJsonArray contextQuestions(const Skill &skill, const QString &text);

struct RewriteInput
{
    QString text;
    const Skill *skill = nullptr;
    QMap<QString, QString> answers;
    QString instructions; // empty when skipped or unset
    const TargetModelInfo *model = nullptr;
    bool continuation = false;
};
// Characters a rewrite may have: one copy of everything a request and a skill can carry
// fits; a template that repeats the text many times does not.
constexpr qsizetype kRewriteLimit = 4 * 1024 * 1024;
// The rewritten prompt, or none when it would be longer than kRewriteLimit.
std::optional<QString> rewrite(const RewriteInput &input);
qint64 tokenEstimate(const QString &input, const QString &output);

// The chat messages that ask a language model for the rewrite: the skill's content is the
// system prompt; the text, the target model, the answers and the instructions go in the user's.
struct ModelPrompt
{
    QString system;
    QString user;
};
ModelPrompt rewritePrompt(const RewriteInput &input);
// Asks for the skill's context questions as a JSON object {"categories": [...]}.
ModelPrompt analysisPrompt(const Skill &skill, const QString &text, const TargetModelInfo *model);
// The model's questions when its answer is a well-formed list of them, else none.
std::optional<QJsonArray> readModelQuestions(const QString &answer);

QString transcriptFor(double seconds);

// The playing time of an MPEG-4 (ISO base media) file with a sound track, or nullopt when the
// bytes are not one: the top-level boxes must start with "ftyp", fill the data exactly and hold
// a "moov" (with its "mvhd" and a track whose handler is "soun") and an "mdat".
std::optional<double> mpeg4AudioSeconds(const QByteArray &data);
// A recording's playing time to a tenth of a second (at least 0.1 s), or nullopt when the bytes
// are not one or declare a time beyond kLongestRecordingSeconds.
constexpr double kLongestRecordingSeconds = 4 * 3600;
std::optional<double> recordingSeconds(const QByteArray &data);

} // namespace devbackend
