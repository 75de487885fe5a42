/*
 * Builds mailboxes of made-up mail from a seed: each message is a complete multipart MIME text
 * with CR LF line ends, and a profile carries its messages with the sum of their octets. The
 * profile functions choose how many messages there are and how large, and Message writes one:
 * headers, a text part, then the attachments if it has some. One 64-bit state, started from the
 * seed and passed by reference through the helpers, feeds the random choices, so a draw added,
 * removed or moved changes what is generated after it.
 */
#include "bench/mailgen.h"

#include <array>
#include <string_view>

using namespace Qt::StringLiterals;

namespace MailGen {
namespace {

// splitmix64: small, fast and the same everywhere.
std::uint64_t Next(std::uint64_t &state)
{
    // The state only steps by an odd constant, wrapping at 64 bits, so it passes through every
    // value before it repeats and a seed of 0 works too. The mixing below touches only the copy.
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A number in [low, high].
qint64 Between(std::uint64_t &state, qint64 low, qint64 high)
{
    // Needs high >= low: with high one less than low the divisor would be 0. For 40 to 76 the
    // remainder is 0 to 36, so both ends can come up.
    return low + static_cast<qint64>(Next(state) % static_cast<std::uint64_t>(high - low + 1));
}

template <std::size_t N>
std::string_view Pick(std::uint64_t &state, const std::array<std::string_view, N> &items)
{
    return items[Next(state) % N];
}

constexpr std::array<std::string_view, 12> kFirstNames{
    "Anna", "Bruno", "Clara", "David", "Elena", "Felix", "Greta", "Hugo", "Ines", "Jonas", "Karin", "Lukas"};
constexpr std::array<std::string_view, 10> kLastNames{
    "Berger", "Novak", "Lindqvist", "Moreau", "Costa", "Keller", "Horvat", "Jansen", "Weiss", "Dubois"};
constexpr std::array<std::string_view, 8> kDomains{
    "example.org", "example.com", "example.net", "mail.example.org",
    "lists.example.net", "corp.example.com", "uni.example.edu", "shop.example.com"};
// The literal with the umlaut is split because a hex escape takes every hex digit that follows,
// and the "e" would join \x9f.
constexpr std::array<std::string_view, 10> kSubjects{
    "Quarterly report", "Re: meeting on Thursday", "Invoice 2024-0193", "Fwd: photos from the trip",
    "Build failed on main", "Lunch?", "Your order has shipped", "Re: Re: draft for review",
    "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen", "Minutes of the board meeting"};
constexpr std::array<std::string_view, 40> kWords{
    "the", "report", "attached", "please", "find", "meeting", "budget", "next", "week", "review",
    "draft", "thanks", "regards", "project", "figures", "numbers", "server", "mailbox", "message", "tomorrow",
    "schedule", "update", "changes", "version", "release", "customer", "order", "invoice", "shipping", "team",
    "question", "answer", "notes", "agenda", "office", "holiday", "travel", "photos", "contract", "signed"};
// Kept here as plain text, without the extra dot that POP3 puts before such lines on the wire.
constexpr std::array<std::string_view, 6> kDotLines{
    ".", "..", ". indented with a dot", "...and then nothing", ".signature follows", ".hidden file name"};
constexpr std::array<std::string_view, 6> kAttachments{
    "report.pdf", "photo.jpg", "data.xlsx", "archive.zip", "slides.pptx", "scan.png"};
// Parallel to kAttachments: one index picks both the name and its type, so the two must keep the
// same length and order.
constexpr std::array<std::string_view, 6> kAttachmentTypes{
    "application/pdf", "image/jpeg", "application/vnd.ms-excel", "application/zip",
    "application/vnd.ms-powerpoint", "image/png"};
constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths{
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

QByteArray Str(std::string_view s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

QByteArray Address(std::uint64_t &state)
{
    const QByteArray first = Str(Pick(state, kFirstNames));
    const QByteArray last = Str(Pick(state, kLastNames));
    return first + ' ' + last + " <" + first.toLower() + '.' + last.toLower() + '@' +
           Str(Pick(state, kDomains)) + '>';
}

QByteArray Date(std::uint64_t &state)
{
    // Days stop at 28 so that they exist in every month; hours, minutes and seconds start at 10 so
    // that they have two digits without padding.
    return Str(Pick(state, kDays)) + ", " + QByteArray::number(Between(state, 1, 28)) + ' ' +
           Str(Pick(state, kMonths)) + ' ' + QByteArray::number(Between(state, 2019, 2024)) + ' ' +
           QByteArray::number(Between(state, 10, 23)) + ':' + QByteArray::number(Between(state, 10, 59)) +
           ':' + QByteArray::number(Between(state, 10, 59)) + " +0100";
}

// Text lines of words until about `bytes` octets, some of them beginning with a dot.
void AppendText(std::uint64_t &state, QByteArray &out, qint64 bytes, bool utf8)
{
    // The size is checked only between lines, so the last one may run past it.
    const qint64 end = out.size() + bytes;
    QByteArray line;
    while (out.size() < end) {
        const std::uint64_t kind = Next(state) % 40;
        if (kind == 0) {
            out += Str(Pick(state, kDotLines)) + "\r\n";
            continue;
        }
        if (kind == 1) {
            out += "\r\n";
            continue;
        }
        line.clear();
        const qint64 width = Between(state, 40, 76);
        // The width is a lower bound: a line stops after the word that reaches it, so it can grow
        // to 84 characters from 75.
        while (line.size() < width) {
            if (!line.isEmpty())
                line += ' ';
            line += Str(Pick(state, kWords));
        }
        // Only here does the body get octets above 127, so a message declared 7bit stays plain
        // ASCII.
        if (utf8 && kind == 2)
            line += " \xe2\x80\x94 sch\xc3\xb6n, d\xc3\xa9j\xc3\xa0 vu";
        out += line + "\r\n";
    }
}

// Base64 lines of 76 characters until about `bytes` octets.
void AppendBase64(std::uint64_t &state, QByteArray &out, qint64 bytes)
{
    // 78 is 76 characters and CR LF. Rounded down, 1000 octets give 12 lines, or 936; a size too
    // small or negative still gives one line.
    const qint64 lines = std::max<qint64>(1, bytes / 78);
    out.reserve(out.size() + lines * 78);
    char line[78];
    line[76] = '\r';
    line[77] = '\n';
    for (qint64 i = 0; i < lines; ++i) {
        // One draw serves eight characters at six bits each; the tenth fills only the last four of
        // the 76. As 76 is a multiple of 4, no "=" padding is needed.
        for (int j = 0; j < 76; j += 8) {
            std::uint64_t r = Next(state);
            for (int k = 0; k < 8 && j + k < 76; ++k, r >>= 6)
                line[j + k] = kBase64[r & 63];
        }
        out.append(line, 78);
    }
}

} // namespace

QByteArray Message(std::uint64_t &state, int number, qint64 bytes)
{
    const bool utf8 = Next(state) % 4 == 0;
    const QByteArray from = Address(state);
    const QByteArray to = Address(state);
    // "=" and "_" are not in kBase64, so an attachment line can't be taken for the boundary. The
    // "=" is also why the header quotes it.
    const QByteArray boundary = "=_part_" + QByteArray::number(static_cast<qulonglong>(Next(state)), 16);
    const QByteArray id = QByteArray::number(number) + '.' +
                          QByteArray::number(static_cast<qulonglong>(Next(state)), 36) + '@' +
                          Str(Pick(state, kDomains));

    QByteArray out;
    out.reserve(bytes + 4096);
    out += "Return-Path: <bounce-" + QByteArray::number(number) + "@lists.example.net>\r\n";
    for (int hop = 0; hop < 2; ++hop) {
        out += "Received: from relay" + QByteArray::number(Between(state, 1, 9)) + ".example.net (relay" +
               QByteArray::number(Between(state, 1, 9)) + ".example.net [127.0.0." +
               QByteArray::number(Between(state, 2, 250)) + "])\r\n"
               "\tby mx.example.org with ESMTPS id " +
               QByteArray::number(static_cast<qulonglong>(Next(state)), 36) + "\r\n\tfor <" +
               to.mid(to.indexOf('<') + 1).chopped(1) + ">; " + Date(state) + "\r\n";
    }
    out += "From: " + from + "\r\n";
    out += "To: " + to + "\r\n";
    if (Next(state) % 3 == 0)
        out += "Cc: " + Address(state) + ",\r\n " + Address(state) + "\r\n";
    QByteArray subject = Str(Pick(state, kSubjects));
    // The one subject outside ASCII begins with "Gr"; it is swapped here unless the message is
    // UTF-8.
    if (!utf8 && subject.startsWith("Gr"))
        subject = "Greetings from Munich";
    out += "Subject: " + subject + " #" + QByteArray::number(number) + "\r\n";
    out += "Date: " + Date(state) + "\r\n";
    out += "Message-ID: <" + id + ">\r\n";
    if (number > 1 && Next(state) % 2 == 0)
        out += "In-Reply-To: <" + QByteArray::number(number - 1) + ".a@example.org>\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n";
    out += "X-Mailer: Generated for the benchmark\r\n";
    out += "\r\n";
    out += "This is a multi-part message in MIME format.\r\n\r\n";

    // The text part takes a share of the size; attachments take the rest.
    const qint64 room = std::max<qint64>(256, bytes - out.size() - 600);
    // Small messages are text only. Above 4096 octets of room there are 0 to 2 attachments, above
    // 200 KiB up to 3.
    const qint64 attachments = room > 4096 ? Between(state, 0, room > 200 * 1024 ? 3 : 2) : 0;
    // Text may take all the room: with 5000 left and 6000 drawn it gets 5000, and each attachment
    // then falls back to a single line.
    const qint64 textBytes = attachments == 0 ? room : std::min<qint64>(room, Between(state, 800, 6000));
    out += "--" + boundary + "\r\n";
    out += utf8 ? "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                : "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
    AppendText(state, out, textBytes, utf8);
    const qint64 perAttachment = attachments == 0 ? 0 : (room - textBytes) / attachments;
    for (qint64 a = 0; a < attachments; ++a) {
        const std::size_t kind = Next(state) % kAttachments.size();
        // The CR LF in front belongs to the delimiter, not to the part before it.
        out += "\r\n--" + boundary + "\r\n";
        out += "Content-Type: " + Str(kAttachmentTypes[kind]) + "; name=\"" + Str(kAttachments[kind]) + "\"\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; filename=\"" + Str(kAttachments[kind]) + "\"\r\n\r\n";
        // The 200 allows for the part's own headers: a share of 3000 leaves 2800, which is 35
        // lines.
        AppendBase64(state, out, perAttachment - 200);
    }
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}

Profile Sized(const QString &name, int count, qint64 low, qint64 high, std::uint64_t seed)
{
    Profile profile{name, {}, 0};
    std::uint64_t state = seed;
    profile.messages.reserve(count);
    // Numbering starts at 1, and all messages draw from one state, so a smaller count with the
    // same seed and range gives the first messages of a larger one.
    for (int i = 1; i <= count; ++i) {
        profile.messages.append(Message(state, i, Between(state, low, high)));
        profile.octets += profile.messages.constLast().size();
    }
    return profile;
}

Profile Many(int count, std::uint64_t seed)
{
    // 10000 is the plain "many"; another count shows in the name, as in "many500".
    return Sized(count == 10000 ? u"many"_s : u"many%1"_s.arg(count), count, 2 * 1024, 20 * 1024, seed);
}

Profile Big(qint64 bytes, std::uint64_t seed)
{
    Profile profile{u"big"_s, {}, 0};
    std::uint64_t state = seed;
    profile.messages.append(Message(state, 1, bytes));
    profile.octets = profile.messages.constLast().size();
    return profile;
}

Profile Mixed(qint64 bytes, std::uint64_t seed)
{
    Profile profile{u"mixed"_s, {}, 0};
    std::uint64_t state = seed;
    int number = 0;
    // Stops once the sum of real sizes reaches the target, so the last message may overshoot by
    // megabytes; a target of 0 gives no messages.
    while (profile.octets < bytes) {
        const std::uint64_t kind = Next(state) % 100;
        // 70 in 100 are small, 25 medium and 5 large. By the middles of the ranges (11, 260 and
        // 4608 KiB) the large few carry about three quarters of the octets.
        const qint64 size = kind < 70   ? Between(state, 2 * 1024, 20 * 1024)
                            : kind < 95 ? Between(state, 20 * 1024, 500 * 1024)
                                        : Between(state, 1024 * 1024, 8 * 1024 * 1024);
        profile.messages.append(Message(state, ++number, size));
        profile.octets += profile.messages.constLast().size();
    }
    return profile;
}

} // namespace MailGen
