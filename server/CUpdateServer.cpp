/*
 * A small HTTP/1.1 server on the loopback address serves files from one folder and can be switched
 * into many misbehaviours, such as redirects, cookie-gated access, delays, trickling, dropped or
 * short bodies, missing lengths, gzip, chunked, endless or compressed-bomb bodies and echo, so
 * that a download client can be exercised against them; it also accepts JSON reports by POST and
 * appends them to a file. Each accepted socket gets a Connection record, and onReadyRead parses
 * one request at a time from its buffer before handleRequest chooses an answer. answer, serveFile
 * or serveEndless then fill the Connection with a head and a body source and hand it to beginBody
 * and pump, which write the head and then pieces from nextPiece. finishResponse either closes the
 * socket or frees the connection for the next buffered request. Switches stay in force until
 * resetSwitches, and every parsed request is logged for requestCount and lastRequest.
 */
#include "CUpdateServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The threshold is Info, so the qCDebug lines (the "serving" and "login refused" messages) stay
// hidden unless this category is enabled.
Q_LOGGING_CATEGORY(lcServer, "uvc.server", QtInfoMsg)

namespace {
// If this many bytes are buffered without a blank line, the connection gets a 400 and is closed.
constexpr int kMaxHeaderBytes = 64 * 1024;
// This caps Content-Length for ordinary requests; the reports path uses MaxReportBytes instead,
// and a larger length gets a 413.
constexpr qint64 kMaxBodyBytes = 64 * 1024 * 1024;
// This is the most pump asks nextPiece for in one step; the trickle size and the drop point can
// lower it further.
constexpr qint64 kChunkBytes = 256 * 1024;
// Keep at most this much queued in the socket, so a big file streams instead of
// landing in memory at once.
constexpr qint64 kMaxQueuedBytes = 1024 * 1024;
// Past this count the oldest entry is removed, so the log never grows beyond 10000 requests.
constexpr int kMaxLoggedRequests = 10000;
// Only the logged copy is truncated to this size; the request being handled keeps its whole body.
constexpr int kMaxLoggedBody = 1024 * 1024;
// Past this count the oldest token is forgotten, and its cookie no longer passes hasSession.
constexpr int kMaxSessions = 1000;
// Used as toSend and span for endless answers; pump's loop never reaches it, so only a drop, an
// empty piece or the peer closing ends such a stream.
constexpr qint64 kEndless = std::numeric_limits<qint64>::max();

// Computes the checksum that gzip() writes into the gzip trailer, using a 256-entry table and
// feeding bytes through it low bits first.
quint32 crc32Of(const QByteArray& bytes)
{
    static quint32 table[256];
    // A static initialised by a lambda runs exactly once, on the first call, so the table is
    // filled before any lookup.
    static const bool filled = [] {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    Q_UNUSED(filled)
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : bytes)
        crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Writes v lowest byte first, as the gzip trailer expects; for example, 0x01020304 becomes the
// bytes 04 03 02 01.
QByteArray littleEndian32(quint32 v)
{
    QByteArray out(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}

// A fixed ten-byte gzip header, shared by gzip() and the bomb stream, which sends it once before
// its first segment.
const QByteArray kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// One deflate block that inflates to about 1 MB of zeros: a literal zero, then 4000 copies
// of "258 bytes at distance 1", in the fixed Huffman code. An empty stored block ends it on
// a byte boundary, so the segment can follow itself any number of times.
QByteArray bombSegment()
{
    QByteArray out;
    quint32 acc = 0;
    int nbits = 0;
    // Appends the low n bits of value above the bits already pending, as deflate packs values, and
    // moves each completed byte into out; fewer than 8 bits stay in acc afterwards.
    auto put = [&](quint32 value, int n) {
        acc |= value << nbits;
        nbits += n;
        while (nbits >= 8) {
            out += char(acc & 0xFF);
            acc >>= 8;
            nbits -= 8;
        }
    };
    // Huffman codes go out with their first bit first.
    auto code = [&](quint32 c, int n) {
        // Reverses the n code bits; for example, code(0x30, 8) emits 00001100 into put.
        quint32 reversed = 0;
        for (int i = 0; i < n; ++i)
            reversed |= ((c >> i) & 1u) << (n - 1 - i);
        put(reversed, n);
    };
    put(0, 1);     // not the last block
    put(1, 2);     // fixed Huffman codes
    code(0x30, 8); // literal 0
    for (int i = 0; i < 4000; ++i) {
        code(0xC5, 8); // length 258 (symbol 285)
        code(0, 5);    // distance 1
    }
    code(0, 7); // end of block
    put(0, 3);  // stored block, not the last
    // A stored block's length fields start on a byte boundary after its three header bits, so the
    // rest of the current byte is filled with zeros.
    if (nbits > 0)
        put(0, 8 - nbits);
    out += QByteArray("\x00\x00\xff\xff", 4);
    return out;
}

// Supplies the reason phrase for answer's status line; any code not listed gets the word "Status",
// so a new status passed to answer belongs here too.
QByteArray statusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 206:
        return "Partial Content";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 204:
        return "No Content";
    case 507:
        return "Insufficient Storage";
    default:
        return "Status";
    }
}
} // namespace

