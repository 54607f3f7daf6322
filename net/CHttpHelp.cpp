#include "CHttpHelp.h"

#include "CPrivateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#ifndef QT_NO_SSL
#include <QSslError>
#endif
#include <QUrl>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHttp, "uvc.net.http", QtInfoMsg)

namespace {

QMutex g_cookieMutex;
QList<QNetworkCookie> g_cookies;

// Downloads are copied through one buffer of this size per read.
constexpr int kReadBuffer = 256 * 1024;
// Progress is reported at most this often (plus the final report), so a fast transfer
// does not flood the receiving threads.
constexpr qint64 kProgressIntervalMs = 10;

const QRegularExpression& splitPattern()
{
    static const QRegularExpression re(QStringLiteral("^\\s*(.*)[\\\\\\/]+([^\\\\\\/]*)\\s*$"));
    return re;
}

AArray arrayOf(const AArray& tree, const char* key)
{
    const AArray::Value v = tree.value(key);
    return v.isArray() ? v.array() : AArray();
}

QString textOf(const AArray::Value& v)
{
    try {
        return v.toQString();
    } catch (const char*) {
        return QString();
    }
}

QString stripQuotes(QString s)
{
    s = s.trimmed();
    while (!s.isEmpty() && (s.front() == QLatin1Char('"') || s.front() == QLatin1Char('\'')))
        s.remove(0, 1);
    while (!s.isEmpty() && (s.back() == QLatin1Char('"') || s.back() == QLatin1Char('\'')))
        s.chop(1);
    return s.trimmed();
}

// A file name reduced to a plain name: no folders, quotes or control characters; empty
// when it names nothing usable.
QString plainName(const QString& value)
{
    QString name;
    for (const QChar ch : value) {
        if (ch.category() != QChar::Other_Control)
            name += ch;
    }
    name = stripQuotes(name);
    // Only the last path component counts: the server names a file, never a place.
    const int sep = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = stripQuotes(name.mid(sep + 1));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

// charset'language'percent-encoded text; only the two charsets every sender uses.
QString decodeExtended(const QString& value)
{
    const QString v = stripQuotes(value);
    const int first = v.indexOf(QLatin1Char('\''));
    const int second = first < 0 ? -1 : v.indexOf(QLatin1Char('\''), first + 1);
    if (second < 0)
        return QString();
    const QString charset = v.left(first).trimmed().toLower();
    const QByteArray bytes = QByteArray::fromPercentEncoding(v.mid(second + 1).toLatin1());
    if (charset == QLatin1String("utf-8"))
        return QString::fromUtf8(bytes);
    if (charset == QLatin1String("iso-8859-1"))
        return QString::fromLatin1(bytes);
    return QString();
}

bool sameHost(const QUrl& a, const QUrl& b)
{
    auto portOf = [](const QUrl& u) {
        return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80);
    };
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

} // namespace

struct CHttpHelp::Decoder
{
    z_stream stream{};
    QByteArray out{kReadBuffer, Qt::Uninitialized};
    bool ended = false; // the stream's own end (and checksum) was reached

    Decoder() { inflateInit2(&stream, 15 + 32); } // zlib or gzip, by its header
    ~Decoder() { inflateEnd(&stream); }
};

CHttpHelp::CHttpHelp(QObject* parent) : QNetworkAccessManager(parent)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &CHttpHelp::sendRequest);
}

CHttpHelp::~CHttpHelp()
{
    abortReply();
}

void CHttpHelp::setSettings(const AArray& settings)
{
    m_defaultSettings = settings;
}

void CHttpHelp::doGet(const QString& url)
{
    abortReply();
    m_errorText.clear();
    m_redirectCount = 0;
    startRequest(url, AArray(), m_defaultSettings, false);
}

void CHttpHelp::doPost(const QString& url, const AArray& data)
{
    abortReply();
    m_errorText.clear();
    m_redirectCount = 0;
    startRequest(url, data, m_defaultSettings, true);
}

