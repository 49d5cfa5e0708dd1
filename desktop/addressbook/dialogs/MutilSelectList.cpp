// The multi-select recipient list.
#include "addressbook/MutilSelectList.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string_view>

using namespace DuiLib;

namespace {
// This is how far, in pixels along either axis, the pointer must move from where the button went
// down before DoEvent starts selecting by rectangle.
const int kDragSlop = 20;
const int kFirstRows = 64;  // rows shown before the list's height is known
const int kDefaultRowHeight = 24;
// GetKeyState sets the high bit while the key is held down.
bool keyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
// Returns null both for a null control and for a control that does not expose the "ListItem"
// interface.
IListItemUI* listItemOf(CControlUI* c) {
  return c ? static_cast<IListItemUI*>(c->GetInterface(_T("ListItem"))) : nullptr;
}
// Entries are indexed by this hash of their address. Equal hashes only make candidates, so holds
// and HasItemText still compare full texts.
size_t hashOf(const std::string& address) { return std::hash<std::string_view>()(address); }
}  // namespace

// AddItem's texts, one after the other; entries already given never change.
class CMutilSelectList::TextSet : public EntrySet {
 public:
  // An entry's at is its position here. push_back on a deque leaves earlier strings where they
  // are, so positions given out stay valid.
  size_t size() const override { return texts_.size(); }
  std::string text(size_t i) const override { return texts_[i]; }
  void append(std::string text) { texts_.push_back(std::move(text)); }

 private:
  std::deque<std::string> texts_;
};

// The caller's controls, owned: each is its own row.
class CMutilSelectList::ControlSet : public EntrySet {
 public:
  // list_ is used only to reach textControlOf when reading a control's text.
  explicit ControlSet(CMutilSelectList* list) : list_(list) {}
  ~ControlSet() override {
    for (CControlUI* c : controls_) delete c;
  }
  size_t size() const override { return controls_.size(); }
  // Gives an empty text for a control with no "listitem" child.
  std::string text(size_t i) const override {
    CControlUI* label = list_->textControlOf(controls_[i]);
    return label ? label->GetText().str() : std::string();
  }
  CControlUI* control(size_t i) const { return controls_[i]; }
  // Does a linear search. It is false for null.
  bool holds(CControlUI* c) const { return c && std::find(controls_.begin(), controls_.end(), c) != controls_.end(); }
  void append(CControlUI* c) { controls_.push_back(c); }
  // Destroys control i, whose entry has gone (the place stays, empty).
  void drop(size_t i) {
    delete controls_[i];
    controls_[i] = nullptr;
  }

 private:
  CMutilSelectList* list_;
  std::vector<CControlUI*> controls_;
};

// Both built-in sets start empty. Each gets a set number only when setNumber first sees it.
CMutilSelectList::CMutilSelectList(CPaintManagerUI* manager)
    : manager_(manager), texts_(std::make_shared<TextSet>()), controls_(std::make_shared<ControlSet>(this)) {}

// releaseRows moves shown text rows into spare_, and the caller's controls stay with controls_.
// The loop below therefore deletes only rows that are not the caller's.
CMutilSelectList::~CMutilSelectList() {
  releaseRows();
  for (CControlUI* row : spare_) delete row;
  spare_.clear();
}

// ---- entries ----------------------------------------------------------------------------------
uint32_t CMutilSelectList::setNumber(const std::shared_ptr<const EntrySet>& set) {
  auto found = setNumbers_.find(set.get());
  if (found != setNumbers_.end()) return found->second;
  const uint32_t k = (uint32_t)sets_.size();
  sets_.push_back(set);
  setNumbers_.emplace(set.get(), k);
  return k;
}

// Only entries of controls_ have a control. Entries of every other set give null.
CControlUI* CMutilSelectList::controlOf(Entry e) const {
  return sets_[e.set].get() == controls_.get() ? controls_->control(e.at) : nullptr;
}

std::string CMutilSelectList::textOf(Entry e) const { return sets_[e.set]->text(e.at); }

std::string CMutilSelectList::addressOf(Entry e) const { return sets_[e.set]->address(e.at); }

// The index is rebuilt from every entry only while marked invalid. While it is valid, the append
// paths keep it current entry by entry.
void CMutilSelectList::buildIndex() {
  if (indexValid_) return;
  index_.clear();
  index_.reserve(entries_.size());
  for (const Entry& e : entries_) index_.emplace(hashOf(addressOf(e)), e);
  indexValid_ = true;
}

