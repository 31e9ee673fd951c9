/*
 * Wraps ICU regular expressions so that each search gets a fresh matcher carrying the same time
 * and stack bounds. ICU reports trouble through a status code, and the helpers turn a failed
 * status into one exception. Callers therefore see either a true answer or the exception, never a
 * cut-off search passed off as "no match". The compiled pattern is not changed by a search.
 */
#include "app/message_list/limited_regex.h"

#include <cstdio>
#include <cstdlib>

namespace plimo::message_list {

namespace {

void check(UErrorCode status) {
  if (U_FAILURE(status)) throw RegexLimitReached{};
}

RegexMatch current(icu::RegexMatcher& matcher) {
  UErrorCode status = U_ZERO_ERROR;
  RegexMatch match;
  match.start = matcher.start(status);
  match.end = matcher.end(status);
  // One slot more than there are groups, so a group's number is its index; slot 0 stays -1, and
  // the whole match lives in start and end.
  const int32_t groups = matcher.groupCount();
  match.groupStart.assign(groups + 1, -1);
  match.groupEnd.assign(groups + 1, -1);
  for (int32_t g = 1; g <= groups; ++g) {
    match.groupStart[g] = matcher.start(g, status);
    match.groupEnd[g] = matcher.end(g, status);
  }
  // One check at the end is enough, because ICU calls do nothing once the status holds a failure.
  check(status);
  return match;
}

}  // namespace

LimitedPattern::LimitedPattern(const char* source) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  _pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, where, status));
  if (U_FAILURE(status) || !_pattern) {
    std::fprintf(stderr, "plimochat: message list: pattern does not compile (offset %d): %s\n",
                 where.offset, source);
    std::abort();
  }
}

std::unique_ptr<icu::RegexMatcher> LimitedPattern::_matcher(const icu::UnicodeString& text) const {
  UErrorCode status = U_ZERO_ERROR;
  // ICU's matcher refers to the text instead of copying it, so the text must outlive the matcher.
  // The search methods keep their matcher local for that reason.
  std::unique_ptr<icu::RegexMatcher> matcher(_pattern->matcher(text, status));
  check(status);
  if (!matcher) throw RegexLimitReached{};
  matcher->setTimeLimit(kRegexTimeSteps, status);
  matcher->setStackLimit(kRegexStackBytes, status);
  // Look-behind may see the text before a region; "$" and "\z" mean the end of the whole text.
  matcher->useTransparentBounds(true);
  matcher->useAnchoringBounds(false);
  check(status);
  return matcher;
}

std::vector<RegexMatch> LimitedPattern::all(const icu::UnicodeString& text) const {
  std::unique_ptr<icu::RegexMatcher> matcher = _matcher(text);
  std::vector<RegexMatch> out;
  UErrorCode status = U_ZERO_ERROR;
  while (matcher->find(status)) {
    check(status);
    out.push_back(current(*matcher));
  }
  // A failed find also returns false and ends the loop; without this check, a search stopped by a
  // bound would return a partial list as if complete.
  check(status);
  return out;
}

bool LimitedPattern::find(const icu::UnicodeString& text, int32_t from, RegexMatch& out) const {
  // A start past the end is answered as no match; ICU would report an index error, which would
  // surface as the limit exception. A start equal to the length is still searched, since an empty
  // match can sit there.
  if (from > text.length()) return false;
  std::unique_ptr<icu::RegexMatcher> matcher = _matcher(text);
  UErrorCode status = U_ZERO_ERROR;
  const bool found = matcher->find(from, status);
  check(status);
  if (found) out = current(*matcher);
  return found;
}

bool LimitedPattern::matchesAt(const icu::UnicodeString& text, int32_t at, RegexMatch& out) const {
  if (at > text.length()) return false;
  std::unique_ptr<icu::RegexMatcher> matcher = _matcher(text);
  UErrorCode status = U_ZERO_ERROR;
  matcher->region(at, text.length(), status);
  matcher->useTransparentBounds(true);
  matcher->useAnchoringBounds(false);
  // lookingAt ties the match to the start of the region but does not require it to reach the end.
  const bool found = matcher->lookingAt(status);
  check(status);
  if (found) out = current(*matcher);
  return found;
}

bool LimitedPattern::any(const icu::UnicodeString& text) const {
  std::unique_ptr<icu::RegexMatcher> matcher = _matcher(text);
  UErrorCode status = U_ZERO_ERROR;
  const bool found = matcher->find(status);
  check(status);
  return found;
}

}  // namespace plimo::message_list
