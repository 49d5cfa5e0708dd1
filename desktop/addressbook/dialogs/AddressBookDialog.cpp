// The recipient picker.
#include "addressbook/AddressBookDialog.h"

#include "addressbook/AddressBookClient.h"
#include "addressbook/CheckTreeView.h"
#include "addressbook/ContactDb.h"
#include "addressbook/MutilSelectList.h"
#include "bridge/PW_PostwingServer.h"
#include "log/IM_LogManager.h"
#include "ui/HintDialog.h"
#include "ui/UIStatic.h"

#include <ace/Guard_T.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

using namespace DuiLib;

const char* const CAddressBookDialog::PLACEHOLDER = "姓名、字母搜索联系人";

namespace {
typedef pw::MutexGuard Guard;

struct ListControls {
  LPCTSTR list;
  LPCTSTR countLabel;
  LPCTSTR format;
};
// Indexed by RecipientListId - 1.
const ListControls kLists[] = {
    {_T("reselectlist"), _T("relabel"), _T("收件人(%d)")},
    {_T("ccselectlist"), _T("cclabel"), _T("抄送人(%d)")},
    {_T("bcselectlist"), _T("bcclabel"), _T("密送人(%d)")},
    {_T("searchlst"), nullptr, nullptr},
};
LPCTSTR const kAddButtons[] = {_T("reRightbtn"), _T("ccRightbtn"), _T("bcRightbtn")};
LPCTSTR const kRemoveButtons[] = {_T("reLeftbtn"), _T("ccLeftbtn"), _T("bcLeftbtn")};
const int kRowHeight = 24;
const int kIndent = 6;

// Whether a unit has sub-units or contacts (its expand button shows).
bool hasMembers(Group* group) {
  std::vector<Sptr<INode>> members;
  group->getGroups(members);
  if (!members.empty()) return true;
  group->getContactsAsAdded(members);
  return !members.empty();
}

// The hits of a search as the hit list's entries, in the search's order: those whose contact the
// model has (the table may hold a book the model no longer does). A hit's contact is looked up,
// and its text made, when the list shows or reads it; one gone since (a fetch replaced the book)
// is its address alone.
class HitEntries : public CMutilSelectList::EntrySet {
 public:
  explicit HitEntries(std::shared_ptr<const ContactHits> hits) : hits_(std::move(hits)) {
    someGone_ = hits_->placesInModel(places_);
  }
  size_t size() const override { return someGone_ ? places_.size() : hits_->size(); }
  std::string text(size_t i) const override {
    std::vector<Sptr<INode>> contacts;
    hits_->contacts(place(i), 1, contacts);
    auto* contact = contacts.empty() ? nullptr : dynamic_cast<Contact*>(contacts.front().get());
    return contact ? CAddressBookDialog::entryText(contact) : "<" + std::string(hits_->id(place(i))) + ">";
  }
  std::string address(size_t i) const override { return std::string(hits_->id(place(i))); }
  bool distinct() const override { return true; }  // one hit a contact id

 private:
  size_t place(size_t i) const { return someGone_ ? places_[i] : i; }
  std::shared_ptr<const ContactHits> hits_;
  std::vector<uint32_t> places_;  // the hits the model has, when it lacks some
  bool someGone_ = false;
};

// Checked contacts of the tree as entries, in the tree's order, each text once (firstOfEach).
// They hold the contacts (those of the tree's rows, the units' lists they were collected from and
// the units' orders), so that a contact stays while a list shows it, whatever the client does with
// its model.
class ContactEntries : public CMutilSelectList::EntrySet {
 public:
  // `contacts`: Contact pointers.
  ContactEntries(std::shared_ptr<const std::deque<Sptr<INode>>> rowContacts,
                 std::vector<std::vector<Sptr<INode>>> unopened,
                 std::vector<std::shared_ptr<const UnitOrder>> orders, std::vector<void*> contacts)
      : rowContacts_(std::move(rowContacts)),
        unopened_(std::move(unopened)),
        orders_(std::move(orders)),
        contacts_(std::move(contacts)) {}
  size_t size() const override { return contacts_.size(); }
  std::string text(size_t i) const override { return CAddressBookDialog::entryText(contact(i)); }
  std::string address(size_t i) const override { return std::string(contact(i)->nameView()); }
  bool distinct() const override { return true; }

