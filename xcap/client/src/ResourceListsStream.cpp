// The buddy tree built as the parse of the buddy document goes (Xerces SAX2), without the
// document's DOM and objects: the same nodes in the same order, and the same refusals, as
// decodeTree's parse into the generated classes followed by its walk over them.
//
// What that parse reads, and so what this reader reads: the root must be "resource-lists" of
// the resource-lists namespace; in every element the children are read in turn while each
// matches a member of its type (a single member such as "display-name" matches once; a second
// one is still read whole, then ends the reading), and the first child that matches nothing
// ends it: that child and every later sibling are not read at all. An element that is read
// must carry its required attribute ("uri" of an entry, "ref" of the references), a list's
// "authLevel" must be a number, and a text member holds no element. The hardening is the
// bindings' own: no DOCTYPE, entity expansion capped, elements nested at most
// MAX_ELEMENT_DEPTH deep, and any error of the XML itself refuses the document.
#include "corvane/ResourceListsAppUsage.h"

#include "bindings/resource-lists.hxx"
#include "corvane/IXcapClient.h"
#include "log/IM_LogManager.h"
#include "log/IM_Trace.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <xsd/cxx/xml/string.hxx>

#include <ace/Guard_T.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace xercesc;

typedef tree<TreeNode>::pre_order_iterator Position;
typedef pw::MutexGuard Guard;
typedef std::basic_string<XMLCh> XmlText;

// Entity expansions a document may need (the bindings' bound).
const XMLSize_t kEntityExpansionLimit = 100;
// The stop is looked at once every this many elements.
const unsigned kStopEvery = 1024;

struct Refused : std::runtime_error {
  explicit Refused(const char* why) : std::runtime_error(why) {}
};
struct Stopped {};

std::string utf8Of(const XMLCh* text, XMLSize_t length) {
  return length == 0 ? std::string() : xsd::cxx::xml::transcode<char>(text, length);
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An anyURI value: the XML white space around it removed.
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isXmlSpace(s[b])) ++b;
  while (e > b && isXmlSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// An xs:long as the bindings read it: white space around it, one optional '+' or '-', digits.
bool isLong(const std::string& s) {
  const std::string t = trimmed(s);
  const char* b = t.data();
  const char* e = b + t.size();
  bool plus = false;
  if (b != e && *b == '+') {
    plus = true;
    ++b;
  }
  if (b == e || ((*b < '0' || *b > '9') && (plus || *b != '-'))) return false;
  long long v = 0;
  std::from_chars_result r = std::from_chars(b, e, v);
  return r.ec == std::errc() && r.ptr == e;
}

// The version of the XML declaration at the start of the text (after a UTF-8 byte-order mark),
// or "" when there is none: the parser reads any "1.x" as its own, where the document's
// objects are refused for a version other than 1.0 and 1.1.
std::string declaredVersion(const char* text, size_t size) {
  std::string head(text, std::min<size_t>(size, 256));
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) head.erase(0, 3);
  if (head.compare(0, 5, "<?xml") != 0 || head.size() < 6 || !isXmlSpace(head[5])) return std::string();
  size_t at = 5;
  while (at < head.size() && isXmlSpace(head[at])) ++at;
  if (head.compare(at, 7, "version") != 0) return std::string();
  at += 7;
  while (at < head.size() && isXmlSpace(head[at])) ++at;
  if (at >= head.size() || head[at] != '=') return std::string();
  ++at;
  while (at < head.size() && isXmlSpace(head[at])) ++at;
  if (at >= head.size() || (head[at] != '"' && head[at] != '\'')) return std::string();
  const size_t end = head.find(head[at], at + 1);
  return end == std::string::npos ? std::string() : head.substr(at + 1, end - at - 1);
}

// The members of the elements that are read.
enum Kind {
  K_ROOT,     // resource-lists
  K_LIST,     // list
  K_ENTRY,    // entry
  K_REF,      // external, entry-ref, entry-extref, list-ref: an optional display-name
  K_TEXT,     // a text member: display-name, nickname, ...
  K_UNREAD    // not read: an element after the end of its parent's reading
};

