/*
 * Checks a published update site from outside, as the program would take it. run validates the
 * base address and the trusted-key folder, makes a temporary work folder and a new network
 * manager, then checks keys.xml, fw.xml and app.xml in that order. An accepted key list replaces
 * the installed keys that the later catalog and package checks use, so checkKeyList must run
 * before checkCatalog. fetch is the one downloader: it streams a reply into a file under a byte
 * bound, hashing as it writes. Findings gather as sentences in m_problems, and the counters feed
 * summary; every download lives in the QTemporaryDir, which goes when run returns.
 */
#include "CHostedCheck.h"

#include "CKeyList.h"
#include "CKeyStore.h"

#include "AArray.h"
#include "CCatalogCheck.h"
#include "CFileCheck.h"
#include "CPaths.h"
#include "CPublisher.h"
#include "CTrustCheck.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// An Ed25519 signature is 64 bytes; the program reads no more than this of one.
constexpr qint64 kMaxSignatureBytes = 512;

// The scheme is compared in lower case; used both for the base address and for each entry's file
// address.
bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

// Returns the first candidate that is a folder; when none is, the path beside the tool is returned
// anyway, and run then reports that it holds no trusted key.
QString CHostedCheck::defaultTrustedKeys()
{
    const QString beside = CPaths::path(PathKind::Configs) + QStringLiteral("/trusted-keys");
    // Then where this build installs the program, then where its Debian package does.
    for (const QString& folder : {beside,
#ifdef UVC_INSTALLED_TRUSTED_KEYS
                                  QStringLiteral(UVC_INSTALLED_TRUSTED_KEYS),
#endif
                                  QStringLiteral("/opt/uvc-updater/configs/trusted-keys")}) {
        if (QFileInfo(folder).isDir())
            return folder;
    }
    return beside;
}

CHostedCheck::CHostedCheck(const Options& options) : m_options(options) {}

CHostedCheck::~CHostedCheck()
{
    // m_network is null until run, and deleting null does nothing.
    delete m_network;
}

bool CHostedCheck::fetch(const QString& url, const QString& file, qint64 bound,
                         QByteArray* sha256, QString* reason, int* statusOut)
{
    QFile out(file);
    // The output is opened first, so an unwritable file fails before any request is sent.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *reason = QStringLiteral("%1 cannot be written here").arg(file);
        return false;
    }
    QNetworkRequest request{QUrl(url)};
    // As the program: no step down from https to http, a few redirects at most.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    // Qt aborts a transfer that receives nothing for this long; that shows up as
    // OperationCanceledError, which is reported as a stall below.
    request.setTransferTimeout(m_options.stallMs);
    QNetworkReply* reply = m_network->get(request);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    int refusedStatus = 0;
    // Counts each chunk before hashing or writing it, so nothing past the bound reaches the digest
    // or the file. With a bound of 100 and chunks of 60 and 50, total becomes 110 and the reply is
    // aborted, leaving 60 bytes in the file. The loop also stops after a write failure or a
    // refused status.
    const auto take = [&]() {
        while (!tooLarge && !writeFailed && refusedStatus == 0 && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(qMin<qint64>(reply->bytesAvailable(), 1 << 20));
            total += chunk.size();
            if (total > bound) {
                tooLarge = true;
                reply->abort();
                break;
            }
            hash.addData(chunk);
            writeFailed = out.write(chunk) != chunk.size();
        }
    };
    QEventLoop loop;
    // This also fires for each redirect response; those are skipped, so only the final response's
    // status and length are judged. A Content-Length above the bound aborts before the body
    // arrives.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&]() {
        if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
            return;
        // An error page is no file, whatever its size.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300) {
            refusedStatus = status;
            reply->abort();
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > bound) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply already finished will not emit finished again, and the loop would then wait forever.
    if (!reply->isFinished())
        loop.exec();
    // Drains bytes that arrived after the last readyRead.
    take();
    // A status recorded before the abort is used in preference to the aborted reply's attribute.
    const int status = refusedStatus ? refusedStatus
                                     : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                                           .toInt();
    if (statusOut)
        *statusOut = status;
    const QString phrase =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().left(60);
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // Everything needed is read from the reply before it is handed to deleteLater.
    reply->deleteLater();
    out.close();
    // After an abort Qt may hand the next request to the connection it is still tearing
    // down, where it waits for bytes that never come: the next fetch gets new connections.
    if (tooLarge || refusedStatus) {
        // deleteLater lets the old manager, which owns the aborted reply, go once control returns
        // to an event loop.
        m_network->deleteLater();
        m_network = new QNetworkAccessManager();
    }
    // Set on every fetch, so checkCatalog can tell a bound stop from other failures.
    m_tooLarge = tooLarge;
    // Order matters: a bound stop and a refused status both abort the reply, which Qt reports as
    // OperationCanceledError, so both are tested before that error is read as a stall.
    if (tooLarge) {
        *reason = QStringLiteral("it is larger than %1 bytes").arg(bound);
        return false;
    }
    if (writeFailed) {
        *reason = QStringLiteral("%1 cannot be written here").arg(file);
        return false;
    }
    if (error == QNetworkReply::InsecureRedirectError) {
        *reason = QStringLiteral("it is redirected from https to http, which the program does "
                                 "not follow");
        return false;
    }
    if (status >= 300) {
        *reason = QStringLiteral("the server answers HTTP %1 %2").arg(status).arg(phrase).trimmed();
        return false;
    }
    if (error == QNetworkReply::OperationCanceledError) {
        *reason = QStringLiteral("no byte arrived for %1 seconds").arg(m_options.stallMs / 1000);
        return false;
    }
    if (error != QNetworkReply::NoError) {
        *reason = errorText;
        return false;
    }
    if (sha256)
        *sha256 = hash.result().toHex();
    return true;
}

