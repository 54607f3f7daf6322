#include "CHttpHelp.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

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

} // namespace

CHttpHelp::CHttpHelp(QObject* parent) : QNetworkAccessManager(parent) {}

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
    static const QRegularExpression re(QStringLiteral(".*filename\\s*=\\s*([^;]+).*"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(header));
    if (!m.hasMatch())
        return QString();
    QString name;
    for (const QChar ch : m.captured(1)) {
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

    if (m_downloadFile.isOpen())
        m_downloadFile.close();

    m_isDownload = settings.hasKey("file");
    if (m_isDownload) {
        request.setRawHeader("Content-type", "application/octet-stream");
        const QString target = targetPath(textOf(settings.value("file")));
        const QString folder = QFileInfo(target).path();
        if (!QDir(folder).exists())
            QDir().mkpath(folder);
        m_downloadFile.setFileName(target);
        QFile::remove(target);
        if (!m_downloadFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            failLater(
                QNetworkReply::UnknownContentError,
                QStringLiteral("Cannot write %1: %2").arg(target, m_downloadFile.errorString()));
            return;
        }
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
    m_renameChecked = false;
    m_lengthAnnounced = -1;
    m_writeError.clear();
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
    if (!m_downloadFile.isOpen()) {
        QByteArray bytes = m_reply->readAll();
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        m_responseBytes += bytes;
        return;
    }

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
    if (m_readBuffer.size() != kReadBuffer)
        m_readBuffer.resize(kReadBuffer);
    for (;;) {
        const qint64 n = m_reply->read(m_readBuffer.data(), m_readBuffer.size());
        if (n <= 0)
            break;
        if (!m_downloadFile.isOpen() || m_downloadFile.write(m_readBuffer.constData(), n) != n) {
            m_writeError = QStringLiteral("Cannot write %1: %2")
                               .arg(m_downloadFile.fileName(), m_downloadFile.errorString());
            m_reply->abort();
            return;
        }
    }
}

void CHttpHelp::renameFromDisposition()
{
    const QString configured = textOf(settingsOf().value("file"));
    const QFileInfo info(configured);
    if (info.exists() && !info.isDir())
        return;
    const QByteArray header = m_reply->rawHeader("Content-Disposition");
    if (header.isEmpty())
        return;
    const QString newName = dispositionName(header);
    QString folder, name;
    splitPath(m_downloadFile.fileName(), folder, name);
    if (newName.isEmpty() || newName.compare(name, Qt::CaseInsensitive) == 0)
        return;

    const QString oldPath = m_downloadFile.fileName();
    const QString newPath = folder.endsWith(QLatin1Char('/'))
                                ? QString(folder + newName)
                                : QString(folder + QLatin1Char('/') + newName);
    m_downloadFile.flush();
    m_downloadFile.close();
    QFile::remove(newPath);
    bool moved = QFile::rename(oldPath, newPath);
    if (!moved && QFile::copy(oldPath, newPath)) {
        QFile::remove(oldPath);
        moved = true;
    }
    m_downloadFile.setFileName(moved ? newPath : oldPath);
    if (!m_downloadFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        m_writeError = QStringLiteral("Cannot write %1: %2")
                           .arg(m_downloadFile.fileName(), m_downloadFile.errorString());
        m_reply->abort();
        return;
    }
    if (moved) {
        m_record["settings"]["file"] = newPath;
        qCDebug(lcHttp) << "download renamed to" << newPath;
    }
}

void CHttpHelp::onProgress(qint64 received, qint64 total)
{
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
    emit setProgress(total == 0 ? 0.0f : float(double(received) / double(total)), received, total);
}

void CHttpHelp::onFinish()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;

    bool complete = true;
    if (m_downloadFile.isOpen()) {
        m_downloadFile.flush();
        complete = m_downloadFile.size() == m_expectedSize;
        qCDebug(lcHttp) << "downloaded" << m_downloadFile.size() << "of" << m_expectedSize;
        m_downloadFile.close();
    }

    int code = reply->error();
    if (!m_writeError.isEmpty()) {
        code = QNetworkReply::UnknownContentError;
        m_errorText = m_writeError;
    } else if (code != QNetworkReply::NoError) {
        m_errorText = reply->errorString();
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
                if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                    code = QNetworkReply::InsecureRedirectError;
                    m_errorText = QStringLiteral("Redirect to %1 refused: only http and https "
                                                 "addresses are followed")
                                      .arg(next.toDisplayString(QUrl::RemoveUserInfo));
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
    emit setResponse(0, m_responseText);
}

void CHttpHelp::discardDownload()
{
    if (!m_isDownload)
        return;
    if (m_downloadFile.isOpen())
        m_downloadFile.close();
    if (!m_downloadFile.fileName().isEmpty() && QFileInfo(m_downloadFile.fileName()).isFile())
        QFile::remove(m_downloadFile.fileName());
}

void CHttpHelp::abortReply()
{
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
