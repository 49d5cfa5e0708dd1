// Lists and list elements.
#include "duilib/UIList.h"

#include "duilib/UIManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace DuiLib {

namespace {
// A null name never matches.
bool is(LPCTSTR a, LPCTSTR b) { return a && strcmp(a, b) == 0; }
// Controls without the "ListItem" interface give null, and are skipped by numbering and selection.
IListItemUI* itemOf(CControlUI* c) { return c ? static_cast<IListItemUI*>(c->GetInterface("ListItem")) : nullptr; }
// The high bit of GetKeyState: the key was down as of the message being processed.
bool keyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
}  // namespace

LPCTSTR CListHeaderUI::GetClass() const { return _T("ListHeaderUI"); }
LPVOID CListHeaderUI::GetInterface(LPCTSTR n) {
  if (is(n, "ListHeader")) return this;
  return CHorizontalLayoutUI::GetInterface(n);
}

// The header is owned by the list and is not one of its items; the destructor deletes it.
CListBaseUI::CListBaseUI() : m_pHeader(new CListHeaderUI()) {}

CListBaseUI::~CListBaseUI() { delete m_pHeader; }

// The header is not in the items, so it is attached to the manager here, with the list as its
// parent.
void CListBaseUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  CVerticalLayoutUI::SetManager(pManager, pParent, bInit);
  m_pHeader->SetManager(pManager, this, bInit);
}

// Rows are laid out from rc.top less the scroll position plus HeightBefore. The range is the
// content height less the view. For example, a 100-high view with 10 rows of 24 gives content 240
// and range 140. If the scroll position was 200, a second pass lays out again at 140. There are at
// most two passes.
void CListBaseUI::LayoutChildren(RECT rc) {
  m_iViewHeight = std::max(0, (int)(rc.bottom - rc.top));
  for (int pass = 0; pass < 2; ++pass) {
    const LONG top = rc.top - m_iScrollY;
    const int before = HeightBefore();
    // The bottom moves with the top, so the base layout still gets the view's height.
    CVerticalLayoutUI::LayoutChildren(RECT{rc.left, top + before, rc.right, rc.bottom - m_iScrollY + before});
    LONG bottom = top + before;
    // With no visible row, the content is only HeightBefore plus PendingHeight.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
      if ((*it)->IsVisible()) {
        bottom = (*it)->m_rcItem.bottom + (*it)->GetPadding().bottom;
        break;
      }
    const int content = (int)(bottom - top) + PendingHeight();
    m_iScrollRange = std::max(0, content - m_iViewHeight);
    if (m_iScrollY <= m_iScrollRange) break;
    m_iScrollY = m_iScrollRange;  // the rows shrank below the position: once more, clamped
  }
  // Records every visible item in item order, including those scrolled out of view, with the tops
  // increasing; FindControl's binary search relies on this order.
  m_aShownRows.clear();
  for (auto* c : m_items)
    if (c->IsVisible()) m_aShownRows.push_back(ShownRow{c, c->m_rcItem.top, c->m_rcItem.bottom});
  m_bShownRowsValid = true;
}

// Worked example: 100 entries, rowHeight 20, view 90. The scroll position is clamped to 0..1910,
// and a position of 50 shows from entry 2, making 90/20+2 = 6 rows. If the rows made report
// another height, the second pass uses it. The height is at least 1 so the division cannot fail.
void CListBaseUI::ShowRowsInView(RECT rc, int entries, int firstRows, const std::function<int()>& rowHeight,
                                 const std::function<void(int, int)>& show) {
  const int view = std::max(0, (int)(rc.bottom - rc.top));
  for (int pass = 0; pass < 2; ++pass) {
    const int h = std::max(1, rowHeight());
    m_iScrollY = std::max(0, std::min(m_iScrollY, entries * h - view));
    show(m_iScrollY / h, view > 0 ? view / h + 2 : firstRows);
    if (rowHeight() == h) break;
  }
}

