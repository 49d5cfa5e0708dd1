// The check-box tree view.
#include "addressbook/CheckTreeView.h"

#include "addressbook/UICursor.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

using namespace DuiLib;

namespace {
const int kFirstRows = 64;  // rows shown before the view's height is known
const int kDefaultRowHeight = 24;

// Gives the control's list-item interface, or null for a null control or one without it; bind,
// GetNodeIndex and SelectItem reach a row's index and selection through it.
IListItemUI* listItemOf(CControlUI* c) {
  return c ? static_cast<IListItemUI*>(c->GetInterface(_T("ListItem"))) : nullptr;
}

// A row's parts other than the row itself may be absent, so tagging skips null ones.
void setTag(CControlUI* c, UINT_PTR tag) {
  if (c) c->SetTag(tag);
}
}  // namespace

// root_ is never shown, never counted in checkedCount_, and never ours(); its children are the
// top-level nodes.
CCheckTreeView::CCheckTreeView() : root_(new CheckTreeNode()) {}

CCheckTreeView::~CCheckTreeView() {
  // The rows in view go with the list; the spare ones and the nodes are ours.
  for (CControlUI* row : spare_) delete row;
  delete root_;
}

LPCTSTR CCheckTreeView::GetClass() const { return _T("XMLTreeUI"); }

// The list names resolve to this view's list interfaces, so rows given SetOwner(this) treat it as
// their list; any other name goes to the base layout.
LPVOID CCheckTreeView::GetInterface(LPCTSTR pstrName) {
  if (pstrName && strcmp(pstrName, "TimingWheel") == 0) return this;
  if (pstrName && strcmp(pstrName, "IList") == 0) return static_cast<IListUI*>(this);
  if (pstrName && strcmp(pstrName, "IListOwner") == 0) return static_cast<IListOwnerUI*>(this);
  return CVerticalLayoutUI::GetInterface(pstrName);
}

// ---- nodes ------------------------------------------------------------------------------------
bool CCheckTreeView::Add(CControlUI*) { return false; }

// Rows come only from nodes through showRows; callers add nodes with AddNode instead.
bool CCheckTreeView::AddAt(CControlUI*, int) { return false; }

bool CCheckTreeView::Remove(CControlUI* pControl) {
  // Only a row in view names a node (another control's tag is not ours to read).
  if (CListUI::GetItemIndex(pControl) < 0) return false;
  // The tag must lead to a node still bound to this very control; RemoveNode then takes the node's
  // whole subtree, not just its row.
  CheckTreeNode* node = nodeOf(pControl);
  return node && node->row == pControl && RemoveNode(node);
}

bool CCheckTreeView::RemoveAt(int iIndex) {
  // The index counts rows in view (m_items), not shown nodes, and GetItemAt rebuilds stale rows
  // first.
  CControlUI* row = GetItemAt(iIndex);
  return row ? Remove(row) : false;
}

void CCheckTreeView::RemoveAll() {
  std::vector<CControlUI*> rows;
  // The rows go to spare_, unbound, before the nodes their tags point at are deleted.
  rows.swap(m_items);
  for (CControlUI* row : rows) releaseRow(row);
  delete root_;
  // Counts are reset directly because forget is not run over the deleted nodes.
  checkedCount_ = 0;
  pendingCheckedCount_ = 0;
  root_ = new CheckTreeNode();
  // Swapping with an empty vector also gives back the order's capacity.
  std::vector<CheckTreeNode*>().swap(shown_);
  selected_ = nullptr;
  m_iCurSel = -1;
  m_iScrollY = 0;
  first_ = 0;
  rowsStale_ = false;
  m_bShownRowsValid = false;
  NeedUpdate();
}

void CCheckTreeView::SetSource(ICheckTreeSource* source) {
  // Setting the same source again keeps every row.
  if (source == source_) return;
  // The rows were made by the other owner: none is kept.
  std::vector<CControlUI*> rows;
  rows.swap(m_items);
  for (CControlUI* row : rows) releaseRow(row);
  // Spare rows and their parts map are dropped too, so newRow asks the new source for every row.
  for (CControlUI* row : spare_) delete row;
  spare_.clear();
  rows_.clear();
  m_bShownRowsValid = false;
  source_ = source;
  orderChanged();
}

