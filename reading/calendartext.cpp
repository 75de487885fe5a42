#include "reading/calendartext.h"

#include "reading/encodedwords.h"
#include "reading/linewalk.h"
#include "message/messagetext.h"

#include <QDateTime>
#include <QLocale>

#include <libical/ical.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct CIcalComponentFree {
    void operator()(icalcomponent *component) const { icalcomponent_free(component); }
};
using CIcalComponentPtr = std::unique_ptr<icalcomponent, CIcalComponentFree>;
struct CIcalBufferFree {
    void operator()(char *buffer) const { icalmemory_free_buffer(buffer); }
};
using CIcalString = std::unique_ptr<char, CIcalBufferFree>;

// libical reports a malformed line as an X-LIC-ERROR property; with errors
// fatal (its default build) it would abort the program instead.
void SetUpLibical()
{
    static const bool done = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    Q_UNUSED(done);
}

// A value as one line: control characters (the "\n" escapes of TEXT)
// become spaces, runs of white space one space.
QString OneLine(const char *utf8)
{
    return WithoutControls(QString::fromUtf8(utf8)).simplified();
}

// "Ann Example <ann@example.org>" from a CAL-ADDRESS and its CN.
QString Person(icalproperty *property, const char *address)
{
    QString mail = OneLine(address);
    if (mail.startsWith(u"mailto:"_s, Qt::CaseInsensitive))
        mail = mail.mid(7);
    icalparameter *cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
    const QString name = cn ? OneLine(icalparameter_get_cn(cn)) : QString();
    if (name.isEmpty())
        return mail;
    if (mail.isEmpty())
        return name;
    return name + u" <"_s + mail + u'>';
}

QString AnswerText(icalparameter_partstat answer)
{
    switch (answer) {
    case ICAL_PARTSTAT_ACCEPTED:
        return u"accepted"_s;
    case ICAL_PARTSTAT_DECLINED:
        return u"declined"_s;
    case ICAL_PARTSTAT_TENTATIVE:
        return u"accepted tentatively"_s;
    case ICAL_PARTSTAT_DELEGATED:
        return u"delegated"_s;
    case ICAL_PARTSTAT_COMPLETED:
        return u"completed"_s;
    case ICAL_PARTSTAT_INPROCESS:
        return u"in process"_s;
    case ICAL_PARTSTAT_FAILED:
        return u"failed"_s;
    case ICAL_PARTSTAT_NEEDSACTION:
    case ICAL_PARTSTAT_X:
    case ICAL_PARTSTAT_NONE:
        return u"not answered"_s;
    }
    return u"not answered"_s;
}

// What the first line calls the event, after the calendar's METHOD.
QString KindText(icalproperty_method method)
{
    switch (method) {
    case ICAL_METHOD_REQUEST:
        return u"Invitation"_s;
    case ICAL_METHOD_REPLY:
        return u"Reply"_s;
    case ICAL_METHOD_CANCEL:
        return u"Cancelled"_s;
    case ICAL_METHOD_COUNTER:
        return u"Counter-proposal"_s;
    case ICAL_METHOD_DECLINECOUNTER:
        return u"Counter-proposal declined"_s;
    case ICAL_METHOD_ADD:
    case ICAL_METHOD_REFRESH:
    case ICAL_METHOD_PUBLISH:
    case ICAL_METHOD_CREATE:
    case ICAL_METHOD_READ:
    case ICAL_METHOD_RESPONSE:
    case ICAL_METHOD_MOVE:
    case ICAL_METHOD_MODIFY:
    case ICAL_METHOD_GENERATEUID:
    case ICAL_METHOD_DELETE:
    case ICAL_METHOD_POLLSTATUS:
    case ICAL_METHOD_X:
    case ICAL_METHOD_NONE:
        return u"Event"_s;
    }
    return u"Event"_s;
}