void CHttpHelp::doLogin(const QString& url, const QString& user, const QString& password)
{
    AArray data;
    data["username"] = user;
    data["password"] = password;
    doPost(url, data);
}

void CHttpHelp::doDownload(const QString& url, const QString& file, const AArray& data)
{
    abortReply();
    m_errorText.clear();
    m_redirectCount = 0;
    AArray settings = m_defaultSettings;
    settings["file"] = file;
    startRequest(url, data, settings, true);
}

void CHttpHelp::startRequest(const QString& url, const AArray& data, const AArray& settings,
                             bool post)
{
    m_record.clear();
    m_record["url"] = url;
    m_record["data"] = data;
    m_record["settings"] = settings;
    m_record["post"] = post;
    m_resume.reset();
    sendRequest();
}

QList<QNetworkCookie> CHttpHelp::cookies()
{
    QMutexLocker lock(&g_cookieMutex);
    return g_cookies;
}

void CHttpHelp::setCookies(const QList<QNetworkCookie>& cookies)
{
    QMutexLocker lock(&g_cookieMutex);
    g_cookies = cookies;
}

void CHttpHelp::clearCookies()
{
    QMutexLocker lock(&g_cookieMutex);
    g_cookies.clear();
}

void CHttpHelp::splitPath(const QString& path, QString& folder, QString& name)
{
    const QRegularExpressionMatch m = splitPattern().match(path);
    folder = m.hasMatch() ? m.captured(1) : QString();
    name = m.hasMatch() ? m.captured(2) : QString();
    // "/name": the separator itself is the folder (the root), not "no folder".
    if (m.hasMatch() && folder.isEmpty() && !path.trimmed().isEmpty() &&
        (path.trimmed().front() == QLatin1Char('/')))
        folder = QStringLiteral("/");
}

QString CHttpHelp::targetPath(const QString& file)
{
    QString folder, name;
    splitPath(file, folder, name);
    if (folder.isEmpty())
        folder = QStringLiteral(".");
    if (name.isEmpty())
        name = QStringLiteral("download");
    return folder.endsWith(QLatin1Char('/')) ? QString(folder + name)
                                             : QString(folder + QLatin1Char('/') + name);
}

QString CHttpHelp::dispositionName(const QByteArray& header)
{
    // Parameters split at ";" outside quotes; the last of each kind counts.
    QString plain, extended;
    bool quoted = false;
    QString param;
    const QString text = QString::fromUtf8(header) + QLatin1Char(';');
    for (const QChar ch : text) {
        if (ch == QLatin1Char('"'))
            quoted = !quoted;
        if (ch != QLatin1Char(';') || quoted) {
            param += ch;
            continue;
        }
        const int eq = param.indexOf(QLatin1Char('='));
        const QString key = param.left(eq).trimmed().toLower();
        const QString value = param.mid(eq + 1);
        if (eq > 0 && key == QLatin1String("filename"))
            plain = value;
        else if (eq > 0 && key == QLatin1String("filename*"))
            extended = decodeExtended(value);
        param.clear();
    }
    const QString name = plainName(extended);
    return name.isEmpty() ? plainName(plain) : name;
}

QString CHttpHelp::sizeText(qint64 bytes)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = 1024 * kb;
    if (bytes >= mb && bytes % mb == 0)
        return QStringLiteral("%1 MB").arg(bytes / mb);
    if (bytes >= kb && bytes % kb == 0)
        return QStringLiteral("%1 KB").arg(bytes / kb);
    return QStringLiteral("%1 bytes").arg(bytes);
}

AArray CHttpHelp::settingsOf() const
{
    return arrayOf(m_record, "settings");
}

