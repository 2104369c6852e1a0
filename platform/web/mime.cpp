/*
 * Finds a media type in two independent ways: from a file name's extension, or from the first
 * bytes of the content. Both walk constant tables from top to bottom and return views of string
 * literals, so results stay valid for the whole run. Content is tested from the most specific
 * evidence to the least: signatures, RIFF containers, markup, then a scan for binary bytes.
 */
#include "platform/web/mime.hpp"

#include <array>
#include <utility>
#include "platform/text/text.hpp"

namespace quorrel::web {

namespace {

// Keys keep their leading dot because TypeByExtension cuts the name at the dot, not after it.
constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
};

struct Signature {
  std::string_view prefix;
  std::string_view type;
};

// Prefixes holding a zero byte need an explicit length: built from a plain literal, the view would
// end at the first zero, and an empty prefix matches all content. The wasm literal is split
// because "a" is a hex digit and would otherwise be read as part of the \x00 escape.
constexpr Signature kSignatures[] = {
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"BM", "image/bmp"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {"OggS", "application/ogg"},
    {"ID3", "audio/mpeg"},
    {"\x1A\x45\xDF\xA3", "video/webm"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
    {"OTTO", "font/otf"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {"Rar!\x1A\x07", "application/x-rar-compressed"},
    {std::string_view("\x00"
                      "asm",
                      4),
     "application/wasm"},
};

constexpr std::string_view kHTMLTags[] = {
    "<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",   "<div", "<font",
    "<table",         "<a",    "<style", "<title",  "<b",      "<body", "<br",  "<p",
    "<!--",
};

bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Tab, line feed, form feed, carriage return and escape count as text, and so do bytes from 0x80
// up, which lets UTF-8 pass. The parameter is unsigned because a negative char would satisfy the
// first comparison.
bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// An HTML opening: the tag, case-insensitive, followed by a space or ">".
bool startsWithHTMLTag(std::string_view text) {
  for (std::string_view tag : kHTMLTags) {
    // One byte must follow the tag, so "<html" at the very end of the text is no match. That byte
    // also keeps "<b" from matching "<body>", where "o" follows.
    if (text.size() <= tag.size()) continue;
    if (!text::EqualsIgnoreCase(text.substr(0, tag.size()), tag)) continue;
    char after = text[tag.size()];
    if (after == ' ' || after == '>') return true;
  }
  return false;
}

}  // namespace

std::string_view TypeByExtension(std::string_view fileName) {
  std::size_t slash = fileName.find_last_of('/');
  // Directories go first, so the dot in "v1.2/readme" is not taken for an extension.
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  // Only the last dot counts: "a.min.js" looks up ".js".
  std::string_view extension = fileName.substr(dot);
  for (const auto& [ext, type] : kByExtension) {
    if (text::EqualsIgnoreCase(extension, ext)) return type;
  }
  return {};
}

std::string_view DetectContentType(std::string_view head) {
  if (head.size() > 512) head = head.substr(0, 512);
  for (const Signature& s : kSignatures) {
    // substr stops at the end of head, so content shorter than the prefix simply compares unequal.
    if (head.substr(0, s.prefix.size()) == s.prefix) return s.type;
  }
  // A RIFF file has a four-byte size after its tag, so the format name starts at byte 8. Other
  // formats fall through to the checks below.
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF") {
    if (head.substr(8, 4) == "WEBP") return "image/webp";
    if (head.substr(8, 4) == "WAVE") return "audio/wave";
    if (head.substr(8, 4) == "AVI ") return "video/avi";
  }
  std::string_view text = head;
  while (!text.empty() && isWhitespace(text.front()))
    text.remove_prefix(1);
  if (startsWithHTMLTag(text)) return "text/html; charset=utf-8";
  if (text.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  // Scans head, not the trimmed text. Empty content has no binary byte and ends up as plain text.
  for (char c : head) {
    if (isBinary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace quorrel::web