// The index must be built first. This is true when an indexed entry has the same address hash and
// exactly the same text.
bool CMutilSelectList::holds(Entry e, size_t hash) const {
  auto range = index_.equal_range(hash);
  if (range.first == range.second) return false;
  // One address: the texts tell (two display names of one address are two entries).
  const std::string text = textOf(e);
  for (auto it = range.first; it != range.second; ++it)
    if (textOf(it->second) == text) return true;
  return false;
}

// With skipPresent set, entries already listed are left out, and so are repeats within this batch.
// distinct says the batch has no repeats of its own, so added to an empty list it needs no check
// and no index.
void CMutilSelectList::append(const std::vector<Entry>& entries, bool skipPresent, bool distinct) {
  if (entries.empty()) return;
  if (!skipPresent || (distinct && entries_.empty())) {
    // Nothing to leave out: the index waits until it is needed.
    entries_.insert(entries_.end(), entries.begin(), entries.end());
    // A valid index is kept valid here. An invalid one is rebuilt in full by buildIndex when
    // needed.
    if (indexValid_)
      for (const Entry& e : entries) index_.emplace(hashOf(addressOf(e)), e);
  } else {
    buildIndex();
    entries_.reserve(entries_.size() + entries.size());
    index_.reserve(entries_.size() + entries.size());
    for (const Entry& e : entries) {
      const size_t hash = hashOf(addressOf(e));
      // This also catches repeats inside this batch, because each kept entry is indexed at once.
      if (holds(e, hash)) continue;
      entries_.push_back(e);
      index_.emplace(hash, e);
    }
  }
  // New entries start unselected. Existing flags keep their places, since entries only go at the
  // end.
  selected_.resize(entries_.size(), 0);
  // entriesChanged clamps the scroll to the new count and re-shows the rows.
  entriesChanged();
}

// A null text is stored as an empty string. Duplicates are never skipped here, so the same text
// can appear twice.
void CMutilSelectList::AddItem(LPCTSTR text) {
  texts_->append(text ? text : "");
  // texts_->size() - 1 is the position of the text just appended.
  const Entry e{setNumber(texts_), (uint32_t)(texts_->size() - 1)};
  append({e}, false, false);
}

// Every text is moved into texts_, even when skipPresent then leaves its entry out.
void CMutilSelectList::AddItems(std::vector<std::string> texts, bool skipPresent) {
  if (texts.empty()) return;
  const uint32_t set = setNumber(texts_);
  std::vector<Entry> entries;
  entries.reserve(texts.size());
  for (std::string& text : texts) {
    texts_->append(std::move(text));
    entries.push_back(Entry{set, (uint32_t)(texts_->size() - 1)});
  }
  append(entries, skipPresent, false);
}

// Entries refer to the caller's set by position; sets_ holds the shared_ptr until RemoveAll.
void CMutilSelectList::AddEntries(std::shared_ptr<const EntrySet> set, bool skipPresent) {
  if (!set || set->size() == 0) return;
  const uint32_t k = setNumber(set);
  const size_t n = set->size();
  // This is the same no-check condition as in append, so the temporary vector of entries is
  // skipped.
  if (!skipPresent || (set->distinct() && entries_.empty())) {
    // Nothing to leave out: straight into the entries, no copy on the way.
    entries_.reserve(entries_.size() + n);
    for (size_t i = 0; i < n; ++i) entries_.push_back(Entry{k, (uint32_t)i});
    if (indexValid_)
      for (size_t i = entries_.size() - n; i < entries_.size(); ++i)
        index_.emplace(hashOf(addressOf(entries_[i])), entries_[i]);
    selected_.resize(entries_.size(), 0);
    entriesChanged();
    return;
  }
  // Otherwise the batch goes through append's duplicate check.
  std::vector<Entry> entries(n);
  for (size_t i = 0; i < n; ++i) entries[i] = Entry{k, (uint32_t)i};
  append(entries, skipPresent, set->distinct());
}

