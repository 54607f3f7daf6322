#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// The reference update server: a small HTTP/1.1 server that serves one folder, a login
// form that sets a session cookie, and fault switches for the tests. It binds to
// 127.0.0.1 only. It lives on the thread that created it; tests that block that thread
// (a synchronous transfer) must call the client from another thread.
class CUpdateServer : public QTcpServer
{
    Q_OBJECT

public:
    // One request as the server received it.
    struct Request
    {
        QByteArray method;                    // "GET", "POST", ...
        QString path;                         // decoded path, "/" separated, without the query
        QByteArray query;                     // raw query text after "?"
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit CUpdateServer(const QString& folder, QObject* parent = nullptr);
    ~CUpdateServer() override;

    // Listens on 127.0.0.1:port (0 = any free port). False when the port is taken.
    bool start(quint16 port = 0);
    quint16 port() const { return serverPort(); }
    // "http://127.0.0.1:<port>" and that followed by a path ("/a/b" or "a/b").
    QString baseUrl() const;
    QString url(const QString& path) const;
    QString folder() const { return m_folder; }

    // Login form: POST of "username" and "password" to the login path (default "/login").
    // Accepted when each field ends with its configured 7-character suffix and, when an
    // account is set, the part before the suffix matches it. Answers 200 with a session
    // cookie, or 403.
    void setLoginPath(const QString& path) { m_loginPath = normalizePath(path); }
    QString loginPath() const { return m_loginPath; }
    void setLoginSuffixes(const QString& userSuffix, const QString& passwordSuffix);
    void setAccount(const QString& user, const QString& password);

    // Fault switches. Each stays until changed; resetSwitches() clears them all (not the
    // login configuration, the redirects are cleared too).
    void resetSwitches();
    void setRequireCookie(bool on) { m_requireCookie = on; }   // files need a login first (403)
    void setRefuseLogin(bool on) { m_refuseLogin = on; }       // every login answers 403
    void setPostNotAllowed(bool on) { m_postNotAllowed = on; } // POST on a file answers 405
    // A request for `fromPath` answers `status` with "Location: <location>" taken literally
    // (relative or absolute). Chains and loops are made from several entries.
    void addRedirect(const QString& fromPath, const QString& location, int status = 302);
    // Adds "Content-Disposition: attachment; filename=<value>" with the value as given,
    // so tests can send quotes, folders or hostile names. Empty: no header.
    void setContentDisposition(const QByteArray& fileNameValue) { m_disposition = fileNameValue; }
    // Announce the length with "Accept-Length" instead of "Content-Length"; the end of
    // the body is then the end of the connection.
    void setAcceptLengthOnly(bool on) { m_acceptLengthOnly = on; }
    // Announce no length at all; the end of the body is the end of the connection.
    void setNoLength(bool on) { m_noLength = on; }
    // Announce the full length but send `bytes` fewer, then close the connection.
    void setShortBody(qint64 bytes) { m_shortBy = bytes; }
    // Wait before the first byte of the answer.
    void setFirstByteDelay(int ms) { m_firstByteDelay = ms; }
    // Send the body in pieces of `chunkBytes` every `intervalMs` (0 = off).
    void setTrickle(int chunkBytes, int intervalMs);
    // Drop the connection once the body reaches byte `bytes` of the file, on every answer:
    // a range that starts there or later is dropped before its first byte (negative = off).
    void setDropAfter(qint64 bytes) { m_dropAfter = bytes; }
    // Drop the connection once, at this fraction (0..1) of the next file served; then the
    // switch turns itself off (negative = off).
    void setDropOnceAt(double fraction) { m_dropOnceAt = fraction; }
    // Answer every range request with the whole file (200), as servers without range
    // support do.
    void setIgnoreRanges(bool on) { m_ignoreRanges = on; }
    // Answer a range request with a part that starts `bytes` before the byte asked for,
    // under a Content-Range that says where it starts: a 206 at the wrong offset (0 = off).
    void setRangeStartsEarly(qint64 bytes) { m_rangeEarly = bytes; }
    // Read requests but never answer them.
    void setNeverAnswer(bool on) { m_neverAnswer = on; }
    // Serve files gzip-compressed ("Content-Encoding: gzip") whatever the client accepts.
    void setGzip(bool on) { m_gzip = on; }
    // Send bodies as "Transfer-Encoding: chunked" without a length. With setDropAfter the
    // connection closes before the last chunk: a body cut short.
    void setChunked(bool on) { m_chunked = on; }
    // Answer every request (the login too) with 200 and a body that never ends.
    void setEndlessBody(bool on) { m_endless = on; }
    // Answer every request with 200 and an endless gzip stream of zeros: each byte on the
    // wire inflates to about 160.
    void setCompressionBomb(bool on) { m_bomb = on; }
    // Answer every request with 200 and its own body as sent (a form stays URL-encoded).
    void setEchoBody(bool on) { m_echo = on; }