 private:
  Contact* contact(size_t i) const { return static_cast<Contact*>(contacts_[i]); }
  std::shared_ptr<const std::deque<Sptr<INode>>> rowContacts_;
  std::vector<std::vector<Sptr<INode>>> unopened_;
  std::vector<std::shared_ptr<const UnitOrder>> orders_;
  std::vector<void*> contacts_;
};

// The contacts of a run of a model's order as entries, each text once as firstOfEach keeps
// them: a contact is left out when an earlier one of the run has its name and its entry text.
// Only the places whose name came earlier in the run (a person in two units) are looked at, so
// the set costs a pass over the run's places, not over its contacts.
class UnitEntries : public CMutilSelectList::EntrySet {
 public:
  UnitEntries(std::shared_ptr<const UnitOrder> order, uint32_t begin, uint32_t end)
      : order_(std::move(order)), begin_(begin), end_(end) {
    std::vector<uint32_t> dropped;  // ascending
    auto isDropped = [&](uint32_t place) { return std::binary_search(dropped.begin(), dropped.end(), place); };
    const std::vector<uint32_t>& before = order_->sameNameBefore;
    for (uint32_t i = begin_; i < end_; ++i) {
      if (before[i] == UnitOrder::kNone || before[i] < begin_) continue;
      Contact* later = at(i);
      for (uint32_t j = before[i]; j != UnitOrder::kNone && j >= begin_; j = before[j]) {
        if (isDropped(j)) continue;
        Contact* earlier = at(j);
        if (earlier == later || CAddressBookDialog::entryText(earlier) == CAddressBookDialog::entryText(later)) {
          dropped.push_back(i);
          break;
        }
      }
    }
    if (dropped.empty()) return;
    places_.reserve(end_ - begin_ - dropped.size());
    size_t d = 0;
    for (uint32_t i = begin_; i < end_; ++i) {
      if (d < dropped.size() && dropped[d] == i) {
        ++d;
        continue;
      }
      places_.push_back(i);
    }
    someDropped_ = true;
  }
  size_t size() const override { return someDropped_ ? places_.size() : end_ - begin_; }
  std::string text(size_t i) const override { return CAddressBookDialog::entryText(at(place(i))); }
  std::string address(size_t i) const override { return std::string(at(place(i))->nameView()); }
  bool distinct() const override { return true; }

 private:
  Contact* at(uint32_t place) const { return static_cast<Contact*>(order_->contacts[place].get()); }
  uint32_t place(size_t i) const { return someDropped_ ? places_[i] : begin_ + static_cast<uint32_t>(i); }
  std::shared_ptr<const UnitOrder> order_;
  uint32_t begin_;
  uint32_t end_;
  std::vector<uint32_t> places_;  // the places kept, when some are left out
  bool someDropped_ = false;
};

// Keeps in `data` its contacts each entry text once (a contact in two checked units comes twice,
// as two contacts of one user id: the first stays), in order, and drops the empty places. Only
// contacts of one user id have their texts compared. One pass of reads that do not wait for one
// another (the contacts lie anywhere in memory), then their ids' hashes sorted with their places:
// no table read at random, and little memory newly touched (at several hundred thousand contacts
// the first touch of a page costs more than the work on it).
void firstOfEach(std::vector<void*>& data) {
  const std::hash<std::string_view> hashOf;
  auto contactAt = [&](uint64_t keyed) { return static_cast<Contact*>(data[static_cast<uint32_t>(keyed)]); };
  std::vector<uint64_t> byHash;  // the id's hash in the high half, the place in the low
  byHash.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i])
      byHash.push_back(static_cast<uint64_t>(hashOf(static_cast<Contact*>(data[i])->nameView())) << 32 | i);
  std::sort(byHash.begin(), byHash.end());
  const size_t n = byHash.size();
  for (size_t a = 0; a < n;) {
    size_t b = a + 1;
    while (b < n && byHash[b] >> 32 == byHash[a] >> 32) ++b;
    // One hash, the places in order: each against the earlier ones still kept.
    for (size_t j = a + 1; j < b; ++j) {
      Contact* later = contactAt(byHash[j]);
      for (size_t k = a; k < j && later; ++k) {
        Contact* earlier = contactAt(byHash[k]);
        if (!earlier || earlier->nameView() != later->nameView()) continue;
        if (earlier == later || CAddressBookDialog::entryText(earlier) == CAddressBookDialog::entryText(later)) {
          data[static_cast<uint32_t>(byHash[j])] = nullptr;
          later = nullptr;
        }
      }
    }
    a = b;
  }
  data.erase(std::remove(data.begin(), data.end(), nullptr), data.end());
}