// Adds the other list's selected entries in that list's order. Its sets are referenced through our
// own set numbers. Its controls are turned into text entries of texts_.
void CMutilSelectList::AddSelectedOf(const CMutilSelectList& from, bool skipPresent) {
  if (&from == this || from.selectedCount_ == 0) return;
  std::vector<Entry> entries;
  entries.reserve(from.selectedCount_);
  // Maps from's set numbers to ours, filled the first time each set is met. UINT32_MAX means not
  // yet mapped.
  std::vector<uint32_t> numbers(from.sets_.size(), UINT32_MAX);  // from's set -> ours
  bool distinct = true;
  for (size_t i = 0; i < from.entries_.size(); ++i) {
    if (!from.selected_[i]) continue;
    const Entry e = from.entries_[i];
    if (from.sets_[e.set].get() == from.controls_.get()) {
      // The caller's control of the other list: its text as an entry of ours.
      CControlUI* label = from.textControlOf(from.controls_->control(e.at));
      if (!label) continue;
      texts_->append(label->GetText().str());
      entries.push_back(Entry{setNumber(texts_), (uint32_t)(texts_->size() - 1)});
      // Texts copied from controls may repeat each other, so the batch can no longer be called
      // distinct.
      distinct = false;
      continue;
    }
    if (numbers[e.set] == UINT32_MAX) {
      numbers[e.set] = setNumber(from.sets_[e.set]);
      // The batch counts as distinct only when from has a single set and that set reports
      // distinct.
      distinct = distinct && from.sets_[e.set]->distinct() && from.sets_.size() == 1;
    }
    entries.push_back(Entry{numbers[e.set], e.at});
  }
  append(entries, skipPresent, distinct);
}

// RemoveAll drops every set and control first, so afterwards the list holds exactly this set's
// entries, repeats included.
void CMutilSelectList::SetEntries(std::shared_ptr<const EntrySet> set) {
  RemoveAll();
  AddEntries(std::move(set), false);
}

// The index is keyed by each set's address for an entry. A hit therefore needs that hash to equal
// the hash of AddressOf(wanted), and the text must match exactly.
bool CMutilSelectList::HasItemText(LPCTSTR text) {
  const std::string wanted = text ? text : "";
  buildIndex();
  auto range = index_.equal_range(hashOf(AddressOf(wanted)));
  for (auto it = range.first; it != range.second; ++it)
    if (textOf(it->second) == wanted) return true;
  return false;
}

// Control entries without a "listitem" child have no text and are skipped. out is appended to, not
// cleared.
void CMutilSelectList::GetTexts(std::vector<std::string>& out) {
  for (const Entry& e : entries_)
    if (!controlOf(e) || textControlOf(controlOf(e))) out.push_back(textOf(e));
}

void CMutilSelectList::GetSelectedTexts(std::vector<std::string>& out) {
  if (selectedCount_ == 0) return;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (selected_[i] && (!controlOf(entries_[i]) || textControlOf(controlOf(entries_[i]))))
      out.push_back(textOf(entries_[i]));
}

// Addresses here are parsed from each display text with AddressOf, not taken from the sets.
void CMutilSelectList::GetAddresses(std::vector<std::string>& out) {
  for (const Entry& e : entries_)
    if (!controlOf(e) || textControlOf(controlOf(e))) out.push_back(AddressOf(textOf(e)));
}

// For example, "Ann <a@x>" gives "a@x", "Ann <a@x" gives "a@x", "a@x>" gives "a@x", and a text
// with no brackets comes back whole.
std::string CMutilSelectList::AddressOf(const std::string& text) {
  // The address stands last: a display name may hold "<" or ">" itself.
  std::string::size_type lt = text.rfind('<');
  if (lt == std::string::npos) {
    std::string::size_type gt = text.find('>');
    return gt == std::string::npos ? text : text.substr(0, gt);
  }
  std::string::size_type gt = text.find('>', lt + 1);
  if (gt == std::string::npos) return text.substr(lt + 1);
  return text.substr(lt + 1, gt - lt - 1);
}

// The selection flags serve as the removal mask. After the swap selected_ is empty, so
// removeEntries gives every remaining entry a 0 flag and the list ends with nothing selected.
void CMutilSelectList::RemoveSelected() {
  if (selectedCount_ == 0) return;
  std::vector<uint8_t> gone;
  gone.swap(selected_);
  removeEntries(gone);
}

