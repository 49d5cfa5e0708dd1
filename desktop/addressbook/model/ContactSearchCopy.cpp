#include "addressbook/ContactSearchCopy.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "util/CodingTransform.h"

namespace {

// The longest LIKE pattern SQLite takes; a longer one fails the statement.
const size_t kLongestPattern = 50000;

inline char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

void appendFolded(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(folded(c));
}

// UTF-8 in its one shortest form, no surrogates, no U+FFFE or U+FFFF: the texts on which
// comparing bytes is comparing the characters SQLite reads (it reads every other form into
// U+FFFD or a character of its own).
bool strictUtf8(std::string_view text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    const uint32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
      return false;
    i += more + 1;
  }
  return true;
}

bool isAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

ContactSearchCopy::Builder::Builder(std::string user, std::string ownDomain)
    : user_(std::move(user)), ownDomain_(std::move(ownDomain)) {}

void ContactSearchCopy::Builder::add(std::string_view id, std::string_view displayName, std::string_view nickName) {
  if (spoiled_) return;
  const size_t bytes = id.size() + displayName.size() + nickName.size();
  if (arena_.size() + bytes + 3 * rows_.size() + 3 > std::numeric_limits<uint32_t>::max() / 2) {
    spoiled_ = true;  // offsets are 32 bits wide
    return;
  }
  Row row{static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(id.size()),
          static_cast<uint32_t>(displayName.size()), static_cast<uint32_t>(nickName.size())};
  arena_.append(id);
  arena_.append(displayName);
  arena_.append(nickName);
  rows_.push_back(row);
}

std::shared_ptr<const ContactSearchCopy> ContactSearchCopy::Builder::seal(const std::function<bool()>& stopAsked) {
  if (spoiled_ || !strictUtf8(ownDomain_)) return nullptr;
  const char* arena = arena_.data();
  auto idOf = [arena](const Row& r) { return std::string_view(arena + r.at, r.idBytes); };
  auto displayOf = [arena](const Row& r) { return std::string_view(arena + r.at + r.idBytes, r.displayBytes); };
  auto nickOf = [arena](const Row& r) {
    return std::string_view(arena + r.at + r.idBytes + r.displayBytes, r.nickBytes);
  };
  for (const Row& r : rows_)
    if (!strictUtf8(idOf(r)) || !strictUtf8(displayOf(r)) || !strictUtf8(nickOf(r))) return nullptr;
  if (stopAsked()) return nullptr;

  // The statement's order: display name, then contact id (char_traits<char> compares bytes as
  // unsigned, as SQLite's BINARY does).
  std::vector<uint32_t> order(rows_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int byName = displayOf(rows_[a]).compare(displayOf(rows_[b]));
    return byName != 0 ? byName < 0 : idOf(rows_[a]) < idOf(rows_[b]);
  });
  if (stopAsked()) return nullptr;
  // The statement groups rows by contact id and orders a group by the display name of one of its
  // rows: a contact id under two display names has no one place in that order.
  {
    std::vector<uint32_t> byId(order);
    std::stable_sort(byId.begin(), byId.end(),
                     [&](uint32_t a, uint32_t b) { return idOf(rows_[a]) < idOf(rows_[b]); });
    for (size_t i = 1; i < byId.size(); ++i) {
      const Row& a = rows_[byId[i - 1]];
      const Row& b = rows_[byId[i]];
      if (idOf(a) == idOf(b) && displayOf(a) != displayOf(b)) return nullptr;
    }
  }
  if (stopAsked()) return nullptr;

  std::shared_ptr<ContactSearchCopy> copy(new (std::nothrow) ContactSearchCopy);
  if (!copy) return nullptr;
  copy->user_ = user_;
  copy->ownDomain_.reserve(ownDomain_.size());
  appendFolded(copy->ownDomain_, ownDomain_);
  const size_t n = order.size();
  copy->text_.reserve(arena_.size() + 3 * n);
  copy->starts_.reserve(n + 1);
  copy->idAt_.reserve(n);
  copy->beforeDomain_.reserve(n);
  copy->sameIdAsPrevious_.reserve(n);
  copy->modelIdAt_.reserve(n + 1);
  const std::string& domain = copy->ownDomain_;
  std::string_view previousId;
  for (size_t k = 0; k < n; ++k) {
    const Row& r = rows_[order[k]];
    copy->starts_.push_back(static_cast<uint32_t>(copy->text_.size()));
    appendFolded(copy->text_, displayOf(r));
    copy->text_.push_back('\0');
    appendFolded(copy->text_, nickOf(r));
    copy->text_.push_back('\0');
    const size_t idAt = copy->text_.size();
    copy->idAt_.push_back(static_cast<uint32_t>(idAt));
    appendFolded(copy->text_, idOf(r));
    const std::string_view folded(copy->text_.data() + idAt, r.idBytes);
    const bool endsInDomain =
        folded.size() >= domain.size() && folded.compare(folded.size() - domain.size(), domain.size(), domain) == 0;
    copy->beforeDomain_.push_back(endsInDomain ? static_cast<int32_t>(folded.size() - domain.size()) : -1);
    copy->text_.push_back('\0');
    const std::string_view id = idOf(r);
    copy->sameIdAsPrevious_.push_back(k > 0 && id == previousId);
    previousId = id;
    copy->modelIdAt_.push_back(static_cast<uint32_t>(copy->modelIds_.size()));
    if (isAscii(id))
      copy->modelIds_.append(id);
    else
      copy->modelIds_ += CodingTransform::utf8_to_gb2312(std::string(id));  // as the statement's hits are read
  }
  copy->starts_.push_back(static_cast<uint32_t>(copy->text_.size()));
  copy->modelIdAt_.push_back(static_cast<uint32_t>(copy->modelIds_.size()));
  if (copy->text_.size() > std::numeric_limits<uint32_t>::max() ||
      copy->modelIds_.size() > std::numeric_limits<uint32_t>::max())
    return nullptr;
  return copy;
}

