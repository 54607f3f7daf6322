#include "CHttpThread.h"

#include "CHeapReuse.h"
#include "CHttpHelp.h"
#include "CPaths.h"
#include "CPrivateFile.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcHttpThread, "uvc.net.httpthread", QtInfoMsg)

namespace {
constexpr unsigned long kPollMs = 10;

// The base64 texts of `bytes` wherever it starts in a longer encoded text (three byte
// alignments), standard and URL-safe: only the characters that depend on `bytes` alone.
QStringList base64Forms(const QByteArray& bytes)
{
    QStringList forms;
    for (int offset = 0; offset < 3; ++offset) {
        const QByteArray padded = QByteArray(offset, '\0') + bytes;
        QByteArray encoded = padded.toBase64(QByteArray::OmitTrailingEquals);
        // Leading characters mix in the bytes before; the last group may mix in those after.
        const int head = offset == 0 ? 0 : 4;
        const int whole = int(padded.size() / 3) * 4;
        encoded = encoded.mid(head, whole - head);
        if (encoded.size() < 4)
            continue;
        forms << QString::fromLatin1(encoded);
        QByteArray urlSafe = encoded;
        urlSafe.replace('+', '-').replace('/', '_');
        forms << QString::fromLatin1(urlSafe);
    }
    // The whole encoding, with its padding and last group, as a reply echoes it alone.
    for (const auto option : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding})
        forms << QString::fromLatin1(bytes.toBase64(option))
              << QString::fromLatin1(bytes.toBase64(option | QByteArray::OmitTrailingEquals));
    return forms;
}

// True when a run of base64 characters in `text` decodes to something holding `password`.
bool base64Holds(const QString& text, const QString& password)
{
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/_\\-]{4,}={0,2}"));
    const QByteArray utf8 = password.toUtf8();
    const QByteArray latin1 = password.toLatin1();
    for (auto it = run.globalMatch(text); it.hasNext();) {
        const QByteArray bytes = it.next().captured().toLatin1();
        for (int skip = 0; skip < 4 && skip < bytes.size(); ++skip) {
            for (const auto option : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
                const QByteArray decoded = QByteArray::fromBase64(bytes.mid(skip), option);
                if (decoded.contains(utf8) || (!latin1.isEmpty() && decoded.contains(latin1)))
                    return true;
            }
        }
    }
    return false;
}

} // namespace

CHttpThread::CHttpThread(QObject* parent) : CNetWorkThread(parent)
{
    m_clock.start();
}

CHttpThread::~CHttpThread()
{
    // Destroying a running QThread aborts the process; end the transfer first.
    quit();
    wait();
}

QString CHttpThread::response() const
{
    QMutexLocker lock(&m_responseMutex);
    return m_response;
}

QString CHttpThread::failureText() const
{
    return m_errorCode == 0 ? QString() : response();
}

QString CHttpThread::maskPassword(const QString& text, const QString& password)
{
    if (password.isEmpty() || text.isEmpty())
        return text;
    const QString mask = QStringLiteral("********");
    const QByteArray utf8 = QUrl::toPercentEncoding(password);
    QStringList forms{password, password.toHtmlEscaped(), QString::fromLatin1(utf8),
                      QString::fromLatin1(utf8).toLower()};
    // Form encoding: a space as "+".
    forms << QString::fromLatin1(utf8).replace(QLatin1String("%20"), QLatin1String("+"));
    forms << forms.last().toLower();
    // A server that takes the form as Latin-1 encodes those letters in one byte each.
    if (QString::fromLatin1(password.toLatin1()) == password) {
        const QByteArray bytes = password.toLatin1().toPercentEncoding();
        forms << QString::fromLatin1(bytes) << QString::fromLatin1(bytes).toLower();
        forms << QString::fromLatin1(bytes).replace(QLatin1String("%20"), QLatin1String("+"));
        forms << base64Forms(password.toLatin1());
    }
    // A reply may show what it got base64-encoded (a token, an echo of a basic login).
    forms << base64Forms(password.toUtf8());
    for (const QString& form : base64Forms(password.toUtf8()))
        forms << QString::fromLatin1(QUrl::toPercentEncoding(form));
    // Longest first, so a form is masked whole before a shorter one inside it.
    std::sort(forms.begin(), forms.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString masked = text;
    for (const QString& form : qAsConst(forms))
        masked.replace(form, mask);

    // Whatever form is left shows after decoding: then the reply is not kept at all.
    QString decoded = masked;
    decoded.replace(QLatin1Char('+'), QLatin1Char(' '));
    decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(decoded.toUtf8()));
    decoded.replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    if (decoded.contains(password) || base64Holds(masked, password) ||
        base64Holds(decoded, password))
        return QStringLiteral("<!-- reply not kept: it repeats the password -->");
    return masked;
}

