#pragma once

#include <QStringView>

#include <cstdint>

// What an element's inline style (its style attribute, references decoded)
// says of whether it is shown, read as CSS reads declarations: "display:
// none" and "visibility: hidden" (or "collapse") hide it, any other value of
// these shows it; the last declaration of each wins, unless an earlier one
// is "!important" and the later one is not. Property names and these values
// in any ASCII case, comments and CSS's white space anywhere between them.
enum class CHtmlStyleDisplay : std::uint8_t {
    Unset,  // it sets no display, and no visibility that hides
    Shown,  // it sets a display other than none (which a hidden attribute yields to)
    Hidden, // display: none, or a visibility that hides
};
[[nodiscard]] CHtmlStyleDisplay InlineStyleDisplay(QStringView style);