// Holds the state of one socket and its response in flight; it is reused across keep-alive
// requests, and only one response is active at a time.
struct CUpdateServer::Connection
{
    QTcpSocket* socket = nullptr;
    QByteArray buffer; // received bytes not yet parsed
    // While this is set, onReadyRead parses nothing more; finishResponse clears it, while a drop
    // or never-answer leaves it set.
    bool busy = false; // a response is in progress (or never comes)
    // This is set by "Connection: close", bad requests, endless answers and the fault switches; it
    // picks the Connection header and makes finishResponse disconnect.
    bool closeAfter = false;
    // Once set, disconnection has begun, and neither parsing nor pump act on this connection
    // again.
    bool closing = false;
    // The status line and headers, written exactly once by pump before the first body byte.
    QByteArray head;
    bool headSent = false;
    QFile* file = nullptr; // body source for files
    QByteArray memBody;    // body source for small answers
    qint64 toSend = 0;     // body bytes that will really be sent
    qint64 sent = 0;
    // The body offset, counted within this response, at which pump disconnects; -1 means there is
    // none.
    qint64 dropAfter = -1;
    qint64 span = 0; // file bytes the answer covers (the range, or the whole file)
    // While this is set, pump returns at once; the single-shot timer that set it clears it again.
    bool waitingTimer = false;
    bool chunked = false;
    int generator = 0; // 1: endless plain bytes, 2: endless gzip of zeros

    // The Connection owns its file and deletes it with itself; memBody needs no cleanup.
    ~Connection() { delete file; }
};

// The folder is made absolute and cleaned; canonicalFilePath is empty when the folder does not
// exist, and then resolve refuses every path.
CUpdateServer::CUpdateServer(const QString& folder, QObject* parent)
    : QTcpServer(parent), m_folder(QDir::cleanPath(QDir(folder).absolutePath())),
      m_loginPath(QStringLiteral("/login")), m_reportsPath(QStringLiteral("/reports"))
{
    m_canonicalFolder = QFileInfo(m_folder).canonicalFilePath();
    // By default the reports file lies inside the served folder, so resolve hides it explicitly.
    m_reportsFile = m_folder + QStringLiteral("/reports.jsonl");
}

CUpdateServer::~CUpdateServer()
{
    // The loop works on a copy while the member map is emptied, and each socket's signals to this
    // server are cut before abort. This keeps the disconnected handler from deleting a Connection
    // a second time.
    const auto connections = m_connections;
    m_connections.clear();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        delete it.value();
    }
}

bool CUpdateServer::start(quint16 port)
{
    // Binds to the loopback address only; port 0 lets the system pick a port, which serverPort
    // then reports.
    if (!listen(QHostAddress(QHostAddress::LocalHost), port)) {
        qCWarning(lcServer) << "cannot listen on 127.0.0.1:" << port << errorString();
        return false;
    }
    qCDebug(lcServer) << "serving" << m_folder << "on port" << serverPort();
    return true;
}

QString CUpdateServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

QString CUpdateServer::url(const QString& path) const
{
    return baseUrl() + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
}

void CUpdateServer::setLoginSuffixes(const QString& userSuffix, const QString& passwordSuffix)
{
    m_userSuffix = userSuffix;
    m_passwordSuffix = passwordSuffix;
}

// Until this is called, login checks only the suffixes, so any name and password with the right
// endings pass.
void CUpdateServer::setAccount(const QString& user, const QString& password)
{
    m_user = user;
    m_password = password;
    m_accountSet = true;
}

// Returns every fault switch to its default; the request log, sessions, account, suffixes and
// reports settings are left as they are.
void CUpdateServer::resetSwitches()
{
    m_requireCookie = false;
    m_refuseLogin = false;
    m_postNotAllowed = false;
    m_redirects.clear();
    m_disposition.clear();
    m_acceptLengthOnly = false;
    m_noLength = false;
    m_shortBy = 0;
    m_firstByteDelay = 0;
    m_trickleChunk = 0;
    m_trickleInterval = 0;
    m_dropAfter = -1;
    m_dropOnceAt = -1.0;
    m_ignoreRanges = false;
    m_rangeEarly = 0;
    m_neverAnswer = false;
    m_gzip = false;
    m_chunked = false;
    m_endless = false;
    m_bomb = false;
    m_echo = false;
}

