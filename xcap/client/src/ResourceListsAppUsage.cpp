/*
 * Fetches the user's buddy document over XCAP and turns it into a tree of TreeNode groups and
 * buddies, which is cached as a shared, read-only tree behind mutex_ together with its etag.
 * getBuddyTree serves the cached tree or calls refreshBuddyTree, which downloads through
 * getBuddys, decodes the body, applies a configured size limit, and swaps the tree and etag in
 * together. decodeTree builds one top-level node per named list and descends into nested lists
 * with an explicit stack. Each node's selector is its parent's selector plus "/" plus its own
 * name, and every selector is charged against a per-thread byte budget. getBuddyList flattens
 * either the whole tree or one subtree into BuddyEntry values, with one entry per user id.
 */
#include "corvane/ResourceListsAppUsage.h"

#include "bindings/XcapNamespaces.h"
#include "bindings/resource-lists.hxx"
#include "http/HTTPResponse.h"
#include "log/IM_LogManager.h"
#include "log/IM_Trace.h"
#include "util/Config.h"

#include <ace/Guard_T.h>
#include <ace/Message_Block.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

// getBuddyList compares its selector with this value to decide between returning every buddy and
// returning one subtree.
const std::string ResourceListsAppUsage::ALL_NODE = "";
// A top-level list with this name goes through decodeRootList instead of decodeList.
const std::string ResourceListsAppUsage::ORGNIZATION_NODE = "organization";
const std::string ResourceListsAppUsage::MYBUDDYS_NODE = "mybuddys";
const std::string ResourceListsAppUsage::ANONYMOUS_NODE = "anonymous";
const std::string ResourceListsAppUsage::SUPPORTS_NODE = "supports";
// Name, and selector tail, of the extra child that holds an organization list's direct entries.
const std::string ResourceListsAppUsage::FREE_NODE = "freebuddys";
const std::string ResourceListsAppUsage::NAMESPACE = "urn:ietf:params:xml:ns:resource-lists";
const std::string ResourceListsAppUsage::IM_BUDDYS_DOCMENT_NAME = "buddys";
const std::string ResourceListsAppUsage::MAIL_BUDDYS_DOCMENT_NAME = "buddys_detail";
// A top-level list with this name is left out when skipGroupsList_ is set.
const std::string ResourceListsAppUsage::GROUP_LIST_NAME = "groups";
// Display name of the free node, stored as UTF-8 and decoded into the caller's coding when the
// node is built.
const std::string ResourceListsAppUsage::FREE_NODE_DISPLAY_NAME_UTF8 = u8"未分配组";

// Out-of-class definitions that give these in-class static constants storage, should they be
// odr-used.
const int ResourceListsAppUsage::MAX_GROUP_DISPLAY_NAME_LEN;
const int ResourceListsAppUsage::MAX_INVITE_MESSAGE_LEN;
const int ResourceListsAppUsage::MAX_NICK_NAME_LEN;
const int ResourceListsAppUsage::MAX_BUDDY_PICTURE_LEN;