// An entry's text members, in the order of its type.
const char* const kEntryMembers[] = {"display-name", "display-picture", "signature", "nickname",
                                     "designate-picture", "invite-msg", "gender"};
const int kEntryMemberCount = 7;
const int kDisplayName = 0, kPicture = 1, kSignature = 2, kNick = 3, kGender = 6;

struct Frame {
  Kind kind = K_UNREAD;
  bool ended = false;  // the reading of the children ended: later children are not read
  // K_LIST: kept in the tree (named, within kept lists, not a left-out "groups" list), and
  // whether it is the top-level organization list.
  bool kept = false;
  bool organization = false;
  Position node;
  bool hasEntry = false;  // an entry node of this list exists: lastEntry is valid
  Position lastEntry;
  bool hasFree = false;   // the organization's free-buddies node exists
  Position freeNode;
  // K_LIST and K_REF: the display-name taken; K_ENTRY: the members taken, one bit each.
  unsigned taken = 0;
  // K_ENTRY: the uri and the members' texts (UTF-8).
  std::string uri;
  std::string member[kEntryMemberCount];
  // K_TEXT: the member it is (an index, or -1 for a list's or reference's display name) and
  // whether its text is kept; the text as it comes.
  int which = -1;
  bool keep = false;
  XmlText text;
};

class BuddyTreeReader : public DefaultHandler {
 public:
  typedef std::function<std::string(const std::string&)> Decode;

  BuddyTreeReader(tree<TreeNode>& out, size_t selectorBudget, Decode decode, std::function<bool()> stopped)
      : tree_(out), budget_(selectorBudget), decode_(std::move(decode)), stopped_(std::move(stopped)),
        previousTop_(out.end()) {}