bool isName(CControlUI* c, LPCTSTR name) { return c && c->GetName().CompareNoCase(name) == 0; }
COptionUI* optionOf(CControlUI* c) { return c ? static_cast<COptionUI*>(c->GetInterface(_T("Option"))) : nullptr; }
}  // namespace

CAddressBookDialog::CAddressBookDialog() = default;

CAddressBookDialog::~CAddressBookDialog() = default;

CControlUI* CAddressBookDialog::CreateControl(LPCTSTR pstrClass) {
  CDuiString name(pstrClass ? pstrClass : "");
  if (name.CompareNoCase(_T("StaticUI")) == 0) return new CStaticUI();
  if (name.CompareNoCase(_T("CheckTreeView")) == 0) return new CCheckTreeView();
  if (name.CompareNoCase(_T("MutilSelectList")) == 0) return new CMutilSelectList(&m_PaintManager);
  return nullptr;
}

LRESULT CAddressBookDialog::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  LRESULT result = WindowImplBase::OnCreate(uMsg, wParam, lParam, bHandled);
  if (result == 0) window_.store(m_hWnd);
  return result;
}

void CAddressBookDialog::OnFinalMessage(HWND hWnd) {
  ready_ = false;
  window_.store(nullptr);
  WindowImplBase::OnFinalMessage(hWnd);
}

// ---- texts ------------------------------------------------------------------------------------
std::string CAddressBookDialog::displayText(Contact* contact) {
  if (!contact) return std::string();
  std::string display = contact->getDisplayName();
  if (!display.empty()) return display;
  std::string name = contact->getName();
  if (name.empty()) return std::string();
  std::string nick = contact->getNickName();
  return nick.empty() ? name : name + " [" + nick + "]";
}

std::string CAddressBookDialog::entryText(Contact* contact) {
  if (!contact) return std::string();
  std::string text = displayText(contact);
  const std::string name = contact->getName();
  text.reserve(text.size() + name.size() + 2);
  text += '<';
  text += name;
  text += '>';
  return text;
}

// ---- controls ---------------------------------------------------------------------------------
bool CAddressBookDialog::bindControls() {
  if (controls_.bound) return true;
  if (!m_PaintManager.GetRoot()) return false;
  Controls c;
  c.bound = true;
  c.tree = dynamic_cast<CCheckTreeView*>(m_PaintManager.FindControl(_T("addressbooklst")));
  for (int i = 0; i < 4; ++i) c.lists[i] = dynamic_cast<CMutilSelectList*>(m_PaintManager.FindControl(kLists[i].list));
  for (int i = 0; i < 3; ++i) {
    c.countLabels[i] = m_PaintManager.FindControl(kLists[i].countLabel);
    c.addButtons[i] = m_PaintManager.FindControl(kAddButtons[i]);
    c.removeButtons[i] = m_PaintManager.FindControl(kRemoveButtons[i]);
  }
  c.warning = m_PaintManager.FindControl(_T("warningctl"));
  c.warningLabel = m_PaintManager.FindControl(_T("warninglabel"));
  c.ok = m_PaintManager.FindControl(_T("okbtn"));
  controls_ = c;
  return true;
}

CMutilSelectList* CAddressBookDialog::list(int listId) {
  if (listId < 1 || listId > 4 || !bindControls()) return nullptr;
  return controls_.lists[listId - 1];
}

CCheckTreeView* CAddressBookDialog::tree() { return bindControls() ? controls_.tree : nullptr; }

void CAddressBookDialog::setEnabled(LPCTSTR name, bool enabled) { setEnabled(m_PaintManager.FindControl(name), enabled); }