// The entries of one of a rule's BY lists.
template<std::size_t N>
int Entries(const short (&list)[N])
{
    int count = 0;
    while (static_cast<std::size_t>(count) < N && list[count] != ICAL_RECURRENCE_ARRAY_MAX)
        ++count;
    return count;
}

// A recurrence libical can expand in little time, as a VTIMEZONE's
// observances recur: yearly, in one month, on one weekday (the last Sunday)
// or among a week of month days (the Sunday from the 8th to the 14th).
bool IsCheapRule(const icalrecurrencetype &rule)
{
    return rule.freq == ICAL_YEARLY_RECURRENCE && Entries(rule.by_second) == 0 && Entries(rule.by_minute) == 0
           && Entries(rule.by_hour) == 0 && Entries(rule.by_year_day) == 0 && Entries(rule.by_week_no) == 0
           && Entries(rule.by_set_pos) == 0 && Entries(rule.by_month) <= 1 && Entries(rule.by_day) <= 1
           && Entries(rule.by_month_day) <= 7;
}

bool IsCheapZone(icalcomponent *zone)
{
    int observances = 0;
    for (icalcomponent *observance = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); observance;
         observance = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
        if (++observances > CalendarText::kMaxObservances)
            return false;
        for (icalproperty *rule = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY); rule;
             rule = icalcomponent_get_next_property(observance, ICAL_RRULE_PROPERTY)) {
            if (!IsCheapRule(icalproperty_get_rrule(rule)))
                return false;
        }
    }
    return true;
}

// Sets aside the VTIMEZONEs of calendar that are not cheap to expand.
void DropCostlyZones(icalcomponent *calendar)
{
    std::vector<icalcomponent *> costly;
    for (icalcomponent *zone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); zone;
         zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
        if (!IsCheapZone(zone))
            costly.push_back(zone);
    }
    for (icalcomponent *zone : costly) {
        icalcomponent_remove_component(calendar, zone);
        icalcomponent_free(zone);
    }
}

// Times are converted only within these years: a zone's rules are
// expanded from its first observance up to the year asked for.
constexpr int kFirstConvertedYear = 1900;
constexpr int kLastConvertedYear = 2200;

QString ZoneName(const icaltimezone *zone)
{
    auto *editable = const_cast<icaltimezone *>(zone);
    // Asking a system zone for its TZID loads it, which replaces the
    // location string an earlier call returned: each is copied at once.
    const QString tzid = OneLine(icaltimezone_get_tzid(editable));
    const QString location = OneLine(icaltimezone_get_location(editable));
    return location.isEmpty() ? tzid : location;
}

QString DayText(const QDate &date)
{
    return QLocale::c().toString(date, u"ddd d MMM yyyy"_s);
}

// A time as written, in no zone.
QString WallClock(const icaltimetype &time, bool withDate)
{
    const QString clock = QLocale::c().toString(QTime(time.hour, time.minute), u"HH:mm"_s);
    return withDate ? DayText(QDate(time.year, time.month, time.day)) + u' ' + clock : clock;
}

// One end of an event's time: as shown in local time, or as written.
struct CShownTime {
    // Converted to local time.
    bool local = false;
    QDateTime localTime;
    // As written, with the zone's name (empty: floating).
    icaltimetype written {};
    QString zoneName;
    // Whether the written zone's offset differs from the local one.
    bool otherOffset = false;
};

// tzid: the TZID the time was written with, named when libical knows no
// such zone.
CShownTime ShowTime(const icaltimetype &time, const QString &tzid)
{
    CShownTime shown;
    shown.written = time;
    const icaltimezone *zone = icaltime_is_utc(time) ? icaltimezone_get_utc_timezone() : icaltime_get_timezone(time);
    const bool convertible = time.year >= kFirstConvertedYear && time.year <= kLastConvertedYear;
    shown.zoneName = zone ? ZoneName(zone) : tzid;
    if (!zone || !convertible)
        return shown;
    const time_t instant = icaltime_as_timet_with_zone(time, zone);
    shown.local = true;
    shown.localTime = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(instant));
    icaltimetype at = time;
    int daylight = 0;
    const int offset = icaltimezone_get_utc_offset(const_cast<icaltimezone *>(zone), &at, &daylight);
    // A UTC time names no zone of the sender's: nothing to add.
    shown.otherOffset = !icaltime_is_utc(time) && offset != shown.localTime.offsetFromUtc();
    return shown;
}

