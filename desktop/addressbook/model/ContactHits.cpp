/*
 * Holds one contact search's hits in one of two forms: row numbers into a shared search copy, or
 * the hits' ids packed end to end in one string with each id's end offset. Callers read ids by
 * position and turn them into the address book's nodes.
 */
#include "addressbook/ContactHits.h"

#include <algorithm>

#include "addressbook/AddressBookClient.h"

ContactHits::ContactHits(std::shared_ptr<const ContactSearchCopy> copy, std::vector<uint32_t> rows)
    : copy_(std::move(copy)), rows_(std::move(rows)) {}

ContactHits::ContactHits(std::string ids, std::vector<uint32_t> ends) : ids_(std::move(ids)), ends_(std::move(ends)) {}

std::string_view ContactHits::id(size_t i) const {
  if (copy_) return copy_->modelId(rows_[i]);
  // Example: ids "ab" and "cde" give ends {2, 5}, so id(1) starts at 2 and is 3 bytes long.
  const size_t start = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(ids_.data() + start, ends_[i] - start);
}

void ContactHits::contacts(size_t from, size_t count, std::vector<Sptr<INode>>& out) const {
  const size_t n = size();
  if (from >= n) return;
  const size_t to = from + std::min(count, n - from);
  std::vector<std::string_view> ids;
  ids.reserve(to - from);
  for (size_t i = from; i < to; ++i) ids.push_back(id(i));
  AddressBookClient::instance()->findContacts(ids, out);
}

bool ContactHits::placesInModel(std::vector<uint32_t>& places) const {
  const size_t n = size();
  std::vector<std::string_view> ids;
  ids.reserve(n);
  for (size_t i = 0; i < n; ++i) ids.push_back(id(i));
  std::vector<uint8_t> has;
  AddressBookClient::instance()->hasContacts(ids, has);
  // When every hit is in the model, or there are no hits, this returns false and leaves places
  // empty.
  if (std::find(has.begin(), has.end(), 0) == has.end()) return false;
  for (size_t i = 0; i < n; ++i)
    if (has[i]) places.push_back(static_cast<uint32_t>(i));
  return true;
}