void CAddressBookDialog::setVisible(LPCTSTR name, bool visible) { setVisible(m_PaintManager.FindControl(name), visible); }

void CAddressBookDialog::setEnabled(CControlUI* c, bool enabled) {
  if (c) c->SetEnabled(enabled);
}

void CAddressBookDialog::setVisible(CControlUI* c, bool visible) {
  if (c) c->SetVisible(visible);
}

void CAddressBookDialog::setCountLabel(int listId) {
  if (listId < 1 || listId > 3 || !bindControls()) return;
  CControlUI* label = controls_.countLabels[listId - 1];
  CMutilSelectList* l = list(listId);
  if (!label || !l) return;
  CDuiString text;
  text.Format(kLists[listId - 1].format, l->GetEntryCount());
  label->SetText(text);
}

// ---- views ------------------------------------------------------------------------------------
void CAddressBookDialog::showLoading() {
  bookShown_ = false;
  setVisible(_T("addressbooklst"), false);
  setVisible(_T("LoadingResultSti"), false);
  setVisible(_T("LoadingGuageSti"), true);
}

void CAddressBookDialog::showLoadFailed() {
  bookShown_ = false;
  setVisible(_T("addressbooklst"), false);
  setVisible(_T("LoadingGuageSti"), false);
  setVisible(_T("searchlst"), false);
  setVisible(_T("LoadingResultSti"), true);
  if (auto* edit = dynamic_cast<CEditUI*>(m_PaintManager.FindControl(_T("keywordedit")))) edit->SetReadOnly(true);
}

void CAddressBookDialog::showTree() {
  setVisible(_T("LoadingGuageSti"), false);
  setVisible(_T("LoadingResultSti"), false);
  setVisible(_T("searchlst"), false);
  setVisible(_T("addressbooklst"), true);
  if (auto* edit = dynamic_cast<CEditUI*>(m_PaintManager.FindControl(_T("keywordedit")))) edit->SetReadOnly(false);
}

// ---- window start -----------------------------------------------------------------------------
void CAddressBookDialog::onWindowInit() {
  if (CControlUI* title = m_PaintManager.FindControl(_T("titallabel"))) {
    CDuiString text;
    text.Format(_T("Postwing( %s )"), ContactDb::instance()->userId().c_str());
    title->SetText(text);
  }
  if (auto* edit = dynamic_cast<CEditUI*>(m_PaintManager.FindControl(_T("keywordedit")))) edit->SetReadOnly(true);
  setVisible(_T("addressbooklst"), false);
  setVisible(_T("searchlst"), false);
  setVisible(_T("LoadingGuageSti"), true);

  // Fetching: the main window reports the end. Otherwise the book the client holds, if any.
  AddressBookClient* client = AddressBookClient::instance();
  if (client->getState() != AddressBookClient::STATE_UPDATING) {
    std::vector<Sptr<INode>> roots = client->getRootGroups();
    rebuild(roots);
  }
  updateLimitWarning();
  setAddButtonsEnabled(false);
  disableRemoveButtons();
  ready_ = true;
}

// ---- the tree ---------------------------------------------------------------------------------
void CAddressBookDialog::onAddressBookUpdated(std::vector<Sptr<INode>>& rootGroups, int) {
  HWND wnd = window_.load();
  if (!wnd) return;
  if (GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId()) {
    rebuild(rootGroups);
    return;
  }
  {
    Guard g(pendingMutex_);
    pendingRoots_ = rootGroups;
    pendingValid_ = true;
  }
  if (!::PostMessageA(wnd, WM_ABOOK_UPDATED, 0, 0))
    IM_LOG_WARN("CAddressBookDialog, [address book update not delivered to the window]");
}

LRESULT CAddressBookDialog::HandleCustomMessage(UINT uMsg, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  if (uMsg == WM_ABOOK_UPDATED) {
    std::vector<Sptr<INode>> roots;
    bool valid;
    {
      Guard g(pendingMutex_);
      roots.swap(pendingRoots_);
      valid = pendingValid_;
      pendingValid_ = false;
    }
    if (valid) rebuild(roots);  // the latest of several posted updates carries the model
    bHandled = TRUE;
    return 0;
  }
  if (ready_ && uMsg == WM_MOUSEMOVE) updateButtonStates();
  return 0;
}