CheckTreeNode* CCheckTreeView::nodeOf(CControlUI* control) const {
  if (!control) return nullptr;
  // A row's controls carry its node only while it shows one (see unbind).
  auto* node = reinterpret_cast<CheckTreeNode*>(control->GetTag());
  // A zero tag, a node without a row, or a node not under this root_ all give null.
  return node && node->row && ours(node) ? node : nullptr;
}

// Walks parent links to the top node; true only when that top is root_. root_ itself is not ours,
// so no caller can remove, fill or mark it through these checks.
bool CCheckTreeView::ours(const CheckTreeNode* node) const {
  if (!node || node == root_) return false;
  while (node->parent) node = node->parent;
  return node == root_;
}

// True when every ancestor below root_ is expanded; the node's own flag does not count, and a
// top-level node is always shown.
bool CCheckTreeView::isShown(const CheckTreeNode* node) {
  for (const CheckTreeNode* p = node->parent; p && p->parent; p = p->parent)
    if (!p->expanded) return false;
  return true;
}

// Fast path: the index bind gave the node's row, trusted only while shown_ still holds the node
// there, since an insert or erase since then shifts positions. Otherwise a linear search; -1 for
// null, root_ or a hidden node.
int CCheckTreeView::GetNodeIndex(CheckTreeNode* node) const {
  if (!node || node == root_) return -1;
  // A node in view: its row's index, unless the order changed since the rows were shown.
  if (IListItemUI* item = listItemOf(node->row)) {
    const int i = item->GetIndex();
    if (i >= 0 && (size_t)i < shown_.size() && shown_[(size_t)i] == node) return i;
  }
  auto found = std::find(shown_.begin(), shown_.end(), node);
  return found == shown_.end() ? -1 : (int)(found - shown_.begin());
}

CheckTreeNode* CCheckTreeView::GetChildNode(CheckTreeNode* node, int i) {
  // An index out of range, or a null node, gives null.
  if (!node || i < 0 || i >= (int)node->children.size()) return nullptr;
  return node->children[(size_t)i];
}

CheckTreeNode* CCheckTreeView::AddNode(CheckTreeNode* parent, bool expanded, bool checked, bool labelExpands) {
  // A null parent means a top-level node.
  if (!parent) parent = root_;
  if (parent != root_ && !ours(parent)) return nullptr;
  auto* node = new CheckTreeNode();
  node->expanded = expanded;
  node->checked = checked;
  node->labelExpands = labelExpands;
  node->parent = parent;
  parent->children.push_back(node);
  // checkedCount_ counts every checked node except root_.
  if (checked) ++checkedCount_;
  if (parent->expandButton) parent->expandButton->SetVisible(true);
  // Shown at once in the order (after the parent's shown subtree); its row comes with the next
  // layout or read of the rows, once the owner has set what the row is to show.
  if (parent == root_) {
    // A top-level node goes last, after the shown subtree of the previous last top-level node.
    shown_.push_back(node);
  } else if (parent->expanded && isShown(parent)) {
    const int at = GetNodeIndex(parent);
    // The node is already among the children, so shownBelow counts it: parent at 3 with 2 shown
    // descendants before gives shownBelow 3 and insertion at 6, right after them.
    if (at >= 0) shown_.insert(shown_.begin() + at + (std::ptrdiff_t)shownBelow(parent), node);
  } else {
    // Under a collapsed or hidden parent nothing in view changes, so no refresh is asked for.
    return node;
  }
  // The selected node's index may have moved by the insertion.
  m_iCurSel = GetNodeIndex(selected_);
  rowsStale_ = true;
  NeedUpdate();
  return node;
}

// Undoes the node's and its whole subtree's share of both counts; it must run before the nodes are
// deleted.
void CCheckTreeView::forget(CheckTreeNode* node) {
  if (node->checked) --checkedCount_;
  if (node->childrenPending && node->pendingChecked) --pendingCheckedCount_;
  for (CheckTreeNode* c : node->children) forget(c);
}