  void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const,
                    const Attributes& attrs) override {
    if (++elements_ % kStopEvery == 0 && stopped_ && stopped_()) throw Stopped();
    if (frames_.size() >= Xcap_Bindings::MAX_ELEMENT_DEPTH) throw Refused("nested too deep");
    const bool ours = XMLString::equals(uri, ns_.c_str());
    const std::string name = ours ? utf8Of(localname, XMLString::stringLen(localname)) : std::string();
    if (frames_.empty()) {
      if (!ours || name != "resource-lists") throw Refused("not a resource-lists document");
      frames_.emplace_back();
      frames_.back().kind = K_ROOT;
      return;
    }
    Frame& parent = frames_.back();
    if (parent.kind == K_TEXT) throw Refused("an element in a text");
    if (parent.kind == K_UNREAD || parent.ended || !ours) {
      if (parent.kind != K_UNREAD) parent.ended = true;
      pushUnread();
      return;
    }
    switch (parent.kind) {
      case K_ROOT:
        if (name == "list") return startList(attrs, true);
        if (name == "list-ref") return startRef(attrs, true);
        break;
      case K_LIST:
        if (name == "display-name") return startText(-1, (parent.taken & 1) == 0);
        if (name == "list") return startList(attrs, false);
        if (name == "entry") return startEntry(attrs);
        if (name == "external") return startRef(attrs, false);
        if (name == "entry-ref" || name == "entry-extref") return startRef(attrs, true);
        break;
      case K_ENTRY:
        for (int m = 0; m < kEntryMemberCount; ++m)
          if (name == kEntryMembers[m]) return startText(m, (parent.taken & (1u << m)) == 0);
        break;
      case K_REF:
        if (name == "display-name") return startText(-1, (parent.taken & 1) == 0);
        break;
      default:
        break;
    }
    parent.ended = true;
    pushUnread();
  }

  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (frames_.empty()) return;
    Frame& parent = frames_.back();
    switch (done.kind) {
      case K_TEXT:
        endText(done, parent);
        break;
      case K_ENTRY:
        if (parent.kept) addEntry(done, parent);
        break;
      default:
        break;
    }
  }

  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    Frame& f = frames_.back();
    if (f.kind == K_TEXT) f.text.append(chars, length);
  }

  // No DOCTYPE: the document names nothing to be read or expanded.
  void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    throw Refused("a DOCTYPE");
  }
  void error(const SAXParseException&) override { throw Refused("an XML error"); }
  void fatalError(const SAXParseException&) override { throw Refused("an XML error"); }
  void warning(const SAXParseException&) override {}

 private:
  void pushUnread() {
    frames_.emplace_back();
    frames_.back().kind = K_UNREAD;
  }

  // The attribute of that name without a namespace, or null.
  static const XMLCh* attribute(const Attributes& attrs, const char* name) {
    XMLCh wide[32];
    XMLString::transcode(name, wide, 31);
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
      const XMLCh* u = attrs.getURI(i);
      if ((u == 0 || *u == 0) && XMLString::equals(attrs.getLocalName(i), wide)) return attrs.getValue(i);
    }
    return 0;
  }
  static std::string text(const XMLCh* value) { return utf8Of(value, XMLString::stringLen(value)); }

  std::string spent(const std::string& selector) {
    if (selector.size() > budget_) throw Refused("selectors too large");
    budget_ -= selector.size();
    return selector;
  }

  void startList(const Attributes& attrs, bool topLevel) {
    const XMLCh* level = attribute(attrs, "authLevel");
    if (level && !isLong(text(level))) throw Refused("authLevel is not a number");
    const XMLCh* nameValue = attribute(attrs, "name");
    Frame& parent = frames_.back();
    Frame f;
    f.kind = K_LIST;
    if (nameValue && (topLevel || parent.kept)) {
      const std::string name = decode_(text(nameValue));
      if (topLevel) {
        if (!(skipGroups_ && name == ResourceListsAppUsage::GROUP_LIST_NAME)) {
          f.kept = true;
          f.organization = name == ResourceListsAppUsage::ORGNIZATION_NODE;
          TreeNode top(spent(name), name, "");
          f.node = previousTop_ == tree_.end() ? tree_.insert(tree_.begin(), top) : tree_.insert_after(previousTop_, top);
          previousTop_ = f.node;
        }
      } else {
        f.kept = true;
        TreeNode node(spent(parent.node->selector() + "/" + name), name, "");
        // Nested lists follow the entries; under the organization they come before its
        // free-buddies node.
        f.node = parent.hasFree ? tree_.insert(parent.freeNode, node) : tree_.append_child(parent.node, node);
      }
    }
    frames_.push_back(std::move(f));
  }

  void startRef(const Attributes& attrs, bool refRequired) {
    if (refRequired && attribute(attrs, "ref") == 0) throw Refused("a reference without ref");
    frames_.emplace_back();
    frames_.back().kind = K_REF;
  }

  void startEntry(const Attributes& attrs) {
    const XMLCh* uri = attribute(attrs, "uri");
    if (uri == 0) throw Refused("an entry without uri");
    frames_.emplace_back();
    frames_.back().kind = K_ENTRY;
    frames_.back().uri = trimmed(text(uri));
  }

  // `first`: the member is not taken yet; a second one is read whole and ends the reading.
  void startText(int which, bool first) {
    Frame& parent = frames_.back();
    if (!first) parent.ended = true;
    if (which < 0) parent.taken |= 1;
    else if (first) parent.taken |= 1u << which;
    Frame f;
    f.kind = K_TEXT;
    f.which = which;
    f.keep = first;
    frames_.push_back(std::move(f));
  }

  void endText(Frame& done, Frame& parent) {
    if (!done.keep) return;
    if (parent.kind == K_LIST) {
      if (parent.kept) parent.node->displayName(decode_(utf8Of(done.text.data(), done.text.size())));
    } else if (parent.kind == K_ENTRY) {
      parent.member[done.which] = utf8Of(done.text.data(), done.text.size());
    }
  }

  void addEntry(Frame& e, Frame& list) {
    const std::string uri = decode_(e.uri);
    Position under = list.node;
    if (list.organization) {
      if (!list.hasFree) {
        TreeNode free(spent(list.node->selector() + "/" + ResourceListsAppUsage::FREE_NODE),
                      ResourceListsAppUsage::FREE_NODE, decode_(ResourceListsAppUsage::FREE_NODE_DISPLAY_NAME_UTF8));
        list.freeNode = tree_.append_child(list.node, free);
        list.hasFree = true;
      }
      under = list.freeNode;
    }
    TreeNode node(spent(under->selector() + "/" + uri), uri, decode_(e.member[kDisplayName]));
    node.nodeType(ELEMENT_BUDDY);
    node.displayPicture(decode_(e.member[kPicture]));
    node.signature(decode_(e.member[kSignature]));
    node.nickName(decode_(e.member[kNick]));
    node.gender(decode_(e.member[kGender]));
    if (list.organization) {
      tree_.append_child(under, node);
    } else {
      // Entries come first in their list, in document order.
      list.lastEntry = list.hasEntry ? tree_.insert_after(list.lastEntry, node)
                                     : Position(tree_.insert(tree_.begin(under), node).node);
      list.hasEntry = true;
    }
  }

 public:
  bool skipGroups_ = false;

 private:
  tree<TreeNode>& tree_;
  size_t budget_;
  Decode decode_;
  std::function<bool()> stopped_;
  Position previousTop_;
  std::vector<Frame> frames_;
  unsigned long elements_ = 0;
  const XmlText ns_ = xsd::cxx::xml::string(ResourceListsAppUsage::NAMESPACE).c_str();
};

}  // namespace