bool CAddressBookDialog::hasBook(const std::vector<Sptr<INode>>& rootGroups) {
  // A fetch that failed or was stopped keeps the book installed before it: only a client idle
  // with no book at all leaves nothing to show.
  return !rootGroups.empty() || AddressBookClient::instance()->getState() != AddressBookClient::STATE_IDLE;
}

bool CAddressBookDialog::showsBook(const std::vector<Sptr<INode>>& rootGroups) const {
  if (!bookShown_ || rootGroups.size() != shownRoots_.size()) return false;
  for (size_t i = 0; i < rootGroups.size(); ++i)
    if (rootGroups[i].get() != shownRoots_[i].get()) return false;
  return true;
}

void CAddressBookDialog::rebuild(std::vector<Sptr<INode>>& rootGroups) {
  if (!hasBook(rootGroups)) {
    showLoadFailed();
    return;
  }
  CCheckTreeView* view = tree();
  if (!view) return;
  // The same book again (a fetch that failed kept it): the tree stays as the user left it.
  if (!showsBook(rootGroups)) {
    view->SetSource(this);
    view->RemoveAll();
    groupOf_.clear();
    // Released once no row, and no list entry, points at them.
    std::shared_ptr<std::deque<Sptr<INode>>> previous = std::move(treeContacts_);
    treeContacts_ = std::make_shared<std::deque<Sptr<INode>>>();
    shownRoots_ = rootGroups;      // holds the book while its units are still to be opened
    for (Sptr<INode>& group : rootGroups) {
      lastRootNode_ = nullptr;
      addGroupNode(0, group, nullptr);
      if (lastRootNode_) {
        view->SetNodeChecked(lastRootNode_, false);
        view->SetSubtreeChecked(lastRootNode_, false);
      }
    }
    lastRootNode_ = nullptr;
  }
  showTree();
  bookShown_ = true;
  updateLimitWarning();
}

bool CAddressBookDialog::MakeRow(CCheckTreeView&, CheckTreeRow& out) {
  CControlUI* row = rowBuilder_.GetMarkup()->IsValid()
                        ? rowBuilder_.Create(this, &m_PaintManager, nullptr)
                        : rowBuilder_.Create(_T("XmlNode.xml"), nullptr, this, &m_PaintManager, nullptr);
  if (!row) return false;
  COptionUI* expand = optionOf(m_PaintManager.FindSubControlByName(row, _T("ExpandBtn")));
  COptionUI* check = optionOf(m_PaintManager.FindSubControlByName(row, _T("SelectedBtn")));
  if (!expand || !check) {
    delete row;  // a row without its buttons shows no node
    return false;
  }
  row->SetFixedHeight(kRowHeight);
  out.row = row;
  out.expandButton = expand;
  out.checkBox = check;
  out.label = m_PaintManager.FindSubControlByName(row, _T("DisplayNameLbl"));
  return true;
}

void CAddressBookDialog::ShowNode(CCheckTreeView&, CheckTreeNode* node, const CheckTreeRow& row) {
  const int left = kIndent * depthOf(node);
  if (auto* container = static_cast<CContainerUI*>(row.row->GetInterface(_T("Container"))))
    container->SetInset(RECT{left, 0, 0, 0});
  row.row->SetPadding(RECT{left, 0, 0, 0});
  if (!row.label) return;
  auto found = groupOf_.find(node);
  const bool unit = found != groupOf_.end();
  if (unit)
    row.label->SetText(found->second->getDisplayName().c_str());
  else
    row.label->SetText(node->data ? displayText(static_cast<Contact*>(node->data)).c_str() : "");
  if (auto* l = static_cast<CLabelUI*>(row.label->GetInterface(_T("Label")))) l->SetFont(unit ? 1 : -1);
}

// A unit's node; its contacts and sub-units are made when it is first expanded (FillChildren).
void CAddressBookDialog::addGroupNode(int depth, Sptr<INode> groupNode, CheckTreeNode* parent) {
  auto* group = dynamic_cast<Group*>(groupNode.get());
  CCheckTreeView* view = tree();
  if (!group || !view) return;
  CheckTreeNode* node = view->AddNode(parent, false, false, true);
  if (!node) return;
  if (depth == 0) lastRootNode_ = node;
  groupOf_[node] = group;
  if (hasMembers(group)) view->SetChildrenPending(node);
}

