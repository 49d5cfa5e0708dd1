// The model build of the contact-list agent: the organization's part of a fetched buddy tree
// becomes groups and contacts, and the contact table is refilled in batches.
#include <ace/Guard_T.h>

#include <new>
#include <utility>

#include "addressbook/ContactDb.h"
#include "addressbook/ContactListAgent.h"
#include "addressbook/ContactListJob.h"
#include "corvane/ResourceListsAppUsage.h"
#include "log/IM_LogManager.h"
#include "log/IM_Trace.h"

namespace {

typedef pw::MutexGuard Guard;
typedef std::map<std::string, Sptr<INode>> NodeMap;

const int kGroupKind = 3;
const int kContactKind = 2;
const size_t kBatchLimit = 50;  // a batch runs when the queue passes this
const int kNotStored = 1;        // the status of a fetch whose contacts were not all stored

bool beginsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

Sptr<INode> lookUp(const NodeMap& map, const std::string& path) {
  NodeMap::const_iterator it = map.find(path);
  return it == map.end() ? Sptr<INode>() : it->second;
}

// One build at a time writes the refill's table, which is one for the process: a stopped build
// (its user logged out) may still be writing or dropping its rows when the next login's build
// begins, and each would take the other's table for its own. Held from the refill's start to
// its end or abandon, outside the agent's state lock; nobody is told while it is held. A stopped
// build lets it go within a batch.
pw::Mutex& refillGate() {
  static pw::Mutex gate;
  return gate;
}

// Links a contact and its group both ways.
void link(const Sptr<INode>& contact, const Sptr<INode>& group) {
  static_cast<IGroup*>(group.get())->addContact(contact);
  static_cast<IContact*>(contact.get())->addParent(group);
}

}  // namespace

void ContactListAgent::OnUpdate(const tree<TreeNode>& buddyTree, int status) { OnUpdate(buddyTree, status, 0); }

bool ContactListAgent::stopAskedLocked(const ContactListJob* job) const {
  return stopFlag_ || (job != 0 && job->stopAsked());
}

void ContactListAgent::OnUpdate(const tree<TreeNode>& buddyTree, int status, const ContactListJob* job) {
  buildModel(0, buddyTree, status, job);
}