// Keeps pendingCheckedCount_ equal to the number of nodes both pending and pending-checked: the
// old share comes off before the new one goes on. A node not pending never keeps a pending mark.
void CCheckTreeView::markPending(CheckTreeNode* node, bool pending, bool checked) {
  if (node->childrenPending && node->pendingChecked) --pendingCheckedCount_;
  node->childrenPending = pending;
  node->pendingChecked = pending && checked;
  if (node->childrenPending && node->pendingChecked) ++pendingCheckedCount_;
}

void CCheckTreeView::SetChildrenPending(CheckTreeNode* node) {
  // Only a childless node can wait for children; the mark its unmade children will get is its
  // current check state.
  if (!ours(node) || !node->children.empty()) return;
  markPending(node, true, node->checked);
  // The expand button must show, or the user could never expand the node and have it filled.
  if (node->expandButton) node->expandButton->SetVisible(true);
}

void CCheckTreeView::FillPending(CheckTreeNode* node) {
  if (!node || !node->childrenPending || !ours(node)) return;
  const bool checked = node->pendingChecked;
  // The pending state is cleared before filling, so the node is not filled twice.
  markPending(node, false, false);
  if (!source_) return;
  // From ToggleExpand the node is still collapsed here, so AddNode leaves shown_ alone for each
  // new child.
  source_->FillChildren(*this, node);
  // Made now, they carry the mark the node gave them while they were not made.
  for (CheckTreeNode* child : node->children) {
    mark(child, checked);
    if (child->childrenPending) markPending(child, true, checked);
  }
}

// Every bound row in the subtree leaves the view and goes to spare_ unbound, so no row's tag is
// left on a node about to be deleted.
void CCheckTreeView::releaseSubtreeRows(CheckTreeNode* node) {
  if (node->row) {
    CControlUI* row = node->row;
    m_items.erase(std::remove(m_items.begin(), m_items.end(), row), m_items.end());
    m_bShownRowsValid = false;
    releaseRow(row);
  }
  for (CheckTreeNode* c : node->children) releaseSubtreeRows(c);
}

bool CCheckTreeView::RemoveNode(CheckTreeNode* node) {
  if (!ours(node)) return false;
  // Hidden nodes have no place in shown_ to erase.
  const int at = isShown(node) ? GetNodeIndex(node) : -1;
  if (at >= 0) {
    // The node plus, if expanded, its shown descendants: at 5 with 3 shown below, entries 5 to 8
    // go.
    const size_t count = 1 + (node->expanded ? shownBelow(node) : 0);
    shown_.erase(shown_.begin() + at, shown_.begin() + at + (std::ptrdiff_t)count);
  }
  releaseSubtreeRows(node);
  // The selection is cleared if it is the node or anywhere under it.
  for (CheckTreeNode* p = selected_; p; p = p->parent)
    if (p == node) selected_ = nullptr;
  if (CheckTreeNode* parent = node->parent) {
    auto& siblings = parent->children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  }
  // Counts come off before the nodes go.
  forget(node);
  delete node;
  // Rows are rebuilt only when the shown order changed.
  if (at >= 0) orderChanged();
  return true;
}

void CCheckTreeView::ToggleExpand(CheckTreeNode* node, bool onLabel) {
  if (!node || node == root_) return;
  FillPending(node);  // first expansion: the children are made, not shown until the flip below
  node->expanded = !node->expanded;
  // A node that is still childless after filling only flips its flag.
  if (node->children.empty()) return;
  // Only a label click updates the button to the new state here.
  if (onLabel && node->expandButton) node->expandButton->Selected(node->expanded);
  // A hidden node keeps its new flag; shown_ changes only for a shown node.
  const int at = isShown(node) ? GetNodeIndex(node) : -1;
  if (at < 0) return;
  // The node's shown descendants come in right after it, or go.
  const auto after = shown_.begin() + at + 1;
  if (node->expanded) {
    std::vector<CheckTreeNode*> below;
    below.reserve(node->children.size());
    appendShownBelow(node, below);
    shown_.insert(after, below.begin(), below.end());
  } else {
    // shownBelow ignores the node's own flag, so it counts what was shown under it before
    // collapsing.
    shown_.erase(after, after + (std::ptrdiff_t)shownBelow(node));
  }
  orderChanged();
}