bool ContactSearchCopy::find(const std::string& keyword, std::vector<std::string_view>& ids) const {
  std::vector<uint32_t> hits;
  if (!findRows(keyword, hits)) return false;
  ids.reserve(ids.size() + hits.size());
  for (uint32_t r : hits) ids.push_back(modelId(r));
  return true;
}

std::string_view ContactSearchCopy::modelId(uint32_t row) const {
  return std::string_view(modelIds_.data() + modelIdAt_[row], modelIdAt_[row + 1] - modelIdAt_[row]);
}

namespace {

// A LIKE pattern as SQLite reads it: runs of characters between "%" signs (segments), each a
// sequence of literal bytes (ASCII letters in small case) and "_" (any one character). The
// texts it is matched against are strict UTF-8 in small case.
class LikePattern {
 public:
  // Reads `like` up to its first NUL, as SQLite does; "%" and "_" before `literalFrom` are
  // wildcards, every byte from there on is matched as written.
  LikePattern(std::string_view like, size_t literalFrom) {
    like = like.substr(0, std::min(like.find('\0'), like.size()));
    std::vector<Segment> parts(1);  // split at every "%": the first is the head, the last the tail
    for (size_t i = 0; i < like.size(); ++i) {
      const char c = like[i];
      const bool wild = i < literalFrom;
      if (wild && c == '%') {
        parts.emplace_back();
        continue;
      }
      Item item;
      item.one = wild && c == '_';
      item.byte = folded(c);
      parts.back().push_back(item);
    }
    anyRun_ = parts.size() > 1;
    head_ = std::move(parts.front());
    if (anyRun_) {
      tail_ = std::move(parts.back());
      for (size_t k = 1; k + 1 < parts.size(); ++k)
        if (!parts[k].empty()) middle_.push_back(std::move(parts[k]));
    }
  }

  bool matches(std::string_view text) const {
    const size_t at = matchAt(text, 0, head_);
    if (at == npos) return false;
    if (!anyRun_) return at == text.size();
    // The tail ends the text: read it backwards from the end.
    size_t start = text.size();
    for (auto item = tail_.rbegin(); item != tail_.rend(); ++item) {
      if (start == 0) return false;
      if (item->one) {
        do --start;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
      } else if (text[start - 1] == item->byte) {
        --start;
      } else {
        return false;
      }
    }
    if (start < at) return false;
    // The segments between: each at its first place after the one before (the earliest end
    // leaves the most room for the rest).
    const std::string_view between = text.substr(0, start);
    size_t from = at;
    for (const Segment& segment : middle_) {
      from = findFrom(between, from, segment);
      if (from == npos) return false;
    }
    return true;
  }

  // The longest run of literal bytes in the pattern: a text that matches holds it.
  std::string longestLiteral() const {
    std::string best, run;
    std::vector<const Segment*> all{&head_, &tail_};
    for (const Segment& segment : middle_) all.push_back(&segment);
    for (const Segment* segment : all) {
      run.clear();
      for (const Item& item : *segment) {
        if (item.one) {
          if (run.size() > best.size()) best = run;
          run.clear();
        } else {
          run.push_back(item.byte);
        }
      }
      if (run.size() > best.size()) best = run;
    }
    return best;
  }

 private:
  static const size_t npos = std::string_view::npos;
  struct Item {
    bool one = false;  // "_"
    char byte = 0;
  };
  using Segment = std::vector<Item>;

