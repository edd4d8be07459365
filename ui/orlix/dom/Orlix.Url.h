// URL records: parsing into parts, rebuilding, percent-decoding and resolving a reference against a
// base in the manner of RFC 3986 section 5.2. Every link, image, style sheet and font reference of
// a document is resolved against the document's base URL with these.
#pragma once

#include <string>
#include <string_view>

// An empty part is an absent part: the record cannot tell "x?" from "x".
struct TOrlixUrl {
  std::string Url;        // the whole URL text
  std::string Scheme;     // without the ':'
  std::string Authority;  // without the leading "//"
  std::string Path;       // as written, including a leading '/'
  std::string Query;      // without the '?'
  std::string Fragment;   // without the '#'

  bool HasScheme() const { return !Scheme.empty(); }
  bool HasAuthority() const { return !Authority.empty(); }
  bool HasPath() const { return !Path.empty(); }
  bool HasQuery() const { return !Query.empty(); }
};

// Splits any text into parts; never fails. A one-letter drive prefix such as "C:" is a scheme.
TOrlixUrl ParseUrl(std::string_view text);
// The record of the five parts with Url rebuilt from them.
TOrlixUrl MakeUrl(std::string_view scheme, std::string_view authority, std::string_view path, std::string_view query,
                  std::string_view fragment);
// "%" and two hex digits become that byte, '+' a space; any other '%' stays.
std::string UrlDecode(std::string_view text);
// Letter, digit, '+', '-' or '.'.
bool IsSchemeChar(char c);
bool IsAbsolutePath(std::string_view path);
// The path up to and including its last '/'; "." when it has none.
std::string UrlPathDirectory(std::string_view path);
// directory + name, with a '/' between them when both are non-empty and directory lacks one.
std::string JoinUrlPath(std::string_view directory, std::string_view name);
// The reference path when absolute, else joined to the base path's directory.
std::string MergePaths(std::string_view basePath, std::string_view refPath);
// The path without "." and ".." segments; a path ending in one of them keeps a trailing '/'.
std::string RemoveDotSegments(std::string_view path);
// The reference resolved against the base; Url is rebuilt.
TOrlixUrl ResolveUrl(const TOrlixUrl& base, const TOrlixUrl& ref);