QByteArray CUpdateServer::gzip(const QByteArray& bytes)
{
    // qCompress gives a 4-byte length and a zlib stream; gzip wants the bare deflate data.
    const QByteArray z = qCompress(bytes, 9);
    // qCompress output is a 4-byte length, a 2-byte zlib header, the deflate data and a 4-byte
    // zlib checksum; mid(6, size - 10) keeps only the deflate data, so a 30-byte result yields 20
    // bytes. An empty input uses a fixed two-byte deflate stream instead.
    const QByteArray deflated =
        bytes.isEmpty() ? QByteArray("\x03\x00", 2) : z.mid(6, z.size() - 10);
    return kGzipHeader + deflated + littleEndian32(crc32Of(bytes)) +
           littleEndian32(quint32(bytes.size()));
}

void CUpdateServer::setTrickle(int chunkBytes, int intervalMs)
{
    // Negative values become 0, and a chunk size of 0 turns trickling off in pump.
    m_trickleChunk = qMax(0, chunkBytes);
    m_trickleInterval = qMax(0, intervalMs);
}

void CUpdateServer::addRedirect(const QString& fromPath, const QString& location, int status)
{
    // The key is normalised, so "a\\b" and "/a/b" name the same redirect, and a later call for the
    // same path replaces the earlier one.
    m_redirects.insert(normalizePath(fromPath), qMakePair(location, status));
}

int CUpdateServer::requestCount(const QString& path, const QByteArray& method) const
{
    // The path is normalised the same way request paths are; an empty method counts requests of
    // any method.
    const QString p = normalizePath(path);
    int n = 0;
    for (const Request& r : m_requests) {
        if (r.path == p && (method.isEmpty() || r.method == method))
            ++n;
    }
    return n;
}

CUpdateServer::Request CUpdateServer::lastRequest() const
{
    return m_requests.isEmpty() ? Request() : m_requests.last();
}

void CUpdateServer::clearLog()
{
    m_requests.clear();
    m_lastLoginFields.clear();
    m_lastLoginCookies.clear();
}

QString CUpdateServer::normalizePath(const QString& path)
{
    // Only backslashes are turned into slashes and a leading slash is ensured, so "dir\\f.bin"
    // becomes "/dir/f.bin"; dots and doubled slashes are left for resolve.
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return p;
}

void CUpdateServer::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    // If the descriptor cannot be adopted, the connection is silently dropped.
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    auto* c = new Connection;
    c->socket = socket;
    m_connections.insert(socket, c);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // Each completed write lets pump go on with a body it paused at kMaxQueuedBytes.
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        if (Connection* conn = m_connections.value(socket))
            pump(conn);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // The map entry is removed before the socket is deleted later, so pending timers and
        // handlers that look the socket up find nothing and do nothing.
        delete m_connections.take(socket);
        socket->deleteLater();
    });
}