void CHttpHelp::sendRequest()
{
    const AArray settings = settingsOf();

    QUrl url(textOf(m_record.value("url")));
    if (settings.hasKey("account")) {
        const AArray account = arrayOf(settings, "account");
        url.setUserName(textOf(account.value("username")), QUrl::DecodedMode);
        url.setPassword(textOf(account.value("password")), QUrl::DecodedMode);
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The shared cookies go into this manager's jar; the jar adds those that belong to
    // the request's address, so a session cookie never travels to another host.
    for (const QNetworkCookie& cookie : cookies())
        cookieJar()->insertCookie(cookie);

    bool hasContentType = false;
    const AArray headers = arrayOf(settings, "header");
    for (const auto& entry : headers.map()) {
        const QByteArray name = QByteArray::fromStdString(entry.first);
        request.setRawHeader(name, textOf(entry.second).toUtf8());
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            hasContentType = true;
    }

    // Decoded here rather than by the framework, which neither bounds the inflated size
    // nor notices a compressed stream that was cut short.
    if (!request.hasRawHeader("Accept-Encoding"))
        request.setRawHeader("Accept-Encoding", "gzip, deflate");

    if (m_downloadFile.isOpen())
        m_downloadFile.close();

    m_isDownload = settings.hasKey("file");
    if (m_isDownload) {
        request.setRawHeader("Content-type", "application/octet-stream");
        if (!openDownload())
            return;
        m_resume.addHeaders(request);
    }

    QByteArray uploadBody;
    const bool upload = settings.hasKey("upload");
    if (upload) {
        const QByteArray boundary("WebKitFormBoundaryYsr0q9fqwjz8sc5e");
        const QString path = textOf(settings.value("upload"));
        QString fileName = QFileInfo(path).fileName();
        fileName.replace(QLatin1Char('"'), QStringLiteral("%22"));
        fileName.remove(QLatin1Char('\r'));
        fileName.remove(QLatin1Char('\n'));
        QFile file(path);
        uploadBody = "--" + boundary + "\r\n";
        uploadBody += "Content-Disposition: form-data; name=\"archive\"; filename=\"" +
                      fileName.toUtf8() + "\"\r\n";
        uploadBody += "Content-Type: image/jpeg\r\n\r\n";
        if (file.open(QIODevice::ReadOnly))
            uploadBody += file.readAll();
        uploadBody += "\r\n--" + boundary + "--\r\n";
        request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
        request.setRawHeader("Content-Length", QByteArray::number(uploadBody.size()));
    } else if (!hasContentType) {
        request.setRawHeader("Content-type", "application/x-www-form-urlencoded");
    }

    // Names and values are fully percent-encoded ("+" and "%" included), so a password
    // reaches the server exactly as given.
    m_formBody.clear();
    const AArray data = arrayOf(m_record, "data");
    for (const auto& entry : data.map()) {
        if (entry.second.isNull() || entry.second.isArray())
            continue;
        if (!m_formBody.isEmpty())
            m_formBody += '&';
        m_formBody += QUrl::toPercentEncoding(QString::fromStdString(entry.first)) + '=' +
                      QUrl::toPercentEncoding(textOf(entry.second));
    }

    m_responseText.clear();
    m_responseBytes.clear();
    m_expectedSize = 0;
    m_httpStatus = 0;
    m_renameChecked = false;
    m_lengthAnnounced = -1;
    m_writeError.clear();
    m_limitError.clear();
    m_sslErrors.clear();
    // A resumed download counts the part it goes on from against its bound.
    m_bodyBytes = m_isDownload ? m_resume.offset() : 0;
    m_receivedBytes = m_bodyBytes;
    m_rangeChecked = false;
    m_rangeError.clear();
    m_decoderChecked = false;
    m_decoder.reset();
    m_limit = m_isDownload ? 0 : DefaultTextLimit;
    if (settings.hasKey("limit")) {
        try {
            m_limit = qMax<qint64>(0, qint64(settings.value("limit").toDouble()));
        } catch (const char*) {
        }
    }
    m_progressClock.invalidate();

    const bool post = m_record.value("post").isBool() && m_record.value("post").toBool();
    if (upload)
        m_reply = QNetworkAccessManager::post(request, uploadBody);
    else if (post)
        m_reply = QNetworkAccessManager::post(request, m_formBody);
    else
        m_reply = QNetworkAccessManager::get(request);
    qCDebug(lcHttp) << (upload ? "upload"
                        : post ? "post"
                               : "get")
                    << url.toDisplayString(QUrl::RemoveUserInfo);

    connect(m_reply, &QNetworkReply::readyRead, this, &CHttpHelp::onRead);
    connect(m_reply, &QNetworkReply::finished, this, &CHttpHelp::onFinish);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &CHttpHelp::onProgress);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &CHttpHelp::checkAnnouncedLength);
