// The address-book model: groups (units of the organization) and contacts, shared through
// Sptr<INode>. INode -> IContact -> Contact and INode -> IGroup -> Group are single-inheritance
// chains, so one pointer value serves as every interface of its chain; the list a pointer came
// from tells its kind (or a dynamic_cast does).
//
// Ownership: every link is an owning Sptr (a group owns its child groups, its contacts and its
// parent; a contact owns its parent groups), so a built model is a web of cycles. It is freed
// only after clearLinks on every group and clearParents on every contact; the address-book
// client does that when it drops a model.
//
// Threads: the text fields are written by the constructor (and nickName by setNickName) and
// read without a lock. Each node's lock (a group's mutex, a contact's spin lock) guards its own
// link lists; it is held only while that
// node's list is copied, appended to, sorted or emptied, and never while another node's lock
// is taken. Group::getParent reads the parent without the lock: it must not race with
// clearLinks of the same group.
#pragma once

#include "util/ThreadSafety.h"

#include <ace/Thread_Mutex.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/Sptr.h"

// The last element of a path and the text before its last "/".
//   no "/": (path, "");  trailing "/": ("", text before it);  else (after, before).
void splitPath(const std::string& path, std::string& nodeName, std::string& parentPath);
// The text before the last "/"; "" without "/" or when the last "/" stands at position 0.
std::string parentPathOf(const std::string& path);

class INode {
 public:
  virtual ~INode() {}
  virtual int getType() = 0;
  virtual std::string getNodeName() = 0;
  virtual std::string getPath() = 0;
  virtual std::string getParentPath() = 0;
  virtual std::string getDisplayName() = 0;
};

class IContact : public INode {
 public:
  virtual std::string getName() = 0;  // the user id (mail address)
  virtual void setNickName(const std::string& nickName) = 0;
  virtual std::string getNickName() = 0;
  virtual void getParents(std::vector<Sptr<INode>>& out) = 0;
  virtual void addParent(Sptr<INode> group) = 0;  // an empty pointer is ignored
  virtual void clearParents() = 0;
};

class Contact : public IContact {
 public:
  Contact(const std::string& name, int type, const std::string& displayName,
          const std::string& nickName, const std::string& path);
  ~Contact() override;

  int getType() override { return type; }
  std::string getNodeName() override;
  std::string getPath() override { return path; }
  std::string getParentPath() override;
  std::string getDisplayName() override { return displayName; }
  std::string getName() override;
  // The name without a copy, valid while the contact lives (the name never changes).
  std::string_view nameView() const;
  // Not guarded: call it while no other thread reads the nick name.
  void setNickName(const std::string& nick) override { nickName = nick; }
  std::string getNickName() override { return nickName; }
  void getParents(std::vector<Sptr<INode>>& out) override;
  void addParent(Sptr<INode> group) override;
  void clearParents() override;

  // Contacts alive in the process (diagnostics and leak tests). Any thread.
  static int liveCount();

 private:
  Contact(const Contact&) = delete;
  Contact& operator=(const Contact&) = delete;

  // Each text once: the node name and the parent path are the path's, and the name is kept
  // apart only when it is not the path's last element (a book has hundreds of thousands).
  int type;
  bool nameInPath;
  std::string name;  // empty when nameInPath
  std::string displayName;
  std::string nickName;
  std::string path;
  // One word, held for a copy or a change of parents only; a lock the analysis knows.
  class PW_CAPABILITY("mutex") Lock {
   public:
    void acquire() PW_ACQUIRE() { spin_.acquire(); }
    void release() PW_RELEASE() { spin_.release(); }

   private:
    SpinLock spin_;
  };
  class PW_SCOPED_CAPABILITY Held {
   public:
    explicit Held(Lock& lock) PW_ACQUIRE(lock) : lock_(lock) { lock_.acquire(); }
    ~Held() PW_RELEASE() { lock_.release(); }

   private:
    Lock& lock_;
  };
  Lock lock;
  std::vector<Sptr<INode>> parents PW_GUARDED_BY(lock);
  static std::atomic<int> live_;
};