int CAddressBookDialog::depthOf(const CheckTreeNode* node) {
  int depth = -1;
  for (; node && node->parent; node = node->parent) ++depth;
  return depth;
}

void CAddressBookDialog::FillChildren(CCheckTreeView& view, CheckTreeNode* node) {
  auto found = groupOf_.find(node);
  if (found == groupOf_.end()) return;
  Group* group = found->second;
  const int depth = depthOf(node);

  std::vector<Sptr<INode>> contacts;
  group->getContacts(contacts);
  for (Sptr<INode>& contactNode : contacts) {
    auto* contact = dynamic_cast<Contact*>(contactNode.get());
    if (!contact) continue;
    CheckTreeNode* contactTreeNode = view.AddNode(node, false, false, false);
    if (!contactTreeNode) continue;
    contactTreeNode->data = contact;
    treeContacts_->push_back(contactNode);
  }

  std::vector<Sptr<INode>> children;
  group->getGroups(children);
  for (Sptr<INode>& child : children) addGroupNode(depth + 1, child, node);
}

void CAddressBookDialog::CollectPending(CheckTreeNode* node, std::vector<void*>& out) {
  auto found = groupOf_.find(node);
  if (found == groupOf_.end()) return;
  if (collecting_) {
    UnitRange range = found->second->unitRange();
    if (range.order) {
      collecting_->units.push_back(PendingUnit{out.size(), std::move(range)});
      return;
    }
  }
  collectMembers(found->second, out);
}

// What the rows below a unit would give once made: its contacts (in their order), then each
// sub-unit (no data) followed by what is below it.
void CAddressBookDialog::collectMembers(Group* group, std::vector<void*>& out) {
  std::vector<Sptr<INode>> members;
  group->getContacts(members);
  for (Sptr<INode>& member : members)
    if (auto* contact = dynamic_cast<Contact*>(member.get())) out.push_back(contact);
  if (collecting_) collecting_->unopened.push_back(std::move(members));
  members.clear();
  group->getGroups(members);
  for (Sptr<INode>& child : members) {
    auto* childGroup = dynamic_cast<Group*>(child.get());
    if (!childGroup) continue;
    out.push_back(nullptr);
    collectMembers(childGroup, out);
  }
}

// ---- lists ------------------------------------------------------------------------------------
void CAddressBookDialog::addContactToList(Contact* contact, int listId) {
  if (!contact) return;
  addEntriesToList(std::vector<std::string>{entryText(contact)}, listId);
}

void CAddressBookDialog::addEntriesToList(const std::vector<std::string>& texts, int listId) {
  CMutilSelectList* l = list(listId);
  if (!l) return;
  l->AddItems(texts, true);
  setCountLabel(listId);
  updateLimitWarning();
}

// The checked contacts as entries. Units whose contacts are a run of their model's order follow
// one another as one run when nothing else was checked (a unit, or the units below one, with
// nothing opened): that run is the entries. Otherwise each unit's run goes in at its place and
// the contacts are kept each text once.
std::shared_ptr<const CMutilSelectList::EntrySet> CAddressBookDialog::checkedEntries(std::vector<void*>& checked,
                                                                                      Collected& collected) {
  const std::vector<PendingUnit>& units = collected.units;
  bool oneRun = !units.empty() && std::find_if(checked.begin(), checked.end(), [](void* p) { return p; }) == checked.end();
  for (size_t k = 1; oneRun && k < units.size(); ++k)
    oneRun = units[k].range.order == units[0].range.order && units[k].range.begin == units[k - 1].range.end;
  if (oneRun)
    return std::make_shared<const UnitEntries>(units[0].range.order, units[0].range.begin, units.back().range.end);
  std::vector<std::shared_ptr<const UnitOrder>> orders;
  if (!units.empty()) {
    std::vector<void*> all;
    size_t from = 0;
    for (const PendingUnit& unit : units) {
      all.insert(all.end(), checked.begin() + from, checked.begin() + unit.at);
      from = unit.at;
      for (uint32_t i = unit.range.begin; i < unit.range.end; ++i) all.push_back(unit.range.order->contacts[i].get());
      if (orders.empty() || orders.back() != unit.range.order) orders.push_back(unit.range.order);
    }
    all.insert(all.end(), checked.begin() + from, checked.end());
    checked.swap(all);
  }
  firstOfEach(checked);
  return std::make_shared<const ContactEntries>(treeContacts_, std::move(collected.unopened), std::move(orders),
                                                std::move(checked));
}