// Compacts entries_ in one pass and keeps their order. m_iCurSel follows its entry to the new
// position, or becomes -1 when that entry goes. gone needs one flag per entry.
void CMutilSelectList::removeEntries(const std::vector<uint8_t>& gone) {
  releaseRows();  // a control of the caller's may go
  size_t kept = 0;
  const int curSel = m_iCurSel;
  m_iCurSel = -1;
  std::vector<uint8_t> selected;
  selected.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (gone[i]) {
      // The control is deleted, but its slot in controls_ stays (nulled). This keeps the at
      // positions of the other control entries valid.
      if (controlOf(entries_[i])) controls_->drop(entries_[i].at);
      continue;
    }
    // Example: entries 0..4 with 1 gone and curSel 3 gives kept 2, so m_iCurSel becomes 2.
    if ((int)i == curSel) m_iCurSel = (int)kept;
    selected.push_back(i < selected_.size() ? selected_[i] : 0);
    entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
  // Bumps the version so showEntries does not trust row tags that hold the old entry indexes.
  entriesMoved();
  selected_.swap(selected);
  selected_.resize(kept, 0);
  // The count is worked out again, because removed entries may have been selected.
  selectedCount_ = (size_t)std::count(selected_.begin(), selected_.end(), 1);
  indexValid_ = false;
  // Swapping with an empty map frees its memory. The index is rebuilt lazily on next use.
  std::unordered_multimap<size_t, Entry>().swap(index_);
  entriesChanged();
}

// Rows are released first so no caller's control is left in m_items. sets_ is cleared before
// texts_ and controls_ are replaced, which gives up the list's references to the old sets.
void CMutilSelectList::RemoveAll() {
  releaseRows();
  std::vector<Entry>().swap(entries_);
  std::vector<uint8_t>().swap(selected_);
  selectedCount_ = 0;
  std::unordered_multimap<size_t, Entry>().swap(index_);
  indexValid_ = false;
  // The texts, sets and the caller's controls go with the entries.
  sets_.clear();
  setNumbers_.clear();
  texts_ = std::make_shared<TextSet>();
  controls_ = std::make_shared<ControlSet>(this);
  m_iCurSel = -1;
  m_iScrollY = 0;
  first_ = 0;
  // Bumps the version because every shown row's tag is now stale.
  entriesMoved();
  entriesChanged();
}

// ---- the caller's controls --------------------------------------------------------------------
bool CMutilSelectList::Add(CControlUI* pControl) { return AddAt(pControl, GetEntryCount()); }

// iIndex may run from 0 to the entry count inclusive. On success the control is kept in controls_
// and is deleted when its entry is removed or with the list. On false it is not taken.
bool CMutilSelectList::AddAt(CControlUI* pControl, int iIndex) {
  if (!pControl || iIndex < 0 || iIndex > GetEntryCount()) return false;
  controls_->append(pControl);
  const Entry e{setNumber(controls_), (uint32_t)(controls_->size() - 1)};
  entries_.insert(entries_.begin() + iIndex, e);
  // Every entry from iIndex on shifts by one, so row tags become stale.
  entriesMoved();
  selected_.insert(selected_.begin() + iIndex, 0);
  // Keeps m_iCurSel on the same entry after the insert.
  if (m_iCurSel >= iIndex) ++m_iCurSel;
  if (indexValid_) index_.emplace(hashOf(addressOf(e)), e);
  entriesChanged();
  return true;
}

// Finds the entry to remove. A control of the caller's is found by searching the entries; any
// other control must be a shown text row, and its list-item index gives the entry. Returns false
// when neither matches.
bool CMutilSelectList::Remove(CControlUI* pControl) {
  if (!pControl) return false;
  size_t index = entries_.size();
  if (controls_->holds(pControl)) {
    for (size_t i = 0; i < entries_.size() && index == entries_.size(); ++i)
      if (controlOf(entries_[i]) == pControl) index = i;
  } else if (GetItemIndex(pControl) >= 0) {
    // The index is clamped at 0, and is then checked against the entry count below.
    if (IListItemUI* item = listItemOf(pControl)) index = (size_t)std::max(0, item->GetIndex());
  }
  if (index >= entries_.size()) return false;
  std::vector<uint8_t> gone(entries_.size(), 0);
  gone[index] = 1;
  removeEntries(gone);
  return true;
}

// Resolves the index to a row with GetItemAt and removes it through Remove. It is false when no
// row comes back.
bool CMutilSelectList::RemoveAt(int iIndex) {
  CControlUI* row = GetItemAt(iIndex);
  return row ? Remove(row) : false;
}

