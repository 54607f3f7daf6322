#include "CVersion.h"

#include <QRegularExpression>
#include <QVector>

namespace {

QVector<qulonglong> partsOf(const QString& text)
{
    QVector<qulonglong> parts;
    const QVector<QStringRef> texts = text.splitRef(QLatin1Char('.'));
    parts.reserve(texts.size());
    for (const QStringRef& part : texts) {
        bool ok = false;
        const qulonglong number = part.trimmed().toULongLong(&ok);
        parts.append(ok ? number : 0);
    }
    return parts;
}

struct MajorMinor
{
    int major = 0;
    int minor = 0;
};

MajorMinor majorMinorOf(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("V(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return MajorMinor();
    return MajorMinor{match.captured(1).toInt(), match.captured(2).toInt()};
}

} // namespace

int CVersion::compare(const QString& a, const QString& b)
{
    const QVector<qulonglong> left = partsOf(a);
    const QVector<qulonglong> right = partsOf(b);
    const int count = qMax(left.size(), right.size());
    for (int i = 0; i < count; ++i) {
        const qulonglong x = i < left.size() ? left.at(i) : 0;
        const qulonglong y = i < right.size() ? right.at(i) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool CVersion::offersFirmware(const QString& current, const QString& offered)
{
    if (current.contains(QLatin1String("DB")))
        return true;
    const MajorMinor now = majorMinorOf(current);
    const MajorMinor next = majorMinorOf(offered);
    return next.major > now.major || (next.major == now.major && next.minor > now.minor);
}