void CListBaseUI::SetScrollPos(SIZE szPos) {
  // Clamps to the range of the last layout; an unchanged position costs nothing.
  int y = std::max(0, std::min((int)szPos.cy, m_iScrollRange));
  if (y == m_iScrollY) return;
  m_iScrollY = y;
  // Lays the rows out again over the same rectangle, now at the new position.
  SetPos(m_rcItem, false);
  Invalidate();
}

// One line is DefaultItemHeight (24), whatever height the rows really have.
void CListBaseUI::LineUp() { SetScrollPos(SIZE{0, m_iScrollY - DefaultItemHeight()}); }
void CListBaseUI::LineDown() { SetScrollPos(SIZE{0, m_iScrollY + DefaultItemHeight()}); }
// A page is the view's height, but at least one row, so a list laid out with no height still
// moves.
void CListBaseUI::PageUp() { SetScrollPos(SIZE{0, m_iScrollY - std::max(m_iViewHeight, DefaultItemHeight())}); }
void CListBaseUI::PageDown() { SetScrollPos(SIZE{0, m_iScrollY + std::max(m_iViewHeight, DefaultItemHeight())}); }
void CListBaseUI::HomeUp() { SetScrollPos(SIZE{0, 0}); }
void CListBaseUI::EndDown() { SetScrollPos(SIZE{0, m_iScrollRange}); }

bool CListBaseUI::ScrollEvent(TEventUI& event) {
  if (event.Type != UIEVENT_SCROLLWHEEL) return false;
  // Any code other than SB_LINEUP scrolls down.
  if (LOWORD(event.wParam) == SB_LINEUP)
    LineUp();
  else
    LineDown();
  return true;
}

// The fast path takes only hit tests that are visible, hit-test and top-first, not me-first, and
// that come after a layout following the last change to the items; everything else takes the full
// walk.
CControlUI* CListBaseUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
  const UINT hit = UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST;
  if ((uFlags & hit) != hit || (uFlags & UIFIND_ME_FIRST) || !m_bShownRowsValid)
    return CVerticalLayoutUI::FindControl(Proc, pData, uFlags);
  if (!IsVisible()) return nullptr;
  if ((uFlags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  const POINT pt = *static_cast<POINT*>(pData);
  if (!RectContains(m_rcItem, pt)) return nullptr;
  // The rows are stacked: the last one whose top is at or above the point, then upwards
  // while a row still reaches below the point (the order a top-first walk tries them).
  auto after = std::upper_bound(m_aShownRows.begin(), m_aShownRows.end(), pt.y,
                                [](LONG y, const ShownRow& r) { return y < r.top; });
  for (auto it = after; it != m_aShownRows.begin();) {
    const ShownRow& shown = *--it;
    if (shown.bottom <= pt.y) break;
    if (CControlUI* r = shown.row->FindControl(Proc, pData, uFlags)) return r;
  }
  // When no row takes the point, the list itself is tried.
  return CControlUI::FindControl(Proc, pData, uFlags);
}

// A negative start counts as 0. Each item gets its position among all of the list's controls, not
// only among the list items.
void CListBaseUI::Renumber(int from) {
  for (int i = std::max(from, 0); i < GetCount(); ++i)
    if (IListItemUI* it = itemOf(GetItemAt(i))) it->SetIndex(i);
}

// Goes through AddAt at the end, so ownership, the current selection and numbering are handled
// once; only the new item is renumbered.
bool CListBaseUI::Add(CControlUI* pControl) { return CListBaseUI::AddAt(pControl, GetCount()); }

bool CListBaseUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!CVerticalLayoutUI::AddAt(pControl, iIndex)) return false;
  m_bShownRowsValid = false;
  // OwnerControl is the list itself unless a subclass gives another control.
  if (IListItemUI* it = itemOf(pControl)) it->SetOwner(OwnerControl());
  // Inserting at or above the selection moves it down: with the current selection 2, inserting at
  // 2 makes it 3.
  if (m_iCurSel >= iIndex) ++m_iCurSel;
  Renumber(iIndex);
  return true;
}

