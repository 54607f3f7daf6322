#include "CVersion.h"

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