#ifndef QT_NO_SSL
    // Collected for the error text only; nothing here ever ignores them.
    connect(m_reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            m_sslErrors.append(e.errorString());
    });
#endif
}

bool CHttpHelp::isFinalReply() const
{
    // A redirect's or an error's body is not what was asked for.
    if (!m_reply || m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return false;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
}

bool CHttpHelp::overLimit(qint64 bytes)
{
    if (!m_limitError.isEmpty())
        return true;
    if (m_limit <= 0 || bytes <= m_limit || !m_reply)
        return false;
    m_limitError =
        QStringLiteral("Reply too large (over %1) from %2")
            .arg(sizeText(m_limit), m_reply->url().toDisplayString(QUrl::RemoveUserInfo));
    m_reply->abort();
    return true;
}

void CHttpHelp::checkAnnouncedLength()
{
    // A length over the bound is refused before its first byte.
    if (!checkRange())
        return;
    if (!m_reply || !isFinalReply() || !m_reply->hasRawHeader("Content-Length"))
        return;
    bool ok = false;
    const qint64 length = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    if (ok)
        overLimit(m_resume.offset() + length);
}

bool CHttpHelp::openDownload()
{
    // The data folder is private, but a link or a special file planted at a name we write
    // must never be followed: parts are created exclusively, or reopened only when they are
    // still a plain file of ours.
    QString error;
    if (m_resume.offset() > 0) {
        // Goes on from where the last try stopped, if the part is still as it was left.
        const int fd = CPrivateFile::openExisting(m_partPath, O_WRONLY | O_APPEND, &error);
        if (fd >= 0 &&
            m_downloadFile.open(fd,
                                QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                                QFileDevice::AutoCloseHandle) &&
            m_downloadFile.size() == m_resume.offset())
            return true;
        if (fd >= 0 && !m_downloadFile.isOpen())
            ::close(fd);
        m_downloadFile.close();
        m_resume.restart();
    }
    const QString target = targetPath(textOf(settingsOf().value("file")));
    const QString folder = QFileInfo(target).path();
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    // The old file goes now, as before; the new one is only there once it is whole. unlink
    // takes a link away, never what it points to.
    ::unlink(QFile::encodeName(target).constData());
    m_partPath = target + QStringLiteral(".part");
    const int fd = CPrivateFile::createNew(m_partPath, &error);
    if (fd < 0 || !m_downloadFile.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                                       QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            error =
                QStringLiteral("Cannot write %1: %2").arg(m_partPath, m_downloadFile.errorString());
            ::close(fd);
        }
        failLater(QNetworkReply::UnknownContentError, error);
        return false;
    }
    return true;
}

