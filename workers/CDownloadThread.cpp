#include "CDownloadThread.h"

#include "CCatalogCheck.h"
#include "CKeyList.h"
#include "CKeyStore.h"
#include "CHttpHelp.h"
#include "CNetWorkThread.h"
#include "CPaths.h"
#include "CPause.h"
#include "CTrustCheck.h"
#include "CUpdateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkCookie>
#include <QProcess>
#include <QScopeGuard>
#include <QUrl>

#include <cstdio>

Q_LOGGING_CATEGORY(lcDownload, "uvc.workers.download")

namespace {

constexpr int kIdleLimitMs = 120000;
constexpr unsigned long kBodyGraceMs = 2000;
constexpr unsigned long kNetQuitMs = 5000;

QString textOf(const AArray& record, const char* key)
{
    if (!record.hasKey(key))
        return QString();
    try {
        return record.value(key).toQString();
    } catch (const char*) {
        return QString();
    }
}

bool flagOf(const AArray& record, const char* key)
{
    if (!record.hasKey(key))
        return false;
    try {
        return record.value(key).toBool();
    } catch (const char*) {
        return false;
    }
}

// A file and the signatures that may lie beside it.
void removeWithSignatures(const QString& file)
{
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".sig"));
    QFile::remove(file + QStringLiteral(".minisig"));
}

// rename(2) replaces the target in one step; QFile::rename refuses an existing one.
bool replaceFile(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The catalog and its signature take the place of the stored ones; a signature the new
// catalog lacks must not stay beside it.
bool replaceWithSignatures(const QString& from, const QString& to)
{
    for (const char* suffix : {".sig", ".minisig"}) {
        const QString signature = from + QLatin1String(suffix);
        if (QFile::exists(signature))
            replaceFile(signature, to + QLatin1String(suffix));
        else
            QFile::remove(to + QLatin1String(suffix));
    }
    return replaceFile(from, to);
}

// A file this run just wrote into the data folder, read once within its bound.
bool readOnce(const QString& path, qint64 bound, QByteArray* bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.read(bound + 1);
    return bytes->size() <= bound;
}

} // namespace

CDownloadThread::CDownloadThread(QObject* parent) : CWorkThread(parent) {}

CDownloadThread::~CDownloadThread()
{
    stop();
    if (!waitForBody(kBodyGraceMs)) {
        // The body still uses the network thread; the base waits for the body, and the
        // network thread is left to the end of the process rather than pulled from under it.
        qCWarning(lcDownload) << "download still running at destruction; network thread left alive";
        return;
    }
    if (!m_netThread)
        return;
    // A transfer abandoned on a time limit may still be leaving its event loop.
    m_netThread->quit();
    if (m_netThread->wait(kNetQuitMs))
        delete m_netThread;
    else
        qCWarning(lcDownload) << "network thread did not stop; left alive";
    m_netThread = nullptr;
}

void CDownloadThread::onProgressChanged(float progress)
{
    if (m_quietProgress || progress < m_shownProgress)
        return;
    m_shownProgress = progress;
    emit setProgressSignal(progress);
}

void CDownloadThread::runAccepted()
{
    m_done = false;
    // Progress of the previous run's signature has been delivered by now: its finish
    // was queued after it, and a new run is handed out only after that finish.
    m_quietProgress = false;
    m_shownProgress = 0.0f;
}

CNetWorkThread* CDownloadThread::netThread()
{
    if (!m_netThread) {
        m_netThread = CNetWorkThread::factory(0, nullptr);
        if (m_netThread)
            connect(m_netThread, &CNetWorkThread::progressChanged, this,
                    &CDownloadThread::onProgressChanged, Qt::QueuedConnection);
    }
    return m_netThread;
}

int CDownloadThread::request(const QString& url, const QString& file, qint64 maxBytes)
{
    CNetWorkThread* net = netThread();
    return net ? net->request(url, file, AArray(), kIdleLimitMs, maxBytes) : -1;
}

