// What keeping messages costs, on the path the retrieval takes for each
// message (reply framing, CMessage::CreateFromBytes, CMessageKeeper):
//
//   keep_bench memory [COUNT]   resident bytes per kept message of 30 bytes,
//                               keyless (memory-keyed: with a Message-ID)
//   keep_bench keyless [COUNT]  a first and a second check of COUNT keyless
//                               notices of one length, each timed
//
// Not a test: run it by hand (see bench/README.md).

#include "message/cmessagekeeper.h"
#include "retrieval/cpop3replyreader.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * 4096;
}

// One message as the server sends it, framed and kept as the retrieval does.
void Fetch(CPop3ReplyReader &reader, CMessages &messages, CMessageKeeper &keeper, const QByteArray &text)
{
    reader.Append("+OK " + QByteArray::number(text.size()) + " octets\r\n" + text + ".\r\n");
    QByteArray status;
    QByteArray body;
    if (reader.TakeMultiLine(status, body) != CPop3ReplyReader::ReadResult::Complete)
        std::abort();
    auto message = std::make_shared<CMessage>();
    message->CreateFromBytes(std::move(body), reader.LastTextFacts());
    if (keeper.Keep(messages, message) == CMessageKeeper::Kept::Full)
        std::abort(); // the bench sets no limit
}

QByteArray Notice(int i, bool withId)
{
    char text[96];
    if (withId)
        std::snprintf(text, sizeof text, "Message-ID:<%08d@x>\r\n\r\nx\r\n", i);
    else
        std::snprintf(text, sizeof text, "Subject: c\r\n\r\nCode: %08d\r\n", i);
    return QByteArray(text);
}

// One kind per process, so that memory freed by one is not reused by the other.
int Memory(int count, bool withId)
{
    {
        CPop3ReplyReader reader;
        CMessages messages;
        CMessageKeeper keeper;
        keeper.BeginCheck();
        const long before = ResidentBytes();
        for (int i = 0; i < count; ++i)
            Fetch(reader, messages, keeper, Notice(i, withId));
        const long after = ResidentBytes();
        std::printf("%s, %d bytes each: %d messages, %.0f bytes of RSS per kept message\n",
                    withId ? "with a Message-ID" : "keyless", int(Notice(0, withId).size()), messages.Count(),
                    double(after - before) / count);
    }
    return 0;
}

int Keyless(int count)
{
    CPop3ReplyReader reader;
    CMessages messages;
    CMessageKeeper keeper;
    double seconds[2] = {0, 0};
    for (int check = 0; check < 2; ++check) {
        keeper.BeginCheck();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i)
            Fetch(reader, messages, keeper,
                  "Subject: code\r\n\r\nYour code is " + QByteArray::number(10000000 + i) + "\r\n");
        seconds[check] = double(timer.nsecsElapsed()) / 1e9;
    }
    std::printf("%d keyless notices of one length: first check %.3f s, second %.3f s (%.2fx), %d held\n", count,
                seconds[0], seconds[1], seconds[1] / seconds[0], messages.Count());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (std::strcmp(what, "memory") == 0 || std::strcmp(what, "memory-keyed") == 0)
        return Memory(count > 0 ? count : 1000000, std::strcmp(what, "memory-keyed") == 0);
    if (std::strcmp(what, "keyless") == 0)
        return Keyless(count > 0 ? count : 40000);
    std::fprintf(stderr, "usage: keep_bench memory|memory-keyed|keyless [COUNT]\n");
    return 2;
}