bool CHttpHelp::checkRange()
{
    if (m_rangeChecked || !m_reply || !m_isDownload || !isFinalReply())
        return m_rangeError.isEmpty();
    m_rangeChecked = true;
    m_resume.setValidator(
        CRangeResume::validatorOf(m_reply->rawHeader("ETag"), m_reply->rawHeader("Last-Modified")));
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.toInt();
    // No HTTP answer at all (no connection, no such scheme): nothing here to continue, and
    // the transfer's own error says what went wrong. From zero, only an unasked part is odd.
    if (!statusValue.isValid() || (m_resume.offset() == 0 && status != 206))
        return true;
    qint64 total = 0;
    switch (m_resume.judge(status, m_reply->rawHeader("Content-Range"),
                           m_reply->rawHeader("Content-Length"),
                           m_reply->rawHeader("Content-Encoding"), &total)) {
    case CRangeResume::Append:
        m_expectedSize = total;
        return true;
    case CRangeResume::Restart:
        if (m_resume.offset() > 0) {
            // The server sends the whole file (it ignores ranges, or the file changed).
            qCInfo(lcHttp) << "range not served, starting over";
            m_downloadFile.resize(0);
            m_resume.restart();
            m_bodyBytes = m_receivedBytes = 0;
        }
        return true;
    case CRangeResume::Refuse:
        break;
    }
    m_rangeError =
        QStringLiteral("Reply from %1 does not continue the download (status %2, range \"%3\")")
            .arg(m_reply->url().toDisplayString(QUrl::RemoveUserInfo))
            .arg(status)
            .arg(QString::fromLatin1(m_reply->rawHeader("Content-Range").left(100)));
    m_reply->abort();
    return false;
}

void CHttpHelp::onRead()
{
    if (!m_reply)
        return;
    // The body of a redirect is not the file.
    if (m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        m_reply->readAll();
        return;
    }
    // Nor is an error page: it must not land in a part that a later try goes on from.
    if (m_isDownload && !isFinalReply()) {
        m_reply->readAll();
        return;
    }
    if (!checkRange())
        return;
    if (m_downloadFile.isOpen()) {
        if (!m_renameChecked) {
            m_renameChecked = true;
            renameFromDisposition();
        }
        if (m_expectedSize == 0 && m_reply->hasRawHeader("Accept-Length")) {
            bool ok = false;
            const qint64 size = m_reply->rawHeader("Accept-Length").trimmed().toLongLong(&ok);
            if (ok && size > 0)
                m_expectedSize = size;
        }
    }
    if (!m_decoderChecked) {
        m_decoderChecked = true;
        if (!startDecoder())
            return;
    }
    if (m_readBuffer.size() != kReadBuffer)
        m_readBuffer.resize(kReadBuffer);
    while (m_reply) {
        const qint64 n = m_reply->read(m_readBuffer.data(), m_readBuffer.size());
        if (n <= 0)
            break;
        m_receivedBytes += n;
        if (overLimit(m_receivedBytes))
            return;
        if (m_decoder ? !inflateBody(m_readBuffer.constData(), n)
                      : !deliver(m_readBuffer.constData(), n))
            return;
    }
}

bool CHttpHelp::deliver(const char* data, qint64 n)
{
    m_bodyBytes += n;
    if (overLimit(m_bodyBytes))
        return false;
    if (!m_isDownload) {
        QByteArray bytes(data, int(n));
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        m_responseBytes += bytes;
        return true;
    }
    if (!m_downloadFile.isOpen() || m_downloadFile.write(data, n) != n) {
        m_writeError =
            QStringLiteral("Cannot write %1: %2").arg(m_partPath, m_downloadFile.errorString());
        m_reply->abort();
        return false;
    }
    return true;
}

bool CHttpHelp::startDecoder()
{
    m_decoder.reset();
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return true;
    if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate") {
        m_limitError = QStringLiteral("Reply from %1 is encoded as \"%2\", which is not supported")
                           .arg(m_reply->url().toDisplayString(QUrl::RemoveUserInfo),
                                QString::fromLatin1(encoding));
        m_reply->abort();
        return false;
    }
    m_decoder = std::make_unique<Decoder>();
    return true;
}