CheckFailure CDownloadThread::checkFailureOf(int status, int httpStatus, bool login)
{
    if (status == CNetWorkThread::ERR_TIMEOUT)
        return CheckFailure::Unreachable;
    switch (status) {
    case QNetworkReply::HostNotFoundError:
        return CheckFailure::NameNotResolved;
    case QNetworkReply::SslHandshakeFailedError:
        return CheckFailure::TlsRefused;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return CheckFailure::Unreachable;
    default:
        break;
    }
    // A proxy in between that cannot be reached or refuses is no answer of the server.
    if (status >= QNetworkReply::ProxyConnectionRefusedError &&
        status <= QNetworkReply::UnknownProxyError)
        return CheckFailure::Unreachable;
    if (login && (httpStatus == 401 || httpStatus == 403))
        return CheckFailure::LoginRefused;
    if (httpStatus >= 400)
        return CheckFailure::ServerError;
    // The answer came but was not taken (too large, undecodable): the catalog is refused.
    return login ? CheckFailure::ServerError : CheckFailure::CatalogRefused;
}

void CDownloadThread::noteCheckFailure(CheckFailure kind, const QString& detail)
{
    CRunResult& result = runResult();
    if (result.checkFailure != CheckFailure::None)
        return;
    result.checkFailure = kind;
    result.checkDetail = detail;
}

void CDownloadThread::noteCheckFailure(int status, bool login, const QString& url)
{
    const int http = m_netThread ? m_netThread->httpStatus() : 0;
    const CheckFailure kind = checkFailureOf(status, http, login);
    const QString detail = kind == CheckFailure::NameNotResolved
                               ? QUrl(url).host()
                               : (m_netThread ? m_netThread->failureText() : QString());
    if (runResult().checkFailure != CheckFailure::None)
        return;
    noteCheckFailure(kind, detail);
    runResult().checkStatus = status;
    runResult().httpStatus = http;
}

void CDownloadThread::sendFailureReason()
{
    // The status alone does not say that a reply was too large or a certificate wrong.
    const QString reason = m_netThread ? m_netThread->failureText() : QString();
    if (!reason.isEmpty())
        sendMessage(reason, 'i');
}

bool CDownloadThread::runBody(ENUM_RUN_TYPE type, AArray& param)
{
    m_done = false;
    if (flagOf(param, "prepare-tmp")) {
        const QString data = CPaths::path(PathKind::Data);
        if (!QDir(data).exists() && !makeDir(data)) {
            sendMessage(QStringLiteral("make dir of %1 fail").arg(data), 'x');
            m_done = true;
            return false;
        }
    }
    const QString url = textOf(param, "url");
    const QString file = textOf(param, "file");
    m_signedArchive = flagOf(param, "signed");
    // The controller hands on what the model parsed; anything else fails the download.
    m_fileCheck = CFileCheck();
    m_malformedCheck.clear();
    CFileCheck::parse(textOf(param, "sha256"), textOf(param, "size"), &m_fileCheck,
                      &m_malformedCheck);
    m_verifyCatalogs = !param.hasKey("verify-catalogs") || flagOf(param, "verify-catalogs");
    bool ageOk = false;
    const int age = textOf(param, "max-catalog-age").toInt(&ageOk);
    m_maxCatalogAgeDays = ageOk && age >= 0 ? age : 30;
    // What the installed program's catalogs say: where the server is and who we are.
    m_account = param.hasKey("account") && param.value("account").isArray()
                    ? param.value("account").array()
                    : AArray();
    m_appCatalogUrl = textOf(param, "app-catalog-url");
    m_firmwareCatalogUrl = textOf(param, "fw-catalog-url");
    m_product = textOf(param, "product");
    m_channel = textOf(param, "channel");
    m_catalogChannel = textOf(param, "catalog-channel");
    m_fromFolder = textOf(param, "from-folder");
    m_folderFile = textOf(param, "folder-file");

    bool result = true;
    switch (type) {
    case RUN_FETCH_CATALOGS:
        m_checking = true;
        result = fetchCatalogs();
        m_checking = false;
        break;
    case RUN_DOWNLOAD_FILE:
        result = download(url, file);
        break;
    default:
        break;
    }
    m_done = true;
    return result;
}

