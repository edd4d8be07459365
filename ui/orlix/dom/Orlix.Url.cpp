/*
 * Splits URLs into their parts, writes them back as text and resolves a reference against a base,
 * along the lines of RFC 3986. ParseUrl rejects nothing: what fits no other part ends up in Path.
 * ResolveUrl takes each part from the reference or the base, lets MergePaths and RemoveDotSegments
 * shape the path, and has MakeUrl write the result. Percent escapes pass through all of this
 * untouched; UrlDecode is a separate step.
 */
#include "ui/orlix/dom/Orlix.Url.h"

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsSchemeChar(char c) { return IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.'; }

TOrlixUrl ParseUrl(std::string_view text) {
  TOrlixUrl url;
  url.Url = std::string(text);
  std::string_view rest = text;
  const size_t colon = text.find(':');
  // A colon counts only when scheme characters alone stand before it: "a/b:c" has a slash there
  // and stays a path.
  if (colon != std::string_view::npos && colon >= 1) {
    bool scheme = true;
    for (size_t i = 0; i < colon && scheme; ++i) scheme = IsSchemeChar(text[i]);
    if (scheme) {
      url.Scheme = std::string(text.substr(0, colon));
      rest = text.substr(colon + 1);
    }
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?#");
    url.Authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // The fragment has to go before the query is looked for, since it may hold a question mark:
  // "p#a?b" has the fragment "a?b" and no query.
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.Fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.Query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.Path = std::string(rest);
  return url;
}

// Url is built anew from the parts, and an empty query or fragment leaves out its mark, so "x?"
// comes back as "x".
TOrlixUrl MakeUrl(std::string_view scheme, std::string_view authority, std::string_view path, std::string_view query,
                  std::string_view fragment) {
  TOrlixUrl url{
      {}, std::string(scheme), std::string(authority), std::string(path), std::string(query), std::string(fragment)};
  if (!scheme.empty()) url.Url.append(scheme).push_back(':');
  if (!authority.empty()) url.Url.append("//").append(authority);
  url.Url.append(path);
  if (!query.empty()) url.Url.append("?").append(query);
  if (!fragment.empty()) url.Url.append("#").append(fragment);
  return url;
}

// One pass, so a decoded percent sign never starts another escape. "%2B" gives 2 * 16 + 11 = 43, a
// plus sign, while a bare plus becomes a space; an incomplete or non-hex escape is copied as it
// is.
std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && text.size() - i >= 3 && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c == '+' ? ' ' : c);
    }
  }
  return out;
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

// The slash stays on, so "/a/b" gives "/a/" and a name can follow directly.
std::string UrlPathDirectory(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash + 1));
}

std::string JoinUrlPath(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (!directory.empty() && !name.empty() && directory.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string MergePaths(std::string_view basePath, std::string_view refPath) {
  if (IsAbsolutePath(refPath)) return std::string(refPath);
  return JoinUrlPath(UrlPathDirectory(basePath), refPath);
}

// The first character is dropped unread, so a path that is not empty must start with a slash;
// ResolveUrl checks that before each call. "/a/b/../c" grows to "/a/b", falls back to "/a" and
// ends as "/a/c". A ".." with nothing left to remove is ignored.
std::string RemoveDotSegments(std::string_view path) {
  std::string out;
  if (path.empty()) return out;
  std::string_view rest = path.substr(1);
  std::string_view segment;
  while (true) {
    const size_t slash = rest.find('/');
    segment = rest.substr(0, slash);
    if (segment == "..") {
      const size_t last = out.rfind('/');
      if (last != std::string::npos) out.erase(last);
    } else if (segment != ".") {
      out.push_back('/');
      out.append(segment);
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  // A final dot segment names a directory, so its slash is kept: "/a/b/.." gives "/a/".
  if (segment == "." || segment == "..") out.push_back('/');
  return out;
}

TOrlixUrl ResolveUrl(const TOrlixUrl& base, const TOrlixUrl& ref) {
  // Without an authority, as in a mailto: address, a reference with a scheme keeps its path as
  // written.
  const std::string prepared =
      ref.HasAuthority() && IsAbsolutePath(ref.Path) && ref.Path.find("/.") != std::string::npos
          ? RemoveDotSegments(ref.Path)
          : ref.Path;
  if (ref.HasScheme()) return MakeUrl(ref.Scheme, ref.Authority, prepared, ref.Query, ref.Fragment);
  if (ref.HasAuthority()) return MakeUrl(base.Scheme, ref.Authority, prepared, ref.Query, ref.Fragment);
  // "#f" alone keeps the base's path and query, and "?q" replaces the query. The base's fragment
  // is never carried over.
  if (ref.Path.empty())
    return MakeUrl(base.Scheme, base.Authority, base.Path, ref.HasQuery() ? ref.Query : base.Query, ref.Fragment);
  if (IsAbsolutePath(ref.Path))
    return MakeUrl(base.Scheme, base.Authority, RemoveDotSegments(ref.Path), ref.Query, ref.Fragment);
  // The reference replaces the base path's last segment: "/a/b" with "../c" merges to "/a/../c"
  // and ends as "/c". An empty base path under an authority counts as the root.
  std::string path = base.HasAuthority() && base.Path.empty() ? "/" + ref.Path : MergePaths(base.Path, ref.Path);
  if (IsAbsolutePath(path)) path = RemoveDotSegments(path);
  return MakeUrl(base.Scheme, base.Authority, path, ref.Query, ref.Fragment);
}
