// What makes the stand-in worth trying: the system's skills, target models, context questions
// and a deterministic rewrite in place of a language model.
#include "content.h"

#include "http.h"
#include "server.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace devbackend {

namespace {

// A context question a skill can ask. id is the key under which answers arrive in
// RewriteInput::answers, and the key contextSection matches on; name labels the answer in the
// rewritten prompt.
struct Question
{
    QString id;
    QString name;
    QString question;
    QStringList options; // empty: a free-text question
};

// A built-in skill as held in the table. It has the fields seedSystemSkills copies into a Skill,
// plus keywords that detectSkill scores and questions that questionsFor hands out. content is a
// template whose {{text}}, {{context}} and {{instructions}} markers rewrite fills in.
struct SystemSkill
{
    QString slug;
    QString name;
    QString description;
    QString category;
    // Matched as whole words against the lower-cased prompt, so entries are written in lower case.
    // An empty list, as for the clarify skill, never scores.
    QStringList keywords;
    QList<Question> questions;
    QString content;
};

// Shared as the options of the language question in both development skills. A prompt naming one
// of them as a word therefore marks that question answered in contextQuestions.
const QStringList kLanguages { "Python", "C++", "JavaScript", "TypeScript", "Go", "Rust", "Java", "SQL" };

// function-length: table (the built-in skills, made once on first use)
const QList<SystemSkill> &systemSkills()
{
    // A function-local static, built once on first call; the reference and pointers into it stay
    // valid for the program's life, which systemSkill relies on. Order matters: the first entry's
    // questions are the fallback in questionsFor, and seedSystemSkills numbers ids in this order.
    static const QList<SystemSkill> skills {
        { "clarify", "Clarify & Structure",
            "Turns a rough request into a clear prompt with a role, the task, requirements and an output "
            "format.",
            "General", {},
            { { "audience", "Audience", "Who is the answer for?",
                  { "General audience", "Experts", "Beginners", "Executives" } },
                { "output_format", "Output format", "What form should the answer take?",
                    { "Bullet points", "Step-by-step guide", "Short paragraph", "Table" } },
                { "goal", "Goal", "What outcome do you want from the answer?", {} } },
            "You are an experienced assistant who gives precise, well-organised answers.\n\n"
            "## Task\n{{text}}\n\n{{context}}"
            "## Requirements\n"
            "- State any assumption you make before relying on it.\n"
            "- Stay on the task; leave out filler and repetition.\n"
            "- Ask for missing information only if the task cannot be done without it.\n\n"
            "{{instructions}}"
            "## Output\nA complete answer, structured with short headings or numbered steps where that "
            "helps." },
        { "code-review", "Code Review",
            "Asks for a thorough review of code: correctness, edge cases, security, performance and "
            "readability.",
            "Development",
            { "review", "pull request", "diff", "refactor", "code smell", "feedback on my code" },
            { { "language", "Language", "Which language is the code written in?", kLanguages },
                { "focus", "Focus", "What should the review concentrate on?",
                    { "Correctness", "Performance", "Security", "Readability" } },
                { "constraints", "Constraints", "Anything the reviewer must respect (style guide, versions)?",
                    {} } },
            "You are a senior software engineer doing a careful code review.\n\n"
            "## What to review\n{{text}}\n\n{{context}}"
            "## How to review\n"
            "1. Point out bugs and unhandled edge cases first, each with the line or construct it concerns.\n"
            "2. Then security and performance problems.\n"
            "3. Then readability and naming, briefly.\n"
            "4. For every finding, propose a concrete fix.\n\n"
            "{{instructions}}"
            "## Output\nA prioritised list of findings (critical, important, minor), then a short summary." },
        { "coding-task", "Coding Task",
            "Frames a programming request with the language, environment, constraints and the expected "
            "deliverable.",
            "Development",
            { "code", "function", "bug", "script", "compile", "error", "api", "implement", "python",
                "javascript", "typescript", "c++", "sql", "regex", "class", "program" },
            { { "language", "Language", "Which programming language should be used?", kLanguages },
                { "environment", "Environment", "Which framework, versions or platform does the code run on?",
                    {} },
                { "output_format", "Deliverable", "What do you want back?",
                    { "Complete code", "Code with explanation", "Step-by-step plan" } } },
            "You are an expert programmer. Write correct, idiomatic, well-tested code.\n\n"
            "## Task\n{{text}}\n\n{{context}}"
            "## Requirements\n"
            "- Handle errors and edge cases explicitly.\n"
            "- Keep the solution as simple as the task allows; no unused abstractions.\n"
            "- Mention any dependency you rely on.\n\n"
            "{{instructions}}"
            "## Output\nThe code in one block, followed by a short explanation of the key decisions." },
        { "writing", "Writing Assistant",
            "Shapes a writing request (e-mail, post, essay) with audience, tone and length.", "Writing",
            { "email", "e-mail", "letter", "essay", "blog", "post", "article", "story", "write", "message",
                "reply", "announcement" },
            { { "audience", "Audience", "Who will read it?",
                  { "Colleagues", "Customers", "Friends", "General public" } },
                { "tone", "Tone", "Which tone fits best?",
                    { "Formal", "Friendly", "Persuasive", "Neutral" } },
                { "length", "Length", "How long should it be?", { "Short", "Medium", "Long" } } },
            "You are a skilled writer and editor.\n\n"
            "## Write the following\n{{text}}\n\n{{context}}"
            "## Guidelines\n"
            "- Open with the main point; one idea per paragraph.\n"
            "- Use plain, active language and concrete details.\n"
            "- End with a clear next step or conclusion.\n\n"
            "{{instructions}}"
            "## Output\nThe finished text only, ready to send or publish." },
        { "research", "Research Brief",
            "Turns a question into a research brief with scope, depth and a requested structure for the "
            "findings.",
            "Research",
            { "research", "compare", "comparison", "sources", "summarize", "summarise", "analysis", "analyze",
                "study", "explain", "pros and cons", "why" },
            { { "depth", "Depth", "How deep should the research go?",
                  { "Quick overview", "Detailed analysis", "Expert deep-dive" } },
                { "sources", "Scope", "Any sources, time span or region to focus on?", {} },
                { "output_format", "Output format", "How should the findings be presented?",
                    { "Summary", "Pros and cons", "Comparison table" } } },
            "You are a careful researcher who separates facts from opinions.\n\n"
            "## Research question\n{{text}}\n\n{{context}}"
            "## Method\n"
            "- Cover the main viewpoints and the evidence for each.\n"
            "- Say how certain each finding is, and name what is unknown.\n"
            "- Prefer primary sources; cite them where possible.\n\n"
            "{{instructions}}"
            "## Output\nKey findings first, then the supporting detail, then open questions." },
        { "image-prompt", "Image Generation",
            "Expands an idea into a detailed image prompt: subject, style, composition, lighting and format.",
            "Creative",
            { "image", "picture", "photo", "illustration", "logo", "render", "drawing", "painting", "poster",
                "wallpaper", "icon" },
            { { "style", "Style", "Which visual style do you want?",
                  { "Photorealistic", "Illustration", "3D render", "Watercolor" } },
                { "aspect_ratio", "Aspect ratio", "Which format?",
                    { "Square (1:1)", "Landscape (16:9)", "Portrait (9:16)" } },
                { "details", "Details", "Colours, lighting or mood to include?", {} } },
            "Create an image of the following.\n\n"
            "## Subject\n{{text}}\n\n{{context}}"
            "## Composition\n"
            "- A clear focal point, balanced framing, uncluttered background.\n"
            "- Consistent lighting and a coherent colour palette.\n"
            "- High detail and sharp focus on the subject.\n\n"
            "{{instructions}}"
            "## Avoid\nText in the image, distorted hands or faces, watermarks." },
    };
    return skills;
}

// Linear lookup by slug. Returns a pointer into the static table, or nullptr when no built-in
// skill has that slug.
const SystemSkill *systemSkill(const QString &slug)
{
    for (const SystemSkill &s : systemSkills())
        if (s.slug == slug)
            return &s;
    return nullptr;
}

// User skills borrow the general questions.
const QList<Question> &questionsFor(const Skill &skill)
{
    // Only skills for which isSystem() holds are looked up. A system skill whose slug is not in
    // the table also ends up with the fallback below.
    const SystemSkill *s = skill.isSystem() ? systemSkill(skill.slug) : nullptr;
    // The fallback is the first table entry, the clarify skill, so a user skill asks about
    // audience, output format and goal.
    return s ? s->questions : systemSkills().first().questions;
}

// Turns an answer key into a label: underscores and hyphens become spaces and the first letter is
// capitalised. For example, "output_format" becomes "Output format" and "tone-of-voice" becomes
// "Tone of voice"; other letters keep their case.
QString humanize(const QString &id)
{
    QString s = id;
    s.replace('_', ' ').replace('-', ' ');
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

// Tidies the user's text: trimmed, blank runs collapsed, a capital first letter and a final stop.
QString tidy(const QString &text)
{
    QStringList lines;
    for (QString line : text.trimmed().split('\n')) {
        // simplified() trims the line and squeezes inner whitespace runs to one space, so a line
        // of only spaces becomes empty.
        line = line.simplified();
        lines.append(line);
    }
    QString out = lines.join('\n');
    // After simplification blank lines are empty, so three or more line breaks in a row mean at
    // least two blank lines. They shrink to a single blank line: "a", four line breaks, "b"
    // becomes "a", two line breaks, "b".
    static const QRegularExpression blankRuns("\n{3,}");
    out.replace(blankRuns, "\n\n");
    if (!out.isEmpty())
        out[0] = out[0].toUpper();
    // A period is added unless the text already ends in one of these closing marks. For example,
    // "fix my code" becomes "Fix my code." while "why?" keeps its end; empty input stays empty.
    if (!out.isEmpty() && !QStringLiteral(".!?:;)\"'`").contains(out.back()))
        out += '.';
    return out;
}

bool containsWord(const QString &haystack, const QString &needle)
{
    // A match needs the needle with no letter, digit, + or # on either side. So "c++" is found in
    // "write c++ code", but "code" is not found in "codes". Escaping makes keywords like "c++"
    // match literally. The class lists only lower-case letters, so callers pass a lower-cased
    // haystack.
    const QRegularExpression rx("(^|[^a-z0-9+#])" + QRegularExpression::escape(needle) + "($|[^a-z0-9+#])");
    return rx.match(haystack).hasMatch();
}

// "## Context" with one line per answered question, named as the skill names it.
QString contextSection(const RewriteInput &input)
{
    // No answers means no section, and the template's {{context}} becomes an empty string.
    if (input.answers.isEmpty())
        return {};
    // Without a skill no question names are known, and every label comes from humanize.
    const QList<Question> &questions = input.skill ? questionsFor(*input.skill) : QList<Question> {};
    QString context = "## Context\n";
    // QMap iterates in key order, so the lines come out sorted by answer id, not in the skill's
    // question order.
    for (auto it = input.answers.cbegin(); it != input.answers.cend(); ++it) {
        // Blank answers are dropped, for example a free-text question left empty.
        if (it.value().trimmed().isEmpty())
            continue;
        QString name = humanize(it.key());
        // A matching question id gives the skill's own label. For example, key "output_format"
        // under the coding task skill shows as "Deliverable".
        for (const Question &q : questions)
            if (q.id == it.key())
                name = q.name;
        context += QStringLiteral("- %1: %2\n").arg(name, it.value().trimmed());
    }
    // The extra line break leaves a blank line before whatever section follows in the template.
    return context + '\n';
}

} // namespace

void seedSystemSkills(Store &store)
{
    // A fixed creation time, so the seeded skills carry the same timestamps on every start.
    const QDateTime created = QDateTime(QDate(2025, 1, 6), QTime(9, 0), Qt::UTC);
    // n numbers the skills from 1 in table order and is zero-padded to twelve decimal digits. The
    // first seeded id is therefore 00000000-0000-4000-8000-000000000001 and the sixth ends in
    // 000000000006.
    int n = 0;
    // Only the descriptive fields and the template are copied. Keywords and questions stay in the
    // table and are found again by slug through systemSkill.
    for (const SystemSkill &s : systemSkills()) {
        Skill skill;
        // Stable ids, so that a client's cache survives a restart.
        skill.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(++n, 12, 10, QChar('0'));
        skill.name = s.name;
        skill.slug = s.slug;
        skill.description = s.description;
        skill.category = s.category;
        skill.content = s.content;
        skill.author = "system";
        skill.createdAt = skill.updatedAt = created;
        store.skills.append(skill);
    }
}

const QList<TargetModelInfo> &targetModels()
{
    // Built once, and findTargetModel returns pointers into it. Models of one group are listed
    // next to each other, which targetModelsJson needs to form one entry per group.
    static const QList<TargetModelInfo> models {
        { "gpt-4o", "GPT-4o", "openai", "OpenAI",
            "Markdown headings and numbered steps suit this model; be explicit about the output format." },
        { "o3", "o3", "openai", "OpenAI",
            "State the goal and constraints plainly and let the model plan its own reasoning steps." },
        { "claude-sonnet-4", "Claude Sonnet 4", "anthropic", "Anthropic",
            "Claude follows clearly separated sections well; keep instructions direct and put examples after "
            "them." },
        { "claude-opus-4", "Claude Opus 4", "anthropic", "Anthropic",
            "Give the full context up front; Claude handles long, detailed briefs well." },
        { "gemini-2.5-pro", "Gemini 2.5 Pro", "google", "Google",
            "Put the most important instruction first and name the expected output format." },
        { "gemini-2.5-flash", "Gemini 2.5 Flash", "google", "Google",
            "Keep the prompt compact; short, concrete instructions work best." },
        { "llama-3.3-70b", "Llama 3.3 70B", "open", "Open models",
            "Open models do best with short, unambiguous instructions and an example of the output." },
        { "mistral-large", "Mistral Large", "open", "Open models",
            "Use simple sections and explicit constraints; avoid nested instructions." },
    };
    return models;
}

// Exact id match; nullptr for an unknown id.
const TargetModelInfo *findTargetModel(const QString &id)
{
    for (const TargetModelInfo &m : targetModels())
        if (m.id == id)
            return &m;
    return nullptr;
}

// Builds two views of the same table. One is groups, each with its id, name and models; the other
// is a flat models list where each entry carries its group name as category. A fixed "general"
// entry sits beside them.
QJsonObject targetModelsJson()
{
    QJsonArray groups;
    QJsonArray flat;
    QString currentGroup;
    QJsonObject group;
    QJsonArray entries;
    for (const TargetModelInfo &m : targetModels()) {
        // A new group starts whenever groupId differs from the previous model's, so only adjacent
        // models share a group. The finished group is stored before the next begins, and the empty
        // currentGroup at the start means nothing is stored before the first model.
        if (m.groupId != currentGroup) {
            if (!currentGroup.isEmpty()) {
                group.insert("models", entries);
                groups.append(group);
            }
            currentGroup = m.groupId;
            group = QJsonObject { { "id", m.groupId }, { "name", m.groupName } };
            entries = QJsonArray {};
        }
        entries.append(QJsonObject { { "id", m.id }, { "name", m.name } });
        flat.append(QJsonObject { { "id", m.id }, { "name", m.name }, { "category", m.groupName } });
    }
    // The last group is never followed by a change of groupId, so it is stored here.
    group.insert("models", entries);
    groups.append(group);
    return QJsonObject { { "general", QJsonObject { { "id", "general" }, { "name", "General" } } },
        { "groups", groups }, { "models", flat } };
}

// Scores each built-in candidate by how many of its keywords occur as whole words in the
// lower-cased prompt. For example, "write a python function" scores 2 for the coding task skill
// (python, function) and 1 for the writing skill (write), so coding wins.
const Skill *detectSkill(const QList<const Skill *> &candidates, const QString &text)
{
    const QString lower = text.toLower();
    const Skill *best = nullptr;
    int bestScore = 0;
    for (const Skill *skill : candidates) {
        const SystemSkill *s = skill->isSystem() ? systemSkill(skill->slug) : nullptr;
        // Candidates that are not built-in skills have no keywords and are never chosen by score.
        if (!s)
            continue;
        int score = 0;
        for (const QString &k : s->keywords)
            score += containsWord(lower, k) ? 1 : 0;
        // Strictly greater, so on a tie the earlier candidate keeps the lead, and a score of 0
        // never selects anything.
        if (score > bestScore) {
            best = skill;
            bestScore = score;
        }
    }
    if (best)
        return best;
    // No keyword matched: prefer the built-in clarify skill if it is among the candidates, else
    // the first candidate, else nullptr for an empty list.
    for (const Skill *skill : candidates)
        if (skill->isSystem() && skill->slug == "clarify")
            return skill;
    return candidates.isEmpty() ? nullptr : candidates.first();
}

bool looksLikeContinuation(const QString &text)
{
    // Entries ending in a space must be followed by one, so "and " matches "and make it blue" but
    // not "android". The other entries match as plain prefixes of the text.
    static const QStringList starts { "also ", "and ", "now ", "then ", "next ", "continue", "additionally",
        "same ", "again", "make it ", "change it", "instead", "as before" };
    // Leading whitespace and letter case are ignored.
    const QString lower = text.trimmed().toLower();
    for (const QString &s : starts)
        if (lower.startsWith(s))
            return true;
    return false;
}

QJsonArray contextQuestions(const Skill &skill, const QString &text)
{
    const QString trimmed = text.trimmed();
    // Short prompts, at most 40 characters after trimming, get no questions.
    if (trimmed.size() <= 40)
        return {};
    // The number of questions grows with length: 41 to 80 characters give 1, 81 to 200 give 2, and
    // longer prompts 3. A 150-character prompt gets at most 2.
    const int wanted = trimmed.size() > 200 ? 3 : trimmed.size() > 80 ? 2 : 1;
    const QString lower = trimmed.toLower();
    QJsonArray out;
    // Questions are offered in the skill's order. A skipped question does not count toward wanted,
    // so a later one can take its place.
    for (const Question &q : questionsFor(skill)) {
        if (out.size() >= wanted)
            break;
        // Skip what the prompt already answers.
        bool answered = false;
        // A select question counts as answered when any of its options appears as a whole word.
        // For example, "formal" in the prompt answers the writing skill's tone question. Free-text
        // questions have no options and are never skipped.
        for (const QString &option : q.options)
            answered = answered || containsWord(lower, option.toLower());
        if (answered)
            continue;
        // "select" for questions with options, "text" for free-text ones; only select questions
        // get an options array.
        QJsonObject o { { "id", q.id }, { "name", q.name }, { "question", q.question },
            { "type", q.options.isEmpty() ? "text" : "select" } };
        if (!q.options.isEmpty())
            o.insert("options", QJsonArray::fromStringList(q.options));
        out.append(o);
    }
    return out;
}

std::optional<QString> rewrite(const RewriteInput &input)
{
    // The continuation note is added after tidy, so tidying does not alter it.
    QString task = tidy(input.text);
    if (input.continuation)
        task += "\n(This continues the previous request: keep its context and earlier decisions.)";

    QString context = contextSection(input);
    QString instructions;
    // Instructions that are only whitespace count as none and leave {{instructions}} empty.
    if (!input.instructions.trimmed().isEmpty())
        instructions = "## Personal preferences\n" + input.instructions.trimmed() + "\n\n";

    // A missing skill, or one with blank content, falls back to a minimal template holding all
    // three markers.
    QString tpl = input.skill ? input.skill->content : QString();
    if (tpl.trimmed().isEmpty())
        tpl = "## Task\n{{text}}\n\n{{context}}{{instructions}}";
    // Markers the template lacks are added so no part of the input is lost: a Task section for
    // {{text}}, then {{context}} and {{instructions}} at the end. For example, "Be brief." becomes
    // "Be brief.", a blank line, "## Task", {{text}}, a blank line, then
    // {{context}}{{instructions}}.
    if (!tpl.contains("{{text}}"))
        tpl = tpl.trimmed() + "\n\n## Task\n{{text}}\n\n";
    if (!tpl.contains("{{context}}"))
        tpl += "{{context}}";
    if (!tpl.contains("{{instructions}}"))
        tpl += "{{instructions}}";
    // One pass over the template: placeholders inside the user's text stay as they are.
    static const QRegularExpression placeholder(R"(\{\{(text|context|instructions)\}\})");
    QString out;
    qsizetype from = 0;
    for (auto it = placeholder.globalMatch(tpl); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        const QString &value = name == "text" ? task : name == "context" ? context : instructions;
        // Checked before appending, so a template that repeats {{text}} many times stops as soon
        // as the next piece would pass kRewriteLimit. The full string is never built first.
        if (out.size() + (m.capturedStart() - from) + value.size() > kRewriteLimit)
            return std::nullopt;
        // The literal template part between the previous marker and this one is copied unchanged.
        out += QStringView(tpl).mid(from, m.capturedStart() - from);
        out += value;
        from = m.capturedEnd();
    }
    // The rest of the template after the last marker.
    out += QStringView(tpl).mid(from);
    // The target model's name and note are added as a closing section after trimming, under "##
    // Tailored for" and the model's name.
    if (input.model)
        out = out.trimmed()
            + QStringLiteral("\n\n## Tailored for %1\n%2").arg(input.model->name, input.model->note);
    // Checked again because the template's tail and the model section were added after the checks
    // inside the loop.
    if (out.size() > kRewriteLimit)
        return std::nullopt;
    return out.trimmed();
}

// Rounds up: the +3 makes any remainder count as a whole token. For example, 9 characters in all
// give (9 + 3) / 4 = 3.
qint64 tokenEstimate(const QString &input, const QString &output)
{
    // Roughly four characters per token, as language models count.
    return (input.size() + output.size() + 3) / 4;
}

namespace {

// The same note that rewrite appends, used here as its own paragraph in the user's message.
const QString kContinuation
    = QStringLiteral("This continues the previous request: keep its context and earlier decisions.");

// Empty when there is no skill or its content is blank, so the system prompt then has no skill
// section. The content goes in raw, markers included, since the system prompt explains them.
QString skillSection(const Skill *skill)
{
    if (!skill || skill->content.trimmed().isEmpty())
        return {};
    return QStringLiteral("\n\n## Skill: %1\n%2").arg(skill->name, skill->content.trimmed());
}

// Empty without a model; otherwise a sentence with the model's name and its note for the language
// model to follow.
QString modelLine(const TargetModelInfo *model)
{
    return model ? QStringLiteral("\n\nTarget model: %1. %2").arg(model->name, model->note) : QString();
}

// Ids must be 1 to 40 characters of lower-case letters, digits, underscore or hyphen. For example,
// "output_format" passes and "Output Format" does not.
bool validQuestionId(const QString &id)
{
    // Anchored: a $ would let a final line break through.
    static const QRegularExpression rx(QRegularExpression::anchoredPattern("[a-z0-9_-]{1,40}"));
    return rx.match(id).hasMatch();
}

} // namespace

ModelPrompt rewritePrompt(const RewriteInput &input)
{
    ModelPrompt p;
    p.system = QStringLiteral(
                   "You improve prompts that people write for AI models. Rewrite the prompt in the user's "
                   "message into a clear, complete prompt by following the skill below; in it {{text}}, "
                   "{{context}} and {{instructions}} mark where the prompt, the answered context questions "
                   "and the user's general instructions belong. Answer with the improved prompt only: no "
                   "preamble, no comment, no quotation marks around it.")
        + skillSection(input.skill);
    // The raw text, not tidied as in rewrite, so the model sees what the user wrote.
    p.user = QStringLiteral("Prompt to improve:\n") + input.text;
    if (input.continuation)
        p.user += "\n\n" + kContinuation;
    p.user += modelLine(input.model);
    // contextSection ends with a blank line, which trimmed() removes. section('\n', 1) then drops
    // the "## Context" heading and keeps only the answer lines.
    const QString context = contextSection(input).trimmed();
    if (!context.isEmpty())
        p.user += "\n\nAnswers to context questions:\n" + context.section('\n', 1);
    // Only the emptiness test trims; the instructions themselves are passed as the user gave them.
    if (!input.instructions.trimmed().isEmpty())
        p.user += "\n\nGeneral instructions from the user:\n" + input.instructions;
    return p;
}

ModelPrompt analysisPrompt(const Skill &skill, const QString &text, const TargetModelInfo *model)
{
    QString questions;
    // Lists each of the skill's questions (the clarify questions for user skills) with its id,
    // name and question. Select questions also get their options joined by commas, so the model
    // can reuse the ids and wording.
    for (const Question &q : questionsFor(skill)) {
        questions += QStringLiteral("\n- id \"%1\", name \"%2\": %3").arg(q.id, q.name, q.question);
        if (!q.options.isEmpty())
            questions += QStringLiteral(" (select: %1)").arg(q.options.join(", "));
    }
    ModelPrompt p;
    p.system = QStringLiteral(
                   "You find what a prompt for an AI model leaves open. Choose at most three context "
                   "questions whose answers would most improve the user's prompt under the skill below, "
                   "preferring the skill's own questions; leave out what the prompt already answers, and "
                   "choose none for a prompt that needs nothing more. Answer with a JSON object only, "
                   "shaped like {\"categories\": [{\"id\": \"audience\", \"name\": \"Audience\", "
                   "\"question\": \"Who is the answer for?\", \"type\": \"select\", \"options\": "
                   "[\"Experts\", \"Beginners\"]}]}, where \"type\" is \"select\" (with 2 to 8 short "
                   "\"options\") or \"text\" (without options) and \"id\" is lower-case letters, digits, "
                   "\"_\" or \"-\".")
        + skillSection(&skill) + "\n\n## The skill's questions" + questions;
    // The model line follows the prompt text directly and brings its own blank line.
    p.user = QStringLiteral("Prompt:\n") + text + modelLine(model);
    return p;
}

std::optional<QJsonArray> readModelQuestions(const QString &answer)
{
    // Local models like to wrap JSON in a Markdown fence or a sentence: the outermost braces.
    const qsizetype open = answer.indexOf('{');
    const qsizetype close = answer.lastIndexOf('}');
    // No opening brace, or no closing brace after it, means there is no object to read.
    if (open < 0 || close < open)
        return std::nullopt;
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.mid(open, close - open + 1).toUtf8(), &error);
    const QJsonValue list = doc.object().value("categories");
    // A parse error, a missing or non-array "categories", or more than five entries rejects the
    // whole answer. An empty array passes and means the prompt needs nothing more.
    if (error.error != QJsonParseError::NoError || !list.isArray() || list.toArray().size() > 5)
        return std::nullopt;
    QJsonArray out;
    QStringList ids;
    // Returns the trimmed string when the value is a non-empty string of at most max characters,
    // else an empty string that callers treat as invalid. For example, a number or a 61-character
    // name both come back empty.
    const auto text = [](const QJsonValue &v, int max) {
        const QString s = v.toString().trimmed();
        return v.isString() && !s.isEmpty() && s.size() <= max ? s : QString();
    };
    for (const QJsonValue &v : list.toArray()) {
        const QJsonObject o = v.toObject();
        const QString id = o.value("id").toString();
        const QString name = text(o.value("name"), 60);
        const QString question = text(o.value("question"), 300);
        const QString type = o.value("type").toString();
        // Any invalid entry rejects the whole list rather than only that entry. A repeated id
        // counts as invalid, checked against the ids already accepted.
        if (!v.isObject() || !validQuestionId(id) || ids.contains(id) || name.isEmpty() || question.isEmpty()
            || (type != "select" && type != "text"))
            return std::nullopt;
        ids.append(id);
        QJsonObject category { { "id", id }, { "name", name }, { "question", question }, { "type", type } };
        const QJsonValue options = o.value("options");
        if (type == "select") {
            QStringList chosen;
            // Each option must be a distinct, non-empty string of at most 100 characters after
            // trimming. toArray() yields an empty array for a non-array value, which then fails
            // the count below.
            for (const QJsonValue &option : options.toArray()) {
                const QString s = text(option, 100);
                if (s.isEmpty() || chosen.contains(s))
                    return std::nullopt;
                chosen.append(s);
            }
            // Select questions need 2 to 8 options, the range analysisPrompt asks for.
            if (!options.isArray() || chosen.size() < 2 || chosen.size() > 8)
                return std::nullopt;
            category.insert("options", QJsonArray::fromStringList(chosen));
        } else if (!options.isUndefined() && !options.isNull() && !options.toArray().isEmpty()) {
            // A text question may leave out options or give null or an empty array; a non-empty
            // array rejects the answer.
            return std::nullopt;
        }
        // The category is rebuilt from the checked fields only, so extra keys in the model's
        // object are dropped.
        out.append(category);
    }
    return out;
}