namespace {

typedef pw::MutexGuard Guard;

// Elapsed milliseconds on the monotonic clock; used only for the timing logs.
long long msecSince(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Every node's selector repeats the names of all its ancestors, so a document of long names
// nested deep (each level within the parser's bound) would make selectors far larger than the
// document itself. The tree building of one decodeTree call on this thread may spend at most
// this many selector bytes; it is set when the call starts.
thread_local size_t selectorBudget = 0;

// Takes a new node's selector out of the budget; throws when the document would need more.
void spendSelector(const std::string& selector) {
  // Example: with a budget of 100, a 40-byte selector leaves 60, and a later 70-byte selector
  // throws; decodeTree turns that exception into XCAP_DECODE_FAILED.
  if (selector.size() > selectorBudget) throw std::length_error("selectors too large");
  selectorBudget -= selector.size();
}

}  // namespace

// skipGroupsList_ decides whether the groups list is left out of the tree, and parseCount_ starts
// at zero.
ResourceListsAppUsage::ResourceListsAppUsage(const std::string& user,
                                             const CodingFormat& codingFormat,
                                             Sptr<IXcapClient> client, bool skipGroupsList)
    : AppUsage(user, "resource-lists", "application/resource-lists+xml", codingFormat, client),
      skipGroupsList_(skipGroupsList), parseCount_(0) {}

ResourceListsAppUsage::ResourceListsAppUsage(const std::string& user,
                                             const CodingFormat& codingFormat,
                                             const std::string& address,
                                             const AuthenticateMode& authenticateMode,
                                             const DownloadMode& downloadMode,
                                             const std::string& password, bool skipGroupsList)
    : AppUsage(user, "resource-lists", "application/resource-lists+xml", codingFormat, address,
               authenticateMode, downloadMode, password),
      skipGroupsList_(skipGroupsList), parseCount_(0) {}

// The tree is moved into a local while the lock is held, so it is freed after the lock is
// released; a tree that a caller still shares lives on.
ResourceListsAppUsage::~ResourceListsAppUsage() {
  std::shared_ptr<const tree<TreeNode>> dropped;
  {
    Guard guard(mutex_);
    dropped.swap(buddyTree_);
  }
}

// Counts calls to get_resource_lists, including calls whose parse then failed.
int ResourceListsAppUsage::parseCount() const {
  Guard guard(mutex_);
  return parseCount_;
}

// ---- cache ----

std::string ResourceListsAppUsage::buddysDocumentName() const {
  // The XCAP/buddysType setting is read on every call: "mail" selects the detail document, and any
  // other value, including the default "im", selects the buddys document.
  std::string type = Config::instance()->getStrValue("XCAP", "buddysType", "im");
  return type == "mail" ? MAIL_BUDDYS_DOCMENT_NAME : IM_BUDDYS_DOCMENT_NAME;
}

bool ResourceListsAppUsage::isCacheValid() const {
  Guard guard(mutex_);
  return !cachedEtag_.empty();
}

std::string ResourceListsAppUsage::etag() const {
  Guard guard(mutex_);
  return cachedEtag_;
}

void ResourceListsAppUsage::clearCache() {
  // dropped is declared before the guard, so it is destroyed after the guard and the old tree is
  // freed outside the lock.
  std::shared_ptr<const tree<TreeNode>> dropped;
  Guard guard(mutex_);
  cachedEtag_.clear();
  dropped.swap(buddyTree_);
  guard.release();
}

// The cache check and the refresh are not one locked step, so two threads finding a cold cache may
// both refresh, and the later swap wins. A refreshed tree is handed out directly, without
// rereading the member that another thread might have replaced meanwhile.
XCAPAccessResult ResourceListsAppUsage::getBuddyTree(std::shared_ptr<const tree<TreeNode>>& out) {
  IM_TRACE("ResourceListsAppUsage::getBuddyTree");
  try {
    std::shared_ptr<const tree<TreeNode>> fresh;
    if (!isCacheValid()) {
      XCAPAccessResult rc = refreshBuddyTree(fresh);
      if (rc != XCAP_SUCCESS) return rc;
    }
    if (!fresh) {
      Guard guard(mutex_);
      fresh = buddyTree_;
    }
    // With no cached tree, an empty tree is handed out instead of null, so callers can always
    // dereference out.
    if (!fresh) fresh = std::make_shared<const tree<TreeNode>>();
    out.swap(fresh);
    return XCAP_SUCCESS;
  } catch (...) {
    return XCAP_FAILURE;
  }
}

// Copies the shared tree into out; an error from the fetch returns before out is touched.
XCAPAccessResult ResourceListsAppUsage::getBuddyTree(tree<TreeNode>& out) {
  std::shared_ptr<const tree<TreeNode>> held;
  XCAPAccessResult rc = getBuddyTree(held);
  if (rc != XCAP_SUCCESS) return rc;
  try {
    out = *held;  // copy and swap: `out` is untouched if the copy fails
    return XCAP_SUCCESS;
  } catch (...) {
    return XCAP_FAILURE;
  }
}

namespace {

// The number of distinct user ids among the buddies of the tree.
size_t distinctBuddies(const tree<TreeNode>& t) {
  // Sorts pointers by name, then counts the runs of equal names; for example, the names b, a, b
  // sort to a, b, b and give 2.
  std::vector<const TreeNode*> buddies;
  for (tree<TreeNode>::pre_order_iterator it = t.begin(); it != t.end(); ++it)
    if (it->nodeType() == ELEMENT_BUDDY) buddies.push_back(&*it);
  std::sort(buddies.begin(), buddies.end(), [](const TreeNode* a, const TreeNode* b) { return a->name() < b->name(); });
  return static_cast<size_t>(
      std::unique(buddies.begin(), buddies.end(), [](const TreeNode* a, const TreeNode* b) { return a->name() == b->name(); }) -
      buddies.begin());
}

}  // namespace

// Everything is built in locals, so a failure in the fetch, the decode or the size check leaves
// the cached etag and tree as they were.
XCAPAccessResult ResourceListsAppUsage::refreshBuddyTree(std::shared_ptr<const tree<TreeNode>>& fresh) {
  IM_TRACE("ResourceListsAppUsage::refreshBuddyTree");
  std::string localEtag;
  std::shared_ptr<tree<TreeNode>> localTree = std::make_shared<tree<TreeNode>>();
  XCAPAccessResult rc = getBuddyTreeStreamed(localEtag, *localTree);
  if (rc != XCAP_SUCCESS) return rc;
  // -1 means no limit; any other negative limit refuses every document.
  int limit = Config::instance()->getIntValue("XCAP", "maxResourceListSize", -1);
  // Example: with a limit of 2, a tree with three distinct ids gives XCAP_DECODE_FAILED and
  // nothing is cached.
  if (limit != -1 && (limit < 0 || distinctBuddies(*localTree) > static_cast<size_t>(limit)))
    return XCAP_DECODE_FAILED;
  fresh = std::move(localTree);
  // fresh keeps the new tree for the caller, while replaced carries a second reference into the
  // swap and comes back holding the old tree.
  std::shared_ptr<const tree<TreeNode>> replaced = fresh;
  {
    Guard guard(mutex_);
    cachedEtag_.swap(localEtag);
    buddyTree_.swap(replaced);
  }
  // The old tree goes with the local, after the lock is released (unless a caller holds it).
  return XCAP_SUCCESS;
}

XCAPAccessResult ResourceListsAppUsage::getBuddyList(std::vector<BuddyEntry>& out,
                                                     const std::string& selector) {
  IM_TRACE("ResourceListsAppUsage::getBuddyList");
  try {
    std::shared_ptr<const tree<TreeNode>> held;
    XCAPAccessResult rc = getBuddyTree(held);
    if (rc != XCAP_SUCCESS) return rc;
    // result starts as a copy of out, so entries are appended, and the swap at the end changes out
    // only on success.
    std::vector<BuddyEntry> result(out);
    if (selector == ALL_NODE) {
      // One per user id, the first in the tree's order, in ascending user id.
      std::set<BuddyEntry> buddies;
      for (tree<TreeNode>::pre_order_iterator it = held->begin(); it != held->end(); ++it) {
        if (it->nodeType() != ELEMENT_BUDDY) continue;
        BuddyEntry buddy(it->selector(), it->name(), it->displayName());
        buddy.displayPicture(it->displayPicture());
        buddy.signature(it->signature());
        buddy.nickName(it->nickName());
        buddies.insert(std::move(buddy));
      }
      result.insert(result.end(), buddies.begin(), buddies.end());
    } else {
      // Any other selector looks up the node that matches a TreeNode built from that selector, and
      // copies the buddies beneath it.
      rc = copyTreeNodeToList(*held, TreeNode(selector, "", ""), result);
    }
    if (rc == XCAP_SUCCESS) out.swap(result);
    return rc;
  } catch (...) {
    return XCAP_FAILURE;
  }
}

// subtree(found, next_sibling(found)) covers the found node and its descendants; XCAP_NOT_IN_TREE
// is returned when no node matches.
XCAPAccessResult ResourceListsAppUsage::copyTreeNodeToList(const tree<TreeNode>& from, const TreeNode& node,
                                                           std::vector<BuddyEntry>& out) {
  tree<TreeNode>::pre_order_iterator found = from.find(from.begin(), from.end(), node);
  if (found == from.end()) return XCAP_NOT_IN_TREE;
  tree<TreeNode> sub = from.subtree(found, from.next_sibling(found));
  return copyTreeNodeToList(sub, out);
}

// Only the selector, name and display name are copied, unlike the whole-tree branch of
// getBuddyList. Example: if out already holds "a" and the subtree has buddies a, b, a in
// pre-order, only b is appended.
XCAPAccessResult ResourceListsAppUsage::copyTreeNodeToList(const tree<TreeNode>& from,
                                                           std::vector<BuddyEntry>& out) {
  // Names already in `out`, so that each user id is appended once.
  std::set<std::string> names;
  for (size_t i = 0; i < out.size(); ++i) names.insert(out[i].name());
  for (tree<TreeNode>::pre_order_iterator it = from.begin(); it != from.end(); ++it) {
    if (it->nodeType() != ELEMENT_BUDDY) continue;
    if (!names.insert(it->name()).second) continue;
    out.push_back(BuddyEntry(it->selector(), it->name(), it->displayName()));
  }
  return XCAP_SUCCESS;
}

// ---- fetch ----

XCAPAccessResult ResourceListsAppUsage::getBuddys(std::string& etag, ACE_Message_Block*& body) {
  IM_TRACE("ResourceListsAppUsage::getBuddys");
  try {
    UserDocumentUri uri(auid_, USERS_ + "/" + user_, buddysDocumentName());
    HTTPResponse response;
    if (!xcapClient_ || xcapClient_->getDocument(uri, response) != 0) {
      IM_LOG_ERROR("Corvane, [userId = %s, reason = Network Error, request = getBuddys]",
                   user_.c_str());
      return XCAP_NETWORK_ERROR;
    }
    int status = response.getStatus();
    if (status == 404) {
      IM_LOG_ERROR("Corvane, [userId = %s, status = 404, reason = Not Found, request = getBuddys]",
                   user_.c_str());
      return XCAP_DOCUMENT_NOT_FOUND;
    }
    if (status == 200) {
      etag = response.get(HTTPMessage::ETAG);
      ACE_Message_Block* block = response.getBody();
      if (block != 0 && block->length() > 0) {
        // The duplicate shares the data through a new reference, so it outlives the local
        // response.
        body = block->duplicate();
        return XCAP_SUCCESS;
      }
      IM_LOG_ERROR("Corvane, [userId = %s, status = 200, reason = No Body, request = getBuddys]",
                   user_.c_str());
      return XCAP_FAILURE;
    }
    IM_LOG_ERROR("Corvane, [userId = %s, status = %d, reason = %s, request = getBuddys]",
                 user_.c_str(), status, response.getReason().c_str());
    return XCAP_FAILURE;
  } catch (...) {
    return XCAP_FAILURE;
  }
}

// The body is copied into a string and released before decoding, so the raw block is not held
// during the parse; if the copy throws, the block is released in the handler.
XCAPAccessResult ResourceListsAppUsage::getBuddys(std::string& etag, tree<TreeNode>& tree,
                                                  std::set<BuddyEntry>& buddies) {
  IM_TRACE("ResourceListsAppUsage::getBuddys");
  ACE_Message_Block* body = 0;
  XCAPAccessResult rc = getBuddys(etag, body);
  if (rc != XCAP_SUCCESS) return rc;
  try {
    std::string text(body->rd_ptr(), body->length());
    body->release();
    body = 0;
    rc = decodeTree(text, tree, buddies);
  } catch (...) {
    if (body != 0) body->release();
    rc = XCAP_DECODE_FAILED;
  }
  if (rc != XCAP_SUCCESS) {
    IM_LOG_ERROR("Corvane, [userId = %s, status = 200, reason = Decode ResourceLists Failed, "
                 "request = getBuddys]",
                 user_.c_str());
  }
  return rc;
}

// Only XCAP_DECODE_FAILED is logged here; other codes from decodeTreeStreamed are returned without
// a log entry.
XCAPAccessResult ResourceListsAppUsage::getBuddyTreeStreamed(std::string& etag, tree<TreeNode>& tree) {
  IM_TRACE("ResourceListsAppUsage::getBuddys");
  ACE_Message_Block* body = 0;
  XCAPAccessResult rc = getBuddys(etag, body);
  if (rc != XCAP_SUCCESS) return rc;
  // The document is read where the response holds it, and let go as soon as it is read.
  rc = decodeTreeStreamed(body->rd_ptr(), body->length(), tree);
  body->release();
  if (rc == XCAP_DECODE_FAILED) {
    IM_LOG_ERROR("Corvane, [userId = %s, status = 200, reason = Decode ResourceLists Failed, "
                 "request = getBuddys]",
                 user_.c_str());
  }
  return rc;
}

// ---- decode ----

std::unique_ptr<Xcap_ResourceLists::resource_lists> ResourceListsAppUsage::get_resource_lists(
    const std::string& text) {
  {
    // The count is bumped under mutex_, and that lock is released before the parser lock is taken,
    // so this method never holds the two locks together.
    Guard guard(mutex_);
    ++parseCount_;
  }
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(Parser::xercesLock_);
  std::istringstream is(text);
  return Xcap_ResourceLists::resource_lists_(is, Xcap_Bindings::PARSE_FLAGS,
                                             xml_schema::properties());
}

std::string ResourceListsAppUsage::decodeText(const std::string& utf8) const {
  std::string out;
  // Throwing aborts the whole tree build; decodeTree's handler turns the exception into
  // XCAP_DECODE_FAILED.
  if (utf8Decode(utf8, out) != 0) throw std::runtime_error("text coding");
  return out;
}

// Returns XCAP_FAILURE if the parser yields no document. Any throw, whether from the parse, a text
// decode or the selector budget, gives XCAP_DECODE_FAILED; the nodes already inserted stay in the
// tree.
XCAPAccessResult ResourceListsAppUsage::decodeTree(const std::string& text, tree<TreeNode>& tree,
                                                   std::set<BuddyEntry>& buddies) {
  try {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::unique_ptr<Xcap_ResourceLists::resource_lists> doc = get_resource_lists(text);
    if (!doc) return XCAP_FAILURE;
    IM_LOG_INFO("Corvane, [status = Decode ResourceLists Complete, msec = %d, userId = %s]",
                static_cast<int>(msecSince(start)), user_.c_str());

    start = std::chrono::steady_clock::now();
    // Sixteen times the document and a mebibyte: far more than any real address book needs
    // (its selectors add up to a few times its text), and never more than linear in its size.
    selectorBudget = 16 * text.size() + 1024 * 1024;
    const Xcap_ResourceLists::resource_lists::list_sequence& lists = doc->list();
    // The new top-level lists go before what the tree already holds, in document order.
    Position previous = tree.end();
    for (Xcap_ResourceLists::resource_lists::list_const_iterator l = lists.begin();
         l != lists.end(); ++l) {
      // A list with no name is skipped, together with everything inside it.
      if (!l->name().present()) continue;
      std::string name = decodeText(*l->name());
      if (skipGroupsList_ && name == GROUP_LIST_NAME) continue;
      std::string displayName;
      if (l->display_name().present()) displayName = decodeText(*l->display_name());
      // A top-level node's selector is its name alone.
      TreeNode top(name, name, displayName);
      spendSelector(top.selector());
      // The first list is inserted at the tree's start and each later one right after the previous
      // one, which keeps document order ahead of any existing content.
      Position node = previous == tree.end() ? tree.insert(tree.begin(), top)
                                             : tree.insert_after(previous, top);
      previous = node;
      if (name == ORGNIZATION_NODE) {
        decodeRootList(tree, node, *l, buddies);
      } else {
        decodeList(tree, node, *l, buddies);
      }
    }
    IM_LOG_INFO("Corvane, [status = Parse resource lists complete, msec = %d, userId = %s]",
                static_cast<int>(msecSince(start)), user_.c_str());
    return XCAP_SUCCESS;
  } catch (...) {
    return XCAP_DECODE_FAILED;
  }
}

// Nested lists are placed first; then, if the list has direct entries, they go under an appended
// FREE_NODE child, which therefore follows the nested groups. Example: organization holding the
// list dev and the entry x yields organization/dev and organization/freebuddys/x.
void ResourceListsAppUsage::decodeRootList(tree<TreeNode>& tree, Position position,
                                           const Xcap_ResourceLists::listType& list,
                                           std::set<BuddyEntry>& buddies) {
  insertListToTree(tree, position, list, buddies);
  if (list.entry().empty()) return;
  TreeNode freeNode(position->selector() + "/" + FREE_NODE, FREE_NODE,
                    decodeText(FREE_NODE_DISPLAY_NAME_UTF8));
  spendSelector(freeNode.selector());
  Position freePosition = tree.append_child(position, freeNode);
  insertEntryToTree(tree, freePosition, list, buddies);
}

// Direct entries are appended before the nested lists, so a group's own buddies come before its
// subgroups.
void ResourceListsAppUsage::decodeList(tree<TreeNode>& tree, Position position,
                                       const Xcap_ResourceLists::listType& list,
                                       std::set<BuddyEntry>& buddies) {
  insertEntryToTree(tree, position, list, buddies);
  insertListToTree(tree, position, list, buddies);
}

void ResourceListsAppUsage::insertListToTree(tree<TreeNode>& tree, Position position,
                                             const Xcap_ResourceLists::listType& list,
                                             std::set<BuddyEntry>& buddies) {
  // Walks the nested lists with a stack of its own rather than by recursion, in document
  // order (a list's entries, then each nested list with everything in it, in turn), so the
  // buddy set keeps the first occurrence of a user id whatever the nesting.
  struct Pending {
    Position node;
    const Xcap_ResourceLists::listType* list;
  };
  std::vector<Pending> stack;
  stack.push_back(Pending{position, &list});
  // Marks the starting list, whose entries the caller places itself.
  bool first = true;
  while (!stack.empty()) {
    Pending current = stack.back();
    stack.pop_back();
    // The list this walk started from has its entries placed by the caller.
    if (!first) insertEntryToTree(tree, current.node, *current.list, buddies);
    first = false;
    const Xcap_ResourceLists::listType::list_sequence& lists = current.list->list();
    // Records where this list's children begin on the stack. Example: children A and B are pushed
    // as [A, B] and reversed to [B, A], so A is popped first.
    size_t mark = stack.size();
    for (Xcap_ResourceLists::listType::list_const_iterator l = lists.begin(); l != lists.end();
         ++l) {
      if (!l->name().present()) continue;
      std::string name = decodeText(*l->name());
      std::string displayName;
      if (l->display_name().present()) displayName = decodeText(*l->display_name());
      TreeNode node(current.node->selector() + "/" + name, name, displayName);
      spendSelector(node.selector());
      Position child = tree.append_child(current.node, node);
      stack.push_back(Pending{child, &*l});
    }
    // The first nested list is walked first.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
}

// Each entry becomes a buddy node named by its uri, with the selector parent + "/" + uri. Every
// occurrence is added to the tree, even when its user id repeats, but the set keeps only the first
// BuddyEntry for a user id.
void ResourceListsAppUsage::insertEntryToTree(tree<TreeNode>& tree, Position position,
                                              const Xcap_ResourceLists::listType& list,
                                              std::set<BuddyEntry>& buddies) {
  const Xcap_ResourceLists::listType::entry_sequence& entries = list.entry();
  for (Xcap_ResourceLists::listType::entry_const_iterator e = entries.begin(); e != entries.end();
       ++e) {
    std::string uri = decodeText(e->uri());
    std::string displayName, picture, signature, nickName, gender;
    if (e->display_name().present()) displayName = decodeText(*e->display_name());
    if (e->display_picture().present()) picture = decodeText(*e->display_picture());
    if (e->signature().present()) signature = decodeText(*e->signature());
    if (e->nickname().present()) nickName = decodeText(*e->nickname());
    if (e->gender().present()) gender = decodeText(*e->gender());

    TreeNode node(position->selector() + "/" + uri, uri, displayName);
    spendSelector(node.selector());
    node.nodeType(ELEMENT_BUDDY);
    node.displayPicture(picture);
    node.signature(signature);
    node.nickName(nickName);
    node.gender(gender);
    tree.append_child(position, node);

    BuddyEntry buddy(node.selector(), uri, displayName);
    buddy.displayPicture(picture);
    buddy.signature(signature);
    buddy.nickName(nickName);
    buddies.insert(std::move(buddy));  // the first occurrence of a user id stays
  }
}
