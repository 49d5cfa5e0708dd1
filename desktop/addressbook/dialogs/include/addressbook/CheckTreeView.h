// CCheckTreeView: a list that shows a tree of nodes (groups and contacts), each as a row with an
// expand button and a check box. Nodes, not rows: the view keeps the node tree, each node with
// its expansion and check mark, and the order of the shown nodes (every top-level node, and the
// children of every expanded node that is shown itself), and makes rows only for the shown
// nodes in view at the scroll position (whatever moved it: the wheel, SetScrollPos, PageDown,
// EndDown). A row whose node leaves the view is let go or given to the node that comes into
// view. Expanding and collapsing change the order of shown nodes (visiting the nodes shown or
// hidden; the rest of the order moves as one block); checking a node checks its
// whole subtree and every ancestor whose whole subtree is then checked; unchecking a node
// unchecks its ancestors. Those walk the nodes, so their cost does not grow with rows.
// GetCount and GetItemAt are the rows in view, top to bottom; a row's list index
// (IListItemUI::GetIndex) is its node's place among the shown nodes (GetNodeIndex).
//
// The owner (ICheckTreeSource) makes the rows: a blank row when the view needs one more
// (MakeRow), and a row's text for the node it is to show (ShowNode); the view sets the row's
// expand button (shown when the node has children, selected when expanded) and check box. Every
// control of a row carries the row's node as its tag while it shows one.
//
// Children made on demand: a node marked with SetChildrenPending has children its owner has not
// made yet (a unit whose contacts nobody has looked at). The view asks the owner for them
// (ICheckTreeSource::FillChildren) the first time the node is expanded, and gives them the
// check mark their place in the tree has by then. Until then the node stands for its whole
// subtree: checking it checks every descendant not made yet, and GetCheckedData asks the owner
// for their data (ICheckTreeSource::CollectPending).
//
// Notifications to the paint manager's notifiers (sender the view, wParam and lParam 0):
// "CheckExpand" after a click toggled a node's expansion, "CheckChange" after a click (or the
// Space or Return key on a focused check box) toggled a node's check mark. A node's check box
// always shows the node's state, whatever toggled it.
//
// Threads: UI thread only (the thread of the window that holds the view), every member.
#pragma once

#include "duilib/UIlib.h"

#include <unordered_map>
#include <vector>

struct CheckTreeNode {
  std::vector<CheckTreeNode*> children;            // owned, in insertion order
  CheckTreeNode* parent = nullptr;                 // null for the root
  bool expanded = false;                           // the children are shown (when this node is)
  bool checked = false;
  bool childrenPending = false;                    // children not made yet (see above)
  bool pendingChecked = false;                     // the check mark of every descendant not made yet
  bool labelExpands = false;                       // a click on the row's label toggles the expansion
  void* data = nullptr;                            // the owner's; never read by the view
  // The row showing the node and its controls, while the node is in view; null otherwise.
  DuiLib::CControlUI* row = nullptr;
  DuiLib::COptionUI* expandButton = nullptr;
  DuiLib::COptionUI* checkBox = nullptr;

  ~CheckTreeNode() {
    for (CheckTreeNode* c : children) delete c;
  }
};

// A blank row the owner made, with the controls the view drives. The label may be null.
struct CheckTreeRow {
  DuiLib::CControlUI* row = nullptr;
  DuiLib::COptionUI* expandButton = nullptr;
  DuiLib::COptionUI* checkBox = nullptr;
  DuiLib::CControlUI* label = nullptr;  // toggles the expansion of a node whose label expands
};

class CCheckTreeView;

// The owner's side: rows, and the children made on demand. UI thread.
class ICheckTreeSource {
 public:
  virtual ~ICheckTreeSource() = default;
  // A new blank row with both buttons; false (and nothing made) when none can be made.
  virtual bool MakeRow(CCheckTreeView& view, CheckTreeRow& out) = 0;
  // Fills the row (made by MakeRow, perhaps showing another node before) for the node.
  virtual void ShowNode(CCheckTreeView& view, CheckTreeNode* node, const CheckTreeRow& row) = 0;
  // Adds node's children with AddNode (node as their parent), in their order; a child may be
  // marked pending in turn.
  virtual void FillChildren(CCheckTreeView& view, CheckTreeNode* node) = 0;
  // Appends the data of every descendant of node not made yet, depth first, each node before
  // its children, as GetCheckedData would list them once made.
  virtual void CollectPending(CheckTreeNode* node, std::vector<void*>& out) = 0;
};

class CCheckTreeView : public DuiLib::CListUI {
 public:
  CCheckTreeView();
  ~CCheckTreeView() override;

  LPCTSTR GetClass() const override;  // "XMLTreeUI"
  // "TimingWheel": the view; "IList", "IListOwner": its list part; else as a vertical layout.
  LPVOID GetInterface(LPCTSTR pstrName) override;

  // The rows are the nodes' own: no other control is taken.
  bool Add(DuiLib::CControlUI* pControl) override;
  bool AddAt(DuiLib::CControlUI* pControl, int iIndex) override;
  // A node's row (in view) takes the node's whole subtree with it.
  bool Remove(DuiLib::CControlUI* pControl) override;
  bool RemoveAt(int iIndex) override;
  // Every node; the tree starts again empty.
  void RemoveAll() override;
  // Selects the shown node at that place (a click on its row).
  bool SelectItem(int iIndex, bool bTakeFocus = false) override;
  // The rows in view, top to bottom (those of nodes added since the last layout made first).
  int GetCount() const override;
  DuiLib::CControlUI* GetItemAt(int iIndex) const override;

