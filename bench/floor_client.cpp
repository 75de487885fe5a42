// The floor: the least a POP3 client can do against a server. USER, PASS,
// STAT, then RETR 1 .. n; each reply is read until its end and thrown away.
// Only new bytes are scanned for the end. TCP_NODELAY is set, so a command
// leaves at once.
//
// floor_client PORT USER PASSWORD [keep] [window=N] [tls | stls] [ca=FILE]
//              [name=HOST] [cipher=NAME] [group=NAME] [uidl=FILE]
//              (always 127.0.0.1)
//
// keep: every message's bytes are kept in memory instead, to show what
// holding a mailbox costs by itself.
// window=N (1 to 10000; 1 when not given): up to N RETR commands are
// outstanding, the next ones sent in one write as replies end: the
// pipelined floor.
// tls: TLS from the first byte (as on port 995); stls: STLS (RFC 2595)
// right after the greeting, then TLS. Both verify the server's certificate
// against the authorities of ca=FILE and the name given (name=HOST,
// localhost when not given), which also goes out as the server name
// (SNI). cipher=NAME allows only that cipher: a TLS 1.3 suite
// (TLS_AES_256_GCM_SHA384) or a TLS 1.2 cipher in OpenSSL's names;
// group=NAME only that group for the key exchange (P-384, X25519).
// uidl=FILE: UIDL after STAT, and RETR only for the messages whose unique
// ids FILE does not list (all of them when it does not exist); then FILE
// lists every unique id of the mailbox, as a client that fetches only new
// messages remembers them.
//
// Prints "messages=N announced=A bytes=B" on success (N the messages
// retrieved, A the count STAT gave), then "tls=VERSION cipher=NAME
// group=NAME" for an encrypted connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

int gSocket = -1;
SSL *gSsl = nullptr; // the connection's TLS, once it has started
char gBuffer[256 * 1024];
long long gBytes = 0;
bool gKeep = false;
std::vector<std::string> gKept;

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    if (ERR_peek_error() != 0)
        ERR_print_errors_fp(stderr);
    std::exit(1);
}

// Some bytes from the connection; 0 when it has ended.
std::size_t Receive(char *buffer, std::size_t size)
{
    if (gSsl) {
        const int got = SSL_read(gSsl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (SSL_get_error(gSsl, got) == SSL_ERROR_ZERO_RETURN)
            return 0;
        Fail("TLS read failed");
    }
    const ssize_t got = read(gSocket, buffer, size);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void SendAll(const char *data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        if (gSsl) {
            const int n = SSL_write(gSsl, data + sent, static_cast<int>(std::min<std::size_t>(size - sent, 1 << 30)));
            if (n <= 0)
                Fail("TLS write failed");
            sent += static_cast<std::size_t>(n);
        } else {
            const ssize_t n = write(gSocket, data + sent, size - sent);
            if (n <= 0) {
                std::perror("write");
                std::exit(1);
            }
            sent += static_cast<std::size_t>(n);
        }
    }
}

void Send(const char *command, const char *argument)
{
    char line[512];
    const int n =
        std::snprintf(line, sizeof line, "%s%s%s\r\n", command, argument ? " " : "", argument ? argument : "");
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof line)
        Fail("command too long");
    SendAll(line, static_cast<std::size_t>(n));
}

