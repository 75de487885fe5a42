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
// tags and by the start tags that close an open <p>, <li>, <dt>, <dd>,
// cell, row or table section, so that the part ends where a browser ends
// it. An end tag of an element not open in it belongs to one around it:
// the part ends there, and the tag is read as any other. At most 1,024
// elements are followed; past them, each end tag ends one of those opened.
class CHtmlHiddenPart
{
public:
    [[nodiscard]] bool Active() const { return mTemplates > 0 || !mOpen.isEmpty() || mUnkept > 0; }

    // Starts a hidden part at a start tag's element (not a void one).
    void Start(const QString &name);

    // Reads a tag met while Active() (not one of raw text, whose text the
    // caller reads): true when it belongs to the hidden part, false when it
    // ends it and is read as any other.
    [[nodiscard]] bool Takes(const CHtmlTag &tag);

private:
    static constexpr qsizetype kMaxOpen = 1024;
    // The elements that a start tag closes by HTML's rules.
    enum Closable : std::uint8_t { Paragraph, Item, Definition, Cell, Row, Section, kClosables };
    struct Open {
        QString name;
        // The innermost open element of each kind that a start tag could
        // close from here, -1 for none.
        std::array<qsizetype, kClosables> nearest{};
    };

    bool TakesEnd(const QString &name);
    void CloseImplied(const QString &name);
    void Push(const QString &name);
    // Closes the open element at index and those inside it.
    void PopTo(qsizetype index);

    QList<Open> mOpen;
    QHash<QString, qsizetype> mCounts; // how many of each name mOpen holds
    qsizetype mUnkept = 0;             // opened past kMaxOpen
    qsizetype mTemplates = 0;          // <template> elements open
};
