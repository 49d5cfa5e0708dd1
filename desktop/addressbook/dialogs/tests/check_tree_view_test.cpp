// The check-box tree: nodes shown after their parent's subtree, expansion that shows and hides
// whole runs of nodes, check marks passed down to every descendant and up to complete ancestors,
// rows only for the nodes in view, clicks on the real row controls of "XmlNode.xml".
#include "DialogTestSupport.h"

#include "addressbook/UICursor.h"

#include <functional>

using namespace DuiLib;
using namespace abdlgtest;
namespace A = DuiLib::Automation;

namespace {

// The owner's side: rows from the program's own row skin showing the node's data as text; a
// unit's children made when asked.
class Source : public ICheckTreeSource {
 public:
  explicit Source(CPaintManagerUI& pm) : pm_(pm) {}
  std::function<void(CheckTreeNode*)> fill;
  std::function<void(CheckTreeNode*, std::vector<void*>&)> collect;
  int made = 0;
  bool MakeRow(CCheckTreeView&, CheckTreeRow& out) override {
    CDialogBuilder builder;
    out.row = builder.Create("XmlNode.xml", nullptr, nullptr, &pm_, nullptr);
    if (!out.row) return false;
    out.expandButton = static_cast<COptionUI*>(pm_.FindSubControlByName(out.row, "ExpandBtn")->GetInterface("Option"));
    out.checkBox = static_cast<COptionUI*>(pm_.FindSubControlByName(out.row, "SelectedBtn")->GetInterface("Option"));
    out.label = pm_.FindSubControlByName(out.row, "DisplayNameLbl");
    ++made;
    return true;
  }
  void ShowNode(CCheckTreeView&, CheckTreeNode* node, const CheckTreeRow& row) override {
    row.label->SetText(static_cast<const char*>(node->data));
  }
  void FillChildren(CCheckTreeView&, CheckTreeNode* node) override {
    if (fill) fill(node);
  }
  void CollectPending(CheckTreeNode* node, std::vector<void*>& out) override {
    if (collect) collect(node, out);
  }

 private:
  CPaintManagerUI& pm_;
};

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useSourceSkins();
    host_.reset(new HostWindow(
        "<Window size=\"400,600\"><VerticalLayout><CheckTreeView name=\"tree\" header=\"hidden\"/>"
        "</VerticalLayout></Window>"));
    tree_ = dynamic_cast<CCheckTreeView*>(host_->find("tree"));
    ASSERT_NE(tree_, nullptr);
    source_.reset(new Source(host_->GetPaintManager()));
    tree_->SetSource(source_.get());
  }
  void TearDown() override { host_.reset(); }

  // A node with its text as data; a group's label toggles its expansion.
  CheckTreeNode* add(CheckTreeNode* parent, const char* text, bool group, bool expanded = false) {
    CheckTreeNode* node = tree_->AddNode(parent, expanded, false, group);
    EXPECT_NE(node, nullptr);
    if (node) node->data = (void*)text;
    layout();
    return node;
  }
  void layout() {
    tree_->NeedUpdate();
    host_->GetPaintManager().UpdateLayout();
  }
  CControlUI* label(CheckTreeNode* node) {
    EXPECT_NE(node->row, nullptr) << "not in view";
    return node->row ? host_->GetPaintManager().FindSubControlByName(node->row, "DisplayNameLbl") : nullptr;
  }
  // The texts of the rows in view, top to bottom.
  std::vector<std::string> rowTexts() {
    layout();
    std::vector<std::string> out;
    for (int i = 0; i < tree_->GetCount(); ++i)
      out.push_back(host_->GetPaintManager().FindSubControlByName(tree_->GetItemAt(i), "DisplayNameLbl")->GetText().str());
    return out;
  }
  // The texts of the checked nodes, as GetCheckedData gives them.
  std::vector<std::string> checkedTexts() {
    std::vector<void*> data;
    tree_->GetCheckedData(data);
    std::vector<std::string> texts;
    for (void* d : data) texts.push_back(static_cast<const char*>(d));
    return texts;
  }

  std::unique_ptr<HostWindow> host_;
  std::unique_ptr<Source> source_;
  CCheckTreeView* tree_ = nullptr;
};

