#pragma once

#include "reading/htmltokenizer.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>

// Whether an element is a void one: it has no end tag and holds nothing
// (br, img, hr, input, meta ...).
[[nodiscard]] bool IsVoidHtmlElement(const QString &name);

// The elements open inside a part of an HTML document that shows nothing:
// an element hidden by its style or its hidden attribute, and what it
// holds; and the content of a <template>, which only </template> ends. The
// tree is followed as far as HTML's parser closes elements by their end
// tags, by the start tags that close an open <p>, <li>, <dt>, <dd>, cell,
// row or table section, by a heading's start tag right inside another
// heading, and by an <a> inside an <a> with no block between them, so that
// the part ends where a browser ends it. Such an element open around the
// hidden one counts too (Follow tells of those): a start tag or a </p>
// that closes it closes the hidden part with it. An end tag of an element
// not open in the part belongs to one around it: the part ends there, and
// the tag is read as any other. A table's cell, row, section or caption
// outside any table is no element, as a browser ignores its tags. At most
// 1,024 elements are followed; past them, each end tag ends one of those
// opened.
class CHtmlHiddenPart
{
public:
    [[nodiscard]] bool Active() const { return mTemplates > 0 || !mOpen.isEmpty() || mUnkept > 0; }
    // Whether the part is a template's content, which is no part of the
    // document at all.
    [[nodiscard]] bool InTemplate() const { return mTemplates > 0; }

    // Follows a tag read outside any hidden part (one that ends a part
    // too): the elements of the kinds above that it opens or closes.
    void Follow(const CHtmlTag &tag);

    // Starts a hidden part at a start tag's element (not a void one). A
    // table's part outside any table starts none.
    void Start(const QString &name);

    // Reads a tag met while Active() (not one of raw text, whose text the
    // caller reads): true when it belongs to the hidden part, false when it
    // ends it and is read as any other.
    [[nodiscard]] bool Takes(const CHtmlTag &tag);

private:
    static constexpr qsizetype kMaxOpen = 1024;
    // An element of a kind open around the part, outside mOpen.
    static constexpr qsizetype kAround = -2;
    // The elements that a start tag closes by HTML's rules.
    enum Closable : std::uint8_t { Paragraph, Item, Definition, Cell, Row, Section, Anchor, kClosables };
    struct Open {
        QString name;
        // The innermost open element of each kind that a start tag could
        // close from here: its index in mOpen, kAround, or -1 for none.
        std::array<qsizetype, kClosables> nearest{};
    };

    struct Traits;
    [[nodiscard]] static const Traits &TraitsOf(const QString &name);

    bool TakesEnd(const QString &name);
    void CloseImplied(const Traits &traits);
    void Push(const QString &name, const Traits &traits);
    // Closes the open element at index and those inside it.
    void PopTo(qsizetype index);
    // Whether a browser ignores the element's start tag here.
    [[nodiscard]] bool Ignored(const Traits &traits) const;
    // What a start tag closes around the part, with what is inside it.
    void CloseAround(std::uint8_t kinds);
    void ClearAround(std::uint8_t kinds);

    QList<Open> mOpen;
    QHash<QString, qsizetype> mCounts; // how many of each name mOpen holds
    qsizetype mUnkept = 0;             // opened past kMaxOpen
    qsizetype mTemplates = 0;          // <template> elements open
    // Of each kind, whether one is open around the part and in reach.
    std::array<bool, kClosables> mAround{};
    qsizetype mTablesAround = 0; // tables open around the part
};
