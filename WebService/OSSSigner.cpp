/*
 * Produces the signed text, its signature, the date and the escaped key path for requests to the
 * store. The functions share no state, so the caller keeps the pieces consistent: the date given
 * to StringToSign must be the one sent in the Date header. The key goes into the resource
 * unescaped, and EncodeKeyPath serves the address only.
 */
#include "OSSSigner.h"

#include "SysUtils/HmacSha1.h"

namespace oss_sign {

AnsiString StringToSign(const AnsiString& verb, const AnsiString& contentMd5, const AnsiString& contentType, const AnsiString& date,
                        const std::map<AnsiString, AnsiString>& familyHeaders, const AnsiString& resource) {
  AnsiString text = verb + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n";
  // The family's headers sorted by their lower-cased names.
  std::map<AnsiString, AnsiString> canonical;
  // Names that differ only in case fall together, and the later one in the source map's order
  // wins.
  for (const auto& [name, value] : familyHeaders) canonical[name.LowerCase()] = value;
  for (const auto& [name, value] : canonical) text += name + ":" + value + "\n";
  return text + resource;
}

AnsiString Signature(const AnsiString& secret, const AnsiString& stringToSign) { return HmacSha1(secret, stringToSign).Base64Encode(); }

AnsiString HttpDate(std::time_t utc) {
  // Fixed English names, as HTTP requires; strftime would follow the locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm fields{};
  gmtime_r(&utc, &fields);
  AnsiString text;
  text.Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[fields.tm_wday], fields.tm_mday, kMonths[fields.tm_mon], fields.tm_year + 1900,
              fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

AnsiString EncodeKeyPath(const AnsiString& utf8Key) {
  static const char kHex[] = "0123456789ABCDEF";
  AnsiString path;
  for (const char byte : utf8Key) {
    // Unsigned, so that byte 0xE4 indexes the table with 14 and 4 and gives "%E4"; a negative char
    // would index outside it.
    const auto c = static_cast<unsigned char>(byte);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
        c == '/') {
      path.push_back(static_cast<char>(c));
    } else {
      path.push_back('%');
      path.push_back(kHex[c >> 4]);
      path.push_back(kHex[c & 15]);
    }
  }
  return path;
}

}  // namespace oss_sign