bool CHostedCheck::run()
{
    // Everything is reset, so run can be called again on the same object.
    m_problems.clear();
    m_checkedUrls.clear();
    m_catalogs = m_files = 0;
    m_plannedBytes = 0;
    const QUrl url(m_options.url, QUrl::StrictMode);
    if (!isWebAddress(url) || url.hasQuery() || url.hasFragment()) {
        m_problems << QStringLiteral("The address \"%1\" is no http or https address without "
                                     "query; give the address the site is served under, e.g. "
                                     "https://updates.example.com/uvc.")
                          .arg(m_options.url);
        return false;
    }
    m_base = url.toString(QUrl::FullyEncoded);
    while (m_base.endsWith('/'))
        m_base.chop(1);
    if (m_options.trustedKeys.isEmpty())
        m_options.trustedKeys = defaultTrustedKeys();
    if (!CCatalogCheck::hasTrustedKey(m_options.trustedKeys)) {
        m_problems << QStringLiteral("There is no trusted key in %1, so no signature can be "
                                     "checked; give --trusted-keys with the folder of public "
                                     "keys the program trusts (its configs/trusted-keys).")
                          .arg(m_options.trustedKeys);
        return false;
    }
    // The folder and everything downloaded into it are deleted when work goes out of scope.
    QTemporaryDir work;
    if (!work.isValid()) {
        m_problems << QStringLiteral("No folder can be made here to download into (%1); free "
                                     "some space in the temporary folder and try again.")
                          .arg(work.errorString());
        return false;
    }
    delete m_network;
    m_network = new QNetworkAccessManager();
    // The installed keys come first; an accepted key list replaces them in checkKeyList.
    m_keys = CTrustedKeys::fromPath(m_options.trustedKeys);
    checkKeyList(work.path());
    checkCatalog(QStringLiteral("fw.xml"), QStringLiteral("firmware"), work.path());
    // Past the total nothing more is fetched.
    if (m_plannedBytes <= m_options.maxTotalBytes)
        checkCatalog(QStringLiteral("app.xml"), QStringLiteral("app"), work.path());
    return m_problems.isEmpty();
}