void CUpdateServer::onReadyRead(QTcpSocket* socket)
{
    Connection* c = m_connections.value(socket);
    if (!c)
        return;
    c->buffer += socket->readAll();
    // One request at a time per connection; the next waits in the buffer.
    while (!c->busy && !c->closing) {
        // headEnd is the index of the blank line; the body, if any, starts 4 bytes later.
        const int headEnd = c->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (c->buffer.size() > kMaxHeaderBytes) {
                c->closeAfter = true;
                answer(c, 400, "header too large\n");
            }
            return;
        }
        // Lines are split on '\n' only; the trailing '\r' goes away through trimmed(), and header
        // names are lowercased for lookup.
        const QList<QByteArray> lines = c->buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        QByteArray target = requestLine.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        bool ok = true;
        // A missing Content-Length counts as 0, while a non-numeric value clears ok.
        const qint64 length = request.headers.value("content-length", "0").toLongLong(&ok);
        // A report too large is refused before its body is read.
        const bool report =
            !m_reportsPath.isEmpty() &&
            normalizePath(QUrl::fromPercentEncoding(target.left(target.indexOf('?')))) ==
                m_reportsPath;
        const qint64 bound = report ? qint64(MaxReportBytes) : kMaxBodyBytes;
        // A request line with fewer than two words is also refused; the buffer is cleared, which
        // discards any requests pipelined behind this one.
        if (!ok || length < 0 || length > bound || requestLine.size() < 2) {
            c->buffer.clear();
            c->closeAfter = true;
            // The status is 413 only for a parsed length above the bound; "Content-Length: abc"
            // parses as 0 with ok false and gets a 400.
            answer(c, length > bound ? 413 : 400, "bad request\n");
            return;
        }
        // The request waits until the buffer holds the head, the blank line and all length body
        // bytes.
        if (c->buffer.size() < headEnd + 4 + length)
            return;
        request.body = c->buffer.mid(headEnd + 4, int(length));
        c->buffer.remove(0, headEnd + 4 + int(length));

        const int q = target.indexOf('?');
        if (q >= 0) {
            request.query = target.mid(q + 1);
            target.truncate(q);
        }
        if (target.startsWith("http://")) { // absolute form
            const int slash = target.indexOf('/', 7);
            target = slash < 0 ? QByteArray("/") : target.mid(slash);
        }
        // Decoding happens after the query was split off, so an encoded "%3F" stays part of the
        // path.
        request.path = normalizePath(QUrl::fromPercentEncoding(target));
        if (request.headers.value("connection").toLower() == "close")
            c->closeAfter = true;

        // The log is for tests and short demo runs; a long run keeps only the recent part.
        Request logged = request;
        if (logged.body.size() > kMaxLoggedBody)
            logged.body.truncate(kMaxLoggedBody);
        m_requests.append(logged);
        if (m_requests.size() > kMaxLoggedRequests)
            m_requests.removeFirst();
        emit requestReceived(request.path, request.method);
        // If the handler finishes at once, finishResponse has already cleared busy, and the loop
        // continues with the next buffered request.
        c->busy = true;
        if (m_neverAnswer)
            return; // stays busy: nothing more is read or sent on this connection
        handleRequest(c, request);
    }
}

bool CUpdateServer::hasSession(const Request& request) const
{
    // The request passes when any cookie pair named cookieName() carries a token still held in
    // m_sessions; for example, "x=1; <name>=<token>" passes with a known token.
    const QList<QByteArray> cookies = request.headers.value("cookie").split(';');
    for (const QByteArray& cookie : cookies) {
        const QByteArray pair = cookie.trimmed();
        const int eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq) == cookieName() && m_sessions.contains(pair.mid(eq + 1)))
            return true;
    }
    return false;
}

void CUpdateServer::handleRequest(Connection* c, const Request& request)
{
    // Redirects are checked before every other rule, including login and reports, and apply to any
    // method.
    const auto redirect = m_redirects.constFind(request.path);
    if (redirect != m_redirects.constEnd()) {
        answer(c, redirect->second, "moved\n", {{"Location", redirect->first.toUtf8()}});
        return;
    }
    // The endless and bomb switches come before echo, reports and login, so while either is on,
    // every non-redirected path streams.
    if (m_endless || m_bomb) {
        serveEndless(c, m_bomb);
        return;
    }
    if (m_echo) {
        answer(c, 200, request.body, {{"Content-Type", "text/html"}});
        return;
    }

    if (!m_reportsPath.isEmpty() && request.path == m_reportsPath) {
        takeReport(c, request);
        return;
    }

    if (request.path == m_loginPath) {
        // A POST takes its form from the body, and every other method from the query. '+' becomes
        // a space before decoding, so "a+b%2Bc" reads as "a b+c".
        QByteArray form = request.method == "POST" ? request.body : request.query;
        form.replace('+', ' ');
        const QUrlQuery query(QString::fromUtf8(form));
        const QString user = query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
        const QString password =
            query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
        // The fields and cookies of the latest login attempt are kept whether or not it is
        // accepted.
        m_lastLoginFields.clear();
        for (const auto& item : query.queryItems(QUrl::FullyDecoded))
            m_lastLoginFields.insert(item.first, item.second);
        m_lastLoginCookies = request.headers.value("cookie");

        // An empty suffix matches any value; with the user suffix "@x", a user of "bob@x" passes
        // this step.
        bool accepted = !m_refuseLogin && query.hasQueryItem(QStringLiteral("username")) &&
                        query.hasQueryItem(QStringLiteral("password")) &&
                        user.endsWith(m_userSuffix) && password.endsWith(m_passwordSuffix);
        if (accepted && m_accountSet) {
            // With an account set, the suffix is cut off before comparing, so "bob@x" must match
            // the account "bob" exactly.
            accepted = user.left(user.size() - m_userSuffix.size()) == m_user &&
                       password.left(password.size() - m_passwordSuffix.size()) == m_password;
        }
        if (!accepted) {
            qCDebug(lcServer) << "login refused";
            answer(c, 403, "login refused\n");
            return;
        }
        // 16 random bytes from the system generator become a 32-character hex token.
        QByteArray session(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(session.data()), 4);
        session = session.toHex();
        m_sessions.append(session);
        if (m_sessions.size() > kMaxSessions)
            m_sessions.removeFirst();
        answer(c, 200, "<html><body>welcome</body></html>\n",
               {{"Set-Cookie", cookieName() + '=' + session + "; Path=/; HttpOnly"},
                {"Content-Type", "text/html"}});
        return;
    }

    // Login and reports were handled above; past this point, only GET and POST reach the files.
    if (request.method != "GET" && request.method != "POST") {
        answer(c, 405, "method not allowed\n", {{"Allow", "GET, POST"}});
        return;
    }
    if (m_requireCookie && !hasSession(request)) {
        answer(c, 403, "login first\n");
        return;
    }
    if (m_postNotAllowed && request.method == "POST") {
        answer(c, 405, "method not allowed\n", {{"Allow", "GET"}});
        return;
    }
    const QString filePath = resolve(request.path);
    if (filePath.isEmpty()) {
        answer(c, 404, "not found\n");
        return;
    }
    serveFile(c, filePath, request);
}

