// CMutilSelectList: a multi-select list of text entries (recipients, search hits). Each entry is
// a row built from "MutilListItem.xml" whose control `listitem` holds the text (and the row as
// its tag) and whose control `TabItemHly` marks it as selectable by a dragged rectangle. Entries
// are selected by click (Ctrl toggles, Shift selects a range) and by dragging a rectangle more
// than 20 pixels from where the press started.
//
// Rows made when shown: an entry's row is made when the list is first scrolled to it (or when
// it falls in the first rows the list shows); until then the entry is only its text, after
// every made row, or, for a list given an EntrySource (the hits of a search), not even that:
// the source gives the texts of the next entries as their rows are made. Only made rows can be
// selected; the entry operations (count, texts present, addresses) cover every entry (a source
// is first read to its end for them). GetCount and GetItemAt are the made rows'.
//
// Notification "menu" (sender the list, wParam and lParam of the mouse event) when the user
// opens the context menu over the list and the list's context menu is enabled.
//
// Threads: UI thread only (the thread of the window that holds the list), every member.
#pragma once

#include "duilib/UIlib.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class CMutilSelectList : public DuiLib::CMutilListUI, public DuiLib::INotifyUI {
 public:
  // The window's paint manager (not owned): entries are built with it.
  explicit CMutilSelectList(DuiLib::CPaintManagerUI* manager);

  // Entries whose texts are made only when the list reaches them, in order.
  class EntrySource {
   public:
    virtual ~EntrySource() = default;
    // The entries not taken yet; a source may give fewer in the end (an entry that has gone
    // meanwhile), never more.
    virtual size_t remaining() const = 0;
    // Appends the texts of the next entries, at most `count` of them, and moves past those
    // entries; at least one entry is passed whenever any remains.
    virtual void take(size_t count, std::vector<std::string>& texts) = 0;
  };
  ~CMutilSelectList() override;

  void DoEvent(DuiLib::TEventUI& event) override;
  bool Add(DuiLib::CControlUI* pControl) override;
  bool AddAt(DuiLib::CControlUI* pControl, int iIndex) override;
  bool Remove(DuiLib::CControlUI* pControl) override;
  bool RemoveAt(int iIndex) override;
  // Every row and every entry still to be made; back to the top.
  void RemoveAll() override;
  // A plain click selects only that entry.
  bool SelectItemSingle(int iIndex, bool bTakeFocus) override;
  void Notify(DuiLib::TNotifyUI& msg) override {}

  // Builds an entry with that text and appends it (a text already present is added again).
  void AddItem(LPCTSTR text);
  // Appends an entry for each text, in order; with skipPresent, a text the list already holds
  // (or that came earlier in texts) is left out. One pass over the list, whatever the count.
  void AddItems(std::vector<std::string> texts, bool skipPresent);
  // Replaces every entry by those of the source (owned): their rows are made as they are shown,
  // and a text already given by the source is left out. A null source leaves the list empty.
  void SetEntrySource(std::unique_ptr<EntrySource> source);
  bool HasItemText(LPCTSTR text);
  // The number of entries, made or not (with a source: those it may still give).
  int GetEntryCount() const;
  // Entries held as texts without a row (diagnostics and tests).
  size_t GetTextsWithoutRow() const { return pending_.size() - pendingAt_; }
  // Appends every entry's text, in list order.
  void GetTexts(std::vector<std::string>& out);
  void RemoveSelected();
  int GetSelectedCount();
  // True when at least one entry is selected (stops at the first).
  bool HasSelection();
  // Appends the texts of the selected entries, in list order.
  void GetSelectedTexts(std::vector<std::string>& out);
  // Appends the address of every entry (its text between "<" and ">"), in list order.
  void GetAddresses(std::vector<std::string>& out);
  // Selects the entries whose rows the rectangle touches and deselects the others, down to the
  // first row that is not selectable by rectangle.
  void SelectInRect(RECT rc);

  // The address inside an entry text: after the last "<" up to the first ">" after it (the
  // address is the end of an entry, whatever its display name holds); a text without "<" gives
  // everything before its first ">", a text with "<" and no ">" after it everything after the
  // "<", a text with neither the whole text.
  static std::string AddressOf(const std::string& text);

  bool IsDragging() const { return dragging_; }

 protected:
  // Makes the rows the shown part of the list reaches (and a page below it) first.
  void LayoutChildren(RECT rc) override;
  int PendingHeight() const override;

 private:
  // Makes rows for the entries still to be made until count rows are made (or none is left).
  void makeRows(int count);
  // How many rows a list of that view height, at the current scroll position, needs made.
  int rowsToShow(int viewHeight) const;
  void makeShownRows() { makeRows(rowsToShow(m_iViewHeight)); }
  bool appendRow(const std::string& text);
  // Moves up to `count` texts of the source into pending_ (passing texts it gave already).
  void takeFromSource(size_t count);
  // Every entry of the source into pending_.
  void drainSource();
  DuiLib::CControlUI* textControlOf(DuiLib::CControlUI* row) const;
  static bool isSelected(DuiLib::CControlUI* row);
  void endDrag();

  DuiLib::CPaintManagerUI* manager_;  // not owned
  DuiLib::CDialogBuilder builder_;    // keeps "MutilListItem.xml" once parsed
  bool dragging_ = false;
  POINT dragStart_{0, 0};
  std::vector<std::string> pending_;  // texts of entries without a row, from pendingAt_ on
  size_t pendingAt_ = 0;
  int rowHeight_ = 0;                 // of the first row made; 0 before
  std::unique_ptr<EntrySource> source_;  // its entries come after pending_'s
  std::unordered_set<std::string> given_;  // the texts the source gave
};
