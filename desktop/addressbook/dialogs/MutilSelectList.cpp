// The multi-select recipient list.
#include "addressbook/MutilSelectList.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <unordered_set>

using namespace DuiLib;

namespace {
const int kDragSlop = 20;
const int kFirstRows = 64;      // rows made before the list's height is known
const int kDefaultRowHeight = 24;
bool keyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
IListItemUI* listItemOf(CControlUI* c) {
  return c ? static_cast<IListItemUI*>(c->GetInterface(_T("ListItem"))) : nullptr;
}
}  // namespace

CMutilSelectList::CMutilSelectList(CPaintManagerUI* manager) : manager_(manager) {}

CMutilSelectList::~CMutilSelectList() = default;

// A control added directly goes after every entry: the entries still to be made get their rows
// first.
bool CMutilSelectList::Add(CControlUI* pControl) {
  if (!pControl) return false;
  makeRows(GetEntryCount());
  return CMutilListUI::Add(pControl);
}

bool CMutilSelectList::AddAt(CControlUI* pControl, int iIndex) {
  if (!pControl) return false;
  if (iIndex > GetCount()) makeRows(GetEntryCount());
  return CMutilListUI::AddAt(pControl, iIndex);
}

void CMutilSelectList::RemoveAll() {
  CMutilListUI::RemoveAll();
  std::vector<std::string>().swap(pending_);
  pendingAt_ = 0;
  source_.reset();
  std::unordered_set<std::string>().swap(given_);
  m_iScrollY = 0;
}

int CMutilSelectList::GetEntryCount() const {
  const size_t unmade = pending_.size() - pendingAt_ + (source_ ? source_->remaining() : 0);
  return GetCount() + (int)std::min(unmade, (size_t)std::numeric_limits<int>::max() / 2);
}

int CMutilSelectList::PendingHeight() const {
  return (GetEntryCount() - GetCount()) * (rowHeight_ > 0 ? rowHeight_ : kDefaultRowHeight);
}

void CMutilSelectList::SetEntrySource(std::unique_ptr<EntrySource> source) {
  RemoveAll();
  source_ = std::move(source);
  if (source_ && source_->remaining() == 0) source_.reset();
  makeShownRows();
  NeedUpdate();
}

void CMutilSelectList::takeFromSource(size_t count) {
  if (!source_) return;
  std::vector<std::string> texts;
  source_->take(std::max<size_t>(count, 1), texts);
  for (std::string& text : texts)
    if (given_.insert(text).second) pending_.push_back(std::move(text));
  if (source_->remaining() == 0) {
    source_.reset();
    std::unordered_set<std::string>().swap(given_);
  }
}

void CMutilSelectList::drainSource() {
  while (source_) takeFromSource(source_->remaining());
}

int CMutilSelectList::rowsToShow(int viewHeight) const {
  if (viewHeight <= 0) return kFirstRows;
  const int row = rowHeight_ > 0 ? rowHeight_ : kDefaultRowHeight;
  return (m_iScrollY + 2 * viewHeight) / row + 1;  // what shows, and a page below it
}

void CMutilSelectList::makeRows(int count) {
  while (GetCount() < count) {
    if (pendingAt_ == pending_.size()) {
      if (!source_) break;
      takeFromSource((size_t)(count - GetCount()));
      continue;
    }
    std::string text;
    text.swap(pending_[pendingAt_++]);
    if (!appendRow(text)) {
      // No row for this entry: the entries after it wait for the next attempt.
      pending_[--pendingAt_].swap(text);
      break;
    }
  }
  if (pendingAt_ == pending_.size()) {
    std::vector<std::string>().swap(pending_);
    pendingAt_ = 0;
  }
}

void CMutilSelectList::LayoutChildren(RECT rc) {
  makeRows(rowsToShow((int)(rc.bottom - rc.top)));
  CMutilListUI::LayoutChildren(rc);
}

bool CMutilSelectList::Remove(CControlUI* pControl) { return pControl ? CMutilListUI::Remove(pControl) : false; }

bool CMutilSelectList::RemoveAt(int iIndex) { return GetItemAt(iIndex) ? CMutilListUI::RemoveAt(iIndex) : false; }

bool CMutilSelectList::SelectItemSingle(int iIndex, bool bTakeFocus) { return SelectItem(iIndex, bTakeFocus); }

CControlUI* CMutilSelectList::textControlOf(CControlUI* row) const {
  if (!row) return nullptr;
  CPaintManagerUI* pm = manager_ ? manager_ : m_pManager;
  if (pm) return pm->FindSubControlByName(row, _T("listitem"));
  auto* container = static_cast<CContainerUI*>(row->GetInterface(_T("Container")));
  return container ? container->FindSubControl(_T("listitem")) : nullptr;
}

bool CMutilSelectList::isSelected(CControlUI* row) {
  IListItemUI* item = listItemOf(row);
  return item && item->IsSelected();
}