class IGroup : public INode {
 public:
  virtual void getGroups(std::vector<Sptr<INode>>& out) = 0;    // in the order added
  virtual void getContacts(std::vector<Sptr<INode>>& out) = 0;  // sorted by display name
  virtual void addContact(Sptr<INode> contact) = 0;  // appended as given, empty included
  virtual void addGroup(Sptr<INode> group) = 0;      // appended as given, empty included
  virtual Sptr<INode> getParent() = 0;               // empty for a root group
  virtual void clearLinks() = 0;  // drops child groups, contacts and the parent
};

// Every contact below the root groups of one model in the tree's order: a unit's contacts as
// getContacts sorts them, then each sub-unit's (getGroups' order) with what is below it. So the
// contacts below any unit are one run of places. Made once per model, before it is installed
// (orderUnits), and never changed; it holds its contacts.
struct UnitOrder {
  static constexpr uint32_t kNone = UINT32_MAX;
  std::deque<Sptr<INode>> contacts;  // Contact nodes (grown in blocks: no copy at twice the size)
  // For each place, the nearest earlier place of a contact with the same name, or kNone.
  std::vector<uint32_t> sameNameBefore;
};
// The run of places of a unit's contacts and sub-units' contacts: [begin, end) of order.
struct UnitRange {
  std::shared_ptr<const UnitOrder> order;  // empty when the unit has no order
  uint32_t begin = 0;
  uint32_t end = 0;
};

class Group : public IGroup {
 public:
  Group(const std::string& path, const std::string& displayName, Sptr<INode> parent, int type);
  ~Group() override;

  int getType() override { return type; }
  std::string getNodeName() override { return nodeName; }
  std::string getPath() override { return path; }
  std::string getParentPath() override { return parentPath; }
  std::string getDisplayName() override { return displayName; }
  void getGroups(std::vector<Sptr<INode>>& out) override;
  // A copy sorted by the upper-cased display names (byte order; ASCII letters only change).
  void getContacts(std::vector<Sptr<INode>>& out) override;
  // A copy in the order added, unsorted: for walks that only need the members.
  void getContactsAsAdded(std::vector<Sptr<INode>>& out);
  void addContact(Sptr<INode> contact) override;
  void addGroup(Sptr<INode> group) override;
  Sptr<INode> getParent() override { return parent; }
  // Drops the unit's range too.
  void clearLinks() override;
  // The unit's place in its model's order (orderUnits); empty before and after clearLinks.
  UnitRange unitRange();
  void setUnitRange(UnitRange range);

  // Groups alive in the process (diagnostics and leak tests). Any thread.
  static int liveCount();

 private:
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  int type;
  std::string nodeName;
  std::string path;
  std::string displayName;
  std::string parentPath;
  Sptr<INode> parent;                 // reset under mutex (clearLinks)
  pw::Mutex mutex;
  std::vector<Sptr<INode>> groups PW_GUARDED_BY(mutex);
  std::vector<Sptr<INode>> contacts PW_GUARDED_BY(mutex);
  UnitRange range PW_GUARDED_BY(mutex);
  static std::atomic<int> live_;
};

// Makes the order of the model under the root groups and gives every Group below them its
// range. For a model whose units no longer change: call it before the model is shared (the
// address-book client does, before it installs one).
void orderUnits(const std::vector<Sptr<INode>>& rootGroups);

// Breaks the cycles of a model so that its nodes die with their last outside holder: every group
// reachable from the roots and every group in `groups` gets clearLinks, every contact of those
// groups and every contact in `contacts` gets clearParents. Groups or contacts that a map lost
// to a later node of the same key are reached through the links. Any thread; it takes one
// node's lock at a time.
// The contacts of a group, in no particular order (the order added for a Group, which skips the
// sort of getContacts).
void membersOf(IGroup* group, std::vector<Sptr<INode>>& out);

void breakModelLinks(const std::vector<Sptr<INode>>& rootGroups,
                     const std::map<std::string, Sptr<INode>>& groups,
                     const std::map<std::string, Sptr<INode>>& contacts);
