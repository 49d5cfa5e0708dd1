#include "addressbook/ContactModel.h"

#include <string_view>

#include <ace/Guard_T.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>
#include <unordered_set>

void splitPath(const std::string& path, std::string& nodeName, std::string& parentPath) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    nodeName = path;
    parentPath.clear();
  } else {
    nodeName = path.substr(slash + 1);  // "" for a trailing "/"
    parentPath = path.substr(0, slash);
  }
}

std::string parentPathOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::string();
  return path.substr(0, slash);
}

// ---- Contact ----

std::atomic<int> Contact::live_(0);

namespace {

// The last element of a path (all of it without "/").
std::string_view lastElementOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

}  // namespace

Contact::Contact(const std::string& n, int t, const std::string& display, const std::string& nick,
                 const std::string& p)
    : type(t), nameInPath(lastElementOf(p) == n), displayName(display), nickName(nick), path(p) {
  if (!nameInPath) name = n;
  ++live_;
}

std::string Contact::getNodeName() { return std::string(lastElementOf(path)); }

std::string Contact::getParentPath() {
  std::string nodeName, parentPath;
  splitPath(path, nodeName, parentPath);
  return parentPath;
}

std::string Contact::getName() { return std::string(nameView()); }

std::string_view Contact::nameView() const { return nameInPath ? lastElementOf(path) : std::string_view(name); }

Contact::~Contact() { --live_; }

int Contact::liveCount() { return live_.load(); }

void Contact::getParents(std::vector<Sptr<INode>>& out) {
  std::vector<Sptr<INode>> copy;
  {
    Held held(lock);
    copy = parents;
  }
  out.swap(copy);  // the caller's old elements are released here, outside the lock
}

void Contact::addParent(Sptr<INode> group) {
  if (!group) return;
  Held held(lock);
  parents.push_back(group);
}

void Contact::clearParents() {
  std::vector<Sptr<INode>> dropped;
  {
    Held held(lock);
    dropped.swap(parents);
  }
  // Released outside the lock: a last release deletes a group.
}

// ---- Group ----

std::atomic<int> Group::live_(0);

Group::Group(const std::string& p, const std::string& display, Sptr<INode> parentGroup, int t)
    : type(t), path(p), displayName(display), parent(parentGroup) {
  splitPath(path, nodeName, parentPath);
  ++live_;
}

Group::~Group() { --live_; }

int Group::liveCount() { return live_.load(); }

void Group::getGroups(std::vector<Sptr<INode>>& out) {
  std::vector<Sptr<INode>> copy;
  {
    pw::MutexGuard g(mutex);
    copy = groups;
  }
  out.swap(copy);
}

namespace {

std::string upperCased(const std::string& text) {
  std::string out(text);
  for (std::string::iterator it = out.begin(); it != out.end(); ++it)
    *it = static_cast<char>(std::toupper(static_cast<unsigned char>(*it)));
  return out;
}

}  // namespace

// Each contact's key is made once (a unit holds hundreds): empty pointers (addContact keeps
// them) first, then by the display name in upper case (std::string compares bytes as unsigned
// values; a proper prefix comes first), equal names as added.
void Group::getContacts(std::vector<Sptr<INode>>& out) {
  std::vector<Sptr<INode>> copy;
  {
    pw::MutexGuard g(mutex);
    copy = contacts;
  }
  // Sorted outside the lock: getDisplayName takes none, and the copy is ours.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(copy.size());
  std::vector<Sptr<INode>> sorted;
  sorted.reserve(copy.size());
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i])
      keys.emplace_back(upperCased(copy[i]->getDisplayName()), i);
    else
      sorted.push_back(copy[i]);
  }
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) sorted.push_back(std::move(copy[key.second]));
  out.swap(sorted);
}

void Group::getContactsAsAdded(std::vector<Sptr<INode>>& out) {
  std::vector<Sptr<INode>> copy;
  {
    pw::MutexGuard g(mutex);
    copy = contacts;
  }
  out.swap(copy);
}

void membersOf(IGroup* group, std::vector<Sptr<INode>>& out) {
  if (Group* own = dynamic_cast<Group*>(group))
    own->getContactsAsAdded(out);
  else
    group->getContacts(out);
}

void Group::addContact(Sptr<INode> contact) {
  pw::MutexGuard g(mutex);
  contacts.push_back(contact);
}

void Group::addGroup(Sptr<INode> group) {
  pw::MutexGuard g(mutex);
  groups.push_back(group);
}

void Group::clearLinks() {
  std::vector<Sptr<INode>> droppedGroups;
  std::vector<Sptr<INode>> droppedContacts;
  Sptr<INode> droppedParent;
  std::shared_ptr<const UnitOrder> droppedRange;
  {
    pw::MutexGuard g(mutex);
    droppedGroups.swap(groups);
    droppedContacts.swap(contacts);
    droppedParent = parent;
    parent.reset();
    droppedRange = std::move(range.order);
    range = UnitRange();
  }
  // Released outside the lock, in the order groups, contacts, parent.
  droppedGroups.clear();
  droppedContacts.clear();
}