TEST_F(TreeTest, NodesFollowTheirParentsSubtreeAndTheExpandButtonShowsWithTheFirstChild) {
  CheckTreeNode* a = add(nullptr, "A", true, true);
  CheckTreeNode* b = add(nullptr, "B", true, true);
  EXPECT_FALSE(a->expandButton->IsVisible());
  CheckTreeNode* a1 = add(a, "a1", false);
  CheckTreeNode* aa = add(a, "AA", true, true);
  add(aa, "aa1", false);
  CheckTreeNode* a2 = add(a, "a2", false);  // after AA's subtree
  CheckTreeNode* b1 = add(b, "b1", false);
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"A", "a1", "AA", "aa1", "a2", "B", "b1"}));
  EXPECT_TRUE(a->expandButton->IsOwnVisible());
  EXPECT_TRUE(aa->expandButton->IsOwnVisible());
  EXPECT_FALSE(a1->expandButton->IsOwnVisible());
  EXPECT_EQ(tree_->GetNodeIndex(a2), 4);
  EXPECT_EQ(tree_->GetChildNode(a, 1), aa);
  EXPECT_EQ(tree_->GetChildNode(a, 3), nullptr);
  EXPECT_EQ(tree_->GetChildNode(tree_->GetRoot(), 1), b);
  // A row's list index is its node's place; a node under a collapsed parent has none.
  auto* item = static_cast<IListItemUI*>(a2->row->GetInterface("ListItem"));
  EXPECT_EQ(item->GetIndex(), 4);
  tree_->ToggleExpand(aa, false);
  EXPECT_EQ(tree_->GetNodeIndex(tree_->GetChildNode(aa, 0)), -1);
  EXPECT_EQ(tree_->GetNodeIndex(a2), 3);
  EXPECT_EQ(tree_->GetShownCount(), 6);
  tree_->ToggleExpand(aa, false);

  // Removing a subtree takes its nodes; the parent's expand button stays.
  EXPECT_TRUE(tree_->RemoveNode(aa));
  EXPECT_TRUE(tree_->RemoveNode(b1));
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"A", "a1", "a2", "B"}));
  EXPECT_TRUE(b->expandButton->IsOwnVisible());
  EXPECT_FALSE(tree_->RemoveNode(tree_->GetRoot()));
  EXPECT_FALSE(tree_->RemoveNode(nullptr));
  // Removing a row through the list removes its node and subtree too.
  EXPECT_TRUE(tree_->Remove(a->row));
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(tree_->GetChildNode(tree_->GetRoot(), 0), b);
}

TEST_F(TreeTest, PlainRowsAreRefusedAndTheTreeStartsAgainAfterRemoveAll) {
  CListContainerElementUI* plain = new CListContainerElementUI();
  EXPECT_FALSE(tree_->Add(plain));
  EXPECT_FALSE(tree_->AddAt(plain, 0));
  CheckTreeNode* a = add(nullptr, "A", true, true);
  add(a, "a1", false);
  EXPECT_FALSE(tree_->Add(plain));  // nor once the tree has rows: they are the nodes' own
  plain->SetTag(0x1234);  // a tag of someone else's is never read as a node
  EXPECT_FALSE(tree_->Remove(plain));
  delete plain;
  tree_->RemoveAll();
  EXPECT_EQ(tree_->GetCount(), 0);
  EXPECT_EQ(tree_->GetChildNode(tree_->GetRoot(), 0), nullptr);
  CheckTreeNode* b = add(nullptr, "B", true, true);
  add(b, "b1", false);
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"B", "b1"}));
  EXPECT_STREQ(tree_->GetClass(), "XMLTreeUI");
  EXPECT_EQ(tree_->GetInterface("TimingWheel"), tree_);
}

TEST_F(TreeTest, ExpandingShowsDirectChildrenAndCollapsingHidesTheWholeRun) {
  CheckTreeNode* g = add(nullptr, "G", true);
  CheckTreeNode* c1 = add(g, "c1", false);
  CheckTreeNode* s = add(g, "S", true);
  add(s, "s1", false);
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"G"}));
  EXPECT_EQ(c1->row, nullptr);  // hidden: no row

  A::Click(g->expandButton);  // the button itself
  EXPECT_TRUE(g->expanded);
  EXPECT_TRUE(g->expandButton->IsSelected());
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"G", "c1", "S"}));  // S's child: S is collapsed
  EXPECT_EQ(host_->count("CheckExpand"), 1);

  A::Click(label(s));  // a click on the name toggles like the button, and the button follows
  EXPECT_TRUE(s->expanded);
  EXPECT_TRUE(s->expandButton->IsSelected());
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"G", "c1", "S", "s1"}));
  A::Click(label(c1));  // a contact's name is plain text
  EXPECT_FALSE(c1->expanded);
  EXPECT_EQ(host_->count("CheckExpand"), 2);

  A::Click(label(g));  // collapse the top: everything below hides
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"G"}));
  EXPECT_FALSE(g->expandButton->IsSelected());
  tree_->ToggleExpand(s, false);  // S collapses while hidden
  tree_->ToggleExpand(g, false);  // G again: S shows, s1 follows S's own state
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"G", "c1", "S"}));
  EXPECT_FALSE(s->expandButton->IsSelected());  // a row shown again shows its node

  // A new node under a collapsed parent stays hidden.
  add(s, "s2", false);
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"G", "c1", "S"}));
  // Hiding and showing the view keeps the tree's own row states.
  tree_->SetVisible(false);
  tree_->SetVisible(true);
  EXPECT_TRUE(c1->row->IsVisible());
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"G", "c1", "S"}));
}