// ---- check marks ------------------------------------------------------------------------------
void CCheckTreeView::mark(CheckTreeNode* node, bool checked) {
  // root_ never changes checkedCount_.
  if (node->checked != checked && node != root_) {
    if (checked)
      ++checkedCount_;
    else
      --checkedCount_;
  }
  node->checked = checked;
  // A node bound to a row shows its new state at once.
  if (node->checkBox) node->checkBox->Selected(checked);
}

// Marks descendants only, not the node itself; a pending node carries the mark for its children
// not yet made.
void CCheckTreeView::markSubtree(CheckTreeNode* node, bool checked) {
  if (node->childrenPending) markPending(node, true, checked);
  for (CheckTreeNode* c : node->children) {
    mark(c, checked);
    markSubtree(c, checked);
  }
}

void CCheckTreeView::setState(CheckTreeNode* node, bool checked) {
  // Touches the node alone, never its subtree.
  if (!node || node == root_ || node->checked == checked) return;
  mark(node, checked);
}

// True when wholeChecked holds for every descendant, the node itself left out; a childless node
// gives true.
bool CCheckTreeView::subtreeWholeChecked(const CheckTreeNode* node) {
  std::vector<const CheckTreeNode*> todo(node->children.begin(), node->children.end());
  while (!todo.empty()) {
    const CheckTreeNode* n = todo.back();
    todo.pop_back();
    if (!wholeChecked(n)) return false;
    todo.insert(todo.end(), n->children.begin(), n->children.end());
  }
  return true;
}

void CCheckTreeView::SetNodeChecked(CheckTreeNode* node, bool checked) {
  if (!node) return;
  // The node and all its descendants take the new state first, so the ancestors' tests below see
  // it.
  setState(node, checked);
  markSubtree(node, checked);
  // Unchecking clears every ancestor up to the top level. Checking checks an ancestor only when
  // its whole subtree passes: with P holding A checked and B unchecked, checking B checks P, then
  // the test moves on to P's parent.
  for (CheckTreeNode* p = node->parent; p && p != root_; p = p->parent) {
    if (!checked) {
      setState(p, false);
    } else if (subtreeWholeChecked(p)) {
      setState(p, true);
    } else {
      break;  // nor is any ancestor's subtree, which holds this one
    }
  }
}

bool CCheckTreeView::SetSubtreeChecked(CheckTreeNode* node, bool checked) {
  if (!node || node == root_) return false;
  // Only descendants change; the node and its ancestors keep their marks.
  markSubtree(node, checked);
  return true;
}

void CCheckTreeView::UncheckAll() {
  // Pending nodes get the unchecked mark for their unmade children too.
  for (CheckTreeNode* top : root_->children) {
    mark(top, false);
    markSubtree(top, false);
  }
}

void CCheckTreeView::collect(CheckTreeNode* node, std::vector<void*>& out) {
  if (node->checked) out.push_back(node->data);
  // A pending, checked node asks the source for the data of the children it has not made.
  if (node->childrenPending && node->pendingChecked && source_) source_->CollectPending(node, out);
  for (CheckTreeNode* c : node->children) collect(c, out);
}

void CCheckTreeView::GetCheckedData(std::vector<void*>& out) {
  // Appends in depth-first order, each node before its children; out is not cleared first.
  for (CheckTreeNode* top : root_->children) collect(top, out);
}

// ---- rows -------------------------------------------------------------------------------------
size_t CCheckTreeView::shownBelow(const CheckTreeNode* node) {
  // Counts the descendants shown while the node is expanded, whatever its own flag: children A
  // (expanded, 2 children) and B give 4.
  size_t count = 0;
  std::vector<const CheckTreeNode*> todo(node->children.begin(), node->children.end());
  while (!todo.empty()) {
    const CheckTreeNode* n = todo.back();
    todo.pop_back();
    ++count;
    if (n->expanded) todo.insert(todo.end(), n->children.begin(), n->children.end());
  }
  return count;
}

