#pragma once

#include "message/utf8tally.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// One retrieved mail message: its whole text, its header block, its body and
// sixteen header fields picked out of the header block (RFC 5322).
//
// A plain record with a parser; it does no input or output. Objects are
// shared by reference (CMessagePtr).
class CMessage
{
public:
    // The nineteen string properties, in their documented order.
    enum class Field : std::uint8_t {
        Headers,
        MessageBody,
        MessageText,
        Encrypted,
        Comments,
        Keywords,
        References,
        InReplyTo,
        BCC,
        CC,
        Sender,
        ReplyTo,
        Subject,
        From,
        MessageTo,
        MessageID,
        SendDate,
        Received,
        ReturnPath,
    };
    static constexpr std::size_t FieldCount = 19;

    struct FieldInfo {
        Field field;
        std::string_view name;        // property name
        std::string_view headerName;  // header field name in lower case; empty for the three texts
        std::string_view description; // one-line description of the property
    };
    // The member table: every property with its header name and description.
    static const std::array<FieldInfo, FieldCount> &Fields();

    // Splits strMessage at its first empty line (the first CR LF CR LF, or
    // the CR LF that opens a text with no header fields, RFC 5322 section
    // 2.1) into Headers and MessageBody, keeps the whole text as MessageText
    // and takes the values of the recognised header fields. Folded fields (a line that
    // starts with a space or a tab continues the field above, RFC 5322
    // section 2.2.3) are unfolded before their value is taken.
    //
    // Throws CErrorRecord (InvalidMessageFormat, "CMessage.CreateFromText",
    // "Invalid message format") when strMessage holds no empty line; then no
    // property has changed.
    void CreateFromText(const QString &strMessage);

    // For a text that has no empty line: a message made only of headers, with
    // an empty body (RFC 5322 section 3.5 allows it). MessageText is the text
    // unchanged; Headers is the text without the line break that ends it.
    void CreateFromHeaderText(const QString &strMessage);

    // The same as CreateFromText (or, for bytes with no empty line,
    // CreateFromHeaderText) on DecodeMessageBytes(bytes), but the message is
    // kept as the bytes it arrived as and its texts are decoded when they
    // are read: a large message is held once, at one byte per octet. The
    // texts (MessageText, Headers, MessageBody) read as UTF-8 when all the
    // bytes are valid UTF-8, else as Latin-1; each header field's value is
    // read the same way on its own bytes.
    void CreateFromBytes(QByteArray bytes);
    // The same, for bytes whose facts are already known (CUtf8Tally found
    // them as the bytes arrived): the passes over the whole text that would
    // find them are spared. facts must be CUtf8Tally::Of(bytes).
    void CreateFromBytes(QByteArray bytes, const CUtf8Facts &facts);

    // Always returns the empty string.
    [[nodiscard]] QString CombineMessage() const;

    // The number of characters in MessageText, computed on each read.
    [[nodiscard]] std::int32_t Size() const;

    // Whether MessageText equals that of other, without decoding either.
    [[nodiscard]] bool HasSameText(const CMessage &other) const;
    // Whether both were made from one block of bytes, shared: then their
    // texts are the same, found without looking at them.
    [[nodiscard]] bool SharesBytesWith(const CMessage &other) const;
    // The bytes the message was made from, shared with it; empty for a
    // message made from a text.
    [[nodiscard]] QByteArray SourceBytes() const { return mHoldsBytes ? mBytes : QByteArray(); }
    // Their size, without sharing them.
    [[nodiscard]] qsizetype SourceSize() const { return mHoldsBytes ? mBytes.size() : 0; }

    // The bytes of MessageText: those the message was made from, or for a
    // message made from a text, that text in UTF-8.
    [[nodiscard]] QByteArray RawBytes() const;
    // The bytes of MessageBody, taken the same way.
    [[nodiscard]] QByteArray RawBodyBytes() const;
    // The bytes of Headers, taken the same way.
    [[nodiscard]] QByteArray RawHeaderBytes() const;

    // The bytes of MessageBody without copying them: an array that holds
    // them (shared with the message, when it was made from bytes) and where
    // they begin in it. View() is RawBodyBytes().
    struct RawBodyRef {
        QByteArray holder;
        qsizetype start = 0;
        [[nodiscard]] QByteArrayView View() const { return QByteArrayView(holder).sliced(start); }
    };
    [[nodiscard]] RawBodyRef RawBody() const;

    [[nodiscard]] QString Get(Field field) const;
    // At least the first chars UTF-16 units of Get(field) where it has
    // that many (all of it where it has fewer), and perhaps a few more:
    // what a caller that shows only the start of a header field needs,
    // without the rest of a long value held among the bytes being decoded.
    [[nodiscard]] QString GetPrefix(Field field, qsizetype chars) const;
    void Set(Field field, const QString &vData);

#define PELLOMAR_MESSAGE_PROPERTY(Name, setter)                                \
    [[nodiscard]] QString Name() const { return Get(Field::Name); }             \
    void setter(const QString &vData) { Set(Field::Name, vData); }