TEST_F(TreeTest, RowsAddedWhileTheViewIsHiddenShowWithTheView) {
  tree_->SetVisible(false);
  CheckTreeNode* g = add(nullptr, "G", true, true);
  CheckTreeNode* c = add(g, "c", false);
  tree_->SetVisible(true);
  layout();
  EXPECT_TRUE(g->row->IsVisible());
  EXPECT_TRUE(c->row->IsVisible());
}

// Thousands of nodes under one unit: rows only for those in view, wherever the view is
// scrolled; a row scrolled out and back shows its node's state; a click on a row in view
// checks its node.
TEST_F(TreeTest, RowsAreMadeOnlyForTheNodesInViewAndShowTheirNodesWhereverTheViewIsScrolled) {
  static const int kChildren = 5000;
  static std::vector<std::string> texts;
  texts.clear();
  texts.push_back("G");
  for (int i = 0; i < kChildren; ++i) texts.push_back("c" + std::to_string(i));
  CheckTreeNode* g = tree_->AddNode(nullptr, false, false, true);
  g->data = (void*)texts[0].c_str();
  for (int i = 0; i < kChildren; ++i) tree_->AddNode(g, false, false, false)->data = (void*)texts[(size_t)i + 1].c_str();
  layout();
  A::Click(label(g));
  layout();
  const RECT pos = tree_->GetPos();
  const int inView = (pos.bottom - pos.top) / 24 + 2;
  EXPECT_EQ(tree_->GetShownCount(), kChildren + 1);
  EXPECT_LE(tree_->GetCount(), inView);
  EXPECT_EQ(tree_->GetScrollRange().cy, (kChildren + 1) * 24 - (pos.bottom - pos.top));
  CheckTreeNode* c1 = tree_->GetChildNode(g, 1);
  A::Click(c1->checkBox);
  EXPECT_TRUE(c1->checked);

  struct Move {
    const char* name;
    std::function<void()> go;
  } moves[] = {
      {"End", [&] { tree_->EndDown(); }},
      {"Home", [&] { tree_->HomeUp(); }},
      {"PageDown", [&] { tree_->PageDown(); }},
      {"middle", [&] { tree_->SetScrollPos(SIZE{0, tree_->GetScrollRange().cy / 2}); }},
      {"wheel", [&] { A::Wheel(tree_->GetItemAt(0), 3); }},
      {"End again", [&] { tree_->EndDown(); }},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    move.go();
    layout();
    ASSERT_GT(tree_->GetCount(), 0);
    EXPECT_LE(tree_->GetCount(), inView);
    // Each row shows its node, at its place.
    for (int i = 0; i < tree_->GetCount(); ++i) {
      auto* node = reinterpret_cast<CheckTreeNode*>(tree_->GetItemAt(i)->GetTag());
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->row, tree_->GetItemAt(i));
      EXPECT_EQ(static_cast<IListItemUI*>(node->row->GetInterface("ListItem"))->GetIndex(), tree_->GetNodeIndex(node));
      EXPECT_EQ(host_->GetPaintManager().FindSubControlByName(node->row, "DisplayNameLbl")->GetText().str(),
                static_cast<const char*>(node->data));
      EXPECT_EQ(node->checkBox->IsSelected(), node->checked);
    }
  }
  // The end: the last child's row is the last one; a click on it checks it and completes G.
  CheckTreeNode* lastChild = g->children.back();
  EXPECT_EQ(tree_->GetItemAt(tree_->GetCount() - 1), lastChild->row);
  EXPECT_EQ(c1->row, nullptr);
  for (CheckTreeNode* c : g->children)
    if (c != lastChild) tree_->SetNodeChecked(c, true);
  EXPECT_FALSE(g->checked);
  A::Click(lastChild->checkBox);
  EXPECT_TRUE(g->checked);
  tree_->HomeUp();
  layout();
  EXPECT_TRUE(g->checkBox->IsSelected());
  EXPECT_TRUE(c1->checkBox->IsSelected());
  // Made at most a view's rows and a spare page, however far it scrolled.
  EXPECT_LE(source_->made, 2 * inView);
  // Collapsed: the one row left, the range gone.
  A::Click(label(g));
  layout();
  EXPECT_EQ(tree_->GetCount(), 1);
  EXPECT_EQ(tree_->GetScrollRange().cy, 0);
}