bool CListBaseUI::Remove(CControlUI* pControl) {
  int i = GetItemIndex(pControl);  // pointer comparison only
  if (i < 0) return false;
  return CListBaseUI::RemoveAt(i);
}

bool CListBaseUI::RemoveAt(int iIndex) {
  m_bShownRowsValid = false;  // before the row may be destroyed
  if (!CVerticalLayoutUI::RemoveAt(iIndex)) return false;
  // Removing the selected item clears the selection; removing one above it shifts it up (current
  // 5, remove 2, becomes 4).
  if (m_iCurSel == iIndex)
    m_iCurSel = -1;
  else if (m_iCurSel > iIndex)
    --m_iCurSel;
  Renumber(iIndex);
  return true;
}

void CListBaseUI::RemoveAll() {
  // No renumbering is needed: no items are left.
  m_iCurSel = -1;
  m_bShownRowsValid = false;
  CVerticalLayoutUI::RemoveAll();
}

bool CListBaseUI::SetItemIndex(CControlUI* pControl, int iIndex) {
  // The current item is held by pointer across the move and found again afterwards; renumbering
  // starts at the lower of the old and new places, so moving 7 to 2 renumbers from 2.
  CControlUI* cur = GetItemAt(m_iCurSel);
  int from = GetItemIndex(pControl);
  if (!CVerticalLayoutUI::SetItemIndex(pControl, iIndex)) return false;
  m_bShownRowsValid = false;
  Renumber(std::min(from, iIndex));
  m_iCurSel = cur ? GetItemIndex(cur) : -1;
  return true;
}

void CListBaseUI::SetAttribute(LPCTSTR n, LPCTSTR v) {
  if (is(n, "header")) {
    // Any value other than "hidden" shows the header; unknown names go to the layout.
    m_pHeader->SetVisible(!is(v, "hidden"));
  } else if (is(n, "itemfont")) {
    m_ListInfo.nFont = atoi(v);
  } else if (is(n, "itemtextpadding")) {
    m_ListInfo.rcTextPadding = ParseRect(v);
  } else if (is(n, "itemtextcolor")) {
    m_ListInfo.dwTextColor = ParseColor(v);
  } else if (is(n, "itemselectedtextcolor")) {
    m_ListInfo.dwSelectedTextColor = ParseColor(v);
  } else if (is(n, "itemhottextcolor")) {
    m_ListInfo.dwHotTextColor = ParseColor(v);
  } else if (is(n, "itemdisabledtextcolor")) {
    m_ListInfo.dwDisabledTextColor = ParseColor(v);
  } else if (is(n, "itemshowhtml")) {
    m_ListInfo.bShowHtml = ParseBool(v);
  } else {
    CVerticalLayoutUI::SetAttribute(n, v);
  }
}

// ---- CListUI --------------------------------------------------------------------------------
LPCTSTR CListUI::GetClass() const { return _T("ListUI"); }

// Rows ask for "IListOwner" in SetOwner; that is how they find a single-select owner.
LPVOID CListUI::GetInterface(LPCTSTR n) {
  if (is(n, "List")) return static_cast<CListUI*>(this);
  if (is(n, "IList")) return static_cast<IListUI*>(this);
  if (is(n, "IListOwner")) return static_cast<IListOwnerUI*>(this);
  return CVerticalLayoutUI::GetInterface(n);
}

bool CListUI::SelectItem(int iIndex, bool bTakeFocus) {
  // Reselecting the current index does nothing. The old item is deselected and the selection
  // cleared before the new item is checked, so selecting a missing, hidden or disabled item leaves
  // nothing selected and returns false.
  if (iIndex == m_iCurSel) return true;
  if (m_iCurSel >= 0)
    if (IListItemUI* old = itemOf(GetItemAt(m_iCurSel))) old->Select(false, true);
  m_iCurSel = -1;
  CControlUI* c = GetItemAt(iIndex);
  IListItemUI* it = itemOf(c);
  if (!it || !c->IsVisible() || !c->IsEnabled()) return false;
  m_iCurSel = iIndex;
  it->Select(true, true);
  if (bTakeFocus && m_pManager) m_pManager->SetFocus(c);
  // The list's own itemselect, sent from the list with the index, comes in addition to any the
  // item sent.
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, (WPARAM)m_iCurSel);
  return true;
}