void CMutilSelectList::AddItems(std::vector<std::string> texts, bool skipPresent) {
  drainSource();  // the new entries come after the source's
  std::unordered_set<std::string_view> present;  // views of made and pending_
  std::vector<std::string> made;                 // the texts of the made rows
  pending_.reserve(pending_.size() + texts.size());  // no move of the texts present views
  if (skipPresent) {
    made.reserve((size_t)GetCount());
    for (int i = 0; i < GetCount(); ++i)
      if (CControlUI* label = textControlOf(GetItemAt(i))) made.push_back(label->GetText().str());
    present.reserve(made.size() + pending_.size() - pendingAt_ + texts.size());
    for (const std::string& text : made) present.insert(text);
    for (size_t i = pendingAt_; i < pending_.size(); ++i) present.insert(pending_[i]);
  }
  const size_t before = pending_.size();
  for (std::string& text : texts) {
    if (skipPresent && present.count(text) != 0) continue;
    pending_.push_back(std::move(text));
    if (skipPresent) present.insert(pending_.back());
  }
  if (pending_.size() != before) {
    makeShownRows();
    NeedUpdate();
  }
}

void CMutilSelectList::AddItem(LPCTSTR text) {
  drainSource();
  pending_.push_back(text ? text : "");
  makeShownRows();
  NeedUpdate();
}

bool CMutilSelectList::appendRow(const std::string& text) {
  CControlUI* row = nullptr;
  if (builder_.GetMarkup()->IsValid())
    row = builder_.Create(nullptr, manager_, nullptr);
  else
    row = builder_.Create(_T("MutilListItem.xml"), nullptr, nullptr, manager_, nullptr);
  if (!row) return false;
  if (CControlUI* label = textControlOf(row)) {
    label->SetText(text.c_str());
    label->SetTag(reinterpret_cast<UINT_PTR>(row));
  }
  if (!CMutilListUI::Add(row)) {
    delete row;
    return false;
  }
  if (rowHeight_ == 0) rowHeight_ = row->GetFixedHeight() > 0 ? row->GetFixedHeight() : kDefaultRowHeight;
  return true;
}

bool CMutilSelectList::HasItemText(LPCTSTR text) {
  drainSource();
  std::string wanted = text ? text : "";
  for (int i = 0; i < GetCount(); ++i)
    if (CControlUI* label = textControlOf(GetItemAt(i)))
      if (label->GetText().str() == wanted) return true;
  for (size_t i = pendingAt_; i < pending_.size(); ++i)
    if (pending_[i] == wanted) return true;
  return false;
}

void CMutilSelectList::GetTexts(std::vector<std::string>& out) {
  drainSource();
  for (int i = 0; i < GetCount(); ++i)
    if (CControlUI* label = textControlOf(GetItemAt(i))) out.push_back(label->GetText().str());
  out.insert(out.end(), pending_.begin() + (std::ptrdiff_t)pendingAt_, pending_.end());
}

void CMutilSelectList::RemoveSelected() {
  for (int i = GetCount() - 1; i >= 0; --i) {
    CControlUI* row = GetItemAt(i);
    if (textControlOf(row) && isSelected(row)) RemoveAt(i);
  }
  makeShownRows();  // the entries below move up into view
}

int CMutilSelectList::GetSelectedCount() {
  int n = 0;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* row = GetItemAt(i);
    if (isSelected(row) && textControlOf(row)) ++n;
  }
  return n;
}

bool CMutilSelectList::HasSelection() {
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* row = GetItemAt(i);
    if (isSelected(row) && textControlOf(row)) return true;
  }
  return false;
}

void CMutilSelectList::GetSelectedTexts(std::vector<std::string>& out) {
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* row = GetItemAt(i);
    if (!isSelected(row)) continue;
    if (CControlUI* label = textControlOf(row)) out.push_back(label->GetText().str());
  }
}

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

void CMutilSelectList::GetAddresses(std::vector<std::string>& out) {
  drainSource();
  for (int i = 0; i < GetCount(); ++i)
    if (CControlUI* label = textControlOf(GetItemAt(i))) out.push_back(AddressOf(label->GetText().str()));
  for (size_t i = pendingAt_; i < pending_.size(); ++i) out.push_back(AddressOf(pending_[i]));
}

void CMutilSelectList::SelectInRect(RECT rc) {
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* row = GetItemAt(i);
    CPaintManagerUI* pm = manager_ ? manager_ : m_pManager;
    CControlUI* marker = pm ? pm->FindSubControlByName(row, _T("TabItemHly")) : nullptr;
    if (!marker) break;
    IListItemUI* item = listItemOf(row);
    if (!item) continue;
    RECT pos = row->GetPos();
    RECT hit;
    item->Select(DuiLib::IntersectRect(&hit, &pos, &rc) != FALSE, true);
  }
}

void CMutilSelectList::endDrag() {
  dragging_ = false;
  HWND wnd = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
  if (wnd && GetCapture() == wnd) {
    ReleaseCapture();
    InvalidateRect(wnd, nullptr, TRUE);
  }
}

void CMutilSelectList::DoEvent(TEventUI& event) {
  if (keyDown(VK_SHIFT) || keyDown(VK_CONTROL)) {
    CMutilListUI::DoEvent(event);
    return;
  }
  HWND wnd = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
      dragging_ = true;
      dragStart_ = event.ptMouse;
      if (wnd) SetCapture(wnd);
      break;
    case UIEVENT_MOUSEMOVE:
      if (dragging_ && (std::abs(event.ptMouse.x - dragStart_.x) > kDragSlop ||
                        std::abs(event.ptMouse.y - dragStart_.y) > kDragSlop)) {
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
      if (IsContextMenuUsed()) {
        if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
        return;
      }
      break;
    case UIEVENT_ENDDRAGMENU:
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
