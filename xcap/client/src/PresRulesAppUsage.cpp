/*
 * Keeps a per-user copy of the presence-authorization rules document fetched over XCAP, and edits
 * that document on the server. getPresRules downloads it and decodeRuleSet sorts each rule by its
 * sub-handling action into block, confirm and allow lists of users and domains; the document's
 * etag, stored only after a successful decode, is what marks the cache as valid. The public reads
 * take mutex_, fetch when the cache is cold, then copy or search the cached vectors. The writes
 * take the same mutex, drop the cache, and PUT or DELETE one cr:one element chosen by rule id and
 * user id. putNewDocument uploads a fresh document holding the three empty rules that those writes
 * address.
 */
#include "corvane/PresRulesAppUsage.h"

#include "bindings/XcapNamespaces.h"
#include "bindings/common-policy.hxx"
#include "http/HTTPResponse.h"
#include "log/IM_LogManager.h"
#include "log/IM_Trace.h"

#include <ace/Guard_T.h>
#include <ace/Message_Block.h>

#include <algorithm>
#include <sstream>

const std::string PresRulesAppUsage::PRESRULES_DOCMENT_NAME = "presrules";

namespace {

typedef pw::MutexGuard Guard;

// Namespace URIs bound to the cr and pr prefixes, both in the selector bindings and in the
// documents written here.
const char* const kCommonPolicyNs = "urn:ietf:params:xml:ns:common-policy";
const char* const kPresRulesNs = "urn:ietf:params:xml:ns:pres-rules";
// Rule ids: addOrRemove selects rules by these ids and putNewDocument creates rules with them, so
// the two must keep matching.
const char* const kBlockList = "block-list";
const char* const kConfirmList = "confirm-list";
const char* const kAllowList = "allow-list";

// True only for a non-null body block holding at least one byte; an absent body and an empty one
// are treated alike.
bool hasBody(const HTTPResponse& response) {
  ACE_Message_Block* body = response.getBody();
  return body != 0 && body->length() > 0;
}

}  // namespace

// Both constructors pass the "pres-rules" auid and the auth-policy MIME type to the base; the
// first takes a ready client, the second passes connection settings instead.
PresRulesAppUsage::PresRulesAppUsage(const std::string& user, const CodingFormat& codingFormat,
                                     Sptr<IXcapClient> client)
    : AppUsage(user, "pres-rules", "application/auth-policy+xml", codingFormat, client) {}

PresRulesAppUsage::PresRulesAppUsage(const std::string& user, const CodingFormat& codingFormat,
                                     const std::string& address,
                                     const AuthenticateMode& authenticateMode,
                                     const DownloadMode& downloadMode,
                                     const std::string& password)
    : AppUsage(user, "pres-rules", "application/auth-policy+xml", codingFormat, address,
               authenticateMode, downloadMode, password) {}

PresRulesAppUsage::~PresRulesAppUsage() {}

// ---- cache ----

bool PresRulesAppUsage::isCacheValid() const { return !cachedEtag_.empty(); }

// Emptying the etag is what invalidates the cache, so the next locked read calls getPresRules; the
// domain vectors and the invite and display-name maps are left as they are until the next
// successful decode swaps in new ones.
void PresRulesAppUsage::clearCache() {
  cachedEtag_.clear();
  blockUsers_.clear();
  confirmUsers_.clear();
  allowUsers_.clear();
}

// Empty until a document has decoded, and empty again after clearCache.
std::string PresRulesAppUsage::etag() const {
  Guard guard(mutex_);
  return cachedEtag_;
}

