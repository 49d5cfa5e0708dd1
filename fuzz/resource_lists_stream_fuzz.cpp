// The buddy document read both ways the XCAP library reads it: the streamed reader of the fetch
// (ResourceListsAppUsage::decodeTreeStreamed, SAX2 as the parse goes) and the parse into the
// document's generated classes (decodeTree, through the DOM). For every input both give the same
// result, and when they read the document, the same buddy tree: every node at the same place with
// the same type, selector and texts. Read once in UTF-8 with the "groups" list kept, once in
// GB2312 (the desktop's coding) with it left out, as the fetch reads it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "TreeShape.h"
#include "bindings/XmlHardening.h"
#include "corvane/ResourceListsAppUsage.h"
#include "log/IM_LogManager.h"

namespace {

void bothWays(const std::string& text, CodingFormat coding, bool skipGroups) {
  ResourceListsAppUsage usage("fuzz@corp.example", coding, Sptr<IXcapClient>(), skipGroups);
  tree<TreeNode> dom, streamed;
  std::set<BuddyEntry> buddies;
  const XCAPAccessResult byDom = usage.decodeTree(text, dom, buddies);
  const XCAPAccessResult byStream = usage.decodeTreeStreamed(text.data(), text.size(), streamed);
  if (byDom != byStream) std::fprintf(stderr, "DOM reader: %d, streamed reader: %d\n", (int)byDom, (int)byStream);
  PW_FUZZ_CHECK(byDom == byStream);
  if (byDom != XCAP_SUCCESS) return;
  const std::vector<std::string> a = shapeOf(dom), b = shapeOf(streamed);
  if (a != b) {
    std::fprintf(stderr, "DOM reader: %zu nodes, streamed reader: %zu nodes\n", a.size(), b.size());
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
      const std::string& x = i < a.size() ? a[i] : std::string("(none)");
      const std::string& y = i < b.size() ? b[i] : std::string("(none)");
      if (x != y) {
        std::fprintf(stderr, "first difference at node %zu:\n  DOM:      %s\n  streamed: %s\n", i, x.c_str(), y.c_str());
        break;
      }
    }
  }
  PW_FUZZ_CHECK(a == b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Xcap_Bindings::initialize();
  IM_LogManager::instance()->setLevel(LM_CRITICAL);  // refused documents log errors by design
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bothWays(text, CODING_UTF8, false);
  bothWays(text, CODING_GB2312, true);
  return 0;
}