// Maps a request path to a canonical file inside the folder, or returns empty when the path
// contains NUL, contains "..", names no regular file, leads outside the folder through a link, or
// is the reports file.
QString CUpdateServer::resolve(const QString& path) const
{
    if (path.contains(QChar(0)) || m_canonicalFolder.isEmpty())
        return QString();
    QStringList parts;
    // "." and empty segments are skipped, while ".." is refused rather than collapsed; "/a/./b//c"
    // becomes <folder>/a/b/c.
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return QString();
        if (part != QLatin1String("."))
            parts.append(part);
    }
    const QFileInfo info(m_folder + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    if (!info.isFile())
        return QString();
    // A link inside the folder must not lead out of it either.
    const QString canonical = info.canonicalFilePath();
    // The trailing '/' keeps a sibling such as "/srv/data2" from matching the folder "/srv/data".
    if (!canonical.startsWith(m_canonicalFolder + QLatin1Char('/')))
        return QString();
    // The reports are the publisher's, not for every visitor.
    if (canonical == QFileInfo(m_reportsFile).canonicalFilePath())
        return QString();
    return canonical;
}

// Sends a small in-memory body that always carries Content-Length, with Content-Type defaulting to
// text/plain. It keeps closeAfter as it is, clears any earlier body source, and sets no drop
// point; the delay and trickle switches still apply through pump.
void CUpdateServer::answer(Connection* c, int status, const QByteArray& body,
                           const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    bool typed = false;
    for (const auto& h : headers) {
        head += h.first + ": " + h.second + "\r\n";
        typed = typed || h.first.toLower() == "content-type";
    }
    if (!typed)
        head += "Content-Type: text/plain\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += c->closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    c->head = head;
    c->headSent = false;
    delete c->file;
    c->file = nullptr;
    c->memBody = body;
    c->toSend = body.size();
    c->sent = 0;
    c->dropAfter = -1;
    c->span = body.size();
    c->chunked = false;
    c->generator = 0;
    beginBody(c);
}

