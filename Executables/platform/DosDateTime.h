// DOS dates and times, as cabinets and the FAT file system keep them: the date's bits are year - 1980
// (7), month (4), day (5); the time's are hour (5), minute (6), seconds / 2 (5). They carry no time
// zone: whoever reads them decides which zone they were meant in.
#pragma once

#include <cstdint>
#include <ctime>

// The calendar fields of a DOS date and time, as DosDateTimeToFileTime reads them; false for a field
// out of its range (month 0 or 13, 30 February, hour 24, minute 60, second 60), which
// DosDateTimeToFileTime refuses. tm_isdst is -1: the fields say nothing of daylight saving.
inline bool ReadDosDateTime(uint16_t dosDate, uint16_t dosTime, struct tm& fields) {
  fields = tm{};
  const int year = (dosDate >> 9) + 1980;
  const int month = (dosDate >> 5) & 0x0F;
  const int day = dosDate & 0x1F;
  const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int daysInMonth[] = {31, leapYear ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth[month - 1]) return false;
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = dosTime >> 11;
  fields.tm_min = (dosTime >> 5) & 0x3F;
  fields.tm_sec = (dosTime & 0x1F) * 2;
  fields.tm_isdst = -1;
  return fields.tm_hour <= 23 && fields.tm_min <= 59 && fields.tm_sec <= 59;
}