[[noreturn]] void Trailing()
{
    Fail("data after the end of a reply");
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
        const size_t n = Receive(gBuffer, sizeof gBuffer);
        if (n == 0)
            Fail("connection ended");
        if (!any) {
            first = gBuffer[0];
            any = true;
        }
        if (firstLine && lineKept < firstLineSize - 1) {
            const size_t kept = std::min(n, firstLineSize - 1 - lineKept);
            std::memcpy(firstLine + lineKept, gBuffer, kept);
            lineKept += kept;
            firstLine[lineKept] = 0;
        }
        gBytes += static_cast<long long>(n);
        // An end split across two reads: the last bytes of the one before
        // and the first of this one.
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

// A whole multi-line reply (one that holds no message, so no line of it is
// dot-stuffed), status line and terminator included.
std::string MultiLine()
{
    std::string reply;
    while (reply.size() < 5 || reply.compare(reply.size() - 5, 5, "\r\n.\r\n") != 0) {
        const size_t n = Receive(gBuffer, sizeof gBuffer);
        if (n == 0)
            Fail("connection ended");
        gBytes += static_cast<long long>(n);
        reply.append(gBuffer, n);
        if (reply[0] != '+')
            Fail("error reply");
    }
    return reply;
}

// Sends RETR for numbers[first] .. numbers[last - 1] in one write.
void SendRetrs(const std::vector<long> &numbers, std::size_t first, std::size_t last)
{
    std::string commands;
    for (std::size_t i = first; i < last; ++i)
        commands += "RETR " + std::to_string(numbers[i]) + "\r\n";
    SendAll(commands.data(), commands.size());
}

// RETR of each of numbers with up to `window` outstanding. Each reply is
// "+OK" and the message up to CR LF "." CR LF, whose first CR LF may be the
// status line's own; a reply's end is looked for from its first byte,
// across reads.
bool Retrieve(const std::vector<long> &numbers, std::size_t window)
{
    static constexpr char kEnd[] = "\r\n.\r\n";
    constexpr std::size_t kEndLength = sizeof kEnd - 1;
    const std::size_t count = numbers.size();
    std::size_t sent = std::min(count, window);
    std::size_t done = 0;
    if (sent > 0)
        SendRetrs(numbers, 0, sent);
    bool atReplyStart = true;
    std::size_t matched = 0; // how much of the end the current reply's bytes so far close with
    while (done < count) {
        const std::size_t n = Receive(gBuffer, sizeof gBuffer);
        if (n == 0) {
            std::fprintf(stderr, "connection ended\n");
            return false;
        }
        gBytes += static_cast<long long>(n);
        const std::size_t sentBefore = sent;
        std::size_t pos = 0; // the first byte of this read not yet given to a reply
        while (pos < n) {
            if (atReplyStart) {
                if (gBuffer[pos] != '+') {
                    std::fprintf(stderr, "RETR %ld: error reply\n", numbers[done]);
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
            SendRetrs(numbers, sentBefore, sent);
    }
    return true;
}

// TLS on the connection, the certificate verified against the authorities
// of caFile and name.
void StartTls(const std::string &caFile, const std::string &name, const std::string &cipher, const std::string &group)
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context)
        Fail("no TLS context");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (caFile.empty() || SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1)
        Fail("ca=FILE: no authority to trust");
    if (!cipher.empty()) {
        // Only this one: a TLS 1.3 suite, or a cipher of TLS 1.2 and before.
        const bool suite = cipher.rfind("TLS_", 0) == 0;
        if (suite ? SSL_CTX_set_ciphersuites(context, cipher.c_str()) != 1
                  : SSL_CTX_set_cipher_list(context, cipher.c_str()) != 1 || SSL_CTX_set_ciphersuites(context, "") != 1)
            Fail("cipher=NAME: not a cipher OpenSSL knows");
        if (suite)
            SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
        else
            SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    }
    if (!group.empty() && SSL_CTX_set1_groups_list(context, group.c_str()) != 1)
        Fail("group=NAME: not a group OpenSSL knows");
    gSsl = SSL_new(context);
    SSL_set_fd(gSsl, gSocket);
    // SSL_set_tlsext_host_name, without the macro's cast.
    SSL_ctrl(gSsl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char *>(name.c_str()));
    SSL_set1_host(gSsl, name.c_str());
    if (SSL_connect(gSsl) != 1)
        Fail("TLS handshake failed");
}

std::string TlsFigures()
{
    if (!gSsl)
        return {};
    const char *group = "unknown";
    const int nid = static_cast<int>(SSL_get_negotiated_group(gSsl));
    if (nid != NID_undef) {
        if (const char *name = OBJ_nid2sn(nid & ~TLSEXT_nid_unknown))
            group = name;
    }
    return std::string(" tls=") + SSL_get_version(gSsl) + " cipher=" + SSL_get_cipher_name(gSsl) + " group=" + group;
}

// The unique ids the UIDL reply lists, by message number (1-based; [0] unused).
std::vector<std::string> UniqueIds(const std::string &reply, long count)
{
    std::vector<std::string> ids(static_cast<std::size_t>(count) + 1);
    std::size_t line = reply.find("\r\n") + 2; // after the status line
    while (line < reply.size()) {
        const std::size_t end = reply.find("\r\n", line);
        if (end == std::string::npos || reply.compare(line, end - line, ".") == 0)
            break;
        const std::string text = reply.substr(line, end - line);
        const std::size_t space = text.find(' ');
        const long number = std::strtol(text.c_str(), nullptr, 10);
        if (space == std::string::npos || number < 1 || number > count)
            Fail("UIDL: a line that names no message");
        ids[static_cast<std::size_t>(number)] = text.substr(space + 1);
        line = end + 2;
    }
    return ids;
}

} // namespace

int main(int argc, char **argv)
{
    long window = 1;
    bool usage = argc < 4;
    enum class Tls { None, FirstByte, Stls } tls = Tls::None;
    std::string caFile;
    std::string name = "localhost";
    std::string cipher;
    std::string group;
    std::string uidlFile;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "keep")
            gKeep = true;
        else if (arg.rfind("window=", 0) == 0)
            window = std::strtol(arg.c_str() + 7, nullptr, 10);
        else if (arg == "tls")
            tls = Tls::FirstByte;
        else if (arg == "stls")
            tls = Tls::Stls;
        else if (arg.rfind("ca=", 0) == 0)
            caFile = arg.substr(3);
        else if (arg.rfind("name=", 0) == 0)
            name = arg.substr(5);
        else if (arg.rfind("cipher=", 0) == 0)
            cipher = arg.substr(7);
        else if (arg.rfind("group=", 0) == 0)
            group = arg.substr(6);
        else if (arg.rfind("uidl=", 0) == 0)
            uidlFile = arg.substr(5);
        else
            usage = true;
    }
    if (usage || window < 1 || window > 10000) {
        std::fprintf(stderr, "usage: floor_client PORT USER PASSWORD [keep] [window=N] [tls | stls] [ca=FILE] "
                             "[name=HOST] [cipher=NAME] [group=NAME] [uidl=FILE]\n");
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

    if (tls == Tls::FirstByte)
        StartTls(caFile, name, cipher, group);
    if (Reply("\r\n") != '+')
        return 1;
    if (tls == Tls::Stls) {
        Send("STLS", nullptr);
        if (Reply("\r\n") != '+')
            Fail("STLS refused");
        StartTls(caFile, name, cipher, group);
    }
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

    std::vector<long> wanted;
    std::vector<std::string> ids;
    if (!uidlFile.empty()) {
        Send("UIDL", nullptr);
        ids = UniqueIds(MultiLine(), count);
        std::unordered_set<std::string> known;
        std::ifstream in(uidlFile);
        for (std::string id; std::getline(in, id);)
            known.insert(id);
        for (long i = 1; i <= count; ++i) {
            if (!known.contains(ids[static_cast<std::size_t>(i)]))
                wanted.push_back(i);
        }
    } else {
        wanted.reserve(static_cast<std::size_t>(count));
        for (long i = 1; i <= count; ++i)
            wanted.push_back(i);
    }
    if (!Retrieve(wanted, static_cast<std::size_t>(window)))
        return 1;
    Send("QUIT", nullptr);
    Reply("\r\n");
    if (!uidlFile.empty()) {
        std::ofstream out(uidlFile, std::ios::trunc);
        for (long i = 1; i <= count; ++i)
            out << ids[static_cast<std::size_t>(i)] << '\n';
        if (!out)
            Fail("uidl=FILE: cannot write it");
    }
    const std::string figures = TlsFigures();
    close(gSocket);
    std::printf("messages=%zu announced=%ld bytes=%lld%s\n", wanted.size(), count, gBytes, figures.c_str());
    std::fflush(stdout);
    std::_Exit(0); // what was kept is not freed one message at a time
}