void ContactListAgent::buildModel(tree<TreeNode>* consumed, const tree<TreeNode>& buddyTree, int status,
                                  const ContactListJob* job) {
  IM_TRACE("ContactListAgent::OnUpdate");
  if (status != 0) {
    OnUpdate(status);
    return;
  }
  ContactDb* table = ContactDb::instance();
  bool stored = true;  // every write of the table succeeded
  Guard refill(refillGate());
  {
    Guard g(stateMutex_);
    if (stopAskedLocked(job)) return;
    // The rows go to a table of their own; the book they replace stays searchable until the
    // end, and stays as it is when the build is stopped.
    stored = table->beginRefill();
  }

  const std::string& organization = ResourceListsAppUsage::ORGNIZATION_NODE;
  std::vector<Sptr<INode>> rootGroups;
  NodeMap groups;
  NodeMap contacts;
  std::vector<Sptr<INode>> waiting;
  std::vector<CppSQLite3Command> queue;
  // A stopped build drops the rows written so far (with stateMutex_ held, then let go) and its
  // model (nobody is told).
  auto dropModel = [&]() {
    breakModelLinks(rootGroups, groups, contacts);
    IM_LOG_INFO("ContactListAgent::OnUpdate, stopped");
  };
  size_t sinceLook = 0;  // nodes since the stop was last looked at
  // The node after `it`; an entry whose contact is made is freed on the way when the tree is the
  // build's to consume (its groups stay to the end: they are few).
  bool entryTaken = false;
  auto next = [&](tree<TreeNode>::pre_order_iterator it) {
    const bool drop = entryTaken && consumed != 0 && it.node->first_child == 0;
    entryTaken = false;
    if (drop) return consumed->erase(it);
    return ++it;
  };

  for (tree<TreeNode>::pre_order_iterator it = buddyTree.begin(); it != buddyTree.end(); it = next(it)) {
    if (++sinceLook == kBatchLimit) {
      sinceLook = 0;
      Guard g(stateMutex_);
      if (stopAskedLocked(job)) {
        table->abandonRefill();
        g.release();
        return dropModel();
      }
    }
    const TreeNode& node = *it;
    NodeKind kind = classifyNode(node);
    std::string selector = node.selector();
    if ((kind != NODE_OTHER_GROUP && kind != NODE_OTHER_CONTACT) ||
        !beginsWith(selector, organization))
      continue;
    Sptr<INode> parent = lookUp(groups, parentPathOf(selector));

    if (kind == NODE_OTHER_GROUP) {
      Group* made = new (std::nothrow) Group(selector, node.displayName(), parent, kGroupKind);
      if (made == 0) {
        IM_LOG_WARN("[new Group] return NULL !");
        continue;
      }
      Sptr<INode> group(made);
      groups[selector] = group;  // a later group of the same path replaces it in the map
      if (parent)
        static_cast<IGroup*>(parent.get())->addGroup(group);
      else
        rootGroups.push_back(group);
      continue;
    }

    Contact* made = new (std::nothrow)
        Contact(node.name(), kContactKind, node.displayName(), node.nickName(), selector);
    if (made == 0) {
      IM_LOG_WARN("[new Contact] return NULL !");
      continue;
    }
    Sptr<INode> contact(made);
    contacts[node.name()] = contact;
    entryTaken = true;  // `node` is not read after this
    if (!parent) {
      waiting.push_back(contact);
      continue;
    }
    CppSQLite3Command insert = table->refillContact(contact, parent);
    if (!insert.sql.empty()) {
      queue.push_back(std::move(insert));
      if (queue.size() > kBatchLimit) {
        Guard g(stateMutex_);
        if (stopAskedLocked(job)) {
          link(contact, parent);
          table->abandonRefill();
          g.release();
          return dropModel();
        }
        if (!table->flush(queue)) stored = false;
        queue.clear();
      }
    }
    link(contact, parent);
  }

  for (size_t i = 0; i < waiting.size(); ++i) {
    const Sptr<INode>& contact = waiting[i];
    Sptr<INode> group = lookUp(groups, parentPathOf(contact->getPath()));
    if (!group) {
      IM_LOG_WARN("NOT FOUND contact's parent GROUP !");
      continue;
    }
    CppSQLite3Command insert = table->refillContact(contact, group);
    if (!insert.sql.empty()) queue.push_back(std::move(insert));
    link(contact, group);
  }

  {
    Guard g(stateMutex_);
    if (stopAskedLocked(job)) {
      table->abandonRefill();
      g.release();
      return dropModel();
    }
    if (!queue.empty() && !table->flush(queue)) stored = false;
  }
  // The rows written are read back into the copy that searches read: outside the lock, looking
  // at the stop between steps.
  auto stopAsked = [&]() {
    Guard g(stateMutex_);
    return stopAskedLocked(job);
  };
  if (!table->copyRefillForSearch(stopAsked)) {
    Guard g(stateMutex_);
    table->abandonRefill();
    g.release();
    return dropModel();
  }
  {
    Guard g(stateMutex_);
    if (stopAskedLocked(job)) {
      table->abandonRefill();
      g.release();
      return dropModel();
    }
    // The user's rows are replaced by the new ones in one transaction.
    if (!table->finishRefill()) stored = false;
  }
  refill.release();
  // A listener that took the model breaks its cycles when it drops it; when nobody took it
  // (every listener gone) nobody else would.
  IM_TRACE("ContactListAgent::OnUpdate");
  // The book was fetched but its search table was not stored: the model still goes out (the
  // picker's tree can show it), with a failure status, so that nobody reports the book
  // stored.
  if (!stored) IM_LOG_ERROR("ContactListAgent::OnUpdate, the address book was fetched but not stored");
  size_t takers = notifyListeners(rootGroups, groups, contacts, stored ? 0 : kNotStored);
  if (takers == 0) breakModelLinks(rootGroups, groups, contacts);
}