// Takes no lock itself; the shown callers reach it with mutex_ held. A missing client or a
// transport failure gives XCAP_NETWORK_ERROR, 404 gives XCAP_DOCUMENT_NOT_FOUND, and any other
// non-200 status or a 200 with an empty body gives XCAP_FAILURE, all without touching the cache.
XCAPAccessResult PresRulesAppUsage::getPresRules() {
  IM_TRACE("PresRulesAppUsage::getPresRules");
  UserDocumentUri uri(auid_, USERS_ + "/" + user_, PRESRULES_DOCMENT_NAME);
  HTTPResponse response;
  if (!xcapClient_ || xcapClient_->getDocument(uri, response) != 0) {
    IM_LOG_ERROR("Corvane, [userId = %s, reason = Network Error, request = getPresRules]",
                 user_.c_str());
    return XCAP_NETWORK_ERROR;
  }
  int status = response.getStatus();
  if (status == 404) {
    IM_LOG_ERROR("Corvane, [userId = %s, status = 404, reason = Not Found, request = getPresRules]",
                 user_.c_str());
    return XCAP_DOCUMENT_NOT_FOUND;
  }
  if (status != 200) {
    IM_LOG_ERROR("Corvane, [userId = %s, status = %d, reason = %s, request = getPresRules]",
                 user_.c_str(), status, response.getReason().c_str());
    return XCAP_FAILURE;
  }
  if (!hasBody(response)) return XCAP_FAILURE;
  // Any exception from parsing or decoding becomes XCAP_DECODE_FAILED, leaving the fields and the
  // etag as they were.
  XCAPAccessResult rc;
  try {
    rc = decodeRuleSet(response.getBodyText());
  } catch (...) {
    rc = XCAP_DECODE_FAILED;
  }
  if (rc != XCAP_SUCCESS) {
    IM_LOG_ERROR("Corvane, [userId = %s, status = 200, reason = Decode PresRules Failed, "
                 "request = getPresRules]",
                 user_.c_str());
    return rc;
  }
  // Only a document that decoded makes a valid cache.
  cachedEtag_ = response.get(HTTPMessage::ETAG);
  return XCAP_SUCCESS;
}

// Holds the shared recursive Parser::xercesLock_ for the whole parse, so it is serialized with the
// other parsers that use that lock; parse errors surface as exceptions, which getPresRules
// catches.
std::unique_ptr<CommonPolicy::ruleset> PresRulesAppUsage::get_ruleset(const std::string& text) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(Parser::xercesLock_);
  std::istringstream is(text);
  return CommonPolicy::ruleset_(is, Xcap_Bindings::PARSE_FLAGS, xml_schema::properties());
}

XCAPAccessResult PresRulesAppUsage::decodeRuleSet(const std::string& text) {
  std::unique_ptr<CommonPolicy::ruleset> doc = get_ruleset(text);
  if (!doc) return XCAP_FAILURE;
  // Built aside and swapped in whole: a document that fails leaves the fields as they were.
  std::vector<std::string> blockDomains, confirmDomains, allowDomains;
  std::vector<std::string> blockUsers, confirmUsers, allowUsers;
  std::map<std::string, std::string> inviteMessages, displayNames;
  // A rule's target is chosen by its sub-handling value; only confirm rules are given the maps, so
  // invite messages and display names are collected for confirm-list users alone.
  const CommonPolicy::ruleset::rule_sequence& rules = doc->rule();
  for (CommonPolicy::ruleset::rule_const_iterator r = rules.begin(); r != rules.end(); ++r) {
    if (!r->actions().present()) continue;  // nothing to sort the rule by
    XCAPAccessResult rc = XCAP_SUCCESS;
    switch (r->actions()->sub_handling()) {
      case Xcap_PresRules::sub_handling::block:
        rc = decodeRule(*r, blockDomains, blockUsers, 0, 0);
        break;
      case Xcap_PresRules::sub_handling::confirm:
        rc = decodeRule(*r, confirmDomains, confirmUsers, &inviteMessages, &displayNames);
        break;
      case Xcap_PresRules::sub_handling::allow:
        rc = decodeRule(*r, allowDomains, allowUsers, 0, 0);
        break;
      default:
        break;  // polite-block
    }
    // The first failing rule aborts the decode before any swap, so the members keep the previous
    // document's contents.
    if (rc != XCAP_SUCCESS) return rc;
  }
  blockDomains_.swap(blockDomains);
  confirmDomains_.swap(confirmDomains);
  allowDomains_.swap(allowDomains);
  blockUsers_.swap(blockUsers);
  confirmUsers_.swap(confirmUsers);
  allowUsers_.swap(allowUsers);
  inviteMessages_.swap(inviteMessages);
  displayNames_.swap(displayNames);
  return XCAP_SUCCESS;
}