  // The owner that makes rows and children (not owned; null: none, and no row is shown).
  void SetSource(ICheckTreeSource* source);
  // Adds a node under parent (null: a top-level node) after the parent's other children.
  // labelExpands: a click on its row's label toggles its expansion (a group). The parent's
  // expand button shows from then on; the node's row, when it is in view, comes with the next
  // layout or the next read of the rows (once the owner has set what the row shows). Null for an unknown parent. Adding under a shown, expanded parent costs a pass over
  // the order and the parent's shown subtree; a top-level node or one under any other parent,
  // constant time.
  CheckTreeNode* AddNode(CheckTreeNode* parent, bool expanded, bool checked, bool labelExpands);
  // Marks a node that has no children yet as having children to be made when it is first
  // expanded; they will share the node's check mark. Its expand button shows.
  void SetChildrenPending(CheckTreeNode* node);
  // Makes the node's pending children now (as its first expansion does).
  void FillPending(CheckTreeNode* node);
  // Removes the node with its subtree. False for null or the root.
  bool RemoveNode(CheckTreeNode* node);
  // The node's place among the shown nodes (its row's list index when in view), or -1 when a
  // collapsed ancestor hides it. Constant time for a node in view; else a scan of the order.
  int GetNodeIndex(CheckTreeNode* node) const;
  // The number of shown nodes (rows in view or not).
  int GetShownCount() const { return (int)shown_.size(); }
  // Child number i of node, or null.
  CheckTreeNode* GetChildNode(CheckTreeNode* node, int i);
  CheckTreeNode* GetRoot() const { return root_; }

  // Sets the node's check mark, its whole subtree's, and updates the ancestors.
  void SetNodeChecked(CheckTreeNode* node, bool checked);
  // Every descendant of node (not node itself) gets the state, without the ancestor rule.
  bool SetSubtreeChecked(CheckTreeNode* node, bool checked);
  void UncheckAll();
  // Appends the data of every checked node, depth first, each node before its children.
  void GetCheckedData(std::vector<void*>& out);
  // True when at least one node (group or contact, made or not) is checked; constant time.
  bool HasCheckedNode() const { return checkedCount_ > 0 || pendingCheckedCount_ > 0; }
  // Flips the node's expansion and shows or hides the nodes below it; onLabel: the click was
  // on a label, so the expand button's picture is flipped here.
  void ToggleExpand(CheckTreeNode* node, bool onLabel);

 protected:
  // Shows the nodes in view at the scroll position: rows made, reused or let go.
  void LayoutChildren(RECT rc) override;
  int HeightBefore() const override;
  int PendingHeight() const override;

 private:
  // The node that a control's tag names, when it is a live node of this tree; else null.
  CheckTreeNode* nodeOf(DuiLib::CControlUI* control) const;
  static bool isShown(const CheckTreeNode* node);  // every ancestor expanded
  // The number of the node's descendants shown while it is expanded, and them in their order.
  static size_t shownBelow(const CheckTreeNode* node);
  static void appendShownBelow(CheckTreeNode* node, std::vector<CheckTreeNode*>& out);
  // After a change of the shown nodes: the selection's place, the scroll range, the rows in view.
  void orderChanged();
  int rowHeight() const;
  int rowsInView() const;
  // Puts the rows in view for the shown nodes from first_ on; every other row is let go.
  void showRows(int count);
  void showIfStale() const;  // the rows, when a node was added since they were shown
  bool newRow(CheckTreeRow& out);
  void bind(CheckTreeNode* node, const CheckTreeRow& row, int index);
  void unbind(DuiLib::CControlUI* row);       // the row shows no node any more
  void releaseRow(DuiLib::CControlUI* row);   // out of the list, into the spare rows
  void releaseSubtreeRows(CheckTreeNode* node);
  void setState(CheckTreeNode* node, bool checked);
  // Sets the node's flag and its box, keeping checkedCount_.
  void mark(CheckTreeNode* node, bool checked);
  void markSubtree(CheckTreeNode* node, bool checked);  // the descendants only
  // Whether the node and everything below it that is not made yet are checked.
  static bool wholeChecked(const CheckTreeNode* node) {
    return node->checked && (!node->childrenPending || node->pendingChecked);
  }
  static bool subtreeWholeChecked(const CheckTreeNode* node);  // every descendant
  // Toggles the node as a completed click on its box does.
  void toggleFromBox(CheckTreeNode* node);
  void forget(CheckTreeNode* node);  // takes node and its subtree out of the counts
  bool ours(const CheckTreeNode* node) const;  // a node of this tree but the root
  // Sets childrenPending and pendingChecked (false when not pending), keeping the count.
  void markPending(CheckTreeNode* node, bool pending, bool checked);
  void collect(CheckTreeNode* node, std::vector<void*>& out);
  void notify(LPCTSTR type);
  bool OnExpandEvent(void* param);
  bool OnCheckEvent(void* param);

  CheckTreeNode* root_;
  size_t checkedCount_ = 0;                   // checked nodes (the root is never checked)
  size_t pendingCheckedCount_ = 0;            // nodes with checked pending children
  ICheckTreeSource* source_ = nullptr;        // not owned
  std::vector<CheckTreeNode*> shown_;         // the shown nodes, in order
  CheckTreeNode* selected_ = nullptr;         // the node last selected by a click on its row
  // Every row made and not destroyed (in the list or spare), with its controls.
  std::unordered_map<DuiLib::CControlUI*, CheckTreeRow> rows_;
  std::vector<DuiLib::CControlUI*> spare_;    // rows out of the list, to reuse
  int first_ = 0;                             // the shown node of the first row in view
  int rowHeight_ = 0;                         // of the first row made; 0 before
  bool rowsStale_ = false;                    // a node was added since the rows were shown
};