    // Update reports: a POST of one JSON object (at most MaxReportBytes) to the reports path
    // (default "/reports"; empty: none, a 404 as on a static host) is checked and appended as
    // one line to the reports file (default "reports.jsonl" in the served folder, which is
    // never served), answered 204; 413 when too large, 400 when no report, 507 once the file
    // holds MaxReports lines or MaxReportsFileBytes.
    static constexpr int MaxReportBytes = 4096;
    static constexpr int MaxReports = 10000;
    static constexpr qint64 MaxReportsFileBytes = 8 * 1024 * 1024;
    void setReportsPath(const QString& path);
    QString reportsPath() const { return m_reportsPath; }
    void setReportsFile(const QString& file);
    QString reportsFile() const { return m_reportsFile; }
    // Why a body is no report (empty: it is one), and the line stored for it.
    static QString checkReport(const QByteArray& body, QByteArray* line);

    // Files carry an ETag (from size and modification time) and a Last-Modified date;
    // "Range: bytes=N-" and "bytes=N-M" get 206 with Content-Range, a range past the end
    // 416, and an "If-Range" that matches neither validator the whole file.
    static QByteArray etagOf(const QString& filePath);

    // The gzip form of bytes, as setGzip sends it.
    static QByteArray gzip(const QByteArray& bytes);

    // What the server saw.
    int requestCount(const QString& path, const QByteArray& method = QByteArray()) const;
    int totalRequests() const { return m_requests.size(); }
    QList<Request> requests() const { return m_requests; }
    Request lastRequest() const;
    // Fields of the last login form (as sent, suffixes included) and the cookie header
    // that came with it.
    QMap<QString, QString> lastLoginFields() const { return m_lastLoginFields; }
    QByteArray lastLoginCookies() const { return m_lastLoginCookies; }
    // Session cookie name set by a successful login.
    static QByteArray cookieName() { return QByteArrayLiteral("UVCSESSION"); }
    void clearLog();

signals:
    void requestReceived(const QString& path, const QByteArray& method);

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Connection;

    static QString normalizePath(const QString& path);
    void onReadyRead(QTcpSocket* socket);
    void handleRequest(Connection* c, const Request& request);
    void answer(Connection* c, int status, const QByteArray& body,
                const QList<QPair<QByteArray, QByteArray>>& headers = {});
    void serveFile(Connection* c, const QString& filePath, const Request& request);
    void serveEndless(Connection* c, bool bomb);
    QByteArray nextPiece(Connection* c, qint64 n);
    void beginBody(Connection* c);
    void pump(Connection* c);
    void finishResponse(Connection* c);
    void dropConnection(Connection* c);
    QString resolve(const QString& path) const;
    bool hasSession(const Request& request) const;
    void takeReport(Connection* c, const Request& request);

    QString m_folder;
    QString m_canonicalFolder;
    QString m_loginPath;
    QString m_userSuffix;
    QString m_passwordSuffix;
    QString m_user;
    QString m_password;
    bool m_accountSet = false;

    bool m_requireCookie = false;
    bool m_refuseLogin = false;
    bool m_postNotAllowed = false;
    QMap<QString, QPair<QString, int>> m_redirects;
    QByteArray m_disposition;
    bool m_acceptLengthOnly = false;
    bool m_noLength = false;
    qint64 m_shortBy = 0;
    int m_firstByteDelay = 0;
    int m_trickleChunk = 0;
    int m_trickleInterval = 0;
    qint64 m_dropAfter = -1;
    double m_dropOnceAt = -1.0;
    bool m_ignoreRanges = false;
    qint64 m_rangeEarly = 0;
    bool m_neverAnswer = false;
    bool m_gzip = false;
    bool m_chunked = false;
    bool m_endless = false;
    bool m_bomb = false;
    bool m_echo = false;
    QString m_reportsPath;
    QString m_reportsFile;
    // Lines and bytes of the reports file, counted once when it is first written to.
    int m_reportLines = -1;
    qint64 m_reportBytes = 0;

    QList<Request> m_requests;
    QMap<QString, QString> m_lastLoginFields;
    QByteArray m_lastLoginCookies;
    QList<QByteArray> m_sessions;
    QHash<QTcpSocket*, Connection*> m_connections;
};
