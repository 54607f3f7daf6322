#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

class QNetworkRequest;

// What a download that broke off needs to go on where it stopped: how far the file got,
// the validator the server sent with it, and how many tries are left. A range request is
// guarded by that validator ("If-Range"), so a file changed on the server comes back whole
// instead of being patched onto the old part.
class CRangeResume
{
public:
    enum Verdict
    {
        Append,  // 206 from the offset: the bytes continue the part
        Restart, // 200: the whole file, the part is dropped
        Refuse   // anything else: not taken
    };

    // Pauses before the tries after the first, in ms: as many further tries as entries.
    // Process-wide, so tests can shorten them for every transfer at once.
    static QVector<int> pauses();
    static void setPauses(const QVector<int>& ms);

    // A new download: from zero, no validator, every try left.
    void reset();
    // Counts one more try from `offset` bytes (0: from the start). False when none is left.
    bool nextTry(qint64 offset);
    // Pause before the try just counted.
    int pauseMs() const;
    int tries() const { return m_tries; }
    int maxTries() const { return m_pauses.size(); }
    qint64 offset() const { return m_offset; }
    // The part was dropped: the current answer starts the file from zero.
    void restart() { m_offset = 0; }

    // A strong ETag, else Last-Modified; empty when neither can guard a range.
    static QByteArray validatorOf(const QByteArray& etag, const QByteArray& lastModified);
    void setValidator(const QByteArray& validator) { m_validator = validator; }
    QByteArray validator() const { return m_validator; }

    // Range, If-Range and an uncompressed body for a try from an offset; nothing from zero.
    void addHeaders(QNetworkRequest& request) const;
    // How the answer to the current try is taken. `total` gets the file's full length from
    // Content-Range on Append.
    Verdict judge(int status, const QByteArray& contentRange, const QByteArray& contentLength,
                  const QByteArray& contentEncoding, qint64* total) const;
    // "bytes first-last/total"; false for "*" totals and anything malformed.
    static bool parseContentRange(const QByteArray& header, qint64* first, qint64* last,
                                  qint64* total);

private:
    QVector<int> m_pauses = pauses();
    QByteArray m_validator;
    qint64 m_offset = 0;
    int m_tries = 0;
};
