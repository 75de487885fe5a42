// A POP3 server over TLS 1.2 that changes its certificate in the middle of
// a session: after the client's USER it renegotiates the session with a
// second certificate, then answers. Qt's own server cannot renegotiate, nor
// can Python's ssl, so the tests run this small one of their own.
//
//   tls_renegotiator <chain.pem> <key.pem> <next-chain.pem> <next-key.pem>
//
// With "-" for the next chain it never renegotiates: a TLS 1.2 session
// that ends with the server's close_notify after QUIT's "+OK".
// It listens on 127.0.0.1 on a port the system picks, writes "port N" on
// its standard output, takes one connection, and writes every line the
// client sends ("C: USER ann") and what became of the renegotiation
// ("renegotiated", or "renegotiation failed"). It ends when the client
// goes, at QUIT, or after a minute whatever happens.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Fail(const char *what)
{
    std::fprintf(stderr, "tls_renegotiator: %s\n", what);
    ERR_print_errors_fp(stderr);
    return 1;
}

bool Write(SSL *ssl, const std::string &text)
{
    return SSL_write(ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

// One line from the client, without its CR LF; false when it has gone.
bool ReadLine(SSL *ssl, std::string &line)
{
    line.clear();
    char c = 0;
    while (SSL_read(ssl, &c, 1) == 1) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line += c;
    }
    return false;
}

bool Renegotiate(SSL *ssl, const char *chain, const char *key)
{
    if (SSL_use_certificate_chain_file(ssl, chain) != 1 || SSL_use_PrivateKey_file(ssl, key, SSL_FILETYPE_PEM) != 1)
        return false;
    // A full handshake, so that the new certificate is sent.
    SSL_set_options(ssl, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    return SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: tls_renegotiator <chain.pem> <key.pem> <next-chain.pem> <next-key.pem>\n");
        return 2;
    }
    alarm(60);

    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1
        || SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1)
        return Fail("cannot set up TLS");
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return Fail("cannot listen");
    Say("port " + std::to_string(ntohs(address.sin_port)));

    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0)
        return Fail("cannot accept");
    SSL *ssl = SSL_new(context);
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) != 1)
        return Fail("the handshake failed");
    Write(ssl, "+OK ready\r\n");

    std::string line;
    while (ReadLine(ssl, line)) {
        Say("C: " + line);
        if (line == "CAPA") {
            Write(ssl, "+OK\r\nUSER\r\n.\r\n");
        } else if (line.rfind("USER ", 0) == 0) {
            if (std::strcmp(argv[3], "-") == 0) {
                Write(ssl, "+OK\r\n");
            } else if (!Renegotiate(ssl, argv[3], argv[4])) {
                Say("renegotiation failed");
                ERR_print_errors_fp(stderr);
                break;
            } else {
                Say("renegotiated");
                Write(ssl, "+OK\r\n");
            }
        } else if (line.rfind("PASS ", 0) == 0) {
            Write(ssl, "+OK\r\n");
        } else if (line == "STAT") {
            Write(ssl, "+OK 0 0\r\n");
        } else if (line == "QUIT") {
            Write(ssl, "+OK\r\n");
            break;
        } else {
            Write(ssl, "-ERR\r\n");
        }
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(connection);
    close(listener);
    SSL_CTX_free(context);
    return 0;
}