// "Mon 4 Jan 2027 10:00 – 11:00 CET", "Mon 4 Jan 2027 (all day)" ...
QString WhenText(const icaltimetype &start, const icaltimetype &end, const QString &tzid)
{
    const bool hasEnd = !icaltime_is_null_time(end) && icaltime_compare(end, start) > 0;
    if (icaltime_is_date(start)) {
        const QDate first(start.year, start.month, start.day);
        const QDate last = hasEnd ? QDate(end.year, end.month, end.day).addDays(-1) : first;
        if (last > first)
            return DayText(first) + u" – "_s + DayText(last) + u" (all day)"_s;
        return DayText(first) + u" (all day)"_s;
    }
    const CShownTime from = ShowTime(start, tzid);
    if (!from.local) {
        QString text = WallClock(start, true);
        if (hasEnd) {
            const bool sameDay = end.year == start.year && end.month == start.month && end.day == start.day;
            text += u" – "_s + WallClock(end, !sameDay);
        }
        if (!from.zoneName.isEmpty())
            text += u' ' + from.zoneName;
        return text;
    }
    const QString startZone = from.localTime.timeZoneAbbreviation();
    QString text = QLocale::c().toString(from.localTime, u"ddd d MMM yyyy HH:mm"_s);
    QString written = WallClock(start, false);
    if (hasEnd) {
        const CShownTime to = ShowTime(end, tzid);
        if (to.local) {
            const QString endZone = to.localTime.timeZoneAbbreviation();
            if (endZone != startZone)
                text += u' ' + startZone;
            const bool sameDay = to.localTime.date() == from.localTime.date();
            text += u" – "_s
                    + QLocale::c().toString(to.localTime, sameDay ? u"HH:mm"_s : u"ddd d MMM yyyy HH:mm"_s);
            text += u' ' + endZone;
            const bool sameWrittenDay = end.year == start.year && end.month == start.month && end.day == start.day;
            written += u" – "_s + WallClock(end, !sameWrittenDay);
        } else {
            text += u' ' + startZone;
        }
    } else {
        text += u' ' + startZone;
    }
    if (from.otherOffset && !from.zoneName.isEmpty())
        text += u" ("_s + written + u' ' + from.zoneName + u')';
    return text;
}

// "and 2 more events" for what is left out of count things.
void MoreLine(int count, const QString &one, const QString &many, QStringList &lines)
{
    if (count <= CalendarText::kMaxListed)
        return;
    const int more = count - CalendarText::kMaxListed;
    lines << u"and %1 more %2"_s.arg(more).arg(more == 1 ? one : many);
}