// ---- selection --------------------------------------------------------------------------------
bool CMutilSelectList::IsEntrySelected(int index) const {
  return index >= 0 && (size_t)index < selected_.size() && selected_[(size_t)index] != 0;
}

// Keeps selectedCount_ in step. A flag that already matches changes nothing, so the count cannot
// drift.
void CMutilSelectList::setSelected(size_t index, bool selected) {
  if ((selected_[index] != 0) == selected) return;
  selected_[index] = selected ? 1 : 0;
  if (selected)
    ++selectedCount_;
  else
    --selectedCount_;
}

// Selects exactly [from, to) clamped to the entry count. A to below from selects nothing. For
// example, with 5 entries, selectOnly(3, 9) selects 3 and 4 and sets the count to 2.
void CMutilSelectList::selectOnly(size_t from, size_t to) {
  std::fill(selected_.begin(), selected_.end(), 0);
  from = std::min(from, selected_.size());
  to = std::min(std::max(to, from), selected_.size());
  std::fill(selected_.begin() + (std::ptrdiff_t)from, selected_.begin() + (std::ptrdiff_t)to, 1);
  selectedCount_ = to - from;
}

// Copies flags onto the shown rows only; unshown entries get theirs in showEntries. Select gets
// false here, while SelectInRect passes true.
void CMutilSelectList::syncRows() {
  for (CControlUI* row : m_items)
    if (IListItemUI* item = listItemOf(row)) {
      const int i = item->GetIndex();
      if (i >= 0 && (size_t)i < selected_.size() && item->IsSelected() != (selected_[(size_t)i] != 0))
        item->Select(selected_[(size_t)i] != 0, false);
    }
  Invalidate();
}

// Makes a single selection and sets m_iCurSel, the anchor that SelectItemShift ranges from. Focus
// moves only if the entry's row is shown.
bool CMutilSelectList::SelectItem(int iIndex, bool bTakeFocus) {
  if (iIndex < 0 || iIndex >= GetEntryCount()) return false;
  selectOnly((size_t)iIndex, (size_t)iIndex + 1);
  m_iCurSel = iIndex;
  syncRows();
  if (bTakeFocus && m_pManager)
    for (CControlUI* row : m_items)
      if (IListItemUI* item = listItemOf(row))
        if (item->GetIndex() == iIndex) m_pManager->SetFocus(row);
  return true;
}

// Selecting all keeps the current m_iCurSel. Unselecting all clears it.
void CMutilSelectList::SelectAll(bool bSelect) {
  if (bSelect) {
    selectOnly(0, selected_.size());
  } else {
    selectOnly(0, 0);
    m_iCurSel = -1;
  }
  syncRows();
}

// Toggles one entry and leaves the others alone. Only a newly selected entry becomes the anchor.
bool CMutilSelectList::SelectItemCtrl(int iIndex, bool) {
  if (iIndex < 0 || iIndex >= GetEntryCount()) return false;
  const bool now = selected_[(size_t)iIndex] == 0;
  setSelected((size_t)iIndex, now);
  if (now) m_iCurSel = iIndex;
  syncRows();
  return true;
}

// With no valid anchor this acts as a plain click. The anchor is put back after the range, so with
// anchor 2, clicking 5 selects 2..5 and clicking 0 next selects 0..2.
bool CMutilSelectList::SelectItemShift(int iIndex, bool bTakeFocus) {
  if (m_iCurSel < 0 || m_iCurSel >= GetEntryCount()) return SelectItem(iIndex, bTakeFocus);
  const int anchor = m_iCurSel;
  const bool ok = SelectRange(std::min(anchor, iIndex), std::max(anchor, iIndex));
  m_iCurSel = anchor;
  return ok;
}

// A plain click selects only that entry.
bool CMutilSelectList::SelectItemSingle(int iIndex, bool bTakeFocus) { return SelectItem(iIndex, bTakeFocus); }

// The range is inclusive and replaces the whole selection. It is false for a reversed or
// out-of-range pair.
bool CMutilSelectList::SelectRange(int iFrom, int iTo) {
  if (iFrom < 0 || iTo >= GetEntryCount() || iFrom > iTo) return false;
  selectOnly((size_t)iFrom, (size_t)iTo + 1);
  syncRows();
  return true;
}

