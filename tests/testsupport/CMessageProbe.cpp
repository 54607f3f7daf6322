/*
 * Reads the controller's message list as joined text or as counts of matching lines.
 */
#include "CMessageProbe.h"

#include "CController.h"

QString CMessageProbe::messagesText()
{
    return CController::messages().join('\n');
}

int CMessageProbe::countLines(const QString& needle)
{
    return CController::messages().filter(needle).size();
}
