// The floor: the least a POP3 client can do against a server. USER, PASS,
// STAT, then RETR 1 .. n; each reply is read until its end and thrown away.
// Only new bytes are scanned for the end. TCP_NODELAY is set, so a command
// leaves at once.
//
// floor_client PORT USER PASSWORD [keep] [window=N]  (always 127.0.0.1)
// With "keep" every message's bytes are kept in memory instead, to show what
// holding a mailbox costs by itself. With "window=N" (1 to 1000; 1 when not
// given) up to N RETR commands are outstanding: the pipelined floor, which
// sends the next RETR as each reply ends, all of them in one write.
// Prints "messages=N bytes=B" on success.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int gSocket = -1;
char gBuffer[256 * 1024];
long long gBytes = 0;
bool gKeep = false;
std::vector<std::string> gKept;

void Send(const char *command, const char *argument)
{
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%s%s%s\r\n", command, argument ? " " : "", argument ? argument : "");
    if (n <= 0 || write(gSocket, line, static_cast<size_t>(n)) != n) {
        std::perror("write");
        std::exit(1);
    }
}

[[noreturn]] void Trailing()
{
    std::fprintf(stderr, "data after the end of a reply\n");
    std::exit(1);
}

// Reads until the reply ends with `end` (CR LF for a line, CR LF . CR LF for
// a message); returns the first byte of the reply.
char Reply(const char *end, char *firstLine = nullptr, size_t firstLineSize = 0)
{
    const size_t endLength = std::strlen(end);
    size_t matched = 0;
    char first = 0;
    bool any = false;
    size_t lineKept = 0; // of firstLine, which gathers the reply's first bytes across reads
    if (firstLine)
        firstLine[0] = 0;
    for (;;) {
        const ssize_t got = read(gSocket, gBuffer, sizeof gBuffer);
        if (got <= 0) {
            std::fprintf(stderr, "connection ended\n");
            std::exit(1);
        }
        if (!any) {
            first = gBuffer[0];
            any = true;
        }
        if (firstLine && lineKept < firstLineSize - 1) {
            const size_t n = std::min(static_cast<size_t>(got), firstLineSize - 1 - lineKept);
            std::memcpy(firstLine + lineKept, gBuffer, n);
            lineKept += n;
            firstLine[lineKept] = 0;
        }
        gBytes += got;
        if (gKeep && !gKept.empty())
            gKept.back().append(gBuffer, static_cast<size_t>(got));
        // An end split across two reads: the last bytes of the one before
        // and the first of this one.
        const size_t n = static_cast<size_t>(got);
        for (size_t i = 0; matched > 0 && i < n && i < endLength; ++i) {
            if (gBuffer[i] != end[matched]) {
                matched = 0;
                break;
            }
            if (++matched == endLength) {
                if (i + 1 != n)
                    Trailing();
                return first;
            }
        }
        if (matched > 0)
            continue; // this whole read went on with the end; it is not complete yet
        const void *hit = memmem(gBuffer, n, end, endLength);
        if (hit) {
            if (static_cast<const char *>(hit) + endLength != gBuffer + n)
                Trailing();
            return first;
        }
        // How much of the end this read closes with.
        matched = 0;
        for (size_t k = endLength - 1; k > 0; --k) {
            if (n >= k && std::memcmp(gBuffer + n - k, end, k) == 0) {
                matched = k;
                break;
            }
        }
    }
}


// Sends RETR first .. last (at most `window` of them) in one write.
void SendRetrs(long first, long last)
{
    std::string commands;
    for (long i = first; i <= last; ++i)
        commands += "RETR " + std::to_string(i) + "\r\n";
    std::size_t sent = 0;
    while (sent < commands.size()) {
        const ssize_t n = write(gSocket, commands.data() + sent, commands.size() - sent);
        if (n <= 0) {
            std::perror("write");
            std::exit(1);
        }
        sent += static_cast<std::size_t>(n);
    }
}

