// What the contact table's keyword search reads, held in memory: the display name, nick name
// and contact id of each of one user's rows, read back from the table a refill wrote. A keystroke
// then scans a few tens of bytes a person in one block instead of stepping the statement through
// every row of the table.
//
// find() answers a keyword as the search's statement does over the rows it was made from: the
// same hits, once per contact id, in the same order (display name, then contact id, by their
// UTF-8 bytes), ASCII letters without regard to case, "%" and "_" as LIKE's wildcards (any run,
// any one character), the own domain as written, a keyword read up to a NUL as SQLite reads
// it, and no hit for a pattern past SQLite's length limit (the statement fails). A keyword that
// is not UTF-8 is left to the statement, and so is every keyword when the rows hold something
// the copy does not model (a text that is not UTF-8 or not text; one contact id under two
// display names).
//
// A copy is made once and never changed: searches on the UI thread share it while the job thread
// makes the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ContactSearchCopy {
 public:
  // Collects the rows of one user. `ownDomain` is the suffix ("@corp.example", UTF-8) that a
  // contact id must end with after the keyword when the keyword has no "@"; "" when the user id
  // gives none.
  class Builder {
   public:
    Builder(std::string user, std::string ownDomain);
    // One row's texts (UTF-8); a row with a field that is not text (NULL, a number) is `spoil`ed.
    void add(std::string_view id, std::string_view displayName, std::string_view nickName);
    // The rows cannot be copied exactly: seal gives no copy.
    void spoil() { spoiled_ = true; }
    // The copy; nullptr when it was spoiled, its rows are not all UTF-8, a contact id has two
    // display names, or `stopAsked` says yes between the steps (each step is a sort or a pass).
    std::shared_ptr<const ContactSearchCopy> seal(const std::function<bool()>& stopAsked);

   private:
    struct Row {
      uint32_t at, idBytes, displayBytes, nickBytes;  // the texts one after the other in arena_
    };
    std::string user_, ownDomain_;
    std::string arena_;
    std::vector<Row> rows_;
    bool spoiled_ = false;
  };

  const std::string& user() const { return user_; }
  size_t rows() const { return starts_.empty() ? 0 : starts_.size() - 1; }

  // Appends the hits' contact ids, as the model names them (GB2312), to `ids`: views into this
  // copy, valid while it lives. False (nothing appended) when the keyword (UTF-8) is left to the
  // statement.
  bool find(const std::string& keyword, std::vector<std::string_view>& ids) const;
  // The same hits as rows of this copy (in order), each named by modelId.
  bool findRows(const std::string& keyword, std::vector<uint32_t>& hits) const;
  // Row r's contact id as the model names it (GB2312): a view into this copy.
  std::string_view modelId(uint32_t row) const;

 private:
  ContactSearchCopy() = default;
  // The row that holds byte `at` of text_, at or after row r.
  size_t rowOf(size_t at, size_t r) const;

  std::string user_, ownDomain_;
  // Row r's texts in small case, each ended by a NUL: display name, nick name, contact id. Row r
  // begins at starts_[r] (one more entry at the end), its id at idAt_[r].
  std::string text_;
  std::vector<uint32_t> starts_, idAt_;
  // Bytes of row r's id before the own domain (as compared, without case); -1 when the id does
  // not end with it.
  std::vector<int32_t> beforeDomain_;
  // Whether row r has the same contact id as row r - 1 (the statement's grouping).
  std::vector<bool> sameIdAsPrevious_;
  // Row r's contact id as the model names it, in modelIds_ from modelIdAt_[r] to modelIdAt_[r + 1].
  std::string modelIds_;
  std::vector<uint32_t> modelIdAt_;
};
