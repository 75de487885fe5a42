// A link with a round trip of its own between a client and a server on
// 127.0.0.1: every byte is held half the round trip on its way to the server
// and half on its way back. Order is kept, bandwidth is not limited (a
// direction reads as fast as its sender writes and holds what it read), and
// the connection to the server is made half a round trip after the client's,
// so that the greeting arrives one round trip after connect, as over a link.
//
// delay_proxy SERVER_PORT ROUND_TRIP_MS LIFETIME_SECONDS
// Listens on a free port of 127.0.0.1 and prints "port=N" on its first line.
// Ends after LIFETIME_SECONDS, on SIGTERM or SIGKILL by its PID, or when the
// process that started it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Nanoseconds = long long;

Nanoseconds Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanoseconds>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepUntil(Nanoseconds when)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(when / 1000000000LL);
    ts.tv_nsec = static_cast<long>(when % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// What one direction holds: the bytes of each read, with the time they are due.
struct Chunk {
    Nanoseconds due = 0;
    std::vector<char> bytes;
};

// Held bytes beyond which a direction stops reading until its writer catches
// up: far above what any mailbox of the benchmark puts in flight.
constexpr std::size_t kMaxHeld = 512u * 1024 * 1024;

class Direction
{
public:
    Direction(int from, int to, Nanoseconds delay) : mFrom(from), mTo(to), mDelay(delay) {}

    // Reads until the sender closes its side, then lets the writer finish.
    void Read()
    {
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const ssize_t got = read(mFrom, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            const Nanoseconds due = Now() + mDelay;
            std::unique_lock lock(mMutex);
            if (got <= 0) {
                mEnded = true;
                mChanged.notify_all();
                return;
            }
            // A chunk of its own size: a command line does not hold a whole buffer.
            mHeldBytes += static_cast<std::size_t>(got);
            mChunks.push_back({due, std::vector<char>(buffer.begin(), buffer.begin() + got)});
            mChanged.notify_all();
            mChanged.wait(lock, [this] { return mHeldBytes < kMaxHeld || mBroken; });
            if (mBroken)
                return;
        }
    }

    // Writes each chunk when it is due, in order; at the end closes the
    // receiver's side for writing, as the sender did.
    void Write()
    {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(mMutex);
                mChanged.wait(lock, [this] { return !mChunks.empty() || mEnded; });
                if (mChunks.empty()) {
                    shutdown(mTo, SHUT_WR);
                    return;
                }
                chunk = std::move(mChunks.front());
                mChunks.pop_front();
            }
            SleepUntil(chunk.due);
            std::size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                const ssize_t n = write(mTo, chunk.bytes.data() + sent, chunk.bytes.size() - sent);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    std::unique_lock lock(mMutex);
                    mBroken = true;
                    mChanged.notify_all();
                    shutdown(mFrom, SHUT_RD);
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
            std::unique_lock lock(mMutex);
            mHeldBytes -= chunk.bytes.size();
            mChanged.notify_all();
        }
    }

private:
    int mFrom;
    int mTo;
    Nanoseconds mDelay;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Chunk> mChunks;
    std::size_t mHeldBytes = 0;
    bool mEnded = false;
    bool mBroken = false;
};

void NoDelay(int socket)
{
    const int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One client's connection: to the server half a round trip later, then both
// directions until both have ended.
void Serve(int client, unsigned short serverPort, Nanoseconds half)
{
    SleepUntil(Now() + half);
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(serverPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("delay_proxy: connect");
        close(client);
        if (server >= 0)
            close(server);
        return;
    }
    NoDelay(client);
    NoDelay(server);
    Direction up(client, server, half);
    Direction down(server, client, half);
    std::thread threads[] = {std::thread([&] { up.Read(); }), std::thread([&] { up.Write(); }),
                             std::thread([&] { down.Read(); }), std::thread([&] { down.Write(); })};
    for (std::thread &thread : threads)
        thread.join();
    close(client);
    close(server);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: delay_proxy SERVER_PORT ROUND_TRIP_MS LIFETIME_SECONDS\n");
        return 2;
    }
    const auto serverPort = static_cast<unsigned short>(std::atoi(argv[1]));
    const double roundTripMs = std::atof(argv[2]);
    const unsigned lifetime = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    if (serverPort == 0 || roundTripMs < 0 || roundTripMs > 10000 || lifetime == 0) {
        std::fprintf(stderr, "delay_proxy: bad arguments\n");
        return 2;
    }
    // Bounded: the alarm's default action ends the process, and so does the
    // end of the one that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 1;
    alarm(lifetime);
    // Sleeps end when they are due, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL);
    signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("delay_proxy: listen");
        return 1;
    }
    std::printf("port=%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const auto half = static_cast<Nanoseconds>(roundTripMs * 1e6 / 2);
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            std::perror("delay_proxy: accept");
            return 1;
        }
        std::thread(Serve, client, serverPort, half).detach();
    }
}
