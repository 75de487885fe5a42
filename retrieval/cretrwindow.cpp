/*
 * Reckons which RETR commands may go out now: ToAsk only proposes numbers, and the counts move
 * when the caller reports each one through Asked and Answered.
 */
#include "retrieval/cretrwindow.h"

#include <QByteArray>

void CRetrWindow::Reset(bool pipelining)
{
    mPipelining = pipelining;
    mOutstanding = 0;
    mBytes = 0;
}

QList<std::int32_t> CRetrWindow::ToAsk(const CFetchPlan &plan, std::int32_t lastAsked, qint64 room,
                                       qint64 perMessage) const
{
    QList<std::int32_t> numbers;
    std::int32_t outstanding = mOutstanding;
    qsizetype bytes = mBytes;
    for (std::int32_t number = plan.After(lastAsked); number != 0; number = plan.After(number)) {
        const qsizetype more = RetrBytes(number);
        // The counts here are local copies that include the numbers already taken: with 2
        // outstanding and perMessage 500, a third needs room of at least 1001.
        if (!MayAsk(outstanding, bytes, more) || (outstanding > 0 && room <= outstanding * perMessage))
            break;
        ++outstanding;
        bytes += more;
        numbers.append(number);
    }
    return numbers;
}

bool CRetrWindow::MayAsk(qsizetype bytes) const
{
    return MayAsk(mOutstanding, mBytes, bytes);
}

bool CRetrWindow::MayAsk(std::int32_t outstanding, qsizetype outstandingBytes, qsizetype bytes) const
{
    // Even a command larger than mMaxBytes passes here, so the bounds cannot stall a check that
    // awaits nothing.
    if (outstanding == 0)
        return true;
    return mPipelining && outstanding < mMaxCommands && outstandingBytes + bytes <= mMaxBytes;
}

void CRetrWindow::Asked(std::int32_t number)
{
    ++mOutstanding;
    mBytes += RetrBytes(number);
}

void CRetrWindow::Answered(std::int32_t number)
{
    if (mOutstanding == 0)
        return;
    --mOutstanding;
    // Takes off what Asked added for the same number; a different one could leave mBytes wrong.
    mBytes -= RetrBytes(number);
}

qsizetype CRetrWindow::RetrBytes(std::int32_t number)
{
    // Number 120 gives 3 + 7 = 10.
    return QByteArray::number(number).size() + 7; // "RETR ", the number, CR LF
}