// Activation is sent only when the entry's row is shown. Otherwise the result is false.
bool CMutilSelectList::DBClickItem(int iIndex) {
  for (CControlUI* row : m_items)
    if (IListItemUI* item = listItemOf(row))
      if (item->GetIndex() == iIndex) {
        if (m_pManager) m_pManager->SendNotify(row, DUI_MSGTYPE_ITEMACTIVATE);
        return true;
      }
  return false;
}

void CMutilSelectList::SelectInRect(RECT rc) {
  // Entry i's row is at the list's top less the scroll position plus i rows, shown or not.
  const int h = rowHeight();
  const LONG top = m_rcItem.top + m_rcInset.top - m_iScrollY;
  const RECT pos{m_rcItem.left, top, m_rcItem.right, top + h * (LONG)entries_.size()};
  RECT hit;
  size_t from = 0, to = 0;  // the entries the rectangle touches
  // An empty rectangle or a zero-width list leaves from and to at 0, so every selectable entry is
  // cleared.
  if (IntersectRect(&hit, &pos, &rc) && rc.left < rc.right && m_rcItem.left < m_rcItem.right) {
    // Example: h 24, top 100, hit 130..181 gives from (130-100)/24 = 1 and to (180-100)/24 + 1 =
    // 4, so entries 1 to 3.
    from = (size_t)std::max<LONG>(0, (hit.top - top) / h);
    to = std::min(entries_.size(), (size_t)((hit.bottom - 1 - top) / h) + 1);
  }
  // Down to the first entry that is not selectable by rectangle (a control of the caller's
  // without the marker); the entries after it keep their state.
  size_t end = entries_.size();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (CControlUI* c = controlOf(entries_[i]))
      if (!hasMarker(c)) {
        end = i;
        break;
      }
  for (size_t i = 0; i < end; ++i) {
    const bool want = i >= from && i < to;
    if ((selected_[i] != 0) == want) continue;
    // Told as a row tells a click (its "itemselect"), when its row is in view.
    setSelected(i, want);
  }
  // Updates the shown rows below end. Select gets true here, unlike syncRows.
  for (CControlUI* row : m_items)
    if (IListItemUI* item = listItemOf(row)) {
      const int i = item->GetIndex();
      if (i >= 0 && (size_t)i < end && item->IsSelected() != (selected_[(size_t)i] != 0))
        item->Select(selected_[(size_t)i] != 0, true);
    }
}

// ---- rows -------------------------------------------------------------------------------------
int CMutilSelectList::rowHeight() const { return rowHeight_ > 0 ? rowHeight_ : kDefaultRowHeight; }

// This is the height of the entries above the first shown row.
int CMutilSelectList::HeightBefore() const { return first_ * rowHeight(); }

// This is the height of the entries below the shown rows. It is never negative.
int CMutilSelectList::PendingHeight() const {
  return std::max(0, GetEntryCount() - first_ - GetCount()) * rowHeight();
}

// Finds the row's "listitem" child through the paint manager. When there is neither manager, it
// searches the row as a container.
CControlUI* CMutilSelectList::textControlOf(CControlUI* row) const {
  if (!row) return nullptr;
  CPaintManagerUI* pm = manager_ ? manager_ : m_pManager;
  if (pm) return pm->FindSubControlByName(row, _T("listitem"));
  auto* container = static_cast<CContainerUI*>(row->GetInterface(_T("Container")));
  return container ? container->FindSubControl(_T("listitem")) : nullptr;
}

// With no paint manager, no control counts as having the marker.
bool CMutilSelectList::hasMarker(CControlUI* row) const {
  CPaintManagerUI* pm = manager_ ? manager_ : m_pManager;
  return pm && pm->FindSubControlByName(row, _T("TabItemHly")) != nullptr;
}

// A spare row is used first. Otherwise a row is built from the cached markup or from the file. The
// first row built sets rowHeight_ from its fixed height, or from the default when that is not
// positive.
CControlUI* CMutilSelectList::newRow() {
  if (!spare_.empty()) {
    CControlUI* row = spare_.back();
    spare_.pop_back();
    return row;
  }
  CControlUI* row = builder_.GetMarkup()->IsValid()
                        ? builder_.Create(nullptr, manager_, nullptr)
                        : builder_.Create(_T("MutilListItem.xml"), nullptr, nullptr, manager_, nullptr);
  if (row && rowHeight_ == 0) rowHeight_ = row->GetFixedHeight() > 0 ? row->GetFixedHeight() : kDefaultRowHeight;
  return row;
}