// A fixed transcript that grows with the recording: one sentence per started four seconds, from 1
// up to all 4.
QString transcriptFor(double seconds)
{
    static const QStringList sentences {
        "Write a short, friendly e-mail inviting the team to Friday's product demo.",
        "Mention that the demo starts at three and that snacks will be provided.",
        "Ask everyone to bring one question about the new release.",
        "Keep it under one hundred words and sign it from the product team.",
    };
    // For example, 0 s gives 1 sentence, 9 s gives int(2.25) + 1 = 3, and 20 s gives 6, clamped to
    // 4. Negative times clamp to 1.
    const int count = qBound(1, int(seconds / 4.0) + 1, int(sentences.size()));
    return sentences.mid(0, count).join(' ');
}

namespace {

// One ISO base media box: its four-byte type and the bytes after its header.
struct Box
{
    QByteArray type;
    QByteArray payload;
};

// Reads bytes as unsigned, most significant first, so 00 00 01 00 gives 256. The caller makes sure
// at + bytes stays within data.
quint64 readBigEndian(const QByteArray &data, qsizetype at, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | quint8(data[at + i]);
    return value;
}

// The boxes that exactly fill `data`, or nullopt when a size is impossible.
std::optional<QList<Box>> readBoxes(const QByteArray &data)
{
    QList<Box> boxes;
    qsizetype at = 0;
    // Each box starts with a 32-bit size that counts its own header, followed by the four-byte
    // type. Empty data yields an empty list.
    while (at < data.size()) {
        if (data.size() - at < 8)
            return std::nullopt;
        quint64 size = readBigEndian(data, at, 4);
        qsizetype header = 8;
        // A size of 1 means a 64-bit size follows the type, making the header 16 bytes.
        if (size == 1) {
            if (data.size() - at < 16)
                return std::nullopt;
            size = readBigEndian(data, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(data.size() - at); // to the end
        }
        // A size smaller than its own header, or one running past the data, rejects everything:
        // for example, a size of 4, or a size of 100 with 50 bytes left. The check also makes at
        // grow by at least 8 on each pass, so the loop ends.
        if (size < quint64(header) || size > quint64(data.size() - at))
            return std::nullopt;
        // Bytes 4 to 7 are the type, and the payload runs from the header to the box's end. A
        // 16-byte box with an 8-byte header has an 8-byte payload.
        boxes.append({ data.mid(at + 4, 4), data.mid(at + header, qsizetype(size) - header) });
        at += qsizetype(size);
    }
    return boxes;
}

// The first box of that type, or nullptr.
const Box *findBox(const QList<Box> &boxes, const char *type)
{
    for (const Box &box : boxes)
        if (box.type == type)
            return &box;
    return nullptr;
}

// Walks each trak among the moov's child boxes down through mdia to hdlr. A track whose boxes
// cannot be read is passed over rather than failing the whole search.
bool hasSoundTrack(const QList<Box> &moov)
{
    for (const Box &trak : moov) {
        if (trak.type != "trak")
            continue;
        const auto inTrak = readBoxes(trak.payload);
        const Box *mdia = inTrak ? findBox(*inTrak, "mdia") : nullptr;
        const auto inMdia = mdia ? readBoxes(mdia->payload) : std::nullopt;
        const Box *hdlr = inMdia ? findBox(*inMdia, "hdlr") : nullptr;
        // version and flags, pre_defined, then the handler type.
        if (hdlr && hdlr->payload.size() >= 12 && hdlr->payload.mid(8, 4) == "soun")
            return true;
    }
    return false;
}

} // namespace

std::optional<double> recordingSeconds(const QByteArray &data)
{
    // The declared duration, before the plausibility check below.
    const std::optional<double> playing = mpeg4AudioSeconds(data);
    // The header declares any length it likes: only a plausible one is rounded.
    if (!playing || !std::isfinite(*playing) || *playing < 0 || *playing > kLongestRecordingSeconds)
        return std::nullopt;
    // Rounded to a tenth, so 12.34 s gives 12.3 s. Anything that rounds to 0, such as 0.02 s, is
    // raised to 0.1 s.
    return qMax(0.1, std::round(*playing * 10.0) / 10.0);
}

std::optional<double> mpeg4AudioSeconds(const QByteArray &data)
{
    const auto top = readBoxes(data);
    // At top level the boxes must be readable, with ftyp first and an mdat somewhere; the mdat's
    // content is not inspected.
    if (!top || top->isEmpty() || top->first().type != "ftyp" || !findBox(*top, "mdat"))
        return std::nullopt;
    const Box *moov = findBox(*top, "moov");
    const auto inMoov = moov ? readBoxes(moov->payload) : std::nullopt;
    const Box *mvhd = inMoov ? findBox(*inMoov, "mvhd") : nullptr;
    // A movie header and at least one sound track are required; an empty mvhd payload has no
    // version byte to read.
    if (!mvhd || mvhd->payload.isEmpty() || !hasSoundTrack(*inMoov))
        return std::nullopt;
    const QByteArray &p = mvhd->payload;
    // Any version byte other than 1 is read with the version 0 layout.
    const bool wide = p[0] == 1; // version 1: 64-bit times
    // After version and flags (4 bytes) come the creation and modification times: 4 bytes each in
    // version 0, 8 in version 1. So the timescale sits at offset 12 or 20, and the duration
    // follows it.
    const qsizetype timescaleAt = wide ? 20 : 12;
    const int durationBytes = wide ? 8 : 4;
    // Enough bytes for both timescale and duration: at least 20 in version 0 and 32 in version 1.
    if (p.size() < timescaleAt + 4 + durationBytes)
        return std::nullopt;
    const quint64 timescale = readBigEndian(p, timescaleAt, 4);
    const quint64 duration = readBigEndian(p, timescaleAt + 4, durationBytes);
    // A zero timescale would divide by zero.
    if (timescale == 0)
        return std::nullopt;
    // The duration counts timescale units, which are per second, so 90500 at a timescale of 1000
    // is 90.5 s.
    return double(duration) / double(timescale);
}

} // namespace devbackend