void CListUI::DoEvent(TEventUI& event) {
  if (!ScrollEvent(event)) CVerticalLayoutUI::DoEvent(event);
}

// ---- CMutilListUI ---------------------------------------------------------------------------
LPCTSTR CMutilListUI::GetClass() const { return _T("MutilListUI"); }

LPVOID CMutilListUI::GetInterface(LPCTSTR n) {
  if (is(n, "MutilList")) return static_cast<CMutilListUI*>(this);
  if (is(n, "IMutilList")) return static_cast<IMutilListUI*>(this);
  if (is(n, "IMutilListOwner")) return static_cast<IMutilListOwnerUI*>(this);
  return CVerticalLayoutUI::GetInterface(n);
}

// A disabled or non-item control changes nothing. Hidden items can be selected here, and no
// list-level notification is sent.
bool CMutilListUI::SelectItem(int iIndex, bool bTakeFocus) {
  CControlUI* c = GetItemAt(iIndex);
  IListItemUI* it = itemOf(c);
  if (!it || !c->IsEnabled()) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (i != iIndex)
      if (IListItemUI* o = itemOf(GetItemAt(i)))
        if (o->IsSelected()) o->Select(false, true);
  m_iCurSel = iIndex;
  if (!it->IsSelected()) it->Select(true, true);
  if (bTakeFocus && m_pManager) m_pManager->SetFocus(c);
  return true;
}

void CMutilListUI::SelectAll(bool bSelect) {
  for (int i = 0; i < GetCount(); ++i)
    if (IListItemUI* o = itemOf(GetItemAt(i)))
      if (o->IsSelected() != bSelect) o->Select(bSelect, true);
  // Selecting all leaves the current selection as it was; deselecting all clears it.
  if (!bSelect) m_iCurSel = -1;
}

// The focus flag is not used. Deselecting leaves the current selection where it was, even when it
// was this item.
bool CMutilListUI::SelectItemCtrl(int iIndex, bool) {
  IListItemUI* it = itemOf(GetItemAt(iIndex));
  if (!it) return false;
  it->Select(!it->IsSelected(), true);
  if (it->IsSelected()) m_iCurSel = iIndex;
  return true;
}

// The current selection stays the anchor: with current 3, a Shift-click on 7 selects 3..7 and a
// later one on 1 selects 1..3. With no current selection it acts as a plain select.
bool CMutilListUI::SelectItemShift(int iIndex, bool bTakeFocus) {
  if (m_iCurSel < 0) return SelectItem(iIndex, bTakeFocus);
  int anchor = m_iCurSel;
  bool ok = SelectRange(std::min(anchor, iIndex), std::max(anchor, iIndex));
  m_iCurSel = anchor;
  return ok;
}

// Sends itemactivate from the item and leaves the selection untouched.
bool CMutilListUI::DBClickItem(int iIndex) {
  CControlUI* c = GetItemAt(iIndex);
  if (!c) return false;
  if (m_pManager) m_pManager->SendNotify(c, DUI_MSGTYPE_ITEMACTIVATE);
  return true;
}

bool CMutilListUI::SelectItemSingle(int iIndex, bool bTakeFocus) { return SelectItem(iIndex, bTakeFocus); }

// Selects exactly iFrom..iTo and deselects all others; (2, 4) on six items selects 2, 3 and 4. The
// current selection is not changed.
bool CMutilListUI::SelectRange(int iFrom, int iTo) {
  if (iFrom < 0 || iTo >= GetCount() || iFrom > iTo) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (IListItemUI* o = itemOf(GetItemAt(i))) {
      bool want = i >= iFrom && i <= iTo;
      if (o->IsSelected() != want) o->Select(want, true);
    }
  return true;
}

void CMutilListUI::DoEvent(TEventUI& event) {
  if (!ScrollEvent(event)) CVerticalLayoutUI::DoEvent(event);
}

