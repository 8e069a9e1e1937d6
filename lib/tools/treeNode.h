#pragma once
// Trees of values: a node owns its children, kept in display order; an
// iterator walks a tree level by level; an index finds a node by its key.
// The channel folders are such a tree (tools/channelFolderTree.h).
//
// Every node is listed by the parent its parent link names, and by no
// other: attaching a node that hangs elsewhere moves it, removing a node
// clears its parent link, and a node that cannot be attached stays as it
// was. So a node is never owned twice and isInSubtree never follows a link
// to a parent that no longer holds the node.

#include "xlog/messageLog.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tools {

template <class T>
class TTreeNode;

// True when candidate is node itself or one of its ancestors, that is when
// node lies in candidate's subtree. False for a null node.
template <class T>
bool isInSubtree(const TTreeNode<T>* node, const TTreeNode<T>* candidate) {
    for (const TTreeNode<T>* n = node; n; n = n->getParent())
        if (n == candidate) return true;
    return false;
}

template <class T>
class TTreeNode {
public:
    using Children = std::list<TTreeNode*>;

    explicit TTreeNode(const T& data) : data_(data) {}
    TTreeNode(const TTreeNode&) = delete;
    TTreeNode& operator=(const TTreeNode&) = delete;

    // Destroys the whole subtree, then the data. A node that is still
    // listed by its parent leaves that list first. The subtree is taken
    // apart without recursion, so a very deep tree cannot exhaust the stack.
    virtual ~TTreeNode() {
        if (parent_) parent_->children_.remove(this);
        while (!children_.empty()) {
            TTreeNode* child = children_.front();
            children_.pop_front();
            for (TTreeNode* grandChild : child->children_) grandChild->parent_ = nullptr;
            children_.splice(children_.end(), child->children_);
            child->parent_ = nullptr;
            delete child;
        }
    }

    // A new node holding a copy of data, put first among the children.
    virtual TTreeNode* prependChild(const T& data) {
        auto node = std::make_unique<TTreeNode>(data);
        prependChildNode(node.get());
        return node.release();
    }
    // The node (from now on owned by this one) becomes the first child.
    virtual void prependChildNode(TTreeNode* node) {
        adopt(node);
        children_.push_front(node);
    }
    virtual TTreeNode* appendChild(const T& data) {
        auto node = std::make_unique<TTreeNode>(data);
        appendChildNode(node.get());
        return node.release();
    }
    virtual void appendChildNode(TTreeNode* node) {
        adopt(node);
        children_.push_back(node);
    }
    // A new node put right before the child before. When before is no
    // child of this node nothing is attached and the new node is destroyed
    // at once: the result is null.
    virtual TTreeNode* insertChild(const T& data, const TTreeNode* before) {
        auto node = std::make_unique<TTreeNode>(data);
        if (!insertChildNode(node.get(), before)) return nullptr;
        return node.release();
    }
    // Puts the node right before the child before and returns true. When
    // before is no child of this node (or is the node itself) nothing
    // changes, the caller keeps the node, and the result is false.
    virtual bool insertChildNode(TTreeNode* node, const TTreeNode* before) {
        if (!node || node == before || !isChild(before)) return false;
        adopt(node);
        children_.insert(std::find(children_.begin(), children_.end(), before), node);
        return true;
    }
    // Takes a child out of the list; the caller owns it again and it is a
    // root from now on. A node of another parent is left alone.
    virtual void removeChildNode(TTreeNode* node) {
        if (!node || node->parent_ != this) return;
        children_.remove(node);
        node->parent_ = nullptr;
    }
    // The subtree, one line per node: prefix, then the data's text; every
    // level two blanks further in. All lines reach a message log together.
    virtual void dump(std::ostream& log, const std::string& prefix) const {
        xlog::LogLineBuffer buffer(log);
        std::ostream& out = buffer.stream();
        out << prefix << data_ << '\n';
        const std::string childPrefix = prefix + "  ";
        for (const TTreeNode* child : children_) child->dump(out, childPrefix);
    }

