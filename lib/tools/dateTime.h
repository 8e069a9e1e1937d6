#pragma once
// Date and time text: time values and intervals shown to the user, written
// to logs, and read from feeds and settings.
//
// A time value is a signed 64-bit count of seconds since 1970-01-01
// 00:00:00 UTC; an interval is a signed 32-bit count of seconds. Every
// function here is reentrant: the C library's thread-safe conversions are
// used, and the only state read is the clock, the time zone (TZ) and the
// localised strings. Local conversions use the zone rules of the date being
// converted, so daylight saving time is right for every date, not only for
// today's.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tools {

// The current local time; false when the C library cannot convert it.
bool getLocalTime(struct tm& out);

// The local wall-clock seconds of a time value (the value shifted by the
// zone's offset at that moment), and back. A value that cannot be converted
// is returned unchanged. For a local time that falls into a daylight-saving
// gap or repeats at its end, toUtcSeconds picks one of the candidates.
int64_t toLocalSeconds(int64_t value);
int64_t toUtcSeconds(int64_t localSeconds);

// Localised texts in the local zone, with month names of the process
// locale (LC_TIME): "d MMM yyyy" ("5 Dec 2026"), "HH:mm:ss" or "HH:mm",
// both joined by one blank, and the short form "ddMMMyy HH:mm:ss" with the
// date part lower-cased ("14dec26 01:45:00"). A value the C library cannot
// convert gives an empty text.
std::string formatDate(int64_t value);
std::string formatTimeOfDay(int64_t value, bool withSeconds);
std::string formatDateTime(int64_t value, bool withSeconds);
std::string formatShortDate(int64_t value);

// The log and dump form: "0" for 0, else the value, "/" and
// formatDateTime with seconds ("1796000000/29 Nov 2026 01:33:20").
std::string formatTimestamp(int64_t value);

// The fixed 24-character local time text "Www Mmm dd hh:mm:ss yyyy" with
// English names and a zero-padded day ("Sun Mar 29 03:00:00 2026"); 0 means
// now. Empty when the value cannot be converted or its year does not have
// four digits.
std::string localTimeOf(int64_t value);

// "hh:mm" for today, "Yesterday hh:mm" / "Tomorrow hh:mm" (lower-case unless
// capitalised) for the neighbouring calendar days, else "Www Mmm dd hh:mm"
// with " yyyy" added when the year is not the current one. Empty when the
// value cannot be converted. The second form takes the current time
// explicitly.
std::string formatRelativeDateTime(int64_t value, bool capitalised);
std::string formatRelativeDateTime(int64_t value, bool capitalised, int64_t now);
// The same for a decimal time value in text (leading blanks allowed,
// trailing characters ignored); empty when the text holds no number.
std::string formatRelativeDateTimeText(std::string_view text, bool capitalised);

// "[- ][N weeks, ][N days, ]hh:mm:ss" ("1 day, 01:01:01"); zeroText for 0.
std::string formatDuration(int32_t seconds, const std::string& zeroText);

// The interval in its largest whole unit: "90 minutes", "2 hours",
// "quarter hour", "half hour", "3 weeks", "12 months", "1 year". With
// omitSingleCount a count of 1 gives the bare unit ("hour"). Empty for 0.
std::string formatElapsedTime(int32_t seconds, bool omitSingleCount);

// Reads "hour", "2 hours", "quarter hour", "half hour" and the like (the
// localised words and their English forms, case-insensitive). False for
// anything else, including an interval that does not fit 32 bits; the out
// value, which may be null, is set only on success.
bool parseTimeInterval(std::string_view text, int32_t* seconds = nullptr);

// Feed dates. Both answer false, leaving value as it was, when the text is
// not a date of their form.
//
// RFC 822 / RFC 2822: "[Www,] dd Mmm yyyy hh[:]mm[:ss] [zone]", and RFC
// 850's "Weekday, dd-Mmm-yy hh:mm:ss zone". Day and month names may be
// written whole or cut to three letters or more ("Tues", "Sept", "June"). A
// zone is "+hh[:]mm"/"-hh[:]mm" or one of UT, GMT, EST, EDT, CST, CDT, MST,
// MDT, PST, PDT (matched as a prefix, so "UTC" is UT); anything else counts
// as UTC. A two-digit year 00-49 is 20xx and 50-99 is 19xx, a three-digit
// year has 1900 added. A day the month does not have (31 Jun, 29 Feb of
// 2023), a second 60 or an offset of 24 hours or more is no date.
bool parseRfc822Date(std::string_view text, int64_t& value);

// ISO 8601 / W3C date-times: "yyyy[-]mm[-]dd[Thh[:]mm[:]ss[.fff]][zone]" with
// zone "Z", "+hh[:]mm" or "-hh[:]mm"; no zone means UTC. Every field but the
// year has two digits. A fraction of a second is dropped; 24:00:00 is
// midnight at the end of the day. A year below 100 is read like a two-digit
// RFC 2822 year. An impossible day, second or offset, or anything but blanks
// after the date, is no date.
bool parseIso8601Date(std::string_view text, int64_t& value);

// The date of a feed's date element in either of the forms above: feeds
// write ISO dates into RSS's pubDate and RFC 822 ones into Atom's.
bool parseFeedDate(std::string_view text, int64_t& value);

}  // namespace tools
