#pragma once

#include "window/clistview.h"
#include "message/cmessage.h"

// What the message list shows of message: From, Subject, Date and Size,
// each at least its first CListModel::kSourceChars characters where it has
// that many (more are never shown), then "…" where it goes on. From and
// Subject have their encoded words decoded (CReadableMessage::DecodeHeaderText).
//
// Only the start of a field is read and decoded: a row costs the same however
// long its message's fields are, and whatever they are made of.
[[nodiscard]] CListTexts ListCellTexts(const CMessage &message);