// Empties m_items. Text rows go to spare_ with tag 0, so they are never taken as showing an entry.
// The caller's controls stay owned by controls_.
void CMutilSelectList::releaseRows() {
  if (m_items.empty()) return;
  std::vector<CControlUI*> rows;
  rows.swap(m_items);
  m_bShownRowsValid = false;
  for (CControlUI* row : rows) {
    if (m_pManager) m_pManager->ForgetNames(row);  // out of the window's tree
    if (!controls_->holds(row)) {
      row->SetTag(0);
      spare_.push_back(row);
    }
  }
}

// Makes m_items hold the rows for entries [first_, first_ + count). Text rows still showing the
// same entry stay with it. Other text entries take the free old text rows, then spares or new
// rows. The caller's controls show as themselves, and rows left over become spares.
void CMutilSelectList::showEntries(int count) {
  const int n = GetEntryCount();
  first_ = std::max(0, std::min(first_, n));
  const int last = std::min(n, first_ + count);
  std::vector<CControlUI*> old;
  old.swap(m_items);
  // The text rows there are, by the entry each shows (its tag: the entry's index + 1), while
  // the entries keep their places: a row still in view keeps its entry and its text.
  std::vector<CControlUI*> textRows;
  std::unordered_map<int, CControlUI*> rowOfEntry;
  for (CControlUI* row : old) {
    if (controls_->holds(row)) continue;
    textRows.push_back(row);
    // Tags are trusted only when no entry has moved since these rows were shown.
    if (shownVersion_ == version_ && row->GetTag() != 0) rowOfEntry.emplace((int)row->GetTag() - 1, row);
  }
  std::vector<CControlUI*> shown((size_t)std::max(0, last - first_), nullptr);
  std::vector<uint8_t> taken(textRows.size(), 0);
  for (int i = first_; i < last; ++i) {
    if (controlOf(entries_[(size_t)i])) continue;
    auto kept = rowOfEntry.find(i);
    if (kept == rowOfEntry.end()) continue;
    shown[(size_t)(i - first_)] = kept->second;
    // Marks the row so the fill-in loop below does not hand it to another entry.
    taken[(size_t)(std::find(textRows.begin(), textRows.end(), kept->second) - textRows.begin())] = 1;
  }
  size_t nextText = 0;
  size_t made = 0;
  for (int i = first_; i < last; ++i) {
    const Entry e = entries_[(size_t)i];
    CControlUI*& slot = shown[(size_t)(i - first_)];
    CControlUI* row = controlOf(e);
    bool attached = true;
    if (row) {
      // A control already among the old rows is attached. Any other control still needs setting up
      // below.
      attached = std::find(old.begin(), old.end(), row) != old.end();
    } else if (slot) {
      row = slot;
    } else {
      while (nextText < textRows.size() && taken[nextText]) ++nextText;
      if (nextText < textRows.size()) {
        taken[nextText] = 1;
        row = textRows[nextText++];
      } else {
        row = newRow();
        attached = false;
        // When no row can be made, showing stops here. Later entries stay unshown and shown is cut
        // to made.
        if (!row) break;
      }
      if (CControlUI* label = textControlOf(row)) {
        label->SetText(textOf(e).c_str());
        // The label's tag points back to its row.
        label->SetTag(reinterpret_cast<UINT_PTR>(row));
      }
      // The tag is the entry index plus one, so 0 can mean no entry.
      row->SetTag((UINT_PTR)(i + 1));
    }
    if (!attached) {
      if (m_pManager) {
        m_pManager->InitControls(row, this);
      } else {
        row->SetManager(nullptr, this, false);
      }
      // A row added while the list is hidden starts hidden too.
      if (!IsVisible()) row->SetInternVisible(false);
      if (IListItemUI* item = listItemOf(row)) item->SetOwner(this);
    }
    if (IListItemUI* item = listItemOf(row)) {
      item->SetIndex(i);
      // Shown rows take their selection state from selected_, which is the only record of it.
      if (item->IsSelected() != (selected_[(size_t)i] != 0)) item->Select(selected_[(size_t)i] != 0, false);
    }
    slot = row;
    ++made;
  }
  shown.resize(made);
  // Rows no longer in view: out of the window's tree; a page of text rows kept for reuse.
  for (CControlUI* row : old) {
    // Rows still in view stay in the window tree.
    if (std::find(shown.begin(), shown.end(), row) != shown.end()) continue;
    if (m_pManager) m_pManager->ForgetNames(row);
    if (!controls_->holds(row)) {
      row->SetTag(0);
      spare_.push_back(row);
    }
  }
  // At most one page of spares is kept. The rest are deleted.
  const size_t keep = (size_t)std::max(count, 0);
  while (spare_.size() > keep) {
    delete spare_.back();
    spare_.pop_back();
  }
  m_items.swap(shown);
  // Records the version these tags belong to.
  shownVersion_ = version_;
  m_bShownRowsValid = false;
}