int CHttpThread::request(const QString& url, const QString& file, const AArray& fields, int idleMs,
                         qint64 maxBytes)
{
    if (isRunning())
        return ERR_BUSY;
    m_url = url;
    m_fields = fields;
    m_file = file;
    m_maxBytes = maxBytes;
    return startAndWait(idleMs);
}

int CHttpThread::loginRequest(const QString& url, const QString& user, const QString& password)
{
    if (isRunning())
        return ERR_BUSY;
    m_url = url;
    m_fields = AArray();
    m_fields["username"] = user;
    m_fields["password"] = password;
    m_file.clear();
    m_maxBytes = 0; // the helper's bound for text replies
    const int status = startAndWait(LoginIdleLimit);
    if (!isRunning())
        m_fields = AArray(); // the password does not outlive the request

    // A server that echoes the form must not put the password into a file.
    const QString text = maskPassword(status == ERR_TIMEOUT ? QString() : response(), password);
    const QString path =
        QDir::cleanPath(CPaths::path(PathKind::Data) + QStringLiteral("/login.html"));
    QString error;
    if (!CPrivateFile::write(path, text.toLatin1(), &error))
        qCWarning(lcHttpThread).noquote() << error;
    qCDebug(lcHttpThread) << "login status" << status;
    return status;
}

int CHttpThread::startAndWait(int idleMs)
{
    m_errorCode = 0;
    m_httpStatus = 0;
    {
        QMutexLocker lock(&m_responseMutex);
        m_response.clear();
    }
    QElapsedTimer total;
    total.start();
    m_lastProgress = m_clock.elapsed();
    start(QThread::InheritPriority);

    // wait() returns as soon as the run ends, so a finished transfer is not held up
    // for the rest of a poll step.
    while (!wait(kPollMs)) {
        if (total.elapsed() >= m_timeLimit || m_clock.elapsed() - m_lastProgress > idleMs)
            break;
    }
    if (isRunning()) {
        quit();
        qCDebug(lcHttpThread) << "transfer abandoned after" << total.elapsed() << "ms";
        m_errorCode = ERR_TIMEOUT;
        QMutexLocker lock(&m_responseMutex);
        m_response.clear();
        return ERR_TIMEOUT;
    }
    return m_errorCode;
}

void CHttpThread::run()
{
    // Only a file moves enough data for the heap's handing back to show; outlives the helper.
    std::unique_ptr<CHeapReuse> heapReuse;
    if (!m_file.isEmpty())
        heapReuse = std::make_unique<CHeapReuse>();
    CHttpHelp help;
    connect(&help, &CHttpHelp::setProgress, this, &CHttpThread::onHttpProgress,
            Qt::DirectConnection);
    // The status is read from the helper before the outcome is taken; sender() is no help
    // here: this object lives on the caller's thread.
    connect(
        &help, &CHttpHelp::setResponse, this,
        [this, &help](int errCode, const QString& response) {
            m_httpStatus = help.httpStatus();
            onHttpResponse(errCode, response);
        },
        Qt::DirectConnection);
    AArray settings;
    if (m_maxBytes > 0)
        settings["limit"] = double(m_maxBytes);
    help.setSettings(settings);
    if (!m_file.isEmpty())
        help.doDownload(m_url, m_file, AArray());
    else
        help.doPost(m_url, m_fields);
    exec();
    help.disconnect(this);
}

void CHttpThread::onHttpProgress(float pro, qint64 revSize, qint64 totalSize)
{
    Q_UNUSED(revSize)
    Q_UNUSED(totalSize)
    m_lastProgress = m_clock.elapsed();
    // A form post (the login) is no part of the transfer the caller shows.
    if (!m_file.isEmpty())
        emit progressChanged(pro);
}

void CHttpThread::onHttpResponse(int errCode, QString response)
{
    {
        QMutexLocker lock(&m_responseMutex);
        m_response = response;
    }
    m_errorCode = errCode;
    quit();
}
