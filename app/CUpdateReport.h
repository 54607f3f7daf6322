#pragma once

#include "AArray.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The anonymous report of one device or application update that the user may agree to send
// to the publisher: the model, its USB ids, the versions, the result and the reason, the
// program's version and the system's name. Never a serial, a path, a user or host name.
class CUpdateReport
{
public:
    // Longest reason sentence sent; the rest is cut.
    static constexpr int MaxReason = 300;

    // The report of an update from its history record ("kind", "name", "vid", "pid",
    // "version-before", "version-offered", "version-read", "change", "result", "message").
    // failure: the stable failure name ("none", "download", ...). secrets: texts that must
    // not leave the computer (the serials of the cameras), taken out of the reason.
    static QJsonObject fromRecord(const AArray& record, const QString& failure,
                                  const QStringList& secrets, const QString& programVersion,
                                  const QString& osName);
    // The report as it is sent: one line of compact JSON.
    static QByteArray bytes(const QJsonObject& report);
    // The report as the user reads it before agreeing: indented JSON.
    static QString shown(const QJsonObject& report);
    // A report as one would look for a camera of the catalog, for the question and the
    // settings page's example.
    static QJsonObject example(const QString& programVersion, const QString& osName);

    // The reason with every secret, file path, user name, host name and IPv4 address
    // replaced by a placeholder, on one line and at most MaxReason characters.
    static QString scrub(const QString& reason, const QStringList& secrets);

    // This system's name as reports give it ("Debian GNU/Linux 12 (bookworm)").
    static QString osName();
};
