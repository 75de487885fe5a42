/*
 * Collects message boxes in call order for tests and makes the message store on demand.
 */
#include "tests/support/recordinghost.h"

void CRecordingHost::ShowMessageBox(const QString &text, MessageIcon icon, const QString &title)
{
    boxes.append({text, icon, title});
}

CMessages &CRecordingHost::Messages()
{
    // Made on the first call only, so HasMessages() tells a test whether anything asked for the
    // store.
    if (!mMessages)
        mMessages = std::make_unique<CMessages>();
    return *mMessages;
}
