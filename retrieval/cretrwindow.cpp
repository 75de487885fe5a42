#include "retrieval/cretrwindow.h"

#include <QByteArray>

void CRetrWindow::Reset(bool pipelining)
{
    mPipelining = pipelining;
    mOutstanding = 0;
    mBytes = 0;
}

bool CRetrWindow::MayAsk(qsizetype bytes) const
{
    if (mOutstanding == 0)
        return true;
    return mPipelining && mOutstanding < kMaxCommands && mBytes + bytes <= kMaxBytes;
}

void CRetrWindow::Asked(qsizetype bytes)
{
    ++mOutstanding;
    mBytes += bytes;
}

void CRetrWindow::Answered(qsizetype bytes)
{
    if (mOutstanding == 0)
        return;
    --mOutstanding;
    mBytes -= bytes;
}

qsizetype CRetrWindow::RetrBytes(std::int32_t number)
{
    return QByteArray::number(number).size() + 7; // "RETR ", the number, CR LF
}
