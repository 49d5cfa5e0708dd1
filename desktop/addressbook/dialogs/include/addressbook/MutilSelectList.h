// CMutilSelectList: a multi-select list of text entries (recipients, search hits). Each entry is
// shown as a row built from "MutilListItem.xml" whose control `listitem` holds the text (and the
// row as its tag) and whose control `TabItemHly` marks it as selectable by a dragged rectangle.
// Entries are selected by click (Ctrl toggles, Shift selects a range from the current entry) and
// by dragging a rectangle more than 20 pixels from where the press started.
//
// Entries, not rows: the list holds its entries as references into entry sets (EntrySet: texts
// made when they are needed, such as a search's hits or a unit's contacts) with a selected flag
// each, and makes rows only for the entries in view at the scroll position (whatever moved it:
// the wheel, SetScrollPos, PageDown, EndDown); a row whose entry leaves the view is let go or
// given to the entry that comes into view. Selection, the counts, the texts, the addresses and
// adding or removing entries work on the entries, so their cost does not grow with rows: a text
// is made only for a row, for an entry read by text, or to tell two entries of one address
// apart. GetCount and GetItemAt are the rows in view, top to bottom; a row's list index
// (IListItemUI::GetIndex) is its entry's.
//
// A control added directly (Add, AddAt) is an entry of its own: shown as itself when in view,
// kept by the list while out of view.
//
// Notification "menu" (sender the list, wParam and lParam of the mouse event) when the user
// opens the context menu over the list and the list's context menu is enabled.
//
// Threads: UI thread only (the thread of the window that holds the list), every member. Entry
// sets are never changed once given, so several lists may share one.
#pragma once

