// The shape of a buddy tree, to compare two trees whole: every node in pre-order as one line of
// its depth, its type, its selector and every text, each field with its length before it. Two
// trees are the same when their shapes are. Used by the tests and by the fuzz target that reads
// a document both ways.
#pragma once

#include <string>
#include <vector>

#include "corvane/TreeNode.h"
#include "corvane/tree.h"

inline std::vector<std::string> shapeOf(const tree<TreeNode>& t) {
  std::vector<std::string> out;
  for (tree<TreeNode>::pre_order_iterator it = t.begin(); it != t.end(); ++it) {
    int depth = 0;
    for (tree<TreeNode>::tree_node* p = it.node->parent; p != 0; p = p->parent) ++depth;
    const std::string fields[] = {std::to_string(depth), std::to_string(it->nodeType()), it->selector(), it->name(),
                                  it->displayName(), it->displayPicture(), it->signature(), it->nickName(),
                                  it->designatePicture(), it->inviteMsg(), it->gender()};
    std::string line;
    for (const std::string& f : fields) line += std::to_string(f.size()) + ":" + f + "|";
    out.push_back(line);
  }
  return out;
}