bool CHttpHelp::inflateBody(const char* data, qint64 n)
{
    z_stream& z = m_decoder->stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(n);
    // Inflated a buffer at a time, so a small reply that unfolds to gigabytes meets its
    // bound after the first few megabytes.
    while (z.avail_in > 0 && !m_decoder->ended) {
        z.next_out = reinterpret_cast<Bytef*>(m_decoder->out.data());
        z.avail_out = uInt(m_decoder->out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            m_limitError = QStringLiteral("Reply from %1 cannot be decoded")
                               .arg(m_reply->url().toDisplayString(QUrl::RemoveUserInfo));
            m_reply->abort();
            return false;
        }
        m_decoder->ended = rc == Z_STREAM_END;
        const qint64 produced = qint64(m_decoder->out.size()) - z.avail_out;
        if (produced > 0 && !deliver(m_decoder->out.constData(), produced))
            return false;
    }
    return true;
}

void CHttpHelp::renameFromDisposition()
{
    const QString configured = textOf(settingsOf().value("file"));
    // A caller that named the file itself keeps that name.
    const QFileInfo info(configured);
    if (!info.isDir() &&
        info.absoluteFilePath() == QFileInfo(targetPath(configured)).absoluteFilePath())
        return;
    const QByteArray header = m_reply->rawHeader("Content-Disposition");
    if (header.isEmpty())
        return;
    const QString newName = dispositionName(header);
    QString folder, name;
    splitPath(targetPath(configured), folder, name);
    if (newName.isEmpty() || newName.compare(name, Qt::CaseInsensitive) == 0)
        return;
    // The part keeps its name; the whole file takes the new one.
    const QString newPath = folder.endsWith(QLatin1Char('/'))
                                ? QString(folder + newName)
                                : QString(folder + QLatin1Char('/') + newName);
    m_record["settings"]["file"] = newPath;
    qCDebug(lcHttp) << "download renamed to" << newPath;
}

bool CHttpHelp::commitDownload()
{
    const QString target = targetPath(textOf(settingsOf().value("file")));
    QString error;
    const bool committed =
        m_downloadFile.isOpen() &&
        CPrivateFile::commit(m_downloadFile.handle(), m_partPath, target, &error);
    m_downloadFile.close();
    if (committed)
        return true;
    m_errorText = error.isEmpty() ? QStringLiteral("Cannot write %1").arg(target) : error;
    discardDownload();
    return false;
}

bool CHttpHelp::retryDownload(int code, bool complete, QNetworkReply* reply)
{
    if (!m_isDownload || !m_limitError.isEmpty() || !m_writeError.isEmpty())
        return false;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.toInt();
    bool broken = false;
    if (!m_rangeError.isEmpty() || (m_resume.offset() > 0 && status == 416)) {
        broken = true;
    } else if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        return false;
    } else {
        switch (code) {
        case QNetworkReply::NoError:
            // Short of a known length; without one there is no telling where the file ends.
            broken = !complete && m_expectedSize > 0;
            break;
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::UnknownNetworkError:
            broken = true;
            break;
        case QNetworkReply::ConnectionRefusedError:
            // A server that went away for a moment, once the download was under way.
            broken = m_resume.tries() > 0;
            break;
        default:
            break;
        }
    }
    if (!broken)
        return false;
    // Only a plain part under a validator can be continued; anything else starts over.
    const bool answered = !statusValue.isValid() || status == 200 || status == 206;
    const bool resumable = m_rangeError.isEmpty() && answered && !m_decoder &&
                           !m_resume.validator().isEmpty() && m_downloadFile.size() > 0;
    const qint64 offset = resumable ? m_downloadFile.size() : 0;
    if (!m_resume.nextTry(offset))
        return false;
    qCInfo(lcHttp).noquote() << QStringLiteral("download broke off at %1 of %2 bytes; try %3 of %4 "
                                               "in %5 ms from byte %6")
                                    .arg(m_downloadFile.size())
                                    .arg(m_expectedSize)
                                    .arg(m_resume.tries() + 1)
                                    .arg(m_resume.maxTries() + 1)
                                    .arg(m_resume.pauseMs())
                                    .arg(offset);
    if (m_downloadFile.isOpen())
        m_downloadFile.close();
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    m_retryTimer.start(m_resume.pauseMs());
    return true;
}