TEST_F(TreeTest, CheckMarksPassDownToEveryDescendantAndUpToCompleteAncestors) {
  CheckTreeNode* g = add(nullptr, "G", true, true);
  CheckTreeNode* c1 = add(g, "c1", false);
  CheckTreeNode* c2 = add(g, "c2", false);
  CheckTreeNode* s = add(g, "S", true, true);
  CheckTreeNode* s1 = add(s, "s1", false);
  CheckTreeNode* h = add(nullptr, "H", true, true);
  CheckTreeNode* h1 = add(h, "h1", false);

  A::Click(c1->checkBox);
  EXPECT_TRUE(c1->checked);
  EXPECT_TRUE(c1->checkBox->IsSelected());
  EXPECT_FALSE(g->checked);
  EXPECT_EQ(host_->count("CheckChange"), 1);
  A::Click(c2->checkBox);
  EXPECT_FALSE(g->checked);  // S is still open
  A::Click(s1->checkBox);
  EXPECT_TRUE(s->checked);
  EXPECT_TRUE(g->checked);
  EXPECT_TRUE(g->checkBox->IsSelected());
  EXPECT_FALSE(h->checked);

  // Unchecking one contact unchecks its ancestors, no sibling.
  A::Click(c2->checkBox);
  EXPECT_FALSE(c2->checked);
  EXPECT_FALSE(g->checked);
  EXPECT_FALSE(g->checkBox->IsSelected());
  EXPECT_TRUE(c1->checked);
  EXPECT_TRUE(s->checked);
  EXPECT_TRUE(s1->checked);

  // Checking a group checks every descendant, in collapsed groups too, and their rows show it
  // when they come into view.
  tree_->ToggleExpand(g, false);
  tree_->ToggleExpand(s, false);
  tree_->SetNodeChecked(g, false);
  EXPECT_FALSE(s1->checked);
  tree_->SetNodeChecked(g, true);
  for (CheckTreeNode* n : {g, c1, c2, s, s1}) EXPECT_TRUE(n->checked);
  EXPECT_FALSE(h1->checked);
  tree_->ToggleExpand(g, false);
  tree_->ToggleExpand(s, false);
  layout();
  for (CheckTreeNode* n : {g, c1, c2, s, s1}) EXPECT_TRUE(n->checkBox->IsSelected());

  EXPECT_EQ(checkedTexts(), (std::vector<std::string>{"G", "c1", "c2", "S", "s1"}));

  tree_->UncheckAll();
  EXPECT_TRUE(checkedTexts().empty());
  EXPECT_FALSE(s1->checkBox->IsSelected());
}