void CCheckTreeView::appendShownBelow(CheckTreeNode* node, std::vector<CheckTreeNode*>& out) {
  // Depth first, each node before its children, into expanded nodes only.
  std::vector<CheckTreeNode*> todo(node->children.rbegin(), node->children.rend());
  while (!todo.empty()) {
    CheckTreeNode* n = todo.back();
    todo.pop_back();
    out.push_back(n);
    if (n->expanded) todo.insert(todo.end(), n->children.rbegin(), n->children.rend());
  }
}

// Until the first row is made, rows are taken as 24 px high.
int CCheckTreeView::rowHeight() const { return rowHeight_ > 0 ? rowHeight_ : kDefaultRowHeight; }

// Two extra rows cover partly shown rows at both edges: a 100 px view with 24 px rows gives 4 + 2
// = 6.
int CCheckTreeView::rowsInView() const { return m_iViewHeight > 0 ? m_iViewHeight / rowHeight() + 2 : kFirstRows; }

// Space above the first row in view: first_ 10 gives 240 px.
int CCheckTreeView::HeightBefore() const { return first_ * rowHeight(); }

int CCheckTreeView::PendingHeight() const {
  // Space below the rows in view: 100 shown, first_ 10 and 6 rows give 84 × 24 px.
  return std::max(0, GetShownCount() - first_ - GetCount()) * rowHeight();
}

void CCheckTreeView::orderChanged() {
  m_iCurSel = GetNodeIndex(selected_);
  const int h = rowHeight();
  // The scroll is clamped to content minus view: 10 nodes of 24 px in a 100 px view allow at most
  // 140.
  m_iScrollY = std::max(0, std::min(m_iScrollY, GetShownCount() * h - m_iViewHeight));
  // First row in view: 140 / 24 gives row 5.
  first_ = m_iScrollY / h;
  showRows(rowsInView());
  NeedUpdate();
}

bool CCheckTreeView::newRow(CheckTreeRow& out) {
  // A spare row is already wired to this view and listed in rows_.
  if (!spare_.empty()) {
    out = rows_[spare_.back()];
    spare_.pop_back();
    return true;
  }
  CheckTreeRow made;
  if (!source_ || !source_->MakeRow(*this, made) || !made.row) return false;
  // Delegates are attached once, when the row is made; spare and reused rows keep them.
  if (made.expandButton)
    made.expandButton->OnEvent += CDelegate<CCheckTreeView, CCheckTreeView>(this, &CCheckTreeView::OnExpandEvent);
  if (made.label) made.label->OnEvent += CDelegate<CCheckTreeView, CCheckTreeView>(this, &CCheckTreeView::OnExpandEvent);
  if (made.checkBox)
    made.checkBox->OnEvent += CDelegate<CCheckTreeView, CCheckTreeView>(this, &CCheckTreeView::OnCheckEvent);
  rows_[made.row] = made;
  // The first row made fixes the height of every row.
  if (rowHeight_ == 0) rowHeight_ = made.row->GetFixedHeight() > 0 ? made.row->GetFixedHeight() : kDefaultRowHeight;
  out = made;
  return true;
}

void CCheckTreeView::unbind(CControlUI* row) {
  // The node's references are cleared only if it still points at this row.
  if (CheckTreeNode* node = nodeOf(row))
    if (node->row == row) {
      node->row = nullptr;
      node->expandButton = nullptr;
      node->checkBox = nullptr;
    }
  auto parts = rows_.find(row);
  if (parts == rows_.end()) return;
  // All parts lose their tag, so events from them find no node through nodeOf.
  setTag(row, 0);
  setTag(parts->second.expandButton, 0);
  setTag(parts->second.checkBox, 0);
  setTag(parts->second.label, 0);
}

void CCheckTreeView::releaseRow(CControlUI* row) {
  if (m_pManager) m_pManager->ForgetNames(row);  // out of the window's tree
  unbind(row);
  // Spare rows are trimmed to a page at the end of showRows.
  spare_.push_back(row);
}