// Appends to the given vectors; a rule without conditions adds nothing. Domains are copied as they
// are, while each one id is UTF-8 decoded into the caller's coding and used as the map key, so a
// repeated id is pushed twice into users and its later texts overwrite earlier ones. Example: a
// confirm rule holding one id "a" with invite-msg "hi" yields users {"a"} and inviteMessages {"a":
// "hi"}.
XCAPAccessResult PresRulesAppUsage::decodeRule(const CommonPolicy::ruleType& rule,
                                               std::vector<std::string>& domains,
                                               std::vector<std::string>& users,
                                               std::map<std::string, std::string>* inviteMessages,
                                               std::map<std::string, std::string>* displayNames) {
  if (!rule.conditions().present()) return XCAP_SUCCESS;
  const CommonPolicy::conditionsType::identity_sequence& identities = rule.conditions()->identity();
  for (CommonPolicy::conditionsType::identity_const_iterator i = identities.begin();
       i != identities.end(); ++i) {
    for (CommonPolicy::identityType::many_const_iterator m = i->many().begin();
         m != i->many().end(); ++m) {
      if (m->domain().present()) domains.push_back(*m->domain());
    }
    for (CommonPolicy::identityType::one_const_iterator o = i->one().begin(); o != i->one().end();
         ++o) {
      std::string id;
      // A decode failure returns XCAP_CODING_ERROR; anything pushed so far went into
      // decodeRuleSet's local vectors only, which are then discarded.
      if (utf8Decode(o->id(), id) != 0) return XCAP_CODING_ERROR;
      users.push_back(id);
      if (inviteMessages != 0 && o->invite_msg().present()) {
        std::string text;
        if (utf8Decode(*o->invite_msg(), text) != 0) return XCAP_CODING_ERROR;
        (*inviteMessages)[id] = text;
      }
      if (displayNames != 0 && o->display_name().present()) {
        std::string text;
        if (utf8Decode(*o->display_name(), text) != 0) return XCAP_CODING_ERROR;
        (*displayNames)[id] = text;
      }
    }
  }
  return XCAP_SUCCESS;
}

// ---- reads ----

XCAPAccessResult PresRulesAppUsage::getAuthList(std::vector<std::string>& out,
                                                std::vector<std::string>& source) {
  // The caller holds mutex_. Because source is one of the member vectors passed by reference, it
  // is read after getPresRules has swapped in fresh contents. If the 200 response carried no ETag,
  // cachedEtag_ stays empty and every read fetches again.
  if (!isCacheValid()) {
    XCAPAccessResult rc = getPresRules();
    if (rc != XCAP_SUCCESS) return rc;
  }
  out = source;
  return XCAP_SUCCESS;
}

bool PresRulesAppUsage::findUser(const std::string& user, std::vector<std::string>& list) {
  // An exact, case-sensitive match on the caller-coded id; a failed fetch gives false, the same
  // answer as a user who is absent.
  if (!isCacheValid() && getPresRules() != XCAP_SUCCESS) return false;
  return std::find(list.begin(), list.end(), user) != list.end();
}

// Holds mutex_ across the whole call, including any fetch, and the guard is released as the return
// leaves the try block; any exception becomes the given failure value.
#define PW_LOCKED_CALL(expr, failure) \
  try {                               \
    Guard guard(mutex_);              \
    return expr;                      \
  } catch (...) {                     \
    return failure;                   \
  }

// Each public read pairs one member vector with the locked fetch-and-copy or fetch-and-search
// path.
XCAPAccessResult PresRulesAppUsage::getAllowList(std::vector<std::string>& out) {
  PW_LOCKED_CALL(getAuthList(out, allowUsers_), XCAP_FAILURE)
}
XCAPAccessResult PresRulesAppUsage::getConfirmList(std::vector<std::string>& out) {
  PW_LOCKED_CALL(getAuthList(out, confirmUsers_), XCAP_FAILURE)
}
XCAPAccessResult PresRulesAppUsage::getBlockList(std::vector<std::string>& out) {
  PW_LOCKED_CALL(getAuthList(out, blockUsers_), XCAP_FAILURE)
}
XCAPAccessResult PresRulesAppUsage::getAllowDomains(std::vector<std::string>& out) {
  PW_LOCKED_CALL(getAuthList(out, allowDomains_), XCAP_FAILURE)
}
XCAPAccessResult PresRulesAppUsage::getBlockDomains(std::vector<std::string>& out) {
  PW_LOCKED_CALL(getAuthList(out, blockDomains_), XCAP_FAILURE)
}
bool PresRulesAppUsage::isBuddyInAllowList(const std::string& user) {
  PW_LOCKED_CALL(findUser(user, allowUsers_), false)
}
bool PresRulesAppUsage::isBuddyInConfirmList(const std::string& user) {
  PW_LOCKED_CALL(findUser(user, confirmUsers_), false)
}
bool PresRulesAppUsage::isBuddyInBlockList(const std::string& user) {
  PW_LOCKED_CALL(findUser(user, blockUsers_), false)
}

// Reads the cached maps without fetching, so on a cold cache it answers from whatever the last
// decode left. An output is left untouched when the user has no entry, and XCAP_SUCCESS is
// returned even when neither map has one.
XCAPAccessResult PresRulesAppUsage::getInviteMessage(const std::string& user, std::string& inviteMsg,
                                                     std::string& displayName) const {
  try {
    Guard guard(mutex_);
    std::map<std::string, std::string>::const_iterator it = inviteMessages_.find(user);
    if (it != inviteMessages_.end()) inviteMsg = it->second;
    it = displayNames_.find(user);
    if (it != displayNames_.end()) displayName = it->second;
    return XCAP_SUCCESS;
  } catch (...) {
    return XCAP_FAILURE;
  }
}