// ---- elements -------------------------------------------------------------------------------
namespace {
// Button-down and double click on a row, as the owner of either kind wants them.
void rowMouse(TEventUI& event, int index, IListOwnerUI* owner, IMutilListOwnerUI* mutil) {
  // A multi-select owner takes precedence. Ctrl is tested before Shift, so Ctrl+Shift toggles.
  // Right-button presses select too, and in a single-select list a double click selects through
  // SelectItem.
  if (mutil) {
    if (event.Type == UIEVENT_DBLCLICK) {
      mutil->DBClickItem(index);
    } else if (keyDown(VK_CONTROL)) {
      mutil->SelectItemCtrl(index, true);
    } else if (keyDown(VK_SHIFT)) {
      mutil->SelectItemShift(index, true);
    } else {
      mutil->SelectItemSingle(index, true);
    }
  } else if (owner) {
    owner->SelectItem(index, true);
  }
}
}  // namespace

LPCTSTR CListElementUI::GetClass() const { return _T("ListElementUI"); }

LPVOID CListElementUI::GetInterface(LPCTSTR n) {
  if (is(n, "ListItem")) return static_cast<IListItemUI*>(this);
  if (is(n, "ListElement") || is(n, "ListElementUI")) return static_cast<CListElementUI*>(this);
  return CControlUI::GetInterface(n);
}

void CListElementUI::SetOwner(CControlUI* pOwner) {
  m_pOwnerControl = pOwner;
  // Both pointers are resolved from the control; rowMouse uses whichever one is set, preferring
  // the multi-select owner.
  m_pOwner = pOwner ? static_cast<IListOwnerUI*>(pOwner->GetInterface("IListOwner")) : nullptr;
  m_pMutilOwner = pOwner ? static_cast<IMutilListOwnerUI*>(pOwner->GetInterface("IMutilListOwner")) : nullptr;
}

// Disabled items refuse; an unchanged state returns true with nothing sent. Only selecting
// notifies, with the index in wParam.
bool CListElementUI::Select(bool bSelect, bool bTriggerEvent) {
  if (!IsEnabled()) return false;
  if (bSelect == m_bSelected) return true;
  m_bSelected = bSelect;
  if (bTriggerEvent && bSelect && m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, (WPARAM)m_iIndex);
  Invalidate();
  return true;
}

void CListElementUI::SetVisible(bool bVisible) {
  // Hiding clears the selection without notifying anyone and without changing the owner's current
  // selection.
  if (!bVisible && m_bSelected) {
    m_bSelected = false;
  }
  CControlUI::SetVisible(bVisible);
}

void CListElementUI::DoEvent(TEventUI& event) {
  // A disabled element ignores every event.
  if (!IsEnabled()) return;
  if (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_DBLCLICK || event.Type == UIEVENT_RBUTTONDOWN) {
    rowMouse(event, m_iIndex, m_pOwner, m_pMutilOwner);
    // The owner's selection comes first. A single-select owner then gets Activate on a double
    // click, and a multi-select owner also receives the press itself.
    if (event.Type == UIEVENT_DBLCLICK && m_pOwner) Activate();
    if (m_pMutilOwner && event.Type != UIEVENT_DBLCLICK) m_pMutilOwner->DoEvent(event);
    return;
  }
  if (event.Type == UIEVENT_CONTEXTMENU || event.Type == UIEVENT_MOUSEMOVE || event.Type == UIEVENT_BUTTONUP ||
      event.Type == UIEVENT_ENDDRAGMENU) {
    // The list decides (drags, its context menu).
    if (m_pMutilOwner)
      m_pMutilOwner->DoEvent(event);
    else if (m_pOwner)
      m_pOwner->DoEvent(event);
    return;
  }
  // Everything else goes to the base control.
  CControlUI::DoEvent(event);
}

LPCTSTR CListLabelElementUI::GetClass() const { return _T("ListLabelElementUI"); }
LPVOID CListLabelElementUI::GetInterface(LPCTSTR n) {
  if (is(n, "ListLabelElement") || is(n, "ListLabelElementUI")) return static_cast<CListLabelElementUI*>(this);
  return CListElementUI::GetInterface(n);
}

