#include "addressbook/ContactSearchCopy.h"

#include <algorithm>
#include <cstring>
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

bool ContactSearchCopy::findRows(const std::string& keyword, std::vector<uint32_t>& hits) const {
  // The statement's longest pattern: the keyword between two "%", each backslash escaped, then
  // the own domain with its backslashes, "%" and "_" escaped.
  const size_t patternBytes = keyword.size() + static_cast<size_t>(std::count(keyword.begin(), keyword.end(), '\\')) +
                              2 + ownDomain_.size() +
                              static_cast<size_t>(std::count_if(ownDomain_.begin(), ownDomain_.end(), [](char c) {
                                return c == '\\' || c == '%' || c == '_';
                              }));
  if (keyword.find_first_of(std::string("%_\0", 3)) != std::string::npos || !strictUtf8(keyword) ||
      patternBytes > kLongestPattern)
    return false;
  std::string needle;
  needle.reserve(keyword.size());
  appendFolded(needle, keyword);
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
  if (needle.empty()) {  // "%%" matches every display name
    hits.reserve(hits.size() + n);
    for (size_t r = 0; r < n; ++r) take(r);
    return true;
  }
  const char* text = text_.data();
  const size_t size = text_.size();
  const uint32_t* starts = starts_.data();
  size_t from = 0;
  size_t r = 0;
  while (from < size) {
    const void* found = memmem(text + from, size - from, needle.data(), needle.size());
    if (found == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(found) - text);
    // The row that holds `at`, at or after r: nearly always r itself or one close after it (a
    // wide keyword is found in row after row), so the search gallops forward from there.
    size_t step = 1;
    while (r + step < n && starts[r + step] <= at) {
      r += step;
      step *= 2;
    }
    const size_t end = std::min(r + step, n);
    r = static_cast<size_t>(std::upper_bound(starts + r, starts + end + 1, static_cast<uint32_t>(at)) - starts) - 1;
    // The first place in the row: a later one in its id ends later still.
    if (at < idAt_[r] || !domainRule ||
        (beforeDomain_[r] >= 0 && at + needle.size() <= idAt_[r] + static_cast<size_t>(beforeDomain_[r])))
      take(r);
    from = starts[r + 1];
  }
  return true;
}