bool CDownloadThread::login()
{
    const AArray& account = m_account;
    if (account.isEmpty())
        return true;
    CNetWorkThread* net = netThread();
    const int s =
        net ? net->login(textOf(account, "url"), textOf(account, "usr"), textOf(account, "pw"))
            : -1;
    if (s != 0) {
        if (m_checking) {
            noteCheckFailure(s, true, textOf(account, "url"));
        } else {
            CRunResult& result = runResult();
            result.downloadStatus = s;
            result.downloadHttpStatus = net ? net->httpStatus() : 0;
            result.downloadError = net ? net->failureText() : QString();
        }
        sendFailureReason();
        sendMessage(QStringLiteral("Fail to login server(Err: %1)!").arg(s), 'x');
        return false;
    }
    return true;
}

void CDownloadThread::waitMinimum(const QElapsedTimer& timer)
{
    const qint64 minimum = CPause::ms(CPause::MinimumTask);
    while (timer.elapsed() < minimum && isActive())
        msleep(100);
}

bool CDownloadThread::fetchCatalogs()
{
    const QString data = CPaths::path(PathKind::Data);
    if (!QDir(data).exists()) {
        sendMessage(QStringLiteral("%1 not exist!").arg(data), 'x');
        return false;
    }
    const QString configs = CPaths::path(PathKind::Configs);
    if (!QDir(configs).exists()) {
        sendMessage(QStringLiteral("%1 not exist!").arg(configs), 'x');
        return false;
    }
    CCatalogCheck guard(configs + QStringLiteral("/trusted-keys"),
                              CPaths::path(PathKind::Ini) + QStringLiteral("/catalogs.ini"),
                              m_verifyCatalogs, m_product, m_channel);
    if (!m_fromFolder.isEmpty()) {
        guard.useKeys(takeKeyList());
        return readFolderCatalogs(guard);
    }
    QElapsedTimer timer;
    timer.start();
    bool result = login();
    if (result) {
        guard.useKeys(takeKeyList());
        AArray appCatalog;
        const CatalogOutcome app = fetchCatalog(guard, m_appCatalogUrl, QStringLiteral("app.xml"),
                                                QStringLiteral("app"), &appCatalog);
        if (app == CatalogTaken || app == CatalogKept) {
            runResult().appCatalog = appCatalog;
            runResult().hasAppCatalog = true;
        }
        AArray fwCatalog;
        const CatalogOutcome fw =
            app == CatalogFailed
                ? CatalogFailed
                : fetchCatalog(guard, m_firmwareCatalogUrl, QStringLiteral("fw.xml"),
                               QStringLiteral("fw"), &fwCatalog);
        if (fw == CatalogTaken || fw == CatalogKept) {
            runResult().firmwareCatalog = fwCatalog;
            runResult().hasFirmwareCatalog = true;
        }
        // A refused catalog with the last good one in its place is a check that worked: the
        // offers are those of the last good catalog, and the refusal has been said.
        result = (app == CatalogTaken || app == CatalogKept) &&
                 (fw == CatalogTaken || fw == CatalogKept);
        if (result)
            waitMinimum(timer);
    }
    // Also when the server could not be reached: that is how updates are held back.
    for (const QString& name : {QStringLiteral("app.xml"), QStringLiteral("fw.xml")}) {
        const QString notice =
            guard.staleNotice(keptName(name), m_maxCatalogAgeDays, QDateTime::currentDateTimeUtc());
        if (!notice.isEmpty())
            sendMessage(notice, '!');
    }
    return result;
}