// A unit whose children are not made yet: checked, it stands for them (its data, then what the
// owner lists for them); its first expansion makes them, with its mark, once; a sub-unit whose
// own children are not made counts as complete only with them checked too.
TEST_F(TreeTest, ChildrenMadeAtTheFirstExpansionCarryTheMarkTheirUnitGaveThem) {
  CheckTreeNode* g = add(nullptr, "G", true);
  CheckTreeNode* h = add(nullptr, "H", true);
  CheckTreeNode *a = nullptr, *s = nullptr;
  int fills = 0;
  source_->fill = [&](CheckTreeNode* node) {
    ++fills;
    a = add(node, "a", false);
    s = add(node, "S", true);
    tree_->SetChildrenPending(s);
  };
  source_->collect = [&](CheckTreeNode* node, std::vector<void*>& out) {
    out.push_back((void*)(node == g ? "a+S+s1" : "s1"));
  };
  tree_->SetChildrenPending(g);
  EXPECT_TRUE(g->expandButton->IsVisible());  // it will have children
  EXPECT_FALSE(h->expandButton->IsVisible());

  A::Click(g->checkBox);
  EXPECT_TRUE(tree_->HasCheckedNode());
  EXPECT_EQ(checkedTexts(), (std::vector<std::string>{"G", "a+S+s1"}));
  EXPECT_EQ(fills, 0);
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"G", "H"}));

  A::Click(label(g));
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"G", "a", "S", "H"}));
  EXPECT_TRUE(a->checkBox->IsSelected());
  EXPECT_TRUE(s->checkBox->IsSelected());
  EXPECT_TRUE(s->expandButton->IsVisible());
  EXPECT_EQ(checkedTexts(), (std::vector<std::string>{"G", "a", "S", "s1"}));
  A::Click(label(g));
  A::Click(label(g));
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(tree_->GetShownCount(), 4);

  layout();
  A::Click(a->checkBox);  // unchecked: G too, S stays
  EXPECT_FALSE(g->checked);
  EXPECT_EQ(checkedTexts(), (std::vector<std::string>{"S", "s1"}));
  A::Click(a->checkBox);
  EXPECT_TRUE(g->checked);
  tree_->SetSubtreeChecked(s, false);  // S's children, not made, unchecked; S stays checked
  A::Click(a->checkBox);
  A::Click(a->checkBox);
  EXPECT_FALSE(g->checked);  // S is not complete
  EXPECT_EQ(checkedTexts(), (std::vector<std::string>{"a", "S"}));
  tree_->UncheckAll();
  EXPECT_FALSE(tree_->HasCheckedNode());
  EXPECT_TRUE(checkedTexts().empty());
}

// The keyboard toggles a focused check box as a click does: the node (and its subtree and
// ancestors) follows, so box and node always agree and the checked contacts are the ones shown.
TEST_F(TreeTest, SpaceAndReturnOnACheckBoxMoveTheNodeWithTheBox) {
  CheckTreeNode* g = add(nullptr, "G", true, true);
  CheckTreeNode* c1 = add(g, "c1", false);
  CheckTreeNode* c2 = add(g, "c2", false);
  const std::vector<CheckTreeNode*> all = {g, c1, c2};
  auto key = [&](CheckTreeNode* n, int vk) {
    A::Focus(n->checkBox);
    ASSERT_EQ(host_->GetPaintManager().GetFocus(), n->checkBox);
    ::SendMessageA(host_->GetHWND(), WM_KEYDOWN, vk, 0);
  };
  struct Step {
    CheckTreeNode* node;
    int vk;
    std::vector<std::string> checked;
  } steps[] = {
      {c1, VK_SPACE, {"c1"}},
      {c2, VK_SPACE, {"G", "c1", "c2"}},  // the group is complete
      {c1, VK_SPACE, {"c2"}},             // and no longer
      {g, VK_RETURN, {"G", "c1", "c2"}},  // a group passes its mark down
      {g, VK_SPACE, {}},
  };
  int changes = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<const char*>(step.node->data));
    key(step.node, step.vk);
    EXPECT_EQ(checkedTexts(), step.checked);
    for (CheckTreeNode* n : all) EXPECT_EQ(n->checkBox->IsSelected(), n->checked) << (const char*)n->data;
    EXPECT_EQ(tree_->HasCheckedNode(), !step.checked.empty());
    EXPECT_EQ(host_->count("CheckChange"), ++changes);
  }
  // Other keys, and Space reaching a disabled box (which does not flip), change nothing.
  key(c1, 'A');
  c2->checkBox->SetEnabled(false);
  TEventUI space;
  space.Type = UIEVENT_KEYDOWN;
  space.pSender = c2->checkBox;
  space.chKey = VK_SPACE;
  space.wParam = VK_SPACE;
  c2->checkBox->Event(space);
  EXPECT_TRUE(checkedTexts().empty());
  for (CheckTreeNode* n : all) EXPECT_FALSE(n->checkBox->IsSelected());
  EXPECT_EQ(host_->count("CheckChange"), changes);
}

TEST_F(TreeTest, APressReleasedOutsideTheBoxLeavesItShowingTheNodesStateAndButtonsShowTheHand) {
  CheckTreeNode* g = add(nullptr, "G", true, true);
  CheckTreeNode* c = add(g, "c", false);
  A::PressAndLeave(c->checkBox);
  EXPECT_EQ(c->checkBox->IsSelected(), c->checked);
  abui::SetCursor(nullptr);
  A::SetCursorOver(c->checkBox);
  EXPECT_EQ(abui::GetCursor(), abui::HandCursor());
  abui::SetCursor(nullptr);
  A::SetCursorOver(label(g));
  EXPECT_EQ(abui::GetCursor(), abui::HandCursor());
  EXPECT_NE(abui::HandCursor(), nullptr);
}

}  // namespace
