#pragma once

#include "AArray.h"

#include <QString>
#include <QThread>

// The network thread: a blocking login and a blocking transfer for a caller on another
// thread. The transfer itself runs in this thread's own event loop.
class CNetWorkThread : public QThread
{
    Q_OBJECT

public:
    // The thread still ran an earlier transfer; nothing was sent.
    static constexpr int ERR_BUSY = static_cast<int>(0xDEADDEADu);
    // The transfer ran into the total or the idle limit and was abandoned.
    static constexpr int ERR_TIMEOUT = static_cast<int>(0xDEADDEAEu);

    explicit CNetWorkThread(QObject* parent = nullptr);

    // Kind 0: a CHttpThread. Any other kind: none.
    static CNetWorkThread* factory(int kind, QObject* parent = nullptr);

    virtual int login(const QString& url, const QString& user, const QString& password);
    virtual int logout();
    // maxBytes bounds the reply (received and decoded); 0 leaves the helper's default.
    virtual int request(const QString& url, const QString& file, const AArray& fields, int idleMs,
                        qint64 maxBytes = 0) = 0;
    virtual int loginRequest(const QString& url, const QString& user, const QString& password) = 0;

    // The two suffixes the server expects after the user name and the password, from
    // "server.ini" (group "Login") in the configs folder. False when they are missing.
    static bool loginSuffixes(QString& userSuffix, QString& passwordSuffix);

    // Why the last transfer failed, as the helper said it ("Reply too large ..."); empty
    // after a success or when nothing is known.
    virtual QString failureText() const { return QString(); }
    // The HTTP status of the last transfer's answer; 0 when none came (no connection).
    virtual int httpStatus() const { return 0; }

signals:
    void progressChanged(float progress);
};