// Fetched beside the stored copy and put in its place only once accepted. A refused
// catalog leaves the stored one, which is checked again as it is read. catalog gets what
// is to be used: the new catalog (taken), or after a refusal the last good one (kept).
CDownloadThread::CatalogOutcome CDownloadThread::fetchCatalog(const CCatalogCheck& guard,
                                                              const QString& url,
                                                              const QString& name,
                                                              const QString& kind, AArray* catalog)
{
    *catalog = AArray();
    const QString data = CPaths::path(PathKind::Data);
    const QString kept = keptName(name);
    const QString stored = QDir::cleanPath(data + "/" + kept);
    const QString fetched = stored + QStringLiteral(".new");
    const QString dropped = guard.dropFutureTime(kept);
    if (!dropped.isEmpty())
        sendMessage(dropped, '!');
    removeWithSignatures(fetched);
    const int s = request(url, fetched, MaxCatalogBytes);
    if (s != 0) {
        noteCheckFailure(s, false, url);
        sendFailureReason();
        sendMessage(
            QStringLiteral("[%1]%2 http failed!errCode: %3").arg(stored, kind, QString::number(s)),
            'x');
        removeWithSignatures(fetched);
        return CatalogFailed;
    }
    if (guard.isRequired())
        fetchSignature(url, fetched);
    QDateTime generated;
    QString why;
    if (!guard.accept(fetched, kept, catalog, &generated, &why)) {
        noteCheckFailure(CheckFailure::CatalogRefused, why);
        removeWithSignatures(fetched);
        sendMessage(
            QStringLiteral("Catalog %1 refused (%2); the last good catalog stays").arg(url, why),
            'x');
        QDateTime storedTime;
        QString storedWhy;
        if (!QFileInfo(stored).isFile())
            return CatalogRefused;
        if (guard.accept(stored, kept, catalog, &storedTime, &storedWhy))
            return CatalogKept;
        // Not what was accepted here (older program, key added since): not read either.
        qCWarning(lcDownload) << "stored catalog" << stored << "not used:" << storedWhy;
        removeWithSignatures(stored);
        return CatalogRefused;
    }
    // The parsed catalog is what was checked; the file is kept for the next refusal.
    if (!replaceWithSignatures(fetched, stored)) {
        sendMessage(QStringLiteral("Fail to replace '%1'!").arg(stored), 'x');
        removeWithSignatures(fetched);
        *catalog = AArray();
        return CatalogFailed;
    }
    guard.remember(kept, generated);
    return CatalogTaken;
}

bool CDownloadThread::readFolderCatalogs(const CCatalogCheck& guard)
{
    const CUpdateFolder folder(m_fromFolder);
    QString why;
    if (!folder.isPublication(&why)) {
        noteCheckFailure(CheckFailure::FolderUnusable, why);
        sendMessage(QStringLiteral("Update folder %1 not used: %2").arg(m_fromFolder, why), 'x');
        return false;
    }
    // The application catalog only when the folder has one; without it nothing is offered
    // for the program itself.
    AArray appCatalog;
    const CatalogOutcome app =
        folder.has(QStringLiteral("app.xml"))
            ? readFolderCatalog(guard, QStringLiteral("app.xml"), &appCatalog)
            : CatalogTaken;
    AArray fwCatalog;
    const CatalogOutcome fw = app == CatalogTaken
                                  ? readFolderCatalog(guard, QStringLiteral("fw.xml"), &fwCatalog)
                                  : CatalogFailed;
    if (app != CatalogTaken || fw != CatalogTaken)
        return false;
    runResult().appCatalog = appCatalog;
    runResult().hasAppCatalog = true;
    runResult().firmwareCatalog = fwCatalog;
    runResult().hasFirmwareCatalog = true;
    return true;
}

