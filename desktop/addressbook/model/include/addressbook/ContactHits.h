// The hits of one keyword search of the contact table, in the search's order, each kept as its
// contact id only (the model's name for it): a hit becomes the model's contact when it is asked
// for, so a keyword that matches the whole book costs a few bytes a hit, not a contact's copy
// and its texts. Hits from the table's copy in memory are that copy's rows (the copy is held);
// hits from the statement are their ids one after the other.
//
// Made by ContactDb::findHits and never changed: any thread may read it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addressbook/ContactModel.h"
#include "addressbook/ContactSearchCopy.h"

class ContactHits {
 public:
  ContactHits() = default;
  // Hits that are rows of `copy`.
  ContactHits(std::shared_ptr<const ContactSearchCopy> copy, std::vector<uint32_t> rows);
  // Hits that are ids (GB2312) one after the other in `ids`, hit i ending at ends[i].
  ContactHits(std::string ids, std::vector<uint32_t> ends);

  size_t size() const { return copy_ ? rows_.size() : ends_.size(); }
  std::string_view id(size_t i) const;
  // Appends, in order, the contacts that the installed model has of the hits from `from` on,
  // `count` hits at most (a hit whose contact the model does not have adds nothing).
  void contacts(size_t from, size_t count, std::vector<Sptr<INode>>& out) const;
  // The hits whose contact the installed model has, by their place: false and nothing in
  // `places` when it has every hit's (a lookup a hit, no contact copied).
  bool placesInModel(std::vector<uint32_t>& places) const;

 private:
  std::shared_ptr<const ContactSearchCopy> copy_;
  std::vector<uint32_t> rows_;
  std::string ids_;
  std::vector<uint32_t> ends_;
};