void CAddressBookDialog::moveToList(int listId) {
  CMutilSelectList* target = list(listId);
  if (!target) return;
  CCheckTreeView* view = tree();
  CMutilSelectList* hits = list(LIST_SEARCH);
  if (view && view->IsVisible()) {
    std::vector<void*> checked;
    Collected collected;
    collecting_ = &collected;
    view->GetCheckedData(checked);
    collecting_ = nullptr;
    std::shared_ptr<const CMutilSelectList::EntrySet> entries = checkedEntries(checked, collected);
    if (entries && entries->size() > 0) {
      target->AddEntries(std::move(entries), true);
      setCountLabel(listId);
      updateLimitWarning();
    }
    view->UncheckAll();
  } else if (hits && hits->IsVisible()) {
    target->AddSelectedOf(*hits, true);
    setCountLabel(listId);
    hits->SelectAll(false);
    updateLimitWarning();
  }
}

void CAddressBookDialog::removeSelected(int listId) {
  if (CMutilSelectList* l = list(listId)) l->RemoveSelected();
  setCountLabel(listId);
  updateLimitWarning();
}

void CAddressBookDialog::clearList(int listId) {
  if (CMutilSelectList* l = list(listId)) l->RemoveAll();
  setCountLabel(listId);
  updateLimitWarning();
}

void CAddressBookDialog::collectAddresses(int listId, std::vector<std::string>& out) {
  if (CMutilSelectList* l = list(listId)) l->GetAddresses(out);
}

void CAddressBookDialog::updateLimitWarning() {
  int total = 0;
  for (int id = LIST_TO; id <= LIST_BCC; ++id)
    if (CMutilSelectList* l = list(id)) total += l->GetEntryCount();
  bool over = total > MAX_RECIPIENTS;
  if (!bindControls()) return;
  setVisible(controls_.warning, over);
  setVisible(controls_.warningLabel, over);
  setEnabled(controls_.ok, !over);
}

void CAddressBookDialog::setAddButtonsEnabled(bool enabled) {
  if (!bindControls()) return;
  for (CControlUI* button : controls_.addButtons) setEnabled(button, enabled);
}

void CAddressBookDialog::disableRemoveButtons() {
  if (!bindControls()) return;
  for (CControlUI* button : controls_.removeButtons) setEnabled(button, false);
}

// On every mouse move: constant work for the tree (its count of checked nodes), one pass over
// each list's rows that stops at the first selected one.
void CAddressBookDialog::updateButtonStates() {
  if (!bindControls()) return;
  for (int id = LIST_TO; id <= LIST_BCC; ++id) {
    CMutilSelectList* l = list(id);
    setEnabled(controls_.removeButtons[id - 1], l && l->HasSelection());
  }
  bool canAdd = false;
  CCheckTreeView* view = tree();
  CMutilSelectList* hits = list(LIST_SEARCH);
  if (view && view->IsVisible()) {
    canAdd = view->HasCheckedNode();
  } else if (hits && hits->IsVisible()) {
    canAdd = hits->HasSelection();
  }
  setAddButtonsEnabled(canAdd);
}

// ---- search -----------------------------------------------------------------------------------
void CAddressBookDialog::search(const std::string& keyword) {
  if (keyword.empty()) {
    setVisible(_T("searchlst"), false);
    setVisible(_T("addressbooklst"), true);
    return;
  }
  setVisible(_T("addressbooklst"), false);
  setVisible(_T("searchlst"), true);
  std::shared_ptr<const ContactHits> hits = ContactDb::instance()->findHits(keyword);
  clearList(LIST_SEARCH);
  // The hits never count toward the limit: the warning stays as clearList left it. A hit's
  // contact is looked up, and its text made, when the list shows it.
  if (CMutilSelectList* hitsList = list(LIST_SEARCH)) hitsList->SetEntries(std::make_shared<const HitEntries>(std::move(hits)));
}