// As a fetch: read beside the stored copy, checked, and put in its place once accepted. A
// refused folder is no check that worked: its offers are not the last good catalog's.
CDownloadThread::CatalogOutcome
CDownloadThread::readFolderCatalog(const CCatalogCheck& guard, const QString& name, AArray* catalog)
{
    *catalog = AArray();
    const CUpdateFolder folder(m_fromFolder);
    const QString kept = keptName(name);
    const QString stored = QDir::cleanPath(CPaths::path(PathKind::Data) + "/" + kept);
    const QString copied = stored + QStringLiteral(".new");
    const QString dropped = guard.dropFutureTime(kept);
    if (!dropped.isEmpty())
        sendMessage(dropped, '!');
    removeWithSignatures(copied);
    QString why;
    if (!folder.copyOut(name, copied, MaxCatalogBytes, &why)) {
        noteCheckFailure(CheckFailure::FolderUnusable, why);
        sendMessage(QStringLiteral("Update folder %1 not used: %2").arg(m_fromFolder, why), 'x');
        return CatalogFailed;
    }
    if (guard.isRequired()) {
        for (const auto& [suffix, bound] :
             {std::pair<QString, qint64>{QStringLiteral(".sig"), MaxSignatureBytes},
              {QStringLiteral(".minisig"), MaxMinisigBytes}}) {
            QString sigWhy;
            if (folder.copyOut(name + suffix, copied + suffix, bound, &sigWhy))
                break;
            qCDebug(lcDownload) << "no" << suffix << "signature in the folder:" << sigWhy;
        }
    }
    QDateTime generated;
    CCatalogCheck::Refusal kind = CCatalogCheck::Refusal::None;
    if (!guard.accept(copied, kept, catalog, &generated, &why, QDateTime(), &kind)) {
        // The user knows the folder's file, not our copy of it.
        why.replace(copied, folder.root() + '/' + name);
        removeWithSignatures(copied);
        noteCheckFailure(kind == CCatalogCheck::Refusal::Signature ? CheckFailure::FolderTampered
                         : kind == CCatalogCheck::Refusal::Older   ? CheckFailure::FolderOlder
                                                                   : CheckFailure::FolderRefused,
                         why);
        sendMessage(QStringLiteral("Catalog %1/%2 refused (%3)").arg(m_fromFolder, name, why), 'x');
        *catalog = AArray();
        return CatalogRefused;
    }
    if (!replaceWithSignatures(copied, stored)) {
        sendMessage(QStringLiteral("Fail to replace '%1'!").arg(stored), 'x');
        removeWithSignatures(copied);
        *catalog = AArray();
        return CatalogFailed;
    }
    guard.remember(kept, generated);
    return CatalogTaken;
}

QString CDownloadThread::keptName(const QString& name) const
{
    // "fw.xml" of the beta channel is kept as "fw-beta.xml": its own stored copy and time.
    if (m_catalogChannel.isEmpty())
        return name;
    return name.chopped(4) + '-' + m_catalogChannel + QStringLiteral(".xml");
}

bool CDownloadThread::copyFromFolder(const QString& file)
{
    const CUpdateFolder folder(m_fromFolder);
    QString why;
    bool missing = false;
    if (!CUpdateFolder::isPlainRelative(m_folderFile) ||
        !folder.copyOut(m_folderFile, file, MaxFileBytes, &why, &missing)) {
        if (why.isEmpty())
            why = QStringLiteral("\"%1\" is no file name inside the folder").arg(m_folderFile);
        runResult().downloadError = why;
        sendMessage(QStringLiteral("[%1] not read from the update folder: %2").arg(file, why), 'x');
        return false;
    }
    emit setProgressSignal(1.0f);
    return true;
}

