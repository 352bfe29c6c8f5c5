/*
 * Turns requests to a simulated server into oversized, endless or missing answers, according to
 * switches held in m_modes. configure() merges a JSON body into those switches, and handle() tests
 * a request against them in a fixed order, so the first one that applies answers it. Large bodies
 * are handed to GeneratedBody as a unit count and a function that makes one unit, not built whole
 * here. Requests caught by the hang mode wait in m_hung until a configure() call leaves that mode
 * empty, which drops them. The sshStall switch is only stored and reported here.
 */
#include "hostile_portal.h"

#include "generated_body.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace devstack {

namespace {
constexpr qint64 unitBytes = 64 * 1024;
constexpr qint64 endlessBytes = 1LL << 40;

// Makes a JSON string literal by writing a one-element array and cutting off its brackets:
// ["a\"b"] becomes "a\"b", with the quotes and escapes kept.
QString quoted(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}
} // namespace

// Merges rather than replaces: a field that is absent or of the wrong type keeps its current
// value, and negative counts become 0. The exception is hang, where a present value that is
// neither a boolean nor a string reads as empty and so ends the mode.
void HostilePortal::configure(const QJsonObject &body)
{
    if (body.contains(QStringLiteral("hang"))) {
        const QJsonValue hang = body.value(QStringLiteral("hang"));
        // A boolean is shorthand: true becomes the prefix "/", which matches every absolute path,
        // and false becomes the empty text that means off.
        m_modes.hang = hang.isBool() ? (hang.toBool() ? QStringLiteral("/") : QString()) : hang.toString();
    }
    m_modes.hostBytes = std::max<qint64>(0, body.value(QStringLiteral("hostBytes")).toInteger(m_modes.hostBytes));
    m_modes.listingEntries = std::max<qint64>(0, body.value(QStringLiteral("listingEntries")).toInteger(m_modes.listingEntries));
    m_modes.endlessDownload = body.value(QStringLiteral("endlessDownload")).toBool(m_modes.endlessDownload);
    m_modes.endlessChunked = body.value(QStringLiteral("endlessChunked")).toBool(m_modes.endlessChunked);
    m_modes.sshStall = body.value(QStringLiteral("sshStall")).toBool(m_modes.sshStall);
    m_modes.playlistElsewhere = body.value(QStringLiteral("playlistElsewhere")).toString(m_modes.playlistElsewhere);
    m_modes.playlistFormat = body.value(QStringLiteral("playlistFormat")).toString(m_modes.playlistFormat);
    // Held requests are let go only when hang ends up empty. Narrowing it from "/" to "/dir/"
    // keeps the ones already held, even those the new prefix would not catch. The list is emptied
    // before the drops begin.
    if (m_modes.hang.isEmpty()) {
        for (PeerResponder &r : std::exchange(m_hung, {}))
            r.dropConnection();
    }
}

void HostilePortal::clear()
{
    // Each mode has to be named here, since configure() leaves absent fields alone. Going through
    // configure() also drops the held requests.
    configure(QJsonObject{{QStringLiteral("hang"), false}, {QStringLiteral("hostBytes"), 0}, {QStringLiteral("listingEntries"), 0},
                          {QStringLiteral("endlessDownload"), false}, {QStringLiteral("endlessChunked"), false},
                          {QStringLiteral("sshStall"), false},
                          {QStringLiteral("playlistElsewhere"), QString()}, {QStringLiteral("playlistFormat"), QStringLiteral("m3u")}});
}

QJsonObject HostilePortal::toJson() const
{
    return QJsonObject{{QStringLiteral("hang"), m_modes.hang},
                       {QStringLiteral("hostBytes"), m_modes.hostBytes},
                       {QStringLiteral("listingEntries"), m_modes.listingEntries},
                       {QStringLiteral("endlessDownload"), m_modes.endlessDownload},
                       {QStringLiteral("endlessChunked"), m_modes.endlessChunked},
                       {QStringLiteral("sshStall"), m_modes.sshStall},
                       {QStringLiteral("playlistElsewhere"), m_modes.playlistElsewhere},
                       {QStringLiteral("playlistFormat"), m_modes.playlistFormat},
                       {QStringLiteral("hungRequests"), m_hung.size()}};
}