void CCheckTreeView::bind(CheckTreeNode* node, const CheckTreeRow& row, int index) {
  // The row is filled only when the node changes row; index and selection are set every time,
  // since positions shift.
  if (node->row != row.row) {
    const auto tag = reinterpret_cast<UINT_PTR>(node);
    setTag(row.row, tag);
    setTag(row.expandButton, tag);
    setTag(row.checkBox, tag);
    setTag(row.label, tag);
    node->row = row.row;
    node->expandButton = row.expandButton;
    node->checkBox = row.checkBox;
    if (source_) source_->ShowNode(*this, node, row);
    if (row.expandButton) {
      row.expandButton->SetVisible(!node->children.empty() || node->childrenPending);
      row.expandButton->Selected(node->expanded);
    }
    if (row.checkBox) row.checkBox->Selected(node->checked);
  }
  if (IListItemUI* item = listItemOf(row.row)) {
    item->SetIndex(index);
    if (item->IsSelected() != (node == selected_)) item->Select(node == selected_, false);
  }
}

int CCheckTreeView::GetCount() const {
  // Reads of the rows rebuild stale ones first, so a node added since the last layout already has
  // its row.
  showIfStale();
  return CListUI::GetCount();
}

CControlUI* CCheckTreeView::GetItemAt(int iIndex) const {
  showIfStale();
  return CListUI::GetItemAt(iIndex);
}

void CCheckTreeView::showIfStale() const {
  // Rebuilding on a read mutates the view, hence the cast.
  if (rowsStale_) const_cast<CCheckTreeView*>(this)->orderChanged();
}

void CCheckTreeView::showRows(int count) {
  rowsStale_ = false;
  const int n = GetShownCount();
  // first_ is clamped to the shown count, which may have shrunk.
  first_ = std::max(0, std::min(first_, n));
  const int last = std::min(n, first_ + std::max(count, 0));
  std::vector<CControlUI*> old;
  old.swap(m_items);
  // A row whose node stays in view keeps it; the others are free for the nodes coming in.
  std::unordered_set<CControlUI*> kept;
  // Rows already bound to a node in the new range are kept with their node.
  for (int i = first_; i < last; ++i)
    if (CControlUI* row = shown_[(size_t)i]->row) kept.insert(row);
  std::vector<CControlUI*> free;
  for (CControlUI* row : old)
    if (kept.count(row) == 0) {
      // Other rows are unbound before they are given to new nodes.
      unbind(row);
      free.push_back(row);
    }
  std::vector<CControlUI*> rows;
  rows.reserve((size_t)(last - first_));
  for (int i = first_; i < last; ++i) {
    CheckTreeNode* node = shown_[(size_t)i];
    CheckTreeRow parts;
    if (node->row) {
      parts = rows_[node->row];
    } else if (!free.empty()) {
      parts = rows_[free.back()];
      free.pop_back();
    } else {
      // If no row can be made, the view ends early with fewer rows.
      if (!newRow(parts)) break;
      if (m_pManager) {
        // A new row joins the window's control tree, or without a manager is just parented to this
        // view.
        m_pManager->InitControls(parts.row, this);
      } else {
        parts.row->SetManager(nullptr, this, false);
      }
      parts.row->SetInternVisible(IsVisible());
      if (IListItemUI* item = listItemOf(parts.row)) item->SetOwner(this);
    }
    bind(node, parts, i);
    rows.push_back(parts.row);
  }
  // Rows no longer in view: out of the window's tree; a page of them kept for reuse. The ones
  // spare the longest go first (a click may still be running on a row that has just left).
  for (CControlUI* row : free) releaseRow(row);
  // The spare pool keeps at most the count of rows asked for.
  const size_t keep = (size_t)std::max(count, 0);
  if (spare_.size() > keep) {
    const size_t drop = spare_.size() - keep;
    for (size_t i = 0; i < drop; ++i) {
      // The oldest spare rows sit at the front and are deleted first.
      rows_.erase(spare_[i]);
      delete spare_[i];
    }
    spare_.erase(spare_.begin(), spare_.begin() + (std::ptrdiff_t)drop);
  }
  m_items.swap(rows);
  m_bShownRowsValid = false;
}