bool CDownloadThread::download(const QString& url, const QString& file)
{
    // An empty target would send the download into the process's current folder.
    if (file.trimmed().isEmpty()) {
        sendMessage(QStringLiteral("No local file given for %1!").arg(url), 'x');
        return false;
    }
    if (!m_malformedCheck.isEmpty()) {
        sendMessage(QStringLiteral("'%1' not fetched: %2").arg(file, m_malformedCheck), 'x');
        return false;
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir(folder).exists() && !makeDir(folder)) {
        sendMessage(QStringLiteral("make dir of %1 fail").arg(folder), 'x');
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    const bool fromFolder = !m_fromFolder.isEmpty();
    if (fromFolder && !copyFromFolder(file))
        return false;
    if (!fromFolder && !login())
        return false;

    const int s = fromFolder ? 0 : request(url, file, MaxFileBytes);
    if (s != 0) {
        CRunResult& result = runResult();
        result.downloadStatus = s;
        result.downloadHttpStatus = m_netThread ? m_netThread->httpStatus() : 0;
        result.downloadError = m_netThread ? m_netThread->failureText() : QString();
        sendFailureReason();
        sendMessage(
            QStringLiteral("[%1]file http failed!errCode: %2").arg(file, QString::number(s)), 'x');
        return false;
    }

    waitMinimum(timer);
    // Stopped: the task ends with false, so nothing is started or unpacked on its behalf.
    if (!isActive())
        return false;

    // Before anything is started or unpacked from it.
    QString mismatch;
    if (!m_fileCheck.keepIfMatching(file, &mismatch)) {
        runResult().checksumMismatch = true;
        sendMessage(mismatch, 'x');
        return false;
    }

    const QFileInfo info(file);
    if (info.exists() && info.suffix() == QLatin1String("exe"))
        return startVerified(url, file);

    if (info.exists() && info.suffix().compare(QLatin1String("7z"), Qt::CaseInsensitive) == 0) {
        QString target = info.absolutePath();
        if (m_signedArchive)
            return unpackVerified(url, file, target);
        if (!decompress(file, target, QString(), QString())) {
            sendMessage(QStringLiteral("Fail to decopress '%1' to '%2'!").arg(file, target), 'x');
            return false;
        }
        return true;
    }
    return true;
}

bool CDownloadThread::fetchSignature(const QString& url, const QString& file)
{
    // The detached signature is published beside the file: the raw form under the same name
    // + ".sig", or minisign's + ".minisig" when there is no raw one.
    // Queued behind the file's own progress, which is still on its way to this object.
    QMetaObject::invokeMethod(
        this, [this] { m_quietProgress = true; }, Qt::QueuedConnection);
    const struct
    {
        const char* suffix;
        qint64 bound;
    } forms[] = {{".sig", MaxSignatureBytes}, {".minisig", MaxMinisigBytes}};
    for (const auto& form : forms) {
        const QString sigFile = file + QLatin1String(form.suffix);
        // From an update folder: beside the file there.
        if (!m_fromFolder.isEmpty()) {
            QString why;
            if (CUpdateFolder(m_fromFolder)
                    .copyOut(m_folderFile + QLatin1String(form.suffix), sigFile, form.bound, &why))
                return true;
            qCDebug(lcDownload) << "no" << form.suffix << "signature in the folder:" << why;
            QFile::remove(sigFile);
            continue;
        }
        QUrl sigUrl(url);
        sigUrl.setPath(sigUrl.path() + QLatin1String(form.suffix));
        const int s = request(sigUrl.toString(), sigFile, form.bound);
        if (s == 0)
            return true;
        qCDebug(lcDownload) << "no" << form.suffix << "signature for" << file << "status" << s;
        QFile::remove(sigFile);
        if (!isActive())
            break;
    }
    return false;
}

bool CDownloadThread::unpackVerified(const QString& url, const QString& file, QString& target)
{
    // An application package is unpacked only when the whole archive verifies: the
    // updater's own check of its manifest comes after the unpack. Verified and unpacked from
    // the same bytes: a copy no one else can write, since whoever can write the data folder
    // could swap the download between the check and the unpack.
    fetchSignature(url, file);
    QString reason;
    const QString copy = CTrustCheck::privateCopy(file, &reason);
    if (copy.isEmpty() || !CTrustCheck::verify(copy, trustedKeys(), &reason)) {
        CTrustCheck::discardCopy(copy);
        qCWarning(lcDownload) << "not unpacked:" << reason;
        sendMessage(
            QStringLiteral("'%1' is not signed by a trusted publisher, not unpacked!").arg(file),
            'x');
        return false;
    }
    // What an earlier package left in its folder must not mix with this one.
    const QFileInfo info(file);
    // A link planted there is removed itself, never the folder it points to.
    const QString earlier = QDir::cleanPath(info.absolutePath() + "/" + info.baseName());
    if (!info.baseName().isEmpty() && QFileInfo(earlier).isSymLink())
        QFile::remove(earlier);
    else if (!info.baseName().isEmpty())
        QDir(earlier).removeRecursively();
    const bool unpacked = decompress(copy, target, QString(), QString());
    CTrustCheck::discardCopy(copy);
    if (!unpacked)
        sendMessage(QStringLiteral("Fail to decopress '%1' to '%2'!").arg(file, target), 'x');
    return unpacked;
}

bool CDownloadThread::startVerified(const QString& url, const QString& file)
{
    fetchSignature(url, file);

    // Checked and started by the same bytes: a copy no one else can write. Whoever can write
    // the data folder could swap the downloaded file between a check and a start by path.
    QString reason;
    const QString program = CTrustCheck::privateCopy(file, &reason);
    if (program.isEmpty()) {
        qCWarning(lcDownload) << "not started:" << reason;
        sendMessage(QStringLiteral("'%1' not started: %2").arg(file, reason), 'x');
        return false;
    }
    if (!CTrustCheck::verify(program, trustedKeys(), &reason)) {
        qCWarning(lcDownload) << "not started:" << reason;
        CTrustCheck::discardCopy(program);
        sendMessage(
            QStringLiteral("'%1' is not signed by a trusted publisher, not started!").arg(file),
            'x');
        return false;
    }

    // The copy was verified, so it may run.
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);

    const QString cmd = QStringLiteral("\"%1\"").arg(program);
    qCDebug(lcDownload).noquote() << QStringLiteral("CMD: %1").arg(cmd);
    if (QProcess::startDetached(program, QStringList())) {
        qCDebug(lcDownload).noquote() << QStringLiteral("CMD: %1").arg(cmd);
        return true;
    }
    qCDebug(lcDownload).noquote() << QStringLiteral("An unknown error occurred.");
    CTrustCheck::discardCopy(program);
    // Unlike a declined elevation prompt, this is no choice of the user: report it.
    sendMessage(QStringLiteral("Fail to start '%1'!").arg(file), 'x');
    return false;
}