// RETR 1 .. count with up to `window` outstanding. Each reply is "+OK" and
// the message up to CR LF "." CR LF, whose first CR LF may be the status
// line's own; a reply's end is looked for from its first byte, across reads.
bool RetrieveAll(long count, long window)
{
    static constexpr char kEnd[] = "\r\n.\r\n";
    constexpr std::size_t kEndLength = sizeof kEnd - 1;
    long sent = std::min(count, window);
    long done = 0;
    if (sent > 0)
        SendRetrs(1, sent);
    bool atReplyStart = true;
    std::size_t matched = 0; // how much of the end the current reply's bytes so far close with
    while (done < count) {
        const ssize_t got = read(gSocket, gBuffer, sizeof gBuffer);
        if (got <= 0) {
            std::fprintf(stderr, "connection ended\n");
            return false;
        }
        gBytes += got;
        const std::size_t n = static_cast<std::size_t>(got);
        const long sentBefore = sent;
        std::size_t pos = 0; // the first byte of this read not yet given to a reply
        while (pos < n) {
            if (atReplyStart) {
                if (gBuffer[pos] != '+') {
                    std::fprintf(stderr, "RETR %ld: error reply\n", done + 1);
                    return false;
                }
                if (done == count) {
                    std::fprintf(stderr, "data after the last reply\n");
                    return false;
                }
                if (gKeep)
                    gKept.emplace_back();
                atReplyStart = false;
                matched = 0;
            }
            std::size_t end = 0;
            // An end begun in the read before goes on here.
            std::size_t i = pos;
            while (matched > 0 && matched < kEndLength && i < n && gBuffer[i] == kEnd[matched]) {
                ++i;
                ++matched;
            }
            if (matched == kEndLength) {
                end = i;
            } else if (matched > 0 && i == n) {
                if (gKeep)
                    gKept.back().append(gBuffer + pos, n - pos);
                break; // the whole read went on with the end; not complete yet
            } else {
                matched = 0;
                const void *hit = memmem(gBuffer + pos, n - pos, kEnd, kEndLength);
                if (!hit) {
                    if (gKeep)
                        gKept.back().append(gBuffer + pos, n - pos);
                    for (std::size_t k = std::min(kEndLength - 1, n - pos); k > 0; --k) {
                        if (std::memcmp(gBuffer + n - k, kEnd, k) == 0) {
                            matched = k;
                            break;
                        }
                    }
                    break;
                }
                end = static_cast<std::size_t>(static_cast<const char *>(hit) - gBuffer) + kEndLength;
            }
            if (gKeep)
                gKept.back().append(gBuffer + pos, end - pos);
            ++done;
            pos = end;
            atReplyStart = true;
            if (sent < count)
                ++sent;
        }
        if (done == count && pos < n) {
            std::fprintf(stderr, "data after the last reply\n");
            return false;
        }
        if (sent > sentBefore)
            SendRetrs(sentBefore + 1, sent);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    long window = 1;
    bool usage = argc < 4;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "keep") == 0)
            gKeep = true;
        else if (std::strncmp(argv[i], "window=", 7) == 0)
            window = std::strtol(argv[i] + 7, nullptr, 10);
        else
            usage = true;
    }
    if (usage || window < 1 || window > 1000) {
        std::fprintf(stderr, "usage: floor_client PORT USER PASSWORD [keep] [window=N]\n");
        return 2;
    }
    gSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(gSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    const int one = 1;
    setsockopt(gSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (Reply("\r\n") != '+')
        return 1;
    Send("USER", argv[2]);
    if (Reply("\r\n") != '+')
        return 1;
    Send("PASS", argv[3]);
    if (Reply("\r\n") != '+')
        return 1;
    Send("STAT", nullptr);
    char stat[128];
    if (Reply("\r\n", stat, sizeof stat) != '+')
        return 1;
    const long count = std::strtol(stat + 4, nullptr, 10);
    if (!RetrieveAll(count, window))
        return 1;
    Send("QUIT", nullptr);
    Reply("\r\n");
    close(gSocket);
    std::printf("messages=%ld bytes=%lld\n", count, gBytes);
    std::fflush(stdout);
    std::_Exit(0); // what was kept is not freed one message at a time
}