void CCheckTreeView::LayoutChildren(RECT rc) {
  // The range: every shown node a row high.
  ShowRowsInView(rc, GetShownCount(), kFirstRows, [this] { return rowHeight(); }, [this](int first, int count) {
    first_ = first;
    showRows(count);
  });
  CListUI::LayoutChildren(rc);
}

bool CCheckTreeView::SelectItem(int iIndex, bool bTakeFocus) {
  // The index is into shown_, so nodes without a row can be selected.
  if (iIndex < 0 || iIndex >= GetShownCount()) return false;
  CheckTreeNode* node = shown_[(size_t)iIndex];
  // Selecting the same node again sends no notification.
  if (node == selected_) return true;
  selected_ = node;
  m_iCurSel = iIndex;
  // Only rows in view need their selection synced; bind syncs the others as they come in.
  for (CControlUI* row : m_items)
    if (IListItemUI* item = listItemOf(row))
      if (item->IsSelected() != (nodeOf(row) == node)) item->Select(nodeOf(row) == node, true);
  // Focus needs a row, so a node out of view is selected without it.
  if (bTakeFocus && m_pManager && node->row) m_pManager->SetFocus(node->row);
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, (WPARAM)m_iCurSel);
  return true;
}

// ---- events -----------------------------------------------------------------------------------
void CCheckTreeView::notify(LPCTSTR type) {
  if (m_pManager) m_pManager->SendNotify(this, type);
}

bool CCheckTreeView::OnExpandEvent(void* param) {
  auto* event = static_cast<TEventUI*>(param);
  if (!event) return true;
  CheckTreeNode* node = nodeOf(event->pSender);
  // A label toggles only the node whose label expands (a group's); a contact's is plain text.
  const bool onLabel = node && event->pSender != node->expandButton;
  // A plain label, or a control no longer bound, ignores the event.
  if (!node || (onLabel && !node->labelExpands)) return true;
  if (event->Type == UIEVENT_SETCURSOR) {
    abui::SetCursor(abui::HandCursor());
  } else if (event->Type == UIEVENT_BUTTONDOWN || event->Type == UIEVENT_DBLCLICK) {
    // Press and double-click both toggle, so a double-click expands and collapses again.
    ToggleExpand(node, onLabel);
    notify(_T("CheckExpand"));
  }
  return true;
}

void CCheckTreeView::toggleFromBox(CheckTreeNode* node) {
  // The new state goes through SetNodeChecked, so descendants and ancestors follow: an unchecked
  // node becomes checked and its box is set unchecked until the click completes.
  SetNodeChecked(node, !node->checked);
  // The box flips itself when the click completes, and so lands on the node's state.
  if (node->checkBox) node->checkBox->Selected(!node->checked);
  notify(_T("CheckChange"));
}

bool CCheckTreeView::OnCheckEvent(void* param) {
  auto* event = static_cast<TEventUI*>(param);
  if (!event) return true;
  if (event->Type == UIEVENT_SETCURSOR) {
    abui::SetCursor(abui::HandCursor());
  } else if (event->Type == UIEVENT_BUTTONDOWN || event->Type == UIEVENT_DBLCLICK) {
    if (CheckTreeNode* node = nodeOf(event->pSender)) toggleFromBox(node);
  } else if (event->Type == UIEVENT_KEYDOWN) {
    // Space and Return activate a focused box just as a completed click does (the box flips
    // itself afterwards): the node must follow, or box and node would disagree.
    CheckTreeNode* node = nodeOf(event->pSender);
    // Only the node's own box reacts, and only while it is visible and enabled.
    if (node && node->checkBox == event->pSender && (event->chKey == VK_SPACE || event->chKey == VK_RETURN) &&
        node->checkBox->IsVisible() && node->checkBox->IsEnabled())
      toggleFromBox(node);
  } else if (event->Type == UIEVENT_BUTTONUP) {
    // A press released outside the box does not complete the click: show the node's state.
    CheckTreeNode* node = nodeOf(event->pSender);
    if (node && node->checkBox && !RectContains(node->checkBox->GetPos(), event->ptMouse))
      node->checkBox->Selected(node->checked);
  }
  return true;
}
