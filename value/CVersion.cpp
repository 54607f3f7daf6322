/*
 * Compares version texts in three ways: part by part as dot-separated numbers, by the first
 * V<major>.<minor> found anywhere in a text, and by both together for catalog lists. compareListed
 * falls back on compare only when compareShown ties, and first drops a leading V so that the first
 * part parses as a number rather than counting as 0.
 */
#include "CVersion.h"

#include <QRegularExpression>
#include <QVector>

#include <utility>

namespace {

// Splits on every dot and turns each trimmed piece into a number; a piece that does not parse
// becomes 0, so "1.x.3" gives 1, 0, 3 and an empty text gives one part, 0.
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

std::pair<int, int> shownVersion(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("V(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {0, 0};
    return {match.captured(1).toInt(), match.captured(2).toInt()};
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
        // The first differing part decides, so "1.2.9" is older than "1.10" because 2 is less than
        // 10.
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

int CVersion::compareShown(const QString& a, const QString& b)
{
    const std::pair<int, int> left = shownVersion(a);
    const std::pair<int, int> right = shownVersion(b);
    if (left == right)
        return 0;
    return left < right ? -1 : 1;
}

bool CVersion::offersFirmware(const QString& current, const QString& offered)
{
    // A current text holding "DB" anywhere accepts any offer, even an older or equal one.
    return current.contains(QLatin1String("DB")) || compareShown(offered, current) > 0;
}

int CVersion::compareListed(const QString& a, const QString& b)
{
    const int shown = compareShown(a, b);
    if (shown != 0)
        return shown;
    const auto plain = [](const QString& text) {
        const QString trimmed = text.trimmed();
        return trimmed.startsWith(QLatin1Char('V'), Qt::CaseInsensitive) ? trimmed.mid(1)
                                                                          : trimmed;
    };
    return compare(plain(a), plain(b));
}