XCAPAccessResult PresRulesAppUsage::getInviteMessages(
    std::map<std::string, std::string>& inviteMessages,
    std::map<std::string, std::string>& displayNames) const {
  try {
    Guard guard(mutex_);
    // Copies are made before swapping, so a copy that throws leaves both outputs unchanged.
    std::map<std::string, std::string> a(inviteMessages_), b(displayNames_);
    inviteMessages.swap(a);
    displayNames.swap(b);
    return XCAP_SUCCESS;
  } catch (...) {
    return XCAP_FAILURE;
  }
}

// ---- writes ----

std::map<std::string, std::string> PresRulesAppUsage::bindings() {
  // Passed along with each selector so the server can resolve the cr: and pr: steps.
  std::map<std::string, std::string> ns;
  ns["cr"] = kCommonPolicyNs;
  ns["pr"] = kPresRulesNs;
  return ns;
}

// Builds the path ruleset / rule[@id=listId] / conditions / identity / one[@id=userId], and the
// caller owns the selector it returns. If any allocation throws, the steps built so far are
// deleted and the exception is passed on.
ElementSelector* PresRulesAppUsage::oneSelector(const std::string& listId,
                                                const std::string& userId) const {
  std::vector<ElementSelectorStep*> steps;
  try {
    steps.push_back(new ElementSelectorStep("cr:ruleset"));
    steps.push_back(new ElementSelectorStepByAttr("cr:rule", "id", listId));
    steps.push_back(new ElementSelectorStep("cr:conditions"));
    steps.push_back(new ElementSelectorStep("cr:identity"));
    steps.push_back(new ElementSelectorStepByAttr("cr:one", "id", userId));
    return new ElementSelector(steps);
  } catch (...) {
    for (size_t i = 0; i < steps.size(); ++i) delete steps[i];
    throw;
  }
}

// Converts the body to UTF-8 before the PUT. 200 and 201 count as success; a 409 is mapped through
// decodeXcapError when the response has a body and to XCAP_FAILURE when it does not.
XCAPAccessResult PresRulesAppUsage::putPresRulesNode(ElementSelector& selector, std::string& body,
                                                     std::map<std::string, std::string>& namespaces) {
  UserElementUri uri(auid_, USERS_ + "/" + user_, PRESRULES_DOCMENT_NAME, selector, namespaces);
  std::string utf8;
  if (utf8Encode(body, utf8) != 0) return XCAP_CODING_ERROR;
  HTTPResponse response;
  if (!xcapClient_ || xcapClient_->putElement(uri, utf8, response) != 0) return XCAP_NETWORK_ERROR;
  int status = response.getStatus();
  if (status == 201 || status == 200) return XCAP_SUCCESS;
  if (status == 409) {
    IM_LOG_ERROR("Corvane, [userId = %s, status = 409, reason = Conflict, request = putPresRulesNode]",
                 user_.c_str());
    return hasBody(response) ? decodeXcapError(response.getBodyText()) : XCAP_FAILURE;
  }
  IM_LOG_ERROR("Corvane, [userId = %s, status = %d, reason = %s, request = putPresRulesNode]",
               user_.c_str(), status, response.getReason().c_str());
  return XCAP_FAILURE;
}

// An id that fails isValidUserId gives XCAP_INVALID_ARGUMENT before any request is made. The
// selector gets the UTF-8 id, while the body gets the caller-coded id; for example, the user a&b
// is written as id="a&amp;b".
XCAPAccessResult PresRulesAppUsage::addUserToList(const std::string& user,
                                                  const std::string& listId) {
  if (!isValidUserId(user)) return XCAP_INVALID_ARGUMENT;
  std::string id;
  if (utf8Encode(user, id) != 0) return XCAP_CODING_ERROR;
  std::unique_ptr<ElementSelector> selector(oneSelector(listId, id));
  std::map<std::string, std::string> namespaces = bindings();
  // In the caller's coding; putPresRulesNode converts it. The id is escaped for its attribute.
  std::string body = std::string("<cr:one xmlns:cr=\"") + kCommonPolicyNs + "\" id=\"" +
                     xmlEscape(user) + "\"/>";
  return putPresRulesNode(*selector, body, namespaces);
}