  static size_t charBytes(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

  // Where the segment ends when it starts at `at` (a character's first byte), or npos.
  static size_t matchAt(std::string_view text, size_t at, const Segment& segment) {
    for (const Item& item : segment) {
      if (at >= text.size()) return npos;
      if (item.one) {
        at += charBytes(static_cast<unsigned char>(text[at]));
        if (at > text.size()) return npos;
      } else {
        if (text[at] != item.byte) return npos;
        ++at;
      }
    }
    return at;
  }

  // The end of the segment's first place at or after `from`, or npos.
  static size_t findFrom(std::string_view text, size_t from, const Segment& segment) {
    if (segment.empty()) return from;
    if (!segment.front().one) {
      // A literal first byte of a strict UTF-8 keyword is a character's first byte: every place
      // it is found at is a character's start.
      for (size_t at = text.find(segment.front().byte, from); at != npos; at = text.find(segment.front().byte, at + 1)) {
        const size_t end = matchAt(text, at, segment);
        if (end != npos) return end;
      }
      return npos;
    }
    for (size_t at = from; at < text.size(); at += charBytes(static_cast<unsigned char>(text[at]))) {
      const size_t end = matchAt(text, at, segment);
      if (end != npos) return end;
    }
    return npos;
  }

  Segment head_, tail_;           // the runs before the first "%" and after the last one
  std::vector<Segment> middle_;  // the runs between, empty ones left out
  bool anyRun_ = false;          // the pattern holds a "%"
};

}  // namespace

bool ContactSearchCopy::findRows(const std::string& keyword, std::vector<uint32_t>& hits) const {
  if (!strictUtf8(keyword)) return false;
  // The statement's longest pattern: the keyword between two "%", each backslash escaped, then
  // the own domain with its backslashes, "%" and "_" escaped. A longer one fails the statement,
  // which then finds nothing.
  const size_t patternBytes = keyword.size() + static_cast<size_t>(std::count(keyword.begin(), keyword.end(), '\\')) +
                              2 + ownDomain_.size() +
                              static_cast<size_t>(std::count_if(ownDomain_.begin(), ownDomain_.end(), [](char c) {
                                return c == '\\' || c == '%' || c == '_';
                              }));
  if (patternBytes > kLongestPattern) return true;
  // Without "@" a hit in the contact id must end before the user's own domain, which ends the id.
  const bool domainRule = !ownDomain_.empty() && keyword.find('@') == std::string::npos;
  const size_t n = rows();
  size_t lastHit = n;  // the first row of the last hit's contact id
  auto take = [&](size_t r) {
    size_t first = r;
    while (first > 0 && sameIdAsPrevious_[first]) --first;
    if (first == lastHit) return;  // one hit per contact id
    lastHit = first;
    hits.push_back(static_cast<uint32_t>(r));
  };
  const bool wildcards = keyword.find_first_of(std::string("%_\0", 3)) != std::string::npos;
  std::string needle;
  needle.reserve(keyword.size());
  appendFolded(needle, keyword);
  const char* text = text_.data();
  const size_t size = text_.size();
  const uint32_t* starts = starts_.data();
  // Each row that holds `piece`, once, with the first place it holds it at.
  auto eachRowHolding = [&](const std::string& piece, const std::function<void(size_t, size_t)>& visit) {
    size_t from = 0;
    size_t r = 0;
    while (from < size) {
      const void* found = memmem(text + from, size - from, piece.data(), piece.size());
      if (found == nullptr) break;
      const size_t at = static_cast<size_t>(static_cast<const char*>(found) - text);
      r = rowOf(at, r);
      visit(r, at);
      from = starts[r + 1];
    }
  };

  if (!wildcards) {
    if (needle.empty()) {  // "%%" matches every display name
      hits.reserve(hits.size() + n);
      for (size_t r = 0; r < n; ++r) take(r);
      return true;
    }
    eachRowHolding(needle, [&](size_t r, size_t at) {
      // The first place in the row: a later one in its id ends later still.
      if (at < idAt_[r] || !domainRule ||
          (beforeDomain_[r] >= 0 && at + needle.size() <= idAt_[r] + static_cast<size_t>(beforeDomain_[r])))
        take(r);
    });
    return true;
  }

  // LIKE's wildcards: each field against the statement's own patterns ("%" keyword "%" for the
  // names; the id's with the own domain after it, matched as written).
  const std::string contains = "%" + needle + "%";
  const LikePattern names(contains, std::string::npos);
  const LikePattern ids(domainRule ? contains + ownDomain_ : contains, domainRule ? contains.size() : std::string::npos);
  auto matchRow = [&](size_t r) {
    const std::string_view display(text + starts[r]);
    const std::string_view nick(text + starts[r] + display.size() + 1);
    const std::string_view id(text + idAt_[r], starts[r + 1] - 1 - idAt_[r]);
    return names.matches(display) || names.matches(nick) || ids.matches(id);
  };
  // A row that matches holds the pattern's longest literal run: only rows that hold it are
  // tried.
  const std::string literal = names.longestLiteral();
  if (literal.empty()) {
    for (size_t r = 0; r < n; ++r)
      if (matchRow(r)) take(r);
    return true;
  }
  eachRowHolding(literal, [&](size_t r, size_t) {
    if (matchRow(r)) take(r);
  });
  return true;
}

size_t ContactSearchCopy::rowOf(size_t at, size_t r) const {
  // Nearly always r itself or one close after it (a wide keyword is found in row after row), so
  // the search gallops forward from there.
  const size_t n = rows();
  const uint32_t* starts = starts_.data();
  size_t step = 1;
  while (r + step < n && starts[r + step] <= at) {
    r += step;
    step *= 2;
  }
  const size_t end = std::min(r + step, n);
  return static_cast<size_t>(std::upper_bound(starts + r, starts + end + 1, static_cast<uint32_t>(at)) - starts) - 1;
}