    PELLOMAR_MESSAGE_PROPERTY(Headers, setHeaders)
    PELLOMAR_MESSAGE_PROPERTY(MessageBody, setMessageBody)
    PELLOMAR_MESSAGE_PROPERTY(MessageText, setMessageText)
    PELLOMAR_MESSAGE_PROPERTY(Encrypted, setEncrypted)
    PELLOMAR_MESSAGE_PROPERTY(Comments, setComments)
    PELLOMAR_MESSAGE_PROPERTY(Keywords, setKeywords)
    PELLOMAR_MESSAGE_PROPERTY(References, setReferences)
    PELLOMAR_MESSAGE_PROPERTY(InReplyTo, setInReplyTo)
    PELLOMAR_MESSAGE_PROPERTY(BCC, setBCC)
    PELLOMAR_MESSAGE_PROPERTY(CC, setCC)
    PELLOMAR_MESSAGE_PROPERTY(Sender, setSender)
    PELLOMAR_MESSAGE_PROPERTY(ReplyTo, setReplyTo)
    PELLOMAR_MESSAGE_PROPERTY(Subject, setSubject)
    PELLOMAR_MESSAGE_PROPERTY(From, setFrom)
    PELLOMAR_MESSAGE_PROPERTY(MessageTo, setMessageTo)
    PELLOMAR_MESSAGE_PROPERTY(MessageID, setMessageID)
    PELLOMAR_MESSAGE_PROPERTY(SendDate, setSendDate)
    PELLOMAR_MESSAGE_PROPERTY(Received, setReceived)
    PELLOMAR_MESSAGE_PROPERTY(ReturnPath, setReturnPath)
#undef PELLOMAR_MESSAGE_PROPERTY

    // How many bytes the message's texts take in memory: the block of its
    // bytes, the strings it holds of its own (each block with its header and
    // all its room, not only its characters) and their array, and its ranges
    // of header fields. The object itself is not counted.
    [[nodiscard]] qsizetype HeldBytes() const;
    // What one string's block takes: its header and its room.
    [[nodiscard]] static qsizetype HeldBytesOf(const QString &text);
    [[nodiscard]] static qsizetype HeldBytesOf(const QByteArray &bytes);

    // A hash of MessageText: equal for messages whose texts are equal
    // (HasSameText), computed without decoding a text that is valid UTF-8.
    [[nodiscard]] std::size_t TextHash() const;

private:
    void Parse(const QString &strMessage, qsizetype headersLength, qsizetype bodyStart);
    // The value of a header field taken by the parser: kept as a range of
    // the bytes when it is one, as a string of its own otherwise.
    void StoreValue(Field field, QString value);
    void StoreSpan(Field field, qsizetype start, qsizetype length);
    // The field's range of the bytes goes, when it has one.
    void DropSpan(Field field);
    // Header fields held as ranges of the bytes become strings of their own,
    // before the bytes go.
    void DetachSpans();
    void SetOwned(Field field, const QString &value);
    [[nodiscard]] QString Slice(qsizetype start, qsizetype length) const;
    // A header field's value among the bytes, read as UTF-8 or Latin-1 on
    // its own.
    [[nodiscard]] QString FieldSlice(qsizetype start, qsizetype length) const;
    [[nodiscard]] qsizetype TextLength() const;

    static std::size_t Index(Field field) { return static_cast<std::size_t>(field); }
    static std::uint32_t Bit(Field field) { return std::uint32_t(1) << Index(field); }

    // A message is held compactly, for a mailbox may hold a great many
    // small ones: the text once, as the bytes it arrived as; Headers and
    // MessageBody as ranges of it; each header value the parser took as a
    // range of the bytes; strings of their own only for what a setter gave,
    // a text made from characters, and folded values.
    //
    // When the message was made from bytes, MessageText is these bytes,
    // decoded on reading, and the ranges count bytes.
    QByteArray mBytes;
    // What mBytes' block takes (HeldBytesOf), found when they are given:
    // counting a collection then reads no block's header.
    qsizetype mBytesHeld = 0;
    // Values held as strings, for the fields whose bit is in mOwnedMask;
    // made when the first one is needed.
    std::unique_ptr<std::array<QString, FieldCount>> mOwned;
    struct Span {
        std::uint32_t start;
        std::uint32_t length;
        Field field;
    };
    std::vector<Span> mSpans;
    // Headers is the text's first mHeadersLength units, MessageBody the
    // text from mBodyStart on, unless their bit is in mOwnedMask.
    qsizetype mHeadersLength = 0;
    qsizetype mBodyStart = 0;
    qsizetype mCharacterCount = 0;
    std::uint32_t mOwnedMask = 0;
    bool mHoldsBytes = false;
    bool mBytesAreUtf8 = false;
};

using CMessagePtr = std::shared_ptr<CMessage>;
