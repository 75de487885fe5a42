#pragma once

#include <QByteArrayView>

#include <array>
#include <cstdint>

// What is known of a text's bytes before a message is made of them: whether
// they are all valid UTF-8, and then how many UTF-16 units they decode to.
struct CUtf8Facts {
    bool valid = true;
    qsizetype utf16Length = 0;

    friend bool operator==(const CUtf8Facts &, const CUtf8Facts &) = default;
};

// Finds the CUtf8Facts of a text that comes in pieces, each looked at once
// as it is added. A piece may end inside a sequence: its first bytes are
// held until the rest of it comes, so that the facts are those of the whole
// text however it is cut.
class CUtf8Tally
{
public:
    // Adds the bytes that follow those added before.
    void Add(QByteArrayView bytes);
    // The facts of all the bytes added: a text that ends inside a sequence
    // is not valid.
    [[nodiscard]] CUtf8Facts Facts() const;
    void Clear() { *this = CUtf8Tally(); }

    // The facts of one whole text.
    [[nodiscard]] static CUtf8Facts Of(QByteArrayView bytes);

private:
    // Checks and counts bytes that end where a sequence ends.
    void Take(QByteArrayView whole);

    bool mValid = true;
    qsizetype mUnits = 0;
    // The first bytes of a sequence the last piece ended in.
    std::array<char, 4> mHeld{};
    qsizetype mHeldCount = 0;
};