void CHostedCheck::checkKeyList(const QString& work)
{
    const QString listUrl = m_base + QStringLiteral("/keys.xml");
    const QString listFile = QDir(work).filePath(QStringLiteral("keys.xml"));
    const QString sigsFile = listFile + QStringLiteral(".sigs");
    QString reason;
    int status = 0;
    // Only a 404 means no list was published; any other status, or a network error with status 0,
    // is a problem.
    if (!fetch(listUrl, listFile, CKeyList::MaxListBytes, nullptr, &reason, &status)) {
        // No list published: the installed keys alone check the catalogs, as in the program.
        if (status != 404)
            m_problems << QStringLiteral("The key list %1 cannot be downloaded: %2; upload it "
                                         "(before the catalogs its new key signed).")
                              .arg(listUrl, reason);
        return;
    }
    if (!fetch(listUrl + QStringLiteral(".sigs"), sigsFile, CKeyList::MaxSignaturesBytes,
               nullptr, &reason)) {
        m_problems << QStringLiteral("The signatures %1.sigs cannot be downloaded: %2; the "
                                     "program refuses the key list without them: upload them "
                                     "before keys.xml.")
                          .arg(listUrl, reason);
        return;
    }
    QByteArray list;
    QByteArray signatures;
    QFile listIn(listFile);
    QFile sigsIn(sigsFile);
    // One byte past each limit is read, so an oversized file is not cut to exactly the limit.
    if (listIn.open(QIODevice::ReadOnly))
        list = listIn.read(CKeyList::MaxListBytes + 1);
    if (sigsIn.open(QIODevice::ReadOnly))
        signatures = sigsIn.read(CKeyList::MaxSignaturesBytes + 1);
    // A program with no list kept yet: the installed keys judge it.
    CKeyStore store(m_keys, QDir(work).filePath(CKeyStore::keptName()));
    // Any outcome other than Refused counts as accepted, and the list's keys then check the
    // catalogs.
    if (store.offer(list, signatures, &reason) == CKeyStore::Outcome::Refused) {
        m_problems << QStringLiteral("The program refuses the key list %1: %2; sign it with "
                                     "uvc-publish --rotate and the keys the program trusts now.")
                          .arg(listUrl, reason);
        return;
    }
    m_keys = store.keys();
}