UnitRange Group::unitRange() {
  pw::MutexGuard g(mutex);
  return range;
}

void Group::setUnitRange(UnitRange r) {
  std::shared_ptr<const UnitOrder> dropped;
  pw::MutexGuard g(mutex);
  dropped = std::move(range.order);  // released after the lock (declared before the guard)
  range = std::move(r);
}

namespace {

struct UnitPlaces {
  Group* group;
  uint32_t begin;
  uint32_t end;
};

// Appends the contacts below the group in the tree's order, and each unit's places to `units`.
void orderBelow(Group* group, UnitOrder& order, std::vector<UnitPlaces>& units) {
  const size_t mine = units.size();
  units.push_back(UnitPlaces{group, static_cast<uint32_t>(order.contacts.size()), 0});
  std::vector<Sptr<INode>> members;
  group->getContacts(members);
  for (Sptr<INode>& member : members)
    if (dynamic_cast<Contact*>(member.get())) order.contacts.push_back(std::move(member));
  members.clear();
  group->getGroups(members);
  for (Sptr<INode>& child : members)
    if (auto* childGroup = dynamic_cast<Group*>(child.get())) orderBelow(childGroup, order, units);
  units[mine].end = static_cast<uint32_t>(order.contacts.size());
}

// Each place's nearest earlier place of the same name: the names' hashes sorted with their
// places, so that only contacts of one hash have their names compared.
void linkSameNames(UnitOrder& order) {
  const size_t n = order.contacts.size();
  order.sameNameBefore.assign(n, UnitOrder::kNone);
  const std::hash<std::string_view> hashOf;
  auto nameAt = [&](uint64_t keyed) {
    return static_cast<Contact*>(order.contacts[static_cast<uint32_t>(keyed)].get())->nameView();
  };
  std::vector<uint64_t> byHash;  // the name's hash in the high half, the place in the low
  byHash.reserve(n);
  for (uint64_t i = 0; i < n; ++i)
    byHash.push_back(static_cast<uint64_t>(static_cast<uint32_t>(hashOf(nameAt(i)))) << 32 | i);
  std::sort(byHash.begin(), byHash.end());
  for (size_t a = 0; a < n;) {
    size_t b = a + 1;
    while (b < n && byHash[b] >> 32 == byHash[a] >> 32) ++b;
    for (size_t j = a + 1; j < b; ++j)
      for (size_t k = j; k-- > a;)
        if (nameAt(byHash[k]) == nameAt(byHash[j])) {
          order.sameNameBefore[static_cast<uint32_t>(byHash[j])] = static_cast<uint32_t>(byHash[k]);
          break;
        }
    a = b;
  }
}

}  // namespace

void orderUnits(const std::vector<Sptr<INode>>& rootGroups) {
  auto order = std::make_shared<UnitOrder>();
  std::vector<UnitPlaces> units;
  for (const Sptr<INode>& root : rootGroups)
    if (auto* group = dynamic_cast<Group*>(root.get())) orderBelow(group, *order, units);
  linkSameNames(*order);
  std::shared_ptr<const UnitOrder> shared = std::move(order);
  for (const UnitPlaces& unit : units) {
    UnitRange range;
    range.order = shared;
    range.begin = unit.begin;
    range.end = unit.end;
    unit.group->setUnitRange(std::move(range));
  }
}

void breakModelLinks(const std::vector<Sptr<INode>>& rootGroups,
                     const std::map<std::string, Sptr<INode>>& groups,
                     const std::map<std::string, Sptr<INode>>& contacts) {
  std::vector<Sptr<INode>> pending(rootGroups);
  for (std::map<std::string, Sptr<INode>>::const_iterator it = groups.begin(); it != groups.end();
       ++it)
    pending.push_back(it->second);
  // The groups are few and each is visited once; the contacts are a thousand times as many, and
  // one reached twice (through two groups, or a group and the map) has its parents cleared
  // twice, which costs less than remembering every contact seen. A contact's parents go at once:
  // each of those groups is held meanwhile by its own parent's list, `pending` or `allGroups`.
  std::unordered_set<INode*> seenGroups;
  std::vector<Sptr<INode>> allGroups;
  std::vector<Sptr<INode>> links;
  while (!pending.empty()) {
    Sptr<INode> node = pending.back();
    pending.pop_back();
    if (!node || !seenGroups.insert(node.get()).second) continue;
    allGroups.push_back(node);
    IGroup* group = static_cast<IGroup*>(node.get());
    links.clear();
    group->getGroups(links);
    pending.insert(pending.end(), links.begin(), links.end());
    links.clear();
    membersOf(group, links);
    for (size_t i = 0; i < links.size(); ++i)
      if (links[i]) static_cast<IContact*>(links[i].get())->clearParents();
  }
  links.clear();
  for (std::map<std::string, Sptr<INode>>::const_iterator it = contacts.begin(); it != contacts.end(); ++it)
    if (it->second) static_cast<IContact*>(it->second.get())->clearParents();
  for (size_t i = 0; i < allGroups.size(); ++i)
    static_cast<IGroup*>(allGroups[i].get())->clearLinks();
}
