#pragma once

#include <QString>

// Dot-separated version texts ("1.0.12") compared part by part as numbers.
class CVersion
{
public:
    // Negative, zero or positive as a is older than, equal to or newer than b. A missing
    // part counts as 0 (1.1 equals 1.1.0), and so does a part that is no number.
    static int compare(const QString& a, const QString& b);
    // The device card's rule: the first "V<major>.<minor>" in each text, compared by major
    // and then minor; a text without one counts as V0.0.
    static int compareShown(const QString& a, const QString& b);
    // The device card's rule for offering firmware: the first "V<major>.<minor>" of the
    // offered text is newer than the current one's (none counts as V0.0), or the current
    // one is a "DB" build, which takes whatever is offered.
    static bool offersFirmware(const QString& current, const QString& offered);
    // The order of the versions one catalog lists for a device or a system: the card's rule
    // first, then part by part as numbers with a leading "V" left out, so that "V1.10.0" is
    // newer than "V1.9.2" and "2.1.0" newer than "2.0.0".
    static int compareListed(const QString& a, const QString& b);
};
