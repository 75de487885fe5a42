// The floor: the least a serial POP3 client can do against a server. USER,
// PASS, STAT, then RETR 1 .. n one at a time; each reply is read until its
// end and thrown away. Only new bytes are scanned for the end.
//
// floor_client PORT USER PASSWORD [keep]  (always 127.0.0.1)
// With "keep" every message's bytes are kept in memory instead, to show what
// holding a mailbox costs by itself.
// Prints "messages=N bytes=B" on success.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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
    for (;;) {
        const ssize_t got = read(gSocket, gBuffer, sizeof gBuffer);
        if (got <= 0) {
            std::fprintf(stderr, "connection ended\n");
            std::exit(1);
        }
        if (!any) {
            first = gBuffer[0];
            any = true;
            if (firstLine) {
                const size_t n = static_cast<size_t>(got) < firstLineSize - 1 ? static_cast<size_t>(got) : firstLineSize - 1;
                std::memcpy(firstLine, gBuffer, n);
                firstLine[n] = 0;
            }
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

} // namespace

int main(int argc, char **argv)
{
    gKeep = argc == 5 && std::strcmp(argv[4], "keep") == 0;
    if (argc != 4 && !gKeep) {
        std::fprintf(stderr, "usage: floor_client PORT USER PASSWORD [keep]\n");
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
    char number[24];
    for (long i = 1; i <= count; ++i) {
        std::snprintf(number, sizeof number, "%ld", i);
        Send("RETR", number);
        if (gKeep)
            gKept.emplace_back();
        // The status line's CR LF begins the terminator of an empty message.
        if (Reply("\r\n.\r\n") != '+')
            return 1;
    }
    Send("QUIT", nullptr);
    Reply("\r\n");
    close(gSocket);
    std::printf("messages=%ld bytes=%lld\n", count, gBytes);
    std::fflush(stdout);
    std::_Exit(0); // what was kept is not freed one message at a time

}