void CHttpHelp::onProgress(qint64 received, qint64 total)
{
    // Bytes over the bound, or of a reply that is not the answer, are no progress.
    if (!checkRange() || !isFinalReply())
        return;
    // A resumed download shows the whole file, the part it went on from included.
    const qint64 offset = m_isDownload ? m_resume.offset() : 0;
    received += offset;
    if (total >= 0)
        total += offset;
    if (overLimit(received))
        return;
    // Only a Content-Length makes the total trustworthy: without one, the framework's last
    // report claims the received count as the total, which would hide a short body.
    // Read once, with the first report: the framework may fill the header in at the end.
    if (m_lengthAnnounced < 0 && m_reply)
        m_lengthAnnounced = m_reply->hasRawHeader("Content-Length") ? 1 : 0;
    if (total < 0 || m_lengthAnnounced != 1)
        total = m_expectedSize;
    else
        m_expectedSize = total;
    const bool last = total > 0 && received >= total;
    if (m_progressClock.isValid() && !last && m_progressClock.elapsed() < kProgressIntervalMs)
        return;
    m_progressClock.start();
    // A decoded body outgrows the compressed length it was announced with.
    const double fraction = total == 0 ? 0.0 : qMin(1.0, double(received) / double(total));
    emit setProgress(float(fraction), received, total);
}