XCAPAccessResult ResourceListsAppUsage::decodeTreeStreamed(const char* text, size_t size,
                                                           tree<TreeNode>& out) {
  IM_TRACE("ResourceListsAppUsage::decodeTreeStreamed");
  {
    Guard guard(mutex_);
    ++parseCount_;
  }
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  Sptr<IXcapClient> client = xcapClient_;
  // Sixteen times the document and a mebibyte, as decodeTree allows.
  BuddyTreeReader reader(
      out, 16 * size + 1024 * 1024, [this](const std::string& utf8) { return decodeText(utf8); },
      [client] { return client && client->stopped(); });
  reader.skipGroups_ = skipGroupsList_;
  try {
    const std::string version = declaredVersion(text, size);
    if (!version.empty() && version != "1.0" && version != "1.1") throw Refused("an XML version not known");
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(Parser::xercesLock_);
    Xcap_Bindings::initialize();
    std::unique_ptr<SAX2XMLReader> parser(XMLReaderFactory::createXMLReader());
    parser->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    parser->setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, false);
    parser->setFeature(XMLUni::fgSAX2CoreValidation, false);
    parser->setFeature(XMLUni::fgXercesSchema, false);
    parser->setFeature(XMLUni::fgXercesLoadSchema, false);
    parser->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    parser->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    SecurityManager security;
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    parser->setProperty(XMLUni::fgXercesSecurityManager, &security);
    parser->setContentHandler(&reader);
    parser->setErrorHandler(&reader);
    parser->setLexicalHandler(&reader);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), size, "buddys", false);
    // The parser reads the caller's buffer itself: by default its stream would begin with a copy
    // of the whole document (tens of megabytes for a large book: a second copy of the text, and
    // a tenth of a second and more before the first element, when the stop is not looked at).
    source.setCopyBufToStream(false);
    parser->parse(source);
  } catch (const Stopped&) {
    IM_LOG_INFO("Corvane, [status = Decode ResourceLists stopped, userId = %s]", user_.c_str());
    return XCAP_FAILURE;
  } catch (...) {
    return XCAP_DECODE_FAILED;
  }
  IM_LOG_INFO("Corvane, [status = Decode ResourceLists Complete, msec = %d, userId = %s]",
              static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count()),
              user_.c_str());
  return XCAP_SUCCESS;
}
