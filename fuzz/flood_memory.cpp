// Measures what a flood costs: a server that answers the login and STAT and
// then sends the body of message 1 for ever, with no terminator, against
// the real TCP client and the dialogue with its real per-message limit.
// Prints the peak resident memory of the client process when the check has
// ended. Not a test: run it by hand (bash tools/fuzz flood-memory).
//
// The server is a child process, so its buffers are not counted.

#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"
#include "tests/support/recordinghost.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Qt::StringLiterals;

namespace {

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void WriteAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0)
            _exit(0); // the client has gone
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads one line from the client; ends the child when the client has gone.
std::string ReadLine(int fd)
{
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n')
            return line;
        line += c;
    }
    _exit(0);
}

[[noreturn]] void Serve(int listener)
{
    signal(SIGPIPE, SIG_IGN);
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
        _exit(1);
    // Each command is answered by its verb, up to RETR; any other (CAPA) is refused.
    const auto reply = [fd](const char *text) { WriteAll(fd, text, std::strlen(text)); };
    reply("+OK ready\r\n");
    for (;;) {
        const std::string command = ReadLine(fd).substr(0, 4);
        if (command == "RETR")
            break;
        reply(command == "STAT" ? "+OK 1 0\r\n" : command == "USER" || command == "PASS" ? "+OK\r\n" : "-ERR\r\n");
    }
    reply("+OK flood\r\n");
    std::string line(78, 'x');
    line += "\r\n";
    std::string block;
    while (block.size() < 1 << 20)
        block += line;
    for (;;)
        WriteAll(fd, block.data(), block.size());
}

} // namespace

int main(int argc, char *argv[])
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    const pid_t server = fork();
    if (server == 0)
        Serve(listener);
    close(listener);

    QCoreApplication app(argc, argv);
    CQtTcpClient winsock;
    winsock.SetPortOverride(ntohs(address.sin_port));
    CRecordingHost host;
    host.host = u"127.0.0.1"_s;
    CPop3Retrieval retrieval(winsock, host);
    qsizetype limit = CPop3ReplyReader::kMaxMessageBytes;
    // A lower limit in MiB may be given, to see how the cost grows with it.
    if (argc > 1)
        limit = qsizetype(std::atoll(argv[1])) << 20;
    retrieval.SetMaxMessageBytes(limit);
    QObject::connect(&retrieval, &CPop3Retrieval::CheckEnded, &app, &QCoreApplication::quit);
    const long before = PeakKiB();
    QElapsedTimer clock;
    clock.start();
    retrieval.StartCheck();
    app.exec();

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::printf("limit: %lld MiB\n", static_cast<long long>(limit >> 20));
    std::printf("box: %s\n", qPrintable(host.boxes.value(0).text));
    std::printf("peak resident memory: %ld MiB (%ld MiB before the check), %.1f s\n", PeakKiB() / 1024,
                before / 1024, static_cast<double>(clock.elapsed()) / 1000);
    return 0;
}
