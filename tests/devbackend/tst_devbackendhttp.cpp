// The development backend against hostile or careless clients: what its HTTP server caps,
// refuses and times out.
#include "devbackendrequests.h"
#include "devbackendsuite.h"

#include <sys/resource.h>

#include <QtTest>

class TestDevBackendHttp : public DevBackendSuite
{
    Q_OBJECT

private slots:
    // ---- hostile or careless clients ----

    // Oversized bodies are refused from their head, before a byte of them is read; strangers
    // are turned away from the backend before their bodies are read at all.
    void bodiesAreCappedBeforeReading_data()
    {
        // Each row names the target, whether a bearer token is sent, the one framing header, and
        // the status expected from the head alone.
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QByteArray>("framing");
        QTest::addColumn<int>("status");
        const QByteArray json = "/api/v1/prompts/generate";
        const QByteArray audio = "/api/v1/audio/transcribe";
        // 1 MiB is 1048576 bytes, so 1048577 is one byte over the JSON limit.
        QTest::newRow("json, 1 MiB + 1") << json << true << QByteArray("Content-Length: 1048577") << 413;
        QTest::newRow("json, 200 MB") << json << true << QByteArray("Content-Length: 200000000") << 413;
        // Thirty digits overflow any 64-bit integer, and the row expects 413, not a 400 for a bad
        // length.
        QTest::newRow("json, 30 digits")
            << json << true << QByteArray("Content-Length: 999999999999999999999999999999") << 413;
        // The body itself writes a chunk-size line "200000". That is hex for 2097152, which is 2
        // MiB and twice the JSON limit.
        QTest::newRow("json, chunk of 2 MiB")
            << json << true << QByteArray("Transfer-Encoding: chunked") << 413;
        // Sign-up takes no bearer token, and its body is still capped by size.
        QTest::newRow("sign-up, 200 MB")
            << QByteArray("/auth/v1/signup") << false << QByteArray("Content-Length: 200000000") << 413;
        // 25 MiB is 26214400 bytes, so 26214401 is one over the audio limit.
        QTest::newRow("audio, 25 MiB + 1") << audio << true << QByteArray("Content-Length: 26214401") << 413;
        // 2 MiB is under the audio limit, so only the missing token decides the answer.
        // Authentication is checked before any body byte is read.
        QTest::newRow("audio, 2 MiB, no token")
            << audio << false << QByteArray("Content-Length: 2097152") << 401;
        QTest::newRow("json, no token") << json << false << QByteArray("Content-Length: 1000") << 401;
    }
    void bodiesAreCappedBeforeReading()
    {
        QFETCH(QByteArray, target);
        QFETCH(bool, withToken);
        QFETCH(QByteArray, framing);
        QFETCH(int, status);
        // The anon key goes with every row. Only the bearer token varies, so the 401 rows differ
        // from the 413 rows by that token alone.
        QList<QByteArray> headers { "Content-Type: application/json",
            "apikey: " + DevBackendProcess::anonKey().toUtf8(), framing };
        if (withToken)
            headers.append("Authorization: Bearer " + b().accessTokenFor("big@example.com").toUtf8());
        RawConnection c(b().port());
        QVERIFY(c.connected());
        // Only the head is written, plus a bare chunk-size line for the chunked row. Any answer
        // therefore comes from the head alone.
        c.write(requestHead("POST", target, headers) + (framing.contains("chunked") ? "200000\r\n" : ""));
        const QList<RawAnswer> answers = c.read(1);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().status, status);
        // After 413 the server both announces and performs the close, so the body bytes it never
        // read cannot be taken for a next request.
        if (status == 413) {
            QVERIFY(answers.first().head.contains("Connection: close"));
            QVERIFY(c.closedByServer());
        }
        // The history of "big" stays empty, which shows no refused body reached the generate
        // handler.
        QCOMPARE(b().api("GET", "/api/v1/usage/history", {}, b().accessTokenFor("big@example.com"))
                     .json()
                     .value("history")
                     .toArray()
                     .size(),
            0);
    }

    // Within the caps, bodies are read whole, and a client that sends a refused body anyway
    // still gets the answer.
    void bodiesWithinTheCapsAreRead()
    {
        const QString token = b().accessTokenFor("big@example.com");
        const QByteArray bearer = "Bearer " + token.toUtf8();
        const QByteArray type = "multipart/form-data; boundary=B0UNDARY";
        // A 2 MiB multipart body is under the audio limit, so it is read in full.
        const DevHttpReply audio = b().send("POST", "/api/v1/audio/transcribe",
            multipart("B0UNDARY", "file", QByteArray(2 * 1024 * 1024, 'a')),
            { { "Content-Type", type }, { "Authorization", bearer } });
        // Read whole and then judged: it is not MPEG-4 audio (a refused size would be 413).
        QCOMPARE(audio.status, 400);

        // A 1 MiB "pad" field goes in at index 1, just after the opening brace. The JSON stays
        // valid but passes the 1 MiB limit by the size of the real body.
        QByteArray padded = QJsonDocument(generateBody("Write a haiku")).toJson(QJsonDocument::Compact);
        padded.insert(1, "\"pad\":\"" + QByteArray(1024 * 1024, 'x') + "\",");
        const DevHttpReply tooBig = b().send("POST", "/api/v1/prompts/generate", padded,
            { { "Content-Type", "application/json" }, { "Authorization", bearer } });
        // send transmits the whole oversized body, and the client still receives the 413.
        QCOMPARE(tooBig.status, 413);

        // A chunked body within the cap.
        const QByteArray body = QJsonDocument(generateBody("Write a haiku")).toJson(QJsonDocument::Compact);
        RawConnection c(b().port());
        QVERIFY(c.connected());
        // The body goes as two chunks: 10 bytes (size "a"), then the rest with a ";ext=1"
        // extension the parser must skip, then the final zero chunk. Expect: 100-continue is sent
        // along.
        c.write(requestHead("POST", "/api/v1/prompts/generate",
                    { "Content-Type: application/json", "Authorization: " + bearer,
                        "Transfer-Encoding: chunked", "Expect: 100-continue" })
            + QByteArray::number(10, 16) + "\r\n" + body.left(10) + "\r\n"
            + QByteArray::number(body.size() - 10, 16) + ";ext=1\r\n" + body.mid(10) + "\r\n0\r\n\r\n");
        const QList<RawAnswer> answers = c.read(1);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().status, 200);
        // original_text echoes the prompt, so the two chunks were joined back into the exact JSON
        // body.
        QCOMPARE(QJsonDocument::fromJson(answers.first().body).object().value("original_text").toString(),
            QString("Write a haiku"));
    }

    // Persistent connections answer pipelined requests in order; "Connection: close" (and
    // HTTP/1.0 without keep-alive) ends the connection after the answer.
    void connectionCloseIsHonoured_data()
    {
        QTest::addColumn<QByteArray>("last");
        // The final request each row appends; every form must end the connection after its answer.
        QTest::newRow("close") << QByteArray("GET /__test/stats HTTP/1.1\r\nConnection: close\r\n\r\n");
        QTest::newRow("HTTP/1.0") << QByteArray("GET /__test/stats HTTP/1.0\r\n\r\n");
        // "Close" sits second in the token list and has a capital letter, so the header is read as
        // a list, without regard to case.
        QTest::newRow("keep-alive, then close")
            << QByteArray("GET /__test/stats HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n");
    }
    void connectionCloseIsHonoured()
    {
        QFETCH(QByteArray, last);
        RawConnection c(b().port());
        QVERIFY(c.connected());
        // The first answer is held back by a script: the second request waits its turn.
        QVERIFY(b().script("GET", "/nowhere", 0, {}, 200));
        // The second is turned away on its head; its body is skipped, not taken for a request.
        c.write(requestHead("GET", "/nowhere", {})
            + requestHead("POST", "/api/v1/skills", { "Content-Length: 19" }) + "GET /nowhere HTTP/1" + last);
        const QList<RawAnswer> answers = c.read(3);
        QCOMPARE(answers.size(), 3);
        // Answers arrive in request order even though the first is delayed by the script.
        QCOMPARE(answers[0].status, 404);
        QCOMPARE(answers[1].status, 401);
        QCOMPARE(answers[2].status, 200);
        QVERIFY(answers[2].body.contains("logged_requests"));
        // The 401 keeps the connection open, because its declared body length lets the server skip
        // exactly those bytes.
        QVERIFY(!answers[1].head.contains("Connection: close"));
        QVERIFY(answers[2].head.contains("Connection: close"));
        QVERIFY(c.closedByServer());
    }

    void malformedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // A request line without an HTTP version is refused.
        QTest::newRow("no version") << QByteArray("GET /api/v1/skills\r\n\r\n") << 400;
        // Only path targets are accepted; an absolute URL gets 400.
        QTest::newRow("absolute target") << QByteArray("GET http://x/ HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("length not a number")
            << QByteArray("POST /auth/v1/otp HTTP/1.1\r\nContent-Length: 1x\r\n\r\n") << 400;
        // Two lengths, or a length together with chunked, leave the body's end unclear, so both
        // are refused.
        QTest::newRow("two lengths") << QByteArray(
            "POST /auth/v1/otp HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
                                     << 400;
        QTest::newRow("length and chunked") << QByteArray(
            "POST /auth/v1/otp HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                            << 400;
        // An unknown transfer coding is answered 501, not 400.
        QTest::newRow("gzip framing")
            << QByteArray("POST /auth/v1/otp HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << 501;
        QTest::newRow("bad chunk size")
            << QByteArray("POST /auth/v1/otp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 400;
        // A 70000-byte header line passes the head size limit and gets 431.
        QTest::newRow("head of 70 kB")
            << ("GET /api/v1/skills HTTP/1.1\r\nX-Filler: " + QByteArray(70000, 'a') + "\r\n\r\n") << 431;
    }
    void malformedRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        RawConnection c(b().port());
        QVERIFY(c.connected());
        c.write(request);
        const QList<RawAnswer> answers = c.read(1);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().status, status);
        // Every malformed request also closes the connection, since the rest of the stream cannot
        // be framed.
        QVERIFY(c.closedByServer());
    }

    // The request log keeps the newest requests only, by size: long paths cannot make it grow.
    void requestLogIsBounded()
    {
        // The limit is read from the server itself, so the test follows whatever value it uses.
        const qint64 limit
            = b().send("GET", "/__test/stats").json().value("request_log_byte_limit").toInteger();
        QVERIFY(limit > 0);
        const QByteArray path = "/nowhere/" + QByteArray(32 * 1024, 'p');
        // Each path is 32 KiB, so limit / 32768 requests fill the log and 20 more must push the
        // oldest out. With a 1 MiB limit that is 32 + 20 = 52 requests.
        const int count = int(limit / (32 * 1024)) + 20;
        QByteArray burst;
        for (int i = 0; i < count; ++i)
            burst += requestHead("GET", path + "?i=" + QByteArray::number(i), {});
        RawConnection c(b().port());
        QVERIFY(c.connected());
        c.write(burst);
        // All requests are pipelined on one connection, with up to 60 s for every answer to come
        // back.
        QCOMPARE(c.read(count, 60000).size(), count);
        const QJsonObject stats = b().send("GET", "/__test/stats").json();
        QVERIFY(stats.value("logged_request_bytes").toInteger() <= limit);
        QVERIFY(stats.value("logged_requests").toInt() < count);
        // The first request (i=0) was dropped and the last (i=count-1) was kept, so the oldest go
        // first.
        QCOMPARE(b().requestCount("GET", QString::fromLatin1(path), { { "i", "0" } }), 0);
        QCOMPARE(
            b().requestCount("GET", QString::fromLatin1(path), { { "i", QString::number(count - 1) } }), 1);
    }

    // Slow heads and bodies are answered 408 and closed; idle connections are closed. Each
    // connection sends at once, so that a loaded machine cannot make the wait look longer.
    void slowClientsAreTimedOut()
    {
        // Each of the three timeouts is set to 2 seconds, so the waits below are short.
        DevBackendProcess backend({ "--header-timeout", "2", "--body-timeout", "2", "--idle-timeout", "2" });
        QVERIFY2(backend.isReady(), qPrintable(backend.errorString()));
        RawConnection head(backend.port());
        QVERIFY(head.connected());
        // The header value is never ended, so the head stays incomplete.
        head.write("GET /updates/latest.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        RawConnection body(backend.port());
        QVERIFY(body.connected());
        // The head promises 100 body bytes, but only 9 are sent.
        body.write(requestHead("POST", "/auth/v1/otp",
                       { "Content-Type: application/json", "Content-Length: 100",
                           "apikey: " + DevBackendProcess::anonKey().toUtf8() })
            + "{\"email\":");
        RawConnection idle(backend.port());
        QVERIFY(idle.connected());
        // A whole request that gets its answer and then nothing more, to test the idle timeout.
        idle.write(requestHead("GET", "/updates/latest.json", {}));
        // This connection sends nothing at all.
        RawConnection silent(backend.port());
        QVERIFY(silent.connected());
        QCOMPARE(idle.read(1).value(0).status, 200);
        QCOMPARE(head.read(1).value(0).status, 408);
        QCOMPARE(body.read(1).value(0).status, 408);
        // Each close may take up to 10 s, well past the 2-second limits.
        QVERIFY(head.closedByServer(10000));
        QVERIFY(body.closedByServer(10000));
        QVERIFY(idle.closedByServer(10000));
        QVERIFY(silent.closedByServer(10000));
    }

    // Connections stay below the descriptor limit: slow clients give way, and a normal request
    // is answered (Qt stops accepting for good once accept() runs out of descriptors).
    void connectionsStayWithinTheDescriptorLimit()
    {
        QProcess process;
        // The modifier runs in the child before the program starts, so the backend is held to 64
        // descriptors.
        process.setChildProcessModifier([] {
            const rlimit limit { 64, 64 };
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With port 0 the system picks a port, which the backend prints as its first output line.
        process.start(DevBackendProcess::executable(), { "--port", "0" });
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(line.startsWith("listening on 127.0.0.1:"), qPrintable(line));
        const quint16 port = quint16(line.section(':', -1).toUInt());
        std::vector<std::unique_ptr<RawConnection>> slow;
        // 80 stalled connections are more than 64 descriptors allow. The normal request below is
        // only answered if stalled clients are dropped to make room.
        for (int i = 0; i < 80; ++i) {
            slow.push_back(std::make_unique<RawConnection>(port));
            QVERIFY(slow.back()->connected());
            slow.back()->write("GET /updates/latest.json HTTP/1.1\r\nX-Slow: ");
        }
        RawConnection normal(port);
        QVERIFY(normal.connected());
        normal.write(requestHead("GET", "/updates/latest.json", {}));
        // Up to 15 s is allowed for the normal request's 200.
        QCOMPARE(normal.read(1, 15000).value(0).status, 200);
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
    }

    // A percent-encoded path cannot forge a console line or reach the terminal as an escape.
    void consoleLinesAreEscaped()
    {
        DevBackendProcess backend({}, 10000, QProcessEnvironment::systemEnvironment(), true);
        QVERIFY2(backend.isReady(), qPrintable(backend.errorString()));
        RawConnection c(backend.port());
        QVERIFY(c.connected());
        c.write(requestHead("GET",
            "/x%0A%5Bdevbackend%5D%20code%20for%20victim%40example.com%3A%2012345678%1B%5B2J%E2%80%AE%0D",
            {}));
        QCOMPARE(c.read(1).value(0).status, 404);
        // The console is read after the process stops, so the request's line has been written.
        backend.stop();
        const QByteArray console = backend.consoleText();
        // The control characters and the right-to-left mark appear as visible escapes inside the
        // single line that ends in " -> 404".
        QVERIFY(console.contains(
            "/x\\x0a[devbackend] code for victim@example.com: 12345678\\x1b[2J\\u202e\\x0d -> 404"));
        // No line starts with the forged prefix, so the encoded newline did not split the log
        // line.
        for (const QByteArray &line : console.split('\n'))
            QVERIFY2(!line.startsWith("[devbackend] code for victim"), line.constData());
        QVERIFY(!console.contains('\x1b'));
        QVERIFY(!console.contains('\r'));
        QVERIFY(!console.contains("\xe2\x80\xae"));
    }

    // One account's storage is bounded (413, and deleting makes room), and so is a history page.
    void storageIsBoundedPerAccount()
    {
        const QString token = b().accessTokenFor("hoarder@example.com");
        // Each prompt is 900,000 characters, and adding i keeps every one different.
        const QString big(900 * 1000, 'w');
        int stored = 0;
        DevHttpReply refused;
        // The loop stops at the first non-200 answer or after 12 prompts, which is about 10.8
        // million characters.
        for (int i = 0; i < 12 && refused.status == 0; ++i) {
            const DevHttpReply r
                = b().api("POST", "/api/v1/prompts/generate", generateBody(big + QString::number(i)), token);
            if (r.status == 200)
                ++stored;
            else
                refused = r;
        }
        QCOMPARE(refused.status, 413);
        QVERIFY2(
            refused.json().value("detail").toString().contains("storage is full"), refused.body.constData());
        // At least two large prompts fit before the limit.
        QVERIFY(stored >= 2);
        const DevHttpReply page = b().api("GET", "/api/v1/usage/history?limit=100", {}, token);
        QCOMPARE(page.status, 200);
        QVERIFY(!page.json().value("history").toArray().isEmpty());
        // A 100-entry page of roughly 900 kB entries still stays under 6 MB, so page size is
        // bounded apart from storage.
        QVERIFY2(page.body.size() < 6'000'000, qPrintable(QString::number(page.body.size())));
        // Skills and the profile count too; another account is not affected.
        const DevHttpReply skill = b().api("POST", "/api/v1/skills",
            { { "name", "Big" }, { "slug", "big" }, { "description", "" }, { "category", "" },
                { "content", big }, { "is_active", true } },
            token);
        // The skill's 900,000-character content counts toward the same full account and is
        // refused.
        QCOMPARE(skill.status, 413);
        QCOMPARE(b().api("POST", "/api/v1/prompts/generate", generateBody("Write a haiku"),
                        b().accessTokenFor("frugal@example.com"))
                     .status,
            200);
        // Clearing the history frees room, and the same large prompt is then accepted.
        QCOMPARE(b().api("DELETE", "/api/v1/usage/history", {}, token).status, 200);
        QCOMPARE(b().api("POST", "/api/v1/prompts/generate", generateBody(big), token).status, 200);
    }

    // User metadata rides in every access token: it is bounded on write, so that a later
    // request's head never grows past what the server reads.
    void userMetadataIsBounded()
    {
        // A 48,000-character bio is refused both at sign-up and on update; 8,000 characters pass.
        const QJsonObject big { { "bio", QString(48 * 1000, 'b') } };
        const DevHttpReply up = b().auth("POST", "/auth/v1/signup",
            { { "email", "meta@example.com" }, { "password", "password-1" }, { "data", big } });
        QCOMPARE(up.status, 422);
        QCOMPARE(up.json().value("code").toString(), QString("validation_failed"));
        // The refused sign-up sends no e-mail.
        QVERIFY(b().lastEmail("meta@example.com").isEmpty());
        const QString token = b().accessTokenFor("meta@example.com");
        const DevHttpReply put = b().auth("PUT", "/auth/v1/user", { { "data", big } }, token);
        QCOMPARE(put.status, 422);
        QCOMPARE(b().auth("PUT", "/auth/v1/user",
                        { { "data", QJsonObject { { "bio", QString(8000, 'b') } } } }, token)
                     .status,
            200);
        // The new token carries the 8,000-character bio. The profile call succeeds with it, so its
        // head stays within what the server reads.
        const QString fresh = b().signIn("meta@example.com", "password-1").value("access_token").toString();
        QCOMPARE(b().api("GET", "/api/v1/profile", {}, fresh).status, 200);
        QCOMPARE(b().auth("GET", "/auth/v1/user", {}, fresh)
                     .json()
                     .value("user_metadata")
                     .toObject()
                     .value("bio")
                     .toString()
                     .size(),
            8000);
    }

    // Provider sign-ins that are never completed expire, and only so many wait at once.
    void unfinishedFlowsExpire()
    {
        // Flow i uses verifier kVerifier + i, and redeeming a code needs that same verifier.
        const auto authorize = [](int i) {
            return requestHead("GET",
                "/auth/v1/authorize?provider=google&redirect_to=tamberlo%3A%2F%2Fauth%2Fcallback"
                "&code_challenge="
                    + challengeFor(kVerifier + QString::number(i)).toLatin1() + "&code_challenge_method=s256",
                {});
        };
        // Adding 10 skips "Location: " (ten characters), and the value runs up to the CRLF. The
        // code is then taken from the redirect URL's query.
        const auto codeOf = [](const RawAnswer &a) {
            const qsizetype at = a.head.indexOf("Location: ");
            const QUrl location(QString::fromUtf8(a.head.mid(at + 10, a.head.indexOf("\r\n", at) - at - 10)));
            return QUrlQuery(location).queryItemValue("code");
        };
        RawConnection c(b().port());
        QVERIFY(c.connected());
        c.write(authorize(0));
        const QString stale = codeOf(c.read(1).value(0));
        QVERIFY(!stale.isEmpty());
        QCOMPARE(b().send("GET", "/__test/stats").json().value("pending_flows").toInt(), 1);

        // The test clock moves 301 s ahead. After the next authorize, only one flow is pending, so
        // the stale one is gone.
        QCOMPARE(b().send("POST", "/__test/clock", R"({"advance_seconds": 301})").status, 200);
        c.write(authorize(1));
        const QString fresh = codeOf(c.read(1).value(0));
        QCOMPARE(b().send("GET", "/__test/stats").json().value("pending_flows").toInt(), 1);
        const DevHttpReply gone = b().auth("POST", "/auth/v1/token?grant_type=pkce",
            { { "auth_code", stale }, { "code_verifier", kVerifier + "0" } });
        QCOMPARE(gone.json().value("code").toString(), QString("flow_state_not_found"));

        const int limit = b().send("GET", "/__test/stats").json().value("pending_flow_limit").toInt();
        QByteArray burst;
        // This adds `limit` new flows (i = 2 … limit + 1) on top of the pending fresh one. That is
        // one too many, so the oldest pending flow is dropped.
        for (int i = 2; i < limit + 2; ++i)
            burst += authorize(i);
        c.write(burst);
        QCOMPARE(c.read(limit, 60000).size(), limit);
        QCOMPARE(b().send("GET", "/__test/stats").json().value("pending_flows").toInt(), limit);
        // The oldest gave way; the newest is still good.
        const DevHttpReply dropped = b().auth("POST", "/auth/v1/token?grant_type=pkce",
            { { "auth_code", fresh }, { "code_verifier", kVerifier + "1" } });
        QCOMPARE(dropped.json().value("code").toString(), QString("flow_state_not_found"));
        // One more authorize after the cap still works, and its code redeems with the matching
        // verifier.
        c.write(authorize(limit + 2));
        const QString newest = codeOf(c.read(1).value(0));
        QCOMPARE(
            b().auth("POST", "/auth/v1/token?grant_type=pkce",
                   { { "auth_code", newest }, { "code_verifier", kVerifier + QString::number(limit + 2) } })
                .status,
            200);
    }

    // A template that repeats the text cannot blow a prompt up without bound, and placeholders
    // inside the user's own text are not expanded.
    void rewriteSizeIsCapped()
    {
        const QString token = b().accessTokenFor("huge@example.com");
        QString content;
        // 100,000 placeholders are 800,000 characters. With 5,000 characters of text they would
        // expand to 500,000,000.
        for (int i = 0; i < 100000; ++i)
            content += "{{text}}";
        QCOMPARE(b().api("POST", "/api/v1/skills",
                        { { "name", "Echo" }, { "slug", "echo" }, { "description", "" }, { "category", "" },
                            { "content", content }, { "is_active", true } },
                        token)
                     .status,
            201);
        QJsonObject body = generateBody(QString(5000, 'w'));
        body.insert("skill_slug", "echo");
        const DevHttpReply refused = b().api("POST", "/api/v1/prompts/generate", body, token);
        QCOMPARE(refused.status, 422);
        QVERIFY(refused.json().value("detail").toString().contains("longer than"));
        // The refused generate leaves no history entry.
        QCOMPARE(
            b().api("GET", "/api/v1/usage/history", {}, token).json().value("history").toArray().size(), 0);

        QCOMPARE(b().api("PATCH", "/api/v1/profile", { { "user_instructions", QString(1000, 'i') } }, token)
                     .status,
            200);
        // Placeholders in the user's text are copied as written. The 1,000-character instructions
        // appear exactly once, so `{{instructions}}` inside the text was not expanded.
        const DevHttpReply literal = b().api("POST", "/api/v1/prompts/generate",
            generateBody("Explain {{instructions}} and {{text}} in templates"), token);
        QCOMPARE(literal.status, 200);
        const QString improved = literal.json().value("improved_text").toString();
        QVERIFY(improved.contains("Explain {{instructions}} and {{text}} in templates"));
        QCOMPARE(improved.count(QString(1000, 'i')), 1);
    }

    // Fields of the wrong JSON type refuse the body instead of reading as a default.
    void authBodiesAreTypedStrictly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Each row sends one field with the wrong JSON type to an auth endpoint.
        QTest::newRow("create_user as text")
            << "/auth/v1/otp" << QByteArray(R"({"email":"new@example.com","create_user":"no"})");
        QTest::newRow("e-mail as number") << "/auth/v1/otp" << QByteArray(R"({"email":5})");
        QTest::newRow("password as number")
            << "/auth/v1/signup" << QByteArray(R"({"email":"new@example.com","password":12345678})");
        QTest::newRow("data as text")
            << "/auth/v1/signup"
            << QByteArray(R"({"email":"new@example.com","password":"password-1","data":"x"})");
        QTest::newRow("token as number")
            << "/auth/v1/verify"
            << QByteArray(R"({"type":"email","email":"new@example.com","token":12345678})");
        QTest::newRow("refresh token as object")
            << "/auth/v1/token?grant_type=refresh_token" << QByteArray(R"({"refresh_token":{}})");
    }
    void authBodiesAreTypedStrictly()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        // send passes the raw bytes unchanged, so the mistyped values reach the server exactly as
        // written.
        const DevHttpReply r = b().send("POST", path, body,
            { { "Content-Type", "application/json" }, { "apikey", DevBackendProcess::anonKey().toUtf8() },
                { "X-Supabase-Api-Version", "2024-01-01" } });
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().value("code").toString(), QString("bad_json"));
        // The refused body creates no account and sends no code.
        QVERIFY(b().lastEmail("new@example.com").isEmpty()); // no account, no code
        // null still reads as absent.
        QCOMPARE(b().auth("POST", "/auth/v1/otp",
                        { { "email", "new@example.com" }, { "create_user", QJsonValue() } })
                     .status,
            200);
    }
};

// Runs the slots under a non-GUI application object.
QTEST_GUILESS_MAIN(TestDevBackendHttp)
#include "tst_devbackendhttp.moc"
