#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>

#include <optional>

// The capabilities a POP3 server lists in its reply to CAPA (RFC 2449
// section 5): one capability a line, its tag first, then its parameters.
// Tags are compared without regard to case.
//
// A list that cannot be read as one (an empty line, a line that begins
// with a space, a control character or an 8-bit byte in a tag) is no list:
// Parse gives nullopt, and the check goes on as with a server that knows no
// extensions.
class CPop3Capabilities
{
public:
    // The text of a CAPA response, as CPop3ReplyReader::TakeMultiLine gives
    // it: the lines after the status line, dot-stuffing removed.
    [[nodiscard]] static std::optional<CPop3Capabilities> Parse(QByteArrayView text);

    // Whether the list holds the capability with this tag.
    [[nodiscard]] bool Has(QByteArrayView tag) const;

private:
    // The tags, upper case; a set, so that a long list is read in time
    // linear in its length.
    QSet<QByteArray> mTags;
};