CTrustedKeys CDownloadThread::trustedKeys()
{
    CKeyStore store(
        CTrustedKeys::fromPath(CPaths::path(PathKind::Configs) + QStringLiteral("/trusted-keys")),
        CPaths::path(PathKind::Data) + '/' + CKeyStore::keptName());
    QString note;
    store.load(&note);
    if (!note.isEmpty())
        sendMessage(note, '!');
    return store.keys();
}

CTrustedKeys CDownloadThread::takeKeyList()
{
    const QString root = CPaths::path(PathKind::Configs) + QStringLiteral("/trusted-keys");
    CKeyStore store(CTrustedKeys::fromPath(root),
                    CPaths::path(PathKind::Data) + '/' + CKeyStore::keptName());
    QString note;
    store.load(&note);
    if (!note.isEmpty())
        sendMessage(note, '!');
    // Without an installed key nothing is signed, and no list could be.
    if (!CCatalogCheck::hasTrustedKey(root))
        return store.keys();
    QByteArray list;
    QByteArray signatures;
    const bool found = m_fromFolder.isEmpty() ? fetchKeyList(&list, &signatures)
                                              : readFolderKeyList(&list, &signatures);
    if (!found)
        return store.keys();
    QString why;
    CKeyStore::Refusal kind = CKeyStore::Refusal::None;
    const CKeyStore::Outcome outcome = store.offer(list, signatures, &why, &kind);
    CRunResult& result = runResult();
    if (outcome == CKeyStore::Outcome::Accepted) {
        result.keysChange = 1;
        result.keysVersion = store.version();
        sendMessage(QStringLiteral("Key list version %1 accepted: the trusted keys are now %2")
                        .arg(store.version())
                        .arg(store.keys().ids().join(QStringLiteral(", "))),
                    'i');
    } else if (outcome == CKeyStore::Outcome::Refused) {
        result.keysChange = -1;
        result.keysRefusal = int(kind);
        result.keysDetail = why;
        sendMessage(QStringLiteral("Key list refused (%1); the keys trusted so far stay. If "
                                       "this stays, tell the publisher")
                        .arg(why),
                    'x');
    }
    return store.keys();
}