// Sends a DELETE of the selected cr:one element; only status 200 counts as success, and every
// other status is logged and gives XCAP_FAILURE.
XCAPAccessResult PresRulesAppUsage::removeUserFromList(const std::string& user,
                                                       const std::string& listId) {
  if (!isValidUserId(user)) return XCAP_INVALID_ARGUMENT;
  std::string id;
  if (utf8Encode(user, id) != 0) return XCAP_CODING_ERROR;
  std::unique_ptr<ElementSelector> selector(oneSelector(listId, id));
  UserElementUri uri(auid_, USERS_ + "/" + user_, PRESRULES_DOCMENT_NAME, *selector, bindings());
  HTTPResponse response;
  if (!xcapClient_ || xcapClient_->deleteElement(uri, response) != 0) return XCAP_NETWORK_ERROR;
  if (response.getStatus() == 200) return XCAP_SUCCESS;
  IM_LOG_ERROR("Corvane, [userId = %s, status = %d, reason = %s, request = removeUserFromList]",
               user_.c_str(), response.getStatus(), response.getReason().c_str());
  return XCAP_FAILURE;
}

// The cache is cleared before the request, whatever its outcome, so the next read fetches the
// server's current document. The lock is held across the network call, so reads on other threads
// wait for it to finish.
XCAPAccessResult PresRulesAppUsage::addOrRemove(const std::string& user, const std::string& listId,
                                                bool add) {
  try {
    Guard guard(mutex_);
    clearCache();
    return add ? addUserToList(user, listId) : removeUserFromList(user, listId);
  } catch (...) {
    return XCAP_FAILURE;
  }
}

XCAPAccessResult PresRulesAppUsage::addToAllowList(const std::string& user) {
  return addOrRemove(user, kAllowList, true);
}
XCAPAccessResult PresRulesAppUsage::addToConfirmList(const std::string& user) {
  return addOrRemove(user, kConfirmList, true);
}
XCAPAccessResult PresRulesAppUsage::addToBlockList(const std::string& user) {
  return addOrRemove(user, kBlockList, true);
}
XCAPAccessResult PresRulesAppUsage::removeFromAllowList(const std::string& user) {
  return addOrRemove(user, kAllowList, false);
}
XCAPAccessResult PresRulesAppUsage::removeFromConfirmList(const std::string& user) {
  return addOrRemove(user, kConfirmList, false);
}
XCAPAccessResult PresRulesAppUsage::removeFromBlockList(const std::string& user) {
  return addOrRemove(user, kBlockList, false);
}

// The rule has an empty identity element, so a later PUT of a cr:one element has a parent to go
// under; id and subHandling are inserted as given, and the callers pass the list-id constants.
std::string PresRulesAppUsage::makePresRule(const std::string& id,
                                            const std::string& subHandling) const {
  return "<cr:rule id=\"" + id + "\">\r\n<cr:conditions>\r\n<cr:identity>\r\n</cr:identity>\r\n"
         "</cr:conditions>\r\n<cr:actions>\r\n<pr:sub-handling>" + subHandling +
         "</pr:sub-handling>\r\n</cr:actions>\r\n<cr:transformations />\r\n</cr:rule>\r\n";
}

// Writes a document whose default namespace is pres-rules, with the cr prefix for common-policy
// and three rules whose ids and sub-handling values match the list-id constants. It neither takes
// mutex_ nor touches the cache.
XCAPAccessResult PresRulesAppUsage::putNewDocument() {
  try {
    std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n") +
                       "<cr:ruleset xmlns=\"" + kPresRulesNs + "\"\r\n" + "xmlns:pr=\"" +
                       kPresRulesNs + "\"\r\n" + "xmlns:cr=\"" + kCommonPolicyNs + "\">\r\n" +
                       makePresRule(kBlockList, "block") + makePresRule(kConfirmList, "confirm") +
                       makePresRule(kAllowList, "allow") + "</cr:ruleset>\r\n";
    UserDocumentUri uri(auid_, USERS_ + "/" + user_, PRESRULES_DOCMENT_NAME);
    HTTPResponse response;
    if (!xcapClient_ || xcapClient_->putDocument(uri, mimeType_, text, response) != 0) {
      return XCAP_NETWORK_ERROR;
    }
    int status = response.getStatus();
    if (status == 201 || status == 200) return XCAP_SUCCESS;
    IM_LOG_ERROR("Corvane, [userId = %s, status = %d, reason = %s, request = putNewPresRulesDocument]",
                 user_.c_str(), status, response.getReason().c_str());
    return XCAP_FAILURE;
  } catch (...) {
    return XCAP_FAILURE;
  }
}