LPCTSTR CListTextElementUI::GetClass() const { return _T("ListTextElementUI"); }
LPVOID CListTextElementUI::GetInterface(LPCTSTR n) {
  if (is(n, "ListTextElement") || is(n, "ListTextElementUI")) return static_cast<CListTextElementUI*>(this);
  return CListLabelElementUI::GetInterface(n);
}

LPCTSTR CListContainerElementUI::GetClass() const { return _T("ListContainerElementUI"); }

LPVOID CListContainerElementUI::GetInterface(LPCTSTR n) {
  if (is(n, "ListItem")) return static_cast<IListItemUI*>(this);
  if (is(n, "ListContainerElement") || is(n, "ListContainerElementUI"))
    return static_cast<CListContainerElementUI*>(this);
  return CHorizontalLayoutUI::GetInterface(n);
}

void CListContainerElementUI::SetOwner(CControlUI* pOwner) {
  m_pOwnerControl = pOwner;
  m_pOwner = pOwner ? static_cast<IListOwnerUI*>(pOwner->GetInterface("IListOwner")) : nullptr;
  m_pMutilOwner = pOwner ? static_cast<IMutilListOwnerUI*>(pOwner->GetInterface("IMutilListOwner")) : nullptr;
}

// Same rules as CListElementUI::Select.
bool CListContainerElementUI::Select(bool bSelect, bool bTriggerEvent) {
  if (!IsEnabled()) return false;
  if (bSelect == m_bSelected) return true;
  m_bSelected = bSelect;
  if (bTriggerEvent && bSelect && m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, (WPARAM)m_iIndex);
  Invalidate();
  return true;
}

bool CListContainerElementUI::Activate() {
  // Sends itemactivate from the row only when CControlUI::Activate accepts.
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE);
  return true;
}

void CListContainerElementUI::SetVisible(bool bVisible) {
  if (!bVisible && m_bSelected) m_bSelected = false;
  CHorizontalLayoutUI::SetVisible(bVisible);
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
  if (!IsEnabled()) return;
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
    case UIEVENT_RBUTTONDOWN:
      // Left presses set the pushed bit, and the release clears it; right presses do not set it.
      // Enter and leave toggle the hot bit. DrawItemBk overrides can read these bits through
      // GetButtonState.
      if (event.Type != UIEVENT_RBUTTONDOWN) m_uButtonState |= UISTATE_PUSHED;
      rowMouse(event, m_iIndex, m_pOwner, m_pMutilOwner);
      if (event.Type == UIEVENT_DBLCLICK && m_pOwner) Activate();
      if (m_pMutilOwner && event.Type != UIEVENT_DBLCLICK) m_pMutilOwner->DoEvent(event);
      return;
    case UIEVENT_BUTTONUP:
      m_uButtonState &= ~UISTATE_PUSHED;
      if (m_pMutilOwner)
        m_pMutilOwner->DoEvent(event);
      else if (m_pOwner)
        m_pOwner->DoEvent(event);
      return;
    case UIEVENT_MOUSEENTER:
      m_uButtonState |= UISTATE_HOT;
      return;
    case UIEVENT_MOUSELEAVE:
      m_uButtonState &= ~UISTATE_HOT;
      return;
    case UIEVENT_CONTEXTMENU:
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_ENDDRAGMENU:
      if (m_pMutilOwner)
        m_pMutilOwner->DoEvent(event);
      else if (m_pOwner)
        m_pOwner->DoEvent(event);
      return;
    default:
      CHorizontalLayoutUI::DoEvent(event);
  }
}

void CListContainerElementUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  RECT tmp;
  // Rows outside the painted area skip both the background and the children.
  if (!IntersectRect(&tmp, &rcPaint, &m_rcItem)) return;
  // The background hook runs before the children, so the children draw over it.
  DrawItemBk(hDC, m_rcItem);
  CHorizontalLayoutUI::DoPaint(hDC, rcPaint);
}

}  // namespace DuiLib