void CMutilSelectList::entriesMoved() { ++version_; }

// Clamps m_iCurSel and the scroll to the new count, then shows one view's worth of rows plus two
// for partly visible ones. Example: h 24, view 240, 100 entries, scroll 3000 clamps to 2160,
// first_ becomes 90, and 12 rows are asked for, of which 10 exist.
void CMutilSelectList::entriesChanged() {
  if (m_iCurSel >= GetEntryCount()) m_iCurSel = -1;
  const int h = rowHeight();
  // Before the view height is known, kFirstRows rows' worth is used.
  const int view = m_iViewHeight > 0 ? m_iViewHeight : kFirstRows * h;
  m_iScrollY = std::max(0, std::min(m_iScrollY, GetEntryCount() * h - view));
  first_ = m_iScrollY / h;
  showEntries(view / h + 2);
  NeedUpdate();
}

// The callback gets the first entry and the count in view and rebuilds m_items for them. The base
// class then lays those rows out.
void CMutilSelectList::LayoutChildren(RECT rc) {
  // The range: every entry a row high.
  ShowRowsInView(rc, GetEntryCount(), kFirstRows, [this] { return rowHeight(); }, [this](int first, int count) {
    first_ = first;
    showEntries(count);
  });
  CMutilListUI::LayoutChildren(rc);
}

// ---- mouse ------------------------------------------------------------------------------------
void CMutilSelectList::endDrag() {
  dragging_ = false;
  HWND wnd = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
  if (wnd && GetCapture() == wnd) {
    ReleaseCapture();
    InvalidateRect(wnd, nullptr, TRUE);
  }
}

// With Shift or Ctrl held, the base class gets the event unchanged and no drag starts.
void CMutilSelectList::DoEvent(TEventUI& event) {
  if (keyDown(VK_SHIFT) || keyDown(VK_CONTROL)) {
    CMutilListUI::DoEvent(event);
    return;
  }
  HWND wnd = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
      // Either button may start a drag. The capture keeps move events coming after the pointer
      // leaves the window.
      dragging_ = true;
      dragStart_ = event.ptMouse;
      if (wnd) SetCapture(wnd);
      break;
    case UIEVENT_MOUSEMOVE:
      // Small moves within kDragSlop do not select, so a plain click is left to the base class.
      if (dragging_ && (std::abs(event.ptMouse.x - dragStart_.x) > kDragSlop ||
                        std::abs(event.ptMouse.y - dragStart_.y) > kDragSlop)) {
        // Repaints the whole window as the rectangle changes.
        if (wnd) InvalidateRect(wnd, nullptr, FALSE);
        RECT rc;
        rc.left = std::min(dragStart_.x, event.ptMouse.x);
        rc.top = std::min(dragStart_.y, event.ptMouse.y);
        // Both corners belong to the rectangle (a straight vertical drag still touches rows).
        rc.right = std::max(dragStart_.x, event.ptMouse.x) + 1;
        rc.bottom = std::max(dragStart_.y, event.ptMouse.y) + 1;
        SelectInRect(rc);
      }
      break;
    case UIEVENT_BUTTONUP:
      endDrag();
      break;
    case UIEVENT_CONTEXTMENU:
      // When the list uses a context menu, it sends the menu notification itself and the base
      // class is not called.
      if (IsContextMenuUsed()) {
        if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
        return;
      }
      break;
    case UIEVENT_ENDDRAGMENU:
      // The drag ends as the menu takes over.
      endDrag();
      if (IsContextMenuUsed()) {
        if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
        return;
      }
      break;
    default:
      break;
  }
  CMutilListUI::DoEvent(event);
}
