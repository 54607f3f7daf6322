/*
 * Keeps the state for resuming a broken download with an HTTP range request. The process-wide
 * pause list, guarded by a mutex, is copied into each object when it is built and again on
 * reset(). Callers count each try with nextTry(), ask pauseMs() how long to wait, add the Range
 * headers to the request, and then let judge() decide from the answer's status and headers whether
 * the bytes continue the part, replace it, or are refused.
 */
#include "CRangeResume.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>

namespace {
QMutex g_pauseMutex;
// Growing pauses: a server that dropped the line gets time to recover.
QVector<int> g_pauses{1000, 2000, 4000};

// Accepts ASCII digits only, so a sign, a space or an empty field fails. A value too large for
// qint64 fails through toLongLong's ok flag.
bool number(const QByteArray& text, qint64* value)
{
    if (text.isEmpty())
        return false;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
    }
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok;
}
} // namespace

QVector<int> CRangeResume::pauses()
{
    QMutexLocker lock(&g_pauseMutex);
    return g_pauses;
}

void CRangeResume::setPauses(const QVector<int>& ms)
{
    QMutexLocker lock(&g_pauseMutex);
    g_pauses = ms;
}

void CRangeResume::reset()
{
    m_pauses = pauses();
    m_validator.clear();
    m_offset = 0;
    m_tries = 0;
}

bool CRangeResume::nextTry(qint64 offset)
{
    // With the pauses {1000, 2000, 4000}, there are three further tries. A fourth call returns
    // false and leaves the count and the offset as they were.
    if (m_tries >= m_pauses.size())
        return false;
    ++m_tries;
    m_offset = qMax<qint64>(0, offset);
    return true;
}

int CRangeResume::pauseMs() const
{
    // The pause belongs to the try just counted: after the second nextTry() this is entry 1, which
    // is 2000. With no try counted it is 0, and a negative entry counts as 0.
    return m_tries > 0 ? qMax(0, m_pauses.value(m_tries - 1)) : 0;
}

QByteArray CRangeResume::validatorOf(const QByteArray& etag, const QByteArray& lastModified)
{
    // A weak ETag ("W/...") may not guard a range; a date may, when the server sent one.
    const QByteArray tag = etag.trimmed();
    // W/"x" does not start with a quote, so a weak tag falls through to Last-Modified, which may
    // be empty.
    if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"'))
        return tag;
    return lastModified.trimmed();
}

void CRangeResume::addHeaders(QNetworkRequest& request) const
{
    if (m_offset <= 0)
        return;
    request.setRawHeader("Range", "bytes=" + QByteArray::number(m_offset) + '-');
    request.setRawHeader("If-Range", m_validator);
    // Offsets count the file's own bytes, not those of a compressed form.
    request.setRawHeader("Accept-Encoding", "identity");
}

bool CRangeResume::parseContentRange(const QByteArray& header, qint64* first, qint64* last,
                                     qint64* total)
{
    const QByteArray text = header.trimmed();
    if (!text.startsWith("bytes "))
        return false;
    const QByteArray spec = text.mid(6).trimmed();
    const int dash = spec.indexOf('-');
    const int slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return false;
    if (!number(spec.left(dash), first) || !number(spec.mid(dash + 1, slash - dash - 1), last) ||
        !number(spec.mid(slash + 1), total))
        return false;
    return *first <= *last && *last < *total;
}

CRangeResume::Verdict CRangeResume::judge(int status, const QByteArray& contentRange,
                                          const QByteArray& contentLength,
                                          const QByteArray& contentEncoding, qint64* total) const
{
    if (status == 200)
        return Restart;
    // A part is only taken when it was asked for and continues the file to its end.
    if (status != 206 || m_offset <= 0)
        return Refuse;
    qint64 first = 0, last = 0, length = 0;
    if (!parseContentRange(contentRange, &first, &last, &length))
        return Refuse;
    // With offset 100, the part must start at exactly 100 and run to the file's last byte:
    // "100-199/200" passes, while "100-149/200" is refused.
    if (first != m_offset || last != length - 1)
        return Refuse;
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return Refuse;
    qint64 announced = 0;
    // A Content-Length header is optional, but when it is present it must equal the part's size,
    // which is 100 for "100-199".
    if (!contentLength.isEmpty() &&
        (!number(contentLength.trimmed(), &announced) || announced != last - first + 1))
        return Refuse;
    *total = length;
    return Append;
}