void CHttpHelp::onFinish()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    bool complete = true;
    if (m_downloadFile.isOpen()) {
        m_downloadFile.flush();
        // A compressed body is complete when its stream ended. A chunked one is taken as the
        // framework gives it: it does not tell a close before the last chunk from the end.
        // A plain body is measured, and one that ends by a close without any length stays
        // short.
        const bool chunked = reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
        if (m_decoder)
            complete = m_decoder->ended;
        else if (chunked)
            complete = true;
        else
            complete = m_downloadFile.size() == m_expectedSize;
        qCDebug(lcHttp) << "downloaded" << m_downloadFile.size() << "of" << m_expectedSize;
        // Kept open: the part is committed through its descriptor, never found by name again.
    }

    int code = reply->error();
    if (retryDownload(code, complete, reply))
        return;
    if (!m_limitError.isEmpty()) {
        m_downloadFile.close();
        code = QNetworkReply::UnknownContentError;
        m_errorText = m_limitError;
    } else if (!m_writeError.isEmpty()) {
        code = QNetworkReply::UnknownContentError;
        m_errorText = m_writeError;
    } else if (!m_rangeError.isEmpty()) {
        code = QNetworkReply::UnknownContentError;
        m_errorText = m_rangeError;
    } else if (code != QNetworkReply::NoError) {
        m_errorText = reply->errorString();
        if (code == QNetworkReply::SslHandshakeFailedError && !m_sslErrors.isEmpty())
            m_errorText = QStringLiteral("SSL handshake failed: %1")
                              .arg(m_sslErrors.join(QStringLiteral("; ")));
        // The framework's text quotes the address; a password in it stays out.
        const QString password = reply->url().password(QUrl::FullyDecoded);
        if (!password.isEmpty()) {
            const QUrl url = reply->url();
            const QString safe = url.toDisplayString(QUrl::RemovePassword);
            for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded),
                                        url.toString(QUrl::FullyDecoded)})
                m_errorText.replace(form, safe);
            for (const auto mode : {QUrl::FullyEncoded, QUrl::PrettyDecoded, QUrl::FullyDecoded})
                m_errorText.replace(url.password(mode), QStringLiteral("***"));
        }
    }

    if (code != QNetworkReply::NoError) {
        discardDownload();
    } else {
        const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (target.isValid()) {
            // A resumed download keeps its part for the answer at the new address.
            if (m_resume.offset() == 0)
                discardDownload();
            if (++m_redirectCount > MaxRedirects) {
                code = QNetworkReply::TooManyRedirectsError;
                m_errorText = QStringLiteral("Too many redirects (more than %1 in a row) at %2")
                                  .arg(MaxRedirects)
                                  .arg(reply->url().toDisplayString(QUrl::RemoveUserInfo));
            } else {
                const QUrl next = QUrl(textOf(m_record.value("url"))).resolved(target.toUrl());
                // A server may send us on to another web address, never to a local file or
                // another protocol.
                const QString scheme = next.scheme().toLower();
                const QUrl current(textOf(m_record.value("url")));
                const AArray settings = settingsOf();
                const bool post =
                    m_record.value("post").isBool() && m_record.value("post").toBool();
                const bool secrets = (post && !m_formBody.isEmpty()) ||
                                     settings.hasKey("account") || settings.hasKey("upload");
                const QString shown = next.toDisplayString(QUrl::RemoveUserInfo);
                if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                    code = QNetworkReply::InsecureRedirectError;
                    m_errorText = QStringLiteral("Redirect to %1 refused: only http and https "
                                                 "addresses are followed")
                                      .arg(shown);
                } else if (current.scheme().toLower() == QLatin1String("https") &&
                           scheme == QLatin1String("http")) {
                    code = QNetworkReply::InsecureRedirectError;
                    m_errorText =
                        QStringLiteral("Redirect to %1 refused: an https request is never "
                                       "continued over plain http")
                            .arg(shown);
                } else if (secrets && !sameHost(current, next)) {
                    code = QNetworkReply::InsecureRedirectError;
                    m_errorText = QStringLiteral("Redirect to %1 refused: the form or account is "
                                                 "not sent to another host")
                                      .arg(shown);
                } else {
                    m_record["url"] = next.toString();
                    m_reply = nullptr;
                    reply->disconnect(this);
                    reply->deleteLater();
                    sendRequest();
                    return;
                }
            }
        }
    }

    const bool post = m_record.value("post").isBool() && m_record.value("post").toBool();
    if (code == QNetworkReply::ContentOperationNotPermittedError && post) {
        m_record["post"] = false;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->deleteLater();
        sendRequest();
        return;
    }

    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    clearCookies();
    if (code != QNetworkReply::NoError) {
        qCDebug(lcHttp) << "failed" << code << m_errorText;
        emit setResponse(code, m_errorText);
        return;
    }
    setCookies(cookieJar()->cookiesForUrl(reply->url()));
    m_responseText = QString::fromUtf8(m_responseBytes);
    if (!complete) {
        // The short file must not pass for the real one.
        discardDownload();
        emit setResponse(-1, m_responseText);
        return;
    }
    if (m_isDownload && !commitDownload()) {
        emit setResponse(QNetworkReply::UnknownContentError, m_errorText);
        return;
    }
    emit setResponse(0, m_responseText);
}

void CHttpHelp::discardDownload()
{
    if (!m_isDownload)
        return;
    if (m_downloadFile.isOpen())
        m_downloadFile.close();
    if (!m_partPath.isEmpty())
        ::unlink(QFile::encodeName(m_partPath).constData());
}

void CHttpHelp::abortReply()
{
    if (m_retryTimer.isActive()) {
        m_retryTimer.stop();
        discardDownload();
    }
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        // An interrupted download is incomplete: it must not stay at the target.
        if (m_downloadFile.isOpen())
            discardDownload();
    }
    if (m_downloadFile.isOpen())
        m_downloadFile.close();
}

void CHttpHelp::failLater(int code, const QString& text)
{
    m_errorText = text;
    // Queued, so the caller's event loop is running when the outcome arrives.
    QMetaObject::invokeMethod(
        this,
        [this, code, text] {
            clearCookies();
            emit setResponse(code, text);
        },
        Qt::QueuedConnection);
}
