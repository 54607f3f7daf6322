#pragma once

#include <QString>

// This installation's place in a staged rollout: a number 0-99 drawn at random once and
// kept in the data folder, so that a firmware released to 25 % reaches the same quarter of
// installations at every check. It stays on this computer: nothing sends it anywhere.
class CRolloutBucket
{
public:
    // The kept bucket; a missing or damaged file (or a link or special file planted in its
    // place) is replaced by a new random one, written privately (0600) and atomically. When
    // it cannot be written the new number still holds for this run and *error says why.
    static int load(const QString& path, QString* error);
    // The file in the data folder.
    static QString defaultPath();
    // "42" or "7" (optionally with a line break): anything else is damaged.
    static int parse(const QByteArray& text);
};