    TTreeNode* getParent() const { return parent_; }
    const T& getData() const { return data_; }
    T& getData() { return data_; }
    const Children& getChildren() const { return children_; }
    bool isChild(const TTreeNode* node) const {
        return node && node->parent_ == this && std::find(children_.begin(), children_.end(), node) != children_.end();
    }

protected:
    // Makes the node ready to be listed here: it leaves the parent that
    // holds it now, and a node that would end up below itself is refused.
    void adopt(TTreeNode* node) {
        if (!node) throw std::invalid_argument("A tree node can't take a null child.");
        // A node without children is nobody's ancestor, so the walk up from
        // here is needed only for whole subtrees.
        if (node == this || (!node->children_.empty() && isInSubtree<T>(this, node)))
            throw std::invalid_argument("A tree node can't be attached below itself.");
        if (node->parent_) node->parent_->removeChildNode(node);
        node->parent_ = this;
    }

private:
    TTreeNode* parent_ = nullptr;
    Children children_;
    T data_;
};

// Writes the node's data.
template <class T>
std::ostream& operator<<(std::ostream& out, const TTreeNode<T>& node) {
    return out << node.getData();
}

// The nodes of the subtree, the node itself included; 0 for null.
template <class T>
size_t countTreeNodes(const TTreeNode<T>* node) {
    if (!node) return 0;
    size_t count = 0;
    std::deque<const TTreeNode<T>*> pending{node};
    while (!pending.empty()) {
        const TTreeNode<T>* n = pending.front();
        pending.pop_front();
        ++count;
        for (const TTreeNode<T>* child : n->getChildren()) pending.push_back(child);
    }
    return count;
}

// Breadth first: the start node, its children in order, then their
// children, level by level. Holds plain pointers: the nodes must outlive
// the walk.
template <class T>
class TTreeNodeIterator {
public:
    explicit TTreeNodeIterator(TTreeNode<T>* start) {
        if (start) queue_.emplace_back(start, 0);
    }
    virtual ~TTreeNodeIterator() = default;

    // The next node (its depth below the start into depth, when given), or
    // null at the end.
    TTreeNode<T>* next(int* depth = nullptr) {
        if (queue_.empty()) return nullptr;
        auto [node, level] = queue_.front();
        queue_.pop_front();
        for (TTreeNode<T>* child : node->getChildren()) queue_.emplace_back(child, level + 1);
        if (depth) *depth = level;
        return node;
    }

private:
    std::deque<std::pair<TTreeNode<T>*, int>> queue_;
};

// Nodes by the key of their data; K is the type whose treeNodeKey (found
// by argument-dependent lookup) gives the key of a T. The nodes are not
// owned: rebuild or drop the index when nodes are removed or destroyed.
template <class T, class K = T>
class TTreeNodeIndex {
public:
    virtual ~TTreeNodeIndex() = default;

    // Every node of the subtree whose key is not yet known; with duplicate
    // keys the node met first in walking order wins.
    virtual void addSubtree(TTreeNode<T>* node) {
        TTreeNodeIterator<T> walk(node);
        while (TTreeNode<T>* n = walk.next()) map_.emplace(keyOf(n), n);
    }
    // Forgets the keys of every node of the subtree, whatever node they
    // stand for.
    virtual void removeSubtree(TTreeNode<T>* node) {
        TTreeNodeIterator<T> walk(node);
        while (TTreeNode<T>* n = walk.next()) {
            auto it = map_.find(keyOf(n));
            if (it != map_.end()) map_.erase(it);
        }
    }
    virtual void rebuild(TTreeNode<T>* root) {
        map_.clear();
        addSubtree(root);
    }
    virtual TTreeNode<T>* find(std::string_view key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }
    size_t size() const { return map_.size(); }

private:
    static const std::string& keyOf(const TTreeNode<T>* node) {
        return treeNodeKey(static_cast<const K&>(node->getData()));
    }

    // Byte-wise order of the keys.
    std::map<std::string, TTreeNode<T>*, std::less<>> map_;
};

}  // namespace tools
