#include "CPrintable.h"

QString CPrintable::text(const QString& text, int limit)
{
    QString out = text.left(limit);
    for (QChar& c : out) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return out;
}