void CHostedCheck::checkCatalog(const QString& name, const QString& folder, const QString& work)
{
    const QString catalogUrl = m_base + '/' + name;
    const QString catalogFile = QDir(work).filePath(name);
    QString reason;
    if (!fetch(catalogUrl, catalogFile, AArray::maxXmlFileSize, nullptr, &reason)) {
        m_problems << QStringLiteral("The catalog %1 cannot be downloaded: %2; upload it (after "
                                     "the files it names).")
                          .arg(catalogUrl, reason);
        return;
    }
    // Counted once downloaded, even when its signature or contents are refused later.
    ++m_catalogs;
    // The signature goes where CTrustCheck looks for it beside the local copy, so the catalog
    // check finds it.
    if (!fetch(catalogUrl + QStringLiteral(".sig"), CTrustCheck::signaturePath(catalogFile),
               kMaxSignatureBytes, nullptr, &reason)) {
        m_problems << QStringLiteral("The signature %1.sig cannot be downloaded: %2; the program "
                                     "refuses the catalog without it: upload it together with "
                                     "the catalog.")
                          .arg(catalogUrl, reason);
        return;
    }
    // A state file that does not exist: no earlier catalog to compare the time with.
    CCatalogCheck check(m_options.trustedKeys, QDir(work).filePath(QStringLiteral("none")), true,
                        m_options.product, m_options.channel);
    // The catalog is judged with the keys the key list left, not only the installed ones.
    check.useKeys(m_keys);
    AArray catalog;
    QDateTime generated;
    if (!check.accept(catalogFile, name, &catalog, &generated, &reason, m_options.now)) {
        // Said of the address, not of the copy here.
        m_problems << QStringLiteral("The program refuses the catalog %1: %2.")
                          .arg(catalogUrl, reason.replace(catalogFile, catalogUrl));
        return;
    }
    // An entry with no web address, or with no valid SHA-256 and size, is reported and skipped
    // without counting its bytes.
    for (const CPublisher::Listed& entry : CPublisher::listed(catalog)) {
        const QString which = QStringLiteral("%1 \"%2\" version \"%3\" in %4")
                                  .arg(folder == QLatin1String("app") ? QStringLiteral("system")
                                                                      : QStringLiteral("device"),
                                       entry.match.left(80), entry.version.left(40), name);
        if (!isWebAddress(QUrl(entry.url))) {
            m_problems << QStringLiteral("The entry for %1 names no http or https address; "
                                         "publish it again with uvc-publish.")
                              .arg(which);
            continue;
        }
        CFileCheck promise;
        if (entry.sha256.trimmed().isEmpty() || entry.size.trimmed().isEmpty() ||
            !CFileCheck::parse(entry.sha256, entry.size, &promise, &reason)) {
            m_problems << QStringLiteral("The entry for %1 names no valid SHA-256 and size; "
                                         "publish it again with uvc-publish.")
                              .arg(which);
            continue;
        }
        // m_checkedUrls spans both catalogs, so a file named by fw.xml and app.xml is downloaded
        // and counted only once.
        if (m_checkedUrls.contains(entry.url))
            continue;
        m_checkedUrls << entry.url;
        const qint64 size = entry.size.trimmed().toLongLong();
        // Added before downloading: with the default 8 GiB total, 7.5 GiB already planned and a 1
        // GiB entry, the total reaches 8.5 GiB, so this catalog stops, and run then skips app.xml.
        m_plannedBytes += size;
        if (m_plannedBytes > m_options.maxTotalBytes) {
            m_problems << QStringLiteral("The catalogs name more than %1 bytes of files, more "
                                         "than this check downloads; %2 and the files after it "
                                         "are not checked.")
                              .arg(m_options.maxTotalBytes)
                              .arg(entry.url);
            return;
        }
        // Every file goes to the same path and is removed after its check, so at most one download
        // is on disk at a time.
        const QString file = QDir(work).filePath(QStringLiteral("file"));
        QByteArray digest;
        // The promised size is the bound, so a larger file stops at it and m_tooLarge chooses the
        // message.
        if (!fetch(entry.url, file, size, &digest, &reason)) {
            if (m_tooLarge)
                m_problems << QStringLiteral("The file %1 is larger than the %2 bytes that %3 "
                                             "says: upload the file that was published with "
                                             "this catalog.")
                                  .arg(entry.url)
                                  .arg(size)
                                  .arg(which);
            else
                m_problems << QStringLiteral("The file %1 (%2) cannot be downloaded: %3; upload "
                                             "it before the catalog that names it.")
                                  .arg(entry.url, which, reason);
            QFile::remove(file);
            continue;
        }
        ++m_files;
        const qint64 got = QFileInfo(file).size();
        // A shorter file passes fetch, so the size is compared first; the digest is compared only
        // when the sizes agree.
        if (got != size) {
            m_problems << QStringLiteral("The file %1 has %2 bytes, but %3 says %4: upload the "
                                         "file that was published with this catalog.")
                              .arg(entry.url)
                              .arg(got)
                              .arg(which)
                              .arg(size);
        } else if (digest != entry.sha256.trimmed().toLower().toLatin1()) {
            m_problems << QStringLiteral("The file %1 does not match the SHA-256 that %2 names: "
                                         "it was changed after publishing, or a cache serves an "
                                         "old copy; upload the published file again.")
                              .arg(entry.url, which);
        } else if (folder == QLatin1String("app")) {
            // A package is installed only when its own signature verifies.
            const QString signature = CTrustCheck::signaturePath(file);
            // Only app entries whose size and digest match get their signature fetched, and it
            // goes where CTrustCheck::verify looks beside the file.
            if (!fetch(entry.url + QStringLiteral(".sig"), signature, kMaxSignatureBytes,
                       nullptr, &reason))
                m_problems << QStringLiteral("The signature %1.sig cannot be downloaded: %2; the "
                                             "program installs no package without it: upload "
                                             "it beside the package.")
                                  .arg(entry.url, reason);
            else if (!CTrustCheck::verify(file, m_keys, &reason))
                m_problems << QStringLiteral("The package %1 is refused by its signature: %2.")
                                  .arg(entry.url, reason.replace(file, entry.url));
            // Removed whether or not the download succeeded.
            QFile::remove(signature);
        }
        QFile::remove(file);
    }
}

QString CHostedCheck::summary() const
{
    // The base address is shown when run got far enough to set it, else the address as given.
    if (m_problems.isEmpty())
        return QStringLiteral("All good: %1 catalogs and %2 files at %3 download and verify as "
                              "the program checks them.")
            .arg(m_catalogs)
            .arg(m_files)
            .arg(m_base.isEmpty() ? m_options.url : m_base);
    return QStringLiteral("%1 problem(s) at %2 (%3 catalogs and %4 files downloaded); fix what "
                          "is named above and run --check-hosted again.")
        .arg(m_problems.size())
        .arg(m_base.isEmpty() ? m_options.url : m_base)
        .arg(m_catalogs)
        .arg(m_files);
}