bool CDownloadThread::fetchKeyList(QByteArray* list, QByteArray* signatures)
{
    const QString stored = CPaths::path(PathKind::Data) + QStringLiteral("/keys.xml.new");
    const QUrl base(m_firmwareCatalogUrl);
    // A failed transfer ends the login's session; a host without a list has not failed the
    // check, and the catalogs still need that session.
    const QList<QNetworkCookie> session = CHttpHelp::cookies();
    const auto keepSession = qScopeGuard([&session] { CHttpHelp::setCookies(session); });
    const struct
    {
        QString name;
        qint64 bound;
        QByteArray* bytes;
    } parts[] = {{CKeyList::fileName(), CKeyList::MaxListBytes, list},
                 {CKeyList::signaturesName(), CKeyList::MaxSignaturesBytes, signatures}};
    for (const auto& part : parts) {
        removeWithSignatures(stored);
        const QString url = base.resolved(QUrl(part.name)).toString();
        const int s = request(url, stored, part.bound);
        const bool read = s == 0 && readOnce(stored, part.bound, part.bytes);
        removeWithSignatures(stored);
        // The server answered but the reply was not taken: over its bound.
        const int http = m_netThread ? m_netThread->httpStatus() : 0;
        if (!read && http >= 200 && http < 300) {
            qCWarning(lcDownload) << url << "is larger than" << part.bound << "bytes: no key list";
            return false;
        }
        // A host that publishes no list is the usual case: no word about it.
        if (!read && part.bytes == list) {
            qCDebug(lcDownload) << "no key list at" << url << "status" << s
                                << (m_netThread ? m_netThread->httpStatus() : 0);
            return false;
        }
        if (!read)
            part.bytes->clear();
    }
    return true;
}

bool CDownloadThread::readFolderKeyList(QByteArray* list, QByteArray* signatures)
{
    const CUpdateFolder folder(m_fromFolder);
    const QString stored = CPaths::path(PathKind::Data) + QStringLiteral("/keys.xml.new");
    const struct
    {
        QString name;
        qint64 bound;
        QByteArray* bytes;
    } parts[] = {{CKeyList::fileName(), CKeyList::MaxListBytes, list},
                 {CKeyList::signaturesName(), CKeyList::MaxSignaturesBytes, signatures}};
    for (const auto& part : parts) {
        QString why;
        bool missing = false;
        removeWithSignatures(stored);
        const bool read = folder.copyOut(part.name, stored, part.bound, &why, &missing) &&
                          readOnce(stored, part.bound, part.bytes);
        removeWithSignatures(stored);
        if (!read && !missing) {
            qCWarning(lcDownload) << "no key list from the folder:" << why;
            return false;
        }
        if (!read && part.bytes == list) {
            qCDebug(lcDownload) << "no key list in the folder:" << why;
            return false;
        }
        if (!read)
            part.bytes->clear();
    }
    return true;
}