// The endless body has no length and always closes; of the switches, only chunked framing and the
// drop point apply to it.
void CUpdateServer::serveEndless(Connection* c, bool bomb)
{
    c->closeAfter = true;
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (bomb)
        head += "Content-Encoding: gzip\r\n";
    if (m_chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    c->head = head;
    c->headSent = false;
    delete c->file;
    c->file = nullptr;
    c->memBody.clear();
    c->toSend = kEndless;
    c->sent = 0;
    c->dropAfter = m_dropAfter;
    c->span = kEndless;
    c->chunked = m_chunked;
    c->generator = bomb ? 2 : 1;
    beginBody(c);
}

// The bomb generator ignores n: its first piece is the gzip header and every later piece is a
// whole segment, so trickle sizes and drop points take effect only between pieces.
QByteArray CUpdateServer::nextPiece(Connection* c, qint64 n)
{
    if (c->generator == 1)
        return QByteArray(int(n), 'x');
    if (c->generator == 2) {
        static const QByteArray segment = bombSegment();
        return c->sent == 0 ? kGzipHeader : segment;
    }
    if (c->file)
        return c->file->read(n);
    // An in-memory body is read at the offset already sent.
    return c->memBody.mid(int(c->sent), int(n));
}

QByteArray CUpdateServer::etagOf(const QString& filePath)
{
    const QFileInfo info(filePath);
    // Combines size and modification time, each in hex and quoted; a 4096-byte file gives
    // "1000-…", and changing either value changes the tag.
    return '"' + QByteArray::number(info.size(), 16) + '-' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '"';
}

void CUpdateServer::serveFile(Connection* c, const QString& filePath, const Request& request)
{
    auto* file = new QFile(filePath);
    // A file that resolve accepted but that cannot be opened gets a 403.
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        answer(c, 403, "cannot read\n");
        return;
    }
    const QByteArray etag = etagOf(filePath);
    // The C locale keeps the day and month names in English, whatever the system locale is.
    const QByteArray lastModified = QLocale::c()
                                        .toString(QFileInfo(filePath).lastModified().toUTC(),
                                                  QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                                        .toLatin1();
    QByteArray compressed;
    // The compressed body replaces the file, so file is null from here on and ranges are off.
    if (m_gzip) {
        // Compressed whole in memory: the switch is meant for catalogs and test files.
        compressed = gzip(file->readAll());
        delete file;
        file = nullptr;
    }
    const qint64 size = file ? file->size() : compressed.size();

    // Ranges only of a plain body with a length; the other framings are whole-body tests.
    const bool ranges = file && !m_ignoreRanges && !m_chunked && !m_acceptLengthOnly && !m_noLength;
    qint64 first = 0;
    qint64 last = size - 1;
    bool partial = false;
    const QByteArray range = request.headers.value("range").trimmed();
    const QByteArray ifRange = request.headers.value("if-range").trimmed();
    // A range is honoured only as a single "bytes=" range whose If-Range, if present, equals the
    // ETag or the date string exactly; otherwise the whole body follows.
    if (ranges && range.startsWith("bytes=") && !range.contains(',') &&
        (ifRange.isEmpty() || ifRange == etag || ifRange == lastModified)) {
        const QByteArray spec = range.mid(6).trimmed();
        const int dash = spec.indexOf('-');
        bool okFirst = false;
        bool okLast = true;
        // dash > 0 requires a first number, so "-500" leaves okFirst false. With a 1000-byte file,
        // "bytes=200-" gives 200–999, "bytes=200-5000" is clipped to 999, and "bytes=1000-" gets a
        // 416.
        const qint64 from = dash > 0 ? spec.left(dash).toLongLong(&okFirst) : -1;
        const QByteArray to = dash > 0 ? spec.mid(dash + 1).trimmed() : QByteArray();
        const qint64 until = to.isEmpty() ? size - 1 : to.toLongLong(&okLast);
        // A suffix range ("-N") or a malformed one is ignored: the whole file follows.
        if (okFirst && okLast && from >= 0 && (to.isEmpty() || until >= from)) {
            if (from >= size) {
                delete file;
                answer(c, 416, "range not satisfiable\n",
                       {{"Content-Range", "bytes */" + QByteArray::number(size)}});
                return;
            }
            // With rangeEarly set, the body starts before the requested offset, and Content-Range
            // reports that earlier start; a request from 200 with an early value of 50 is answered
            // as 150–999.
            first = m_rangeEarly > 0 ? qMax<qint64>(0, from - m_rangeEarly) : from;
            last = qMin(until, size - 1);
            partial = true;
            file->seek(first);
        }
    }
    // For an empty file, last is -1, so span is forced to 0.
    const qint64 span = size > 0 ? last - first + 1 : 0;

    // These switches leave the length missing, unreliable or cut short, so the connection must end
    // once the body stops.
    if (m_acceptLengthOnly || m_noLength || m_shortBy > 0 || m_dropAfter >= 0 || m_dropOnceAt >= 0)
        c->closeAfter = true;

    QByteArray head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += filePath.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)
                ? "Content-Type: application/xml\r\n"
                : "Content-Type: application/octet-stream\r\n";
    if (m_gzip)
        head += "Content-Encoding: gzip\r\n";
    else
        head += "ETag: " + etag + "\r\nLast-Modified: " + lastModified + "\r\n";
    if (ranges)
        head += "Accept-Ranges: bytes\r\n";
    if (partial)
        head += "Content-Range: bytes " + QByteArray::number(first) + '-' +
                QByteArray::number(last) + '/' + QByteArray::number(size) + "\r\n";
    if (m_chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (m_acceptLengthOnly)
        head += "Accept-Length: " + QByteArray::number(size) + "\r\n";
    else if (m_noLength)
        ; // the end of the connection ends the body
    else
        head += "Content-Length: " + QByteArray::number(span) + "\r\n";
    if (!m_disposition.isEmpty())
        head += "Content-Disposition: attachment; filename=" + m_disposition + "\r\n";
    head += c->closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";

    // The drop points are places in the file, so a resumed range meets them where they are.
    qint64 dropAt = m_dropAfter;
    if (m_dropOnceAt >= 0) {
        // With size 1000 and a fraction of 0.5, the drop falls at 500; values above 1 clamp to the
        // end, and the switch is used up by this response.
        dropAt = qint64(double(size) * qMin(1.0, m_dropOnceAt));
        m_dropOnceAt = -1.0;
    }

    c->head = head;
    c->headSent = false;
    delete c->file;
    c->file = file;
    c->memBody = compressed;
    // shortBy sends fewer bytes than Content-Length announces; a span of 800 with shortBy 100
    // sends 700 bytes and then closes.
    c->toSend = qMax<qint64>(0, span - m_shortBy);
    c->sent = 0;
    c->span = span;
    // The drop point moves into the response's own offsets; a drop at 500 on a range from 200 cuts
    // after 300 bytes, and a drop before the range start cuts at once.
    c->dropAfter = dropAt < 0 ? -1 : qMax<qint64>(0, dropAt - first);
    c->chunked = m_chunked;
    c->generator = 0;
    beginBody(c);
}

// The first-byte delay holds back the head too, because pump writes the head. The timer lives on
// the socket, and the map lookup skips a Connection that has already been removed.
void CUpdateServer::beginBody(Connection* c)
{
    if (m_firstByteDelay <= 0) {
        pump(c);
        return;
    }
    c->waitingTimer = true;
    QTcpSocket* socket = c->socket;
    QTimer::singleShot(m_firstByteDelay, socket, [this, socket] {
        if (Connection* conn = m_connections.value(socket)) {
            conn->waitingTimer = false;
            pump(conn);
        }
    });
}

void CUpdateServer::pump(Connection* c)
{
    // pump is called from bytesWritten and timers at any time, so it does nothing unless a
    // response is active and not paused or closing.
    if (!c->busy || c->closing || c->waitingTimer)
        return;
    QTcpSocket* socket = c->socket;
    if (!c->headSent) {
        socket->write(c->head);
        c->headSent = true;
    }
    while (c->sent < c->toSend) {
        // The drop is checked before each piece, so exactly dropAfter bytes have gone out when the
        // connection closes.
        if (c->dropAfter >= 0 && c->sent >= c->dropAfter) {
            dropConnection(c);
            return;
        }
        // Back-pressure stops pump here without a timer; the next bytesWritten signal resumes it.
        if (socket->bytesToWrite() > kMaxQueuedBytes)
            return; // bytesWritten calls again
        qint64 n = qMin(kChunkBytes, c->toSend - c->sent);
        if (m_trickleChunk > 0)
            n = qMin<qint64>(n, m_trickleChunk);
        if (c->dropAfter >= 0)
            n = qMin(n, c->dropAfter - c->sent);
        const QByteArray piece = nextPiece(c, n);
        if (piece.isEmpty()) { // file shrank or failed: end the connection
            dropConnection(c);
            return;
        }
        if (c->chunked)
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            socket->write(piece);
        c->sent += piece.size();
        // When trickling, only one piece is sent per interval, and the timer re-enters pump.
        if (m_trickleChunk > 0 && m_trickleInterval > 0 && c->sent < c->toSend) {
            c->waitingTimer = true;
            QTimer::singleShot(m_trickleInterval, socket, [this, socket] {
                if (Connection* conn = m_connections.value(socket)) {
                    conn->waitingTimer = false;
                    pump(conn);
                }
            });
            return;
        }
    }
    // A drop point that lies exactly at the end of what was sent still cuts a file body that
    // stopped short of its span, such as with shortBy, instead of finishing it; a drop at the very
    // end of a full body lets it finish normally.
    if (c->dropAfter >= 0 && c->sent >= c->dropAfter && c->file && c->sent < c->span) {
        dropConnection(c);
        return;
    }
    // The zero-size chunk ends a chunked body.
    if (c->chunked)
        socket->write("0\r\n\r\n");
    finishResponse(c);
}

// Frees the body source, then either starts closing or clears busy; leftover buffered requests are
// handled on the next event-loop turn through a zero-delay timer.
void CUpdateServer::finishResponse(Connection* c)
{
    delete c->file;
    c->file = nullptr;
    c->memBody.clear();
    if (c->closeAfter) {
        c->closing = true;
        c->socket->disconnectFromHost(); // sends what is queued, then closes
        return;
    }
    c->busy = false;
    if (!c->buffer.isEmpty()) {
        QTcpSocket* socket = c->socket;
        QTimer::singleShot(0, socket, [this, socket] { onReadyRead(socket); });
    }
}

void CUpdateServer::dropConnection(Connection* c)
{
    // busy stays set, so nothing more is parsed; disconnectFromHost sends what is already queued
    // first, so the client receives the partial body and then the close.
    c->closing = true;
    c->socket->disconnectFromHost();
}

// ---------------------------------------------------------------------------------------
// Update reports

void CUpdateServer::setReportsPath(const QString& path)
{
    // An empty path turns the reports endpoint off, and that path is then served like any other
    // file path.
    m_reportsPath = path.isEmpty() ? QString() : normalizePath(path);
}

void CUpdateServer::setReportsFile(const QString& file)
{
    // A relative name is taken inside the served folder, while an absolute one is kept; the
    // counters become unknown so the next report recounts the file.
    m_reportsFile = QDir::cleanPath(QDir(m_folder).absoluteFilePath(file));
    m_reportLines = -1;
    m_reportBytes = 0;
}

// Returns an empty string and fills line when the body is acceptable, otherwise a reason.
// {"model":"X","result":"failed","code":3} passes, while nested values, more than 32 fields or a
// result other than "succeeded" or "failed" are refused.
QString CUpdateServer::checkReport(const QByteArray& body, QByteArray* line)
{
    if (body.size() > MaxReportBytes)
        return QStringLiteral("larger than %1 bytes").arg(MaxReportBytes);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("not a JSON object");
    const QJsonObject report = doc.object();
    if (report.size() > 32)
        return QStringLiteral("too many fields");
    for (auto it = report.begin(); it != report.end(); ++it) {
        if (it.key().size() > 32)
            return QStringLiteral("a field name is too long");
        if (!it.value().isString() && !it.value().isDouble())
            return QStringLiteral("field \"%1\" is no text or number").arg(it.key());
    }
    const QString result = report.value(QStringLiteral("result")).toString();
    if (report.value(QStringLiteral("model")).toString().trimmed().isEmpty() ||
        (result != QLatin1String("succeeded") && result != QLatin1String("failed")))
        return QStringLiteral("no model or result");
    QJsonObject stored = report;
    // The day it came, no finer: the time of an update says little more to the publisher.
    stored[QStringLiteral("received")] =
        QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
    *line = QJsonDocument(stored).toJson(QJsonDocument::Compact) + '\n';
    return QString();
}

void CUpdateServer::takeReport(Connection* c, const Request& request)
{
    // Only POST is accepted here; a GET of the reports path never reaches file serving.
    if (request.method != "POST") {
        answer(c, 405, "reports are posted\n", {{"Allow", "POST"}});
        return;
    }
    // onReadyRead already bounded Content-Length for this path; this guards the body itself as
    // well.
    if (request.body.size() > MaxReportBytes) {
        answer(c, 413, "report too large\n");
        return;
    }
    QByteArray line;
    const QString refusal = checkReport(request.body, &line);
    if (!refusal.isEmpty()) {
        answer(c, 400, "no report: " + refusal.toUtf8() + '\n');
        return;
    }
    // Opened anew for each report, without following a link planted at its name; only
    // this user reads it.
    const int fd = ::open(QFile::encodeName(m_reportsFile).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    // A directory, FIFO or other non-regular file at the name is refused with a 507, as is a
    // failed open.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        qCWarning(lcServer) << "cannot write the reports file" << m_reportsFile;
        answer(c, 507, "reports cannot be stored\n");
        return;
    }
    // A count of -1 means unknown, so counting happens once per process or after setReportsFile. A
    // file over MaxReportsFileBytes is not read, leaving the line count at 0, but its byte size
    // still fills the byte limit.
    if (m_reportLines < 0) {
        // Counted once, from this descriptor: the file as it is now.
        m_reportLines = 0;
        m_reportBytes = st.st_size;
        QFile existing;
        if (st.st_size <= MaxReportsFileBytes &&
            existing.open(::dup(fd), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            existing.seek(0);
            m_reportLines = existing.readAll().count('\n');
        }
    }
    // The limits count both the lines already stored and the bytes this report would add.
    if (m_reportLines >= MaxReports || m_reportBytes + line.size() > MaxReportsFileBytes) {
        ::close(fd);
        answer(c, 507, "the reports file is full\n");
        return;
    }
    // A write shorter than the line counts as a failure.
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    ::close(fd);
    if (!written) {
        answer(c, 507, "reports cannot be stored\n");
        return;
    }
    // The counters advance only after a complete write, keeping them in step with the file.
    ++m_reportLines;
    m_reportBytes += line.size();
    // 204 carries no body; answer still sends Content-Length: 0.
    answer(c, 204, QByteArray());
}
