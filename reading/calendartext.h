#pragma once

#include <QByteArrayView>
#include <QStringList>

// The lines that sum up an iCalendar object (RFC 5545) for a reader, read
// with libical: for each event (VEVENT) what it is, with the calendar's
// METHOD (RFC 5546) telling an invitation, a reply or a cancellation from
// a plain event, when (in the reader's local time, with the zone named),
// where, who organizes it, each answer of a reply, and its recurrence as
// libical writes the RRULE (never expanded):
//
//   Invitation: Team meeting
//   When: Mon 4 Jan 2027 10:00 – 11:00 CET
//   Where: Room 3
//   Organizer: Ann Example <ann@example.org>
//   Repeats: FREQ=WEEKLY;COUNT=10
//
// - A time with a TZID is read in that zone: the calendar's own VTIMEZONE,
//   else the system's zone of that name. One in UTC ("Z") is read as UTC.
//   Both are shown in local time; when the event's zone has another offset
//   at that moment, its own time follows in parentheses with its name. A
//   time with no zone (floating) and one whose zone is not known are shown
//   as written, the unknown zone named. A date (all-day event) is shown as
//   a date, DTEND being the day after the last.
// - A VTIMEZONE that would take libical long to expand (more than
//   kMaxObservances observances, or a rule that repeats other than once a
//   year) is set aside, as if the calendar had not sent it.
// - The first kMaxListed events are summed up, and of each the first
//   kMaxListed answers and rules; "and N more events" (answers, rules)
//   counts the rest.
//
// No lines (empty list) for text that libical refuses or that holds no
// event: the caller shows the part as an attachment only. Nor is text given
// to libical that it would read in more than linear time: a physical line
// over kMaxLineBytes, a content line with more than kMaxParameters
// parameters, more than kMaxZones VTIMEZONEs, or components nested deeper
// than kMaxNesting. Text over
// kMaxCalendarBytes is the caller's to refuse (TooLargeLine says so); it is
// not read either.
namespace CalendarText {

inline constexpr qsizetype kMaxCalendarBytes = qsizetype(4) << 20;
inline constexpr int kMaxListed = 3;
inline constexpr int kMaxObservances = 64;
inline constexpr qsizetype kMaxLineBytes = qsizetype(256) << 10;
inline constexpr int kMaxParameters = 64;
inline constexpr int kMaxNesting = 16;
inline constexpr int kMaxZones = 64;

// The summary of calendar text (UTF-8, as decoded from its charset).
[[nodiscard]] QStringList Summary(QByteArrayView utf8);

// The line shown above the attachment line of a calendar over
// kMaxCalendarBytes.
[[nodiscard]] QString TooLargeLine();

} // namespace CalendarText