// ---- OK -------------------------------------------------------------------------------------
void CAddressBookDialog::onOk() {
  std::vector<std::string> to, cc, bcc;
  collectAddresses(LIST_TO, to);
  collectAddresses(LIST_CC, cc);
  collectAddresses(LIST_BCC, bcc);
  bool sent = PW_PostwingServer::instance()->sendSelectedAddr(to, cc, bcc);
  for (int id = LIST_TO; id <= LIST_BCC; ++id) clearList(id);
  if (CCheckTreeView* view = tree()) {
    CheckTreeNode* root = view->GetRoot();
    for (int i = 0; CheckTreeNode* top = view->GetChildNode(root, i); ++i) {
      view->SetNodeChecked(top, false);
      view->SetSubtreeChecked(top, false);
    }
  }
  if (!sent) {
    // The compose window that asked is gone or its connection refused the reply: say so, so
    // that the user picks again from the compose window.
    IM_LOG_WARN("CAddressBookDialog, [recipients not delivered to the compose window]");
    ShowHintDialog(this, _T("收件人未能送达写信窗口，请在写信窗口中重新打开企业通讯录。"), m_hWnd, _T("提示信息"), _T(""),
                   false);
  }
  Close(1);
}

// ---- notifications ----------------------------------------------------------------------------
void CAddressBookDialog::Notify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  if (msg.sType.CompareNoCase(DUI_MSGTYPE_WINDOWINIT) == 0) {
    onWindowInit();
  } else if (msg.sType.CompareNoCase(DUI_MSGTYPE_TEXTCHANGED) == 0) {
    // With a book shown and no fetch running: a table that cannot be read answers no hit (and
    // logs it).
    if (!bookShown_ || AddressBookClient::instance()->getState() == AddressBookClient::STATE_UPDATING) return;
    if (!isName(sender, _T("keywordedit")) || sender->GetText() == PLACEHOLDER) return;
    search(sender->GetText().str());
  } else if (msg.sType.CompareNoCase(DUI_MSGTYPE_SETFOCUS) == 0) {
    if (isName(sender, _T("keywordedit")) && sender->GetText() == PLACEHOLDER) sender->SetText(_T(""));
  } else if (msg.sType.CompareNoCase(DUI_MSGTYPE_KILLFOCUS) == 0) {
    if (isName(sender, _T("keywordedit")) && sender->GetText().IsEmpty()) sender->SetText(PLACEHOLDER);
  } else if (msg.sType.CompareNoCase(DUI_MSGTYPE_CLICK) == 0 && sender) {
    if (isName(sender, _T("CloseWndBtn")) || isName(sender, _T("BtnQuit"))) {
      Close(1);
      return;
    }
    if (isName(sender, _T("MinimizeWndBtn"))) {
      SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
      return;
    }
    CDuiString name = sender->GetName();
    if (name == _T("reupdatebtn")) {
      // A fetch that cannot start would leave the loading view waiting for a result that never
      // comes: the failure view (with its retry button) stays instead.
      if (AddressBookClient::instance()->update() == 0)
        showLoading();
      else
        showLoadFailed();
    } else if (name == _T("reRightbtn")) {
      moveToList(LIST_TO);
    } else if (name == _T("ccRightbtn")) {
      moveToList(LIST_CC);
    } else if (name == _T("bcRightbtn")) {
      moveToList(LIST_BCC);
    } else if (name == _T("reLeftbtn")) {
      removeSelected(LIST_TO);
    } else if (name == _T("ccLeftbtn")) {
      removeSelected(LIST_CC);
    } else if (name == _T("bcLeftbtn")) {
      removeSelected(LIST_BCC);
    } else if (name == _T("recleanbtn")) {
      clearList(LIST_TO);
    } else if (name == _T("cccleanbtn")) {
      clearList(LIST_CC);
    } else if (name == _T("bccleanbtn")) {
      clearList(LIST_BCC);
    } else if (name == _T("okbtn")) {
      onOk();
    } else if (name == _T("cancelbtn")) {
      Close(1);
    }
  }
}