// The order of the tests sets which mode wins when several are on: hang comes before everything,
// and a playlist takes "/dir/stream" ahead of the endless modes, which then still answer
// "/dir/file".
bool HostilePortal::handle(const HttpServerRequest &request, PeerResponder &responder)
{
    const QString &path = request.path;
    if (!m_modes.hang.isEmpty() && path.startsWith(m_modes.hang)) {
        m_hung.append(responder); // kept open and silent until the modes are cleared
        return true;
    }
    if (m_modes.hostBytes > 0 && (path == QLatin1String("/host/") || path == QLatin1String("/host"))) {
        const QByteArray head = "{\"hostname\": \"hostile\", \"disk_total\": \"";
        const QByteArray tail = "\"}";
        // The size is rounded down to whole units after the fixed text is taken off, with at least
        // one unit. For hostBytes 1000000, (1000000 - 41) / 65536 gives 15 units, or 983040 filler
        // bytes; a value of 1 still gives 65536.
        const qint64 units = std::max<qint64>(1, (m_modes.hostBytes - head.size() - tail.size()) / unitBytes);
        auto body = std::make_unique<GeneratedBody>(head, units, unitBytes, [](qint64) { return QByteArray(unitBytes, 'a'); }, tail);
        // Read before the call below, because the body is moved away there and the order in which
        // arguments are evaluated is not fixed.
        const qint64 length = body->length();
        responder.respondStream(200, {{"Content-Type", "application/json"}}, std::move(body), length);
        return true;
    }
    if (m_modes.listingEntries > 0 && (path == QLatin1String("/dir/") || path == QLatin1String("/dir/s"))) {
        answerListing(request, responder);
        return true;
    }
    if (!m_modes.playlistElsewhere.isEmpty() && path == QLatin1String("/dir/stream")) {
        // A video that is a list of addresses elsewhere: the player must not carry the bearer there.
        const QByteArray entry = m_modes.playlistElsewhere.toUtf8();
        if (m_modes.playlistFormat == QLatin1String("hls"))
            responder.respond(200, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:4.0,\n" + entry
                                       + "\n#EXT-X-ENDLIST\n",
                              {{"Content-Type", "application/vnd.apple.mpegurl"}});
        else
            responder.respond(200, "#EXTM3U\n#EXTINF:12,elsewhere\n" + entry + "\n", {{"Content-Type", "audio/x-mpegurl"}});
        return true;
    }
    const bool endless = m_modes.endlessDownload || m_modes.endlessChunked;
    if (endless && (path == QLatin1String("/dir/file") || path == QLatin1String("/dir/stream"))) {
        // 2^40 / 2^16 makes 16777216 units. Each one is filled with a single letter that follows
        // its index, so unit 0 is all "a", unit 25 all "z" and unit 26 "a" again.
        auto body = std::make_unique<GeneratedBody>(QByteArray(), endlessBytes / unitBytes, unitBytes,
                                                    [](qint64 i) { return QByteArray(unitBytes, char('a' + i % 26)); }, QByteArray());
        HttpHeaders headers{{"Content-Type", "application/octet-stream"}};
        // Without a length, the client cannot know up front how much is coming.
        if (!m_modes.endlessDownload)
            headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
        responder.respondStream(200, std::move(headers), std::move(body), endlessBytes);
        return true;
    }
    return false;
}

void HostilePortal::answerListing(const HttpServerRequest &request, PeerResponder &responder) const
{
    // A body that is not JSON, or has no text under "path", lists the root folder. The slash added
    // below lets folder and name be joined directly.
    QString folder = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("path")).toString(QStringLiteral("/"));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Every entry the same length, so the answer's length is known up front.
    auto entry = [folder](qint64 i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 7, 10, QLatin1Char('0'));
        // All three values go in through one arg() call, so a "%2" inside a folder name is left as
        // it is. The first entry starts with a space where the others have a comma, which keeps
        // the JSON valid and the lengths equal.
        return QStringLiteral("%1{\"path\": %2, \"name\": \"%3\", \"is_dir\": false, \"mod_at_str\": \"2026-01-01 00:00\", "
                              "\"size\": 1024, \"size_str\": \"1.0 KB\", \"type\": \"text/plain\"}")
            .arg(i == 0 ? QStringLiteral(" ") : QStringLiteral(","), quoted(folder + name), name)
            .toUtf8();
    };
    // Entry 0 is measured for all of them, so a change to the entry text must not let its length
    // vary with the index; the zero padding, as in f0000042.txt, serves this.
    const qint64 length = entry(0).size();
    auto body = std::make_unique<GeneratedBody>("[", m_modes.listingEntries, length, entry, "]");
    const qint64 total = body->length();
    responder.respondStream(200, {{"Content-Type", "application/json"}}, std::move(body), total);
}

} // namespace devstack