void SumUpEvent(icalcomponent *event, icalproperty_method method, QStringList &lines)
{
    const char *summary = icalcomponent_get_summary(event);
    const QString what = summary ? OneLine(summary) : QString();
    lines << KindText(method) + u": "_s + (what.isEmpty() ? u"(no title)"_s : what);
    if (method == ICAL_METHOD_REPLY) {
        int answers = 0;
        for (icalproperty *attendee = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); attendee;
             attendee = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
            if (++answers > CalendarText::kMaxListed)
                continue;
            icalparameter *answer = icalproperty_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER);
            lines << u"Answer: "_s + Person(attendee, icalproperty_get_attendee(attendee)) + u' '
                         + AnswerText(answer ? icalparameter_get_partstat(answer) : ICAL_PARTSTAT_NONE);
        }
        MoreLine(answers, u"answer"_s, u"answers"_s, lines);
    }
    if (icalproperty *dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY)) {
        const icaltimetype start = icalcomponent_get_dtstart(event);
        icalparameter *tzid = icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER);
        if (!icaltime_is_null_time(start) && icaltime_is_valid_time(start)) {
            lines << u"When: "_s
                         + WhenText(start, icalcomponent_get_dtend(event),
                                    tzid ? OneLine(icalparameter_get_tzid(tzid)) : QString());
        }
    }
    const char *location = icalcomponent_get_location(event);
    if (location && *location)
        lines << u"Where: "_s + OneLine(location);
    if (icalproperty *organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY))
        lines << u"Organizer: "_s + Person(organizer, icalproperty_get_organizer(organizer));
    int rules = 0;
    for (icalproperty *rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); rule;
         rule = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        if (++rules > CalendarText::kMaxListed)
            continue;
        icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
        const CIcalString text(icalrecurrencetype_as_string_r(&recurrence));
        if (text && *text)
            lines << u"Repeats: "_s + OneLine(text.get());
    }
    MoreLine(rules, u"rule"_s, u"rules"_s, lines);
}

// Whether libical reads text in time linear in its length. It does not for
// a long physical line, many parameters on one content line (each costs
// time in proportion to the ones before it) or many VTIMEZONEs; components
// nested deeper than any calendar nests them are refused with them.
bool IsWithinReadingBounds(QByteArrayView text)
{
    int parameters = 0;
    bool inValue = false;
    bool quoted = false;
    int depth = 0;
    int zones = 0;
    bool within = true;
    ForEachLine(text, [&](QByteArrayView line) {
        if (!within)
            return;
        if (line.size() > CalendarText::kMaxLineBytes) {
            within = false;
            return;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            line = line.sliced(1);
        } else {
            // A content line of its own (RFC 5545 section 3.1).
            parameters = 0;
            inValue = false;
            quoted = false;
            if (StartsWithNoCase(line, "BEGIN:")) {
                ++depth;
                if (StartsWithNoCase(line, "BEGIN:VTIMEZONE"))
                    ++zones;
            } else if (StartsWithNoCase(line, "END:")) {
                --depth;
            }
            if (depth > CalendarText::kMaxNesting || zones > CalendarText::kMaxZones) {
                within = false;
                return;
            }
        }
        for (qsizetype at = 0; at < line.size() && !inValue; ++at) {
            const char c = line[at];
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && c == ':')
                inValue = true;
            else if (!quoted && c == ';' && ++parameters > CalendarText::kMaxParameters)
                within = false;
        }
    });
    return within;
}

// The VCALENDAR of a parse: the root itself, or the first one of several.
icalcomponent *CalendarOf(icalcomponent *root)
{
    switch (icalcomponent_isa(root)) {
    case ICAL_VCALENDAR_COMPONENT:
        return root;
    case ICAL_XROOT_COMPONENT:
        return icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
    default:
        return nullptr;
    }
}

} // namespace

QStringList CalendarText::Summary(QByteArrayView utf8)
{
    if (utf8.size() > kMaxCalendarBytes || !IsWithinReadingBounds(utf8))
        return {};
    SetUpLibical();
    const QByteArray text = utf8.toByteArray();
    const CIcalComponentPtr root(icalparser_parse_string(text.constData()));
    icalcomponent *calendar = root ? CalendarOf(root.get()) : nullptr;
    if (!calendar)
        return {};
    DropCostlyZones(calendar);
    const icalproperty_method method = icalcomponent_get_method(calendar);
    QStringList lines;
    int events = 0;
    for (icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        if (++events <= kMaxListed)
            SumUpEvent(event, method, lines);
    }
    MoreLine(events, u"event"_s, u"events"_s, lines);
    return lines;
}

QString CalendarText::TooLargeLine()
{
    return u"[Calendar not read: over %1]"_s.arg(
        QLocale::c().formattedDataSize(kMaxCalendarBytes, 1, QLocale::DataSizeTraditionalFormat));
}
