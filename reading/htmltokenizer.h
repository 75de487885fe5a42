#pragma once

#include <QString>
#include <QVarLengthArray>

#include <optional>
#include <span>

// The markup of an HTML document read by the rules of the WHATWG HTML
// tokenizer, a piece at a time, for a reader that walks the text itself.
// Every function is linear in what it reads and takes any input.

// One tag, comment or declaration as read from the text.
struct CHtmlTag {
    // Lower case (ASCII letters only), a NUL as U+FFFD; empty for a
    // comment, a declaration ("<!doctype ...>", "<?xml ...>") or a bogus
    // comment ("</ x>").
    QString name;
    bool closing = false;
    bool complete = false; // ended by its ">", not by the end of the text
    // The values of the attributes asked for, in the order asked, as typed
    // (references not decoded): the first of each name, as HTML5 keeps; an
    // empty one for an attribute with no "=" (<ol reversed>); none for an
    // attribute the tag does not have.
    QVarLengthArray<std::optional<QStringView>, 8> values;
    qsizetype end = 0; // the position after it
};

// Where the next markup starts at or after from: a "<" followed by an ASCII
// letter, "/" (not at the end), "!" or "?". Any other "<" is text. -1 when
// there is none.
[[nodiscard]] qsizetype FindHtmlMarkup(QStringView html, qsizetype from);

// Reads the markup that starts at html[at] (as FindHtmlMarkup finds it):
// a start or end tag with its attributes (a name up to white space, "/",
// ">" or "="; a value quoted, or up to white space or ">"); a comment, which
// ends at "-->", "--!>", or right after "<!-->" and "<!--->"; a declaration,
// processing instruction or bogus comment, which ends at its first ">";
// "</>", which is nothing. What is never ended runs to the end of the text.
// wanted names the attributes to keep, in lower case.
[[nodiscard]] CHtmlTag ReadHtmlTag(QStringView html, qsizetype at, std::span<const QStringView> wanted = {});

// Where the text of an element whose content is raw text or RCDATA (script,
// style, title, textarea ...), named name and starting at html[from], ends:
// at the "<" of its end tag ("</name" in any ASCII case, followed by white space,
// "/" or ">"), or at the end of the text. A script's "<!--" starts a
// section in which "<script" starts another that only "-->" ends, as the
// script data escaped states read it.
[[nodiscard]] qsizetype HtmlRawTextEnd(QStringView html, qsizetype from, QStringView name);

// The position after the line break right after <pre>, <listing> and
// <textarea>, which HTML5 skips; from itself when there is none.
[[nodiscard]] qsizetype SkipHtmlLeadingNewline(QStringView html, qsizetype from);