#include "duilib/UIlib.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CMutilSelectList : public DuiLib::CMutilListUI, public DuiLib::INotifyUI {
 public:
  // Entries whose texts are made when they are asked for. Never changed once made.
  class EntrySet {
   public:
    virtual ~EntrySet() = default;
    virtual size_t size() const = 0;
    virtual std::string text(size_t i) const = 0;
    // The address of entry i, as AddressOf(text(i)) gives it: entries of one text have one
    // address (a cheap key to find an entry by).
    virtual std::string address(size_t i) const { return AddressOf(text(i)); }
    // True when no two entries of the set have one text.
    virtual bool distinct() const { return false; }
  };

  // The window's paint manager (not owned): rows are built with it.
  explicit CMutilSelectList(DuiLib::CPaintManagerUI* manager);
  ~CMutilSelectList() override;

  void DoEvent(DuiLib::TEventUI& event) override;
  // A control of the caller's, as an entry after every other (owned from then on).
  bool Add(DuiLib::CControlUI* pControl) override;
  bool AddAt(DuiLib::CControlUI* pControl, int iIndex) override;
  // The entry shown by that row.
  bool Remove(DuiLib::CControlUI* pControl) override;
  // The entry shown by row iIndex (a row in view).
  bool RemoveAt(int iIndex) override;
  // Every entry and every row; back to the top.
  void RemoveAll() override;

  // Selection, by entry index.
  bool SelectItem(int iIndex, bool bTakeFocus = false) override;
  void SelectAll(bool bSelect);
  bool SelectItemCtrl(int iIndex, bool bTakeFocus) override;
  bool SelectItemShift(int iIndex, bool bTakeFocus) override;
  bool SelectItemSingle(int iIndex, bool bTakeFocus) override;
  bool SelectRange(int iFrom, int iTo) override;
  bool DBClickItem(int iIndex) override;
  void Notify(DuiLib::TNotifyUI& msg) override {}

  // Builds an entry with that text and appends it (a text already present is added again).
  void AddItem(LPCTSTR text);
  // Appends an entry for each text, in order; with skipPresent, a text the list already holds
  // (or that came earlier in texts) is left out.
  void AddItems(std::vector<std::string> texts, bool skipPresent);
  // Appends the entries of the set, in order, leaving out with skipPresent a text the list holds
  // already (or that came earlier in the set). Texts are made only where two entries share an
  // address.
  void AddEntries(std::shared_ptr<const EntrySet> set, bool skipPresent);
  // Appends the selected entries of `from` (not this list), in order, leaving out with
  // skipPresent a text this list holds already.
  void AddSelectedOf(const CMutilSelectList& from, bool skipPresent);
  // Replaces every entry by those of the set; a null set leaves the list empty.
  void SetEntries(std::shared_ptr<const EntrySet> set);
  bool HasItemText(LPCTSTR text);
  // The number of entries.
  int GetEntryCount() const { return (int)entries_.size(); }
  // Appends every entry's text, in list order.
  void GetTexts(std::vector<std::string>& out);
  void RemoveSelected();
  int GetSelectedCount() const { return (int)selectedCount_; }
  bool HasSelection() const { return selectedCount_ > 0; }
  bool IsEntrySelected(int index) const;
  // Appends the texts of the selected entries, in list order.
  void GetSelectedTexts(std::vector<std::string>& out);
  // Appends the address of every entry (its text between "<" and ">"), in list order.
  void GetAddresses(std::vector<std::string>& out);
  // Selects the entries whose rows the rectangle touches (rows out of view where they would
  // be) and deselects the others, down to the first entry that is not selectable by rectangle.
  void SelectInRect(RECT rc);
  // The entry index of the first row in view.
  int GetFirstShown() const { return first_; }

  // The address inside an entry text: after the last "<" up to the first ">" after it (the
  // address is the end of an entry, whatever its display name holds); a text without "<" gives
  // everything before its first ">", a text with "<" and no ">" after it everything after the
  // "<", a text with neither the whole text.
  static std::string AddressOf(const std::string& text);

  bool IsDragging() const { return dragging_; }

 protected:
  // Shows the entries in view at the scroll position: rows made, reused or let go.
  void LayoutChildren(RECT rc) override;
  int HeightBefore() const override;
  int PendingHeight() const override;

 private:
  // An entry: a set (by its number in sets_) and the entry's place in it.
  struct Entry {
    uint32_t set;
    uint32_t at;
  };
  class TextSet;
  class ControlSet;

  int rowHeight() const;
  // The number of sets_[k] for the set, added when the list has none.
  uint32_t setNumber(const std::shared_ptr<const EntrySet>& set);
  std::string textOf(Entry e) const;
  std::string addressOf(Entry e) const;
  // A control of the caller's (a ControlSet entry), or null.
  DuiLib::CControlUI* controlOf(Entry e) const;
  // Appends the entries, each leaving out with skipPresent one whose text is held already.
  void append(const std::vector<Entry>& entries, bool skipPresent, bool distinct);
  // The entries by address (hash): made when first needed, kept while entries are only added.
  void buildIndex();
  bool holds(Entry e, size_t hash) const;  // an entry of e's text (address hash) is in the index
  void entriesChanged();      // counts, rows, layout after a change of entries
  void entriesMoved();        // an entry's index may now name another entry
  void removeEntries(const std::vector<uint8_t>& gone);  // those marked, one a entry
  // Puts the rows in view for the entries from first_ on; every other row is let go.
  void showEntries(int count);
  DuiLib::CControlUI* newRow();
  void releaseRows();  // every row out of the list (text rows kept for reuse)
  DuiLib::CControlUI* textControlOf(DuiLib::CControlUI* row) const;
  bool hasMarker(DuiLib::CControlUI* row) const;
  void setSelected(size_t index, bool selected);
  void selectOnly(size_t from, size_t to);  // [from, to) selected, every other entry not
  void syncRows();                          // the rows show their entries' selection
  void endDrag();

  DuiLib::CPaintManagerUI* manager_;  // not owned
  DuiLib::CDialogBuilder builder_;    // keeps "MutilListItem.xml" once parsed
  bool dragging_ = false;
  POINT dragStart_{0, 0};

  std::vector<std::shared_ptr<const EntrySet>> sets_;
  std::unordered_map<const EntrySet*, uint32_t> setNumbers_;
  std::shared_ptr<TextSet> texts_;       // AddItem's texts; only grows
  std::shared_ptr<ControlSet> controls_;  // the caller's controls
  std::vector<Entry> entries_;
  std::vector<uint8_t> selected_;  // one a entry
  size_t selectedCount_ = 0;
  // Entries by the hash of their address; valid while indexValid_.
  std::unordered_multimap<size_t, Entry> index_;
  bool indexValid_ = false;

  int first_ = 0;                        // the entry of the first row in view
  uint64_t version_ = 0;                 // counts entriesMoved
  uint64_t shownVersion_ = 0;            // version_ when the rows were last shown
  std::vector<DuiLib::CControlUI*> spare_;  // text rows out of the list, to reuse
  int rowHeight_ = 0;                    // of the first row made; 0 before
};
