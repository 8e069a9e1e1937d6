/*
 * Supplies the values and loops that response templates use for channel folders, folder deletion
 * results and channel filters. Each processor class hands its base two static tables, one of named
 * parameters and one of repeat blocks. A block callback moves a cursor kept in the processor
 * object, and the parameter callbacks then read whatever that cursor points at, returning false
 * when there is nothing there. The folder walks keep pointers to live nodes and use up their own
 * state as they go, while the filter answer works on copies and looks folder names up under the
 * tree's lock.
 */
#include "feedEngine/getChannelFoldersListTemplateProcessor.h"

#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"

#include <iterator>
#include <map>

namespace feedEngine::internal {

namespace {

using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;
using tools::TextVal;

// The constant true lets a callback be written as "node && put(...)": without a current item the
// result is false and v stays untouched.
bool put(TextVal& v, std::string text) {
    v = HttpApiTemplateProcessor::text(std::move(text));
    return true;
}

// Only a node without a parent gets the substitute name; a nested folder with an empty name is
// reported as empty.
std::string folderName(const tools::ChannelFolderNode* node) {
    const std::string& name = node->getData().second;
    return name.empty() && !node->getParent() ? shared::getRootFolderName() : name;
}

// Null until the engine has been given its option groups, so callers test the result.
shared::ChannelFolders* folderTree() { return FeedEngine::instance().getChannelFolders(); }

// ---- the flat list

GetChannelFoldersListTemplateProcessor& listOf(TemplateProcessor& p) {
    // The cast is unchecked. It holds because the tables using it are passed only to this class's
    // constructor; the other processors' helpers rely on the same pairing.
    return static_cast<GetChannelFoldersListTemplateProcessor&>(p);
}

// The pair of nulls ends the table, so new entries go before it.
const templateProcessor::BuiltinParam kListParams[] = {
    {"CHANNEL-FOLDER-ID",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         const auto* node = listOf(p).current;
         return node && put(v, node->getData().first);
     }},
    {"CHANNEL-FOLDER-NAME",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         const auto* node = listOf(p).current;
         return node && put(v, folderName(node));
     }},
    {"CHANNEL-FOLDER-PARENT-ID",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         const auto* node = listOf(p).current;
         // The root has an empty parent id but still counts as having a value, unlike the case of
         // no current folder.
         return node && put(v, node->getParent() ? node->getParent()->getData().first : std::string());
     }},
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kListBlocks[] = {
    {"ChannelFolders",
     [](TemplateProcessor& p, int) {
         // The index is ignored: the queue itself is the position. With root R holding A and B,
         // and A holding A1, the queue goes [R], [A, B], [B, A1], [A1], [], giving R, A, B, A1.
         // The queue is drained by this, so one processor object can produce the list only once.
         auto& self = listOf(p);
         if (self.pending.empty()) {
             self.current = nullptr;
             return false;
         }
         self.current = self.pending.front();
         self.pending.pop_front();
         for (const tools::ChannelFolderNode* child : self.current->getChildren()) self.pending.push_back(child);
         return true;
     }},
    {nullptr, nullptr},
};

// ---- the nested tree

GetChannelFoldersTreeTemplateProcessor& treeOf(TemplateProcessor& p) {
    return static_cast<GetChannelFoldersTreeTemplateProcessor&>(p);
}

// Both values come from the top frame: the folder being visited inside the block, or the starting
// folder before the block has begun.
const templateProcessor::BuiltinParam kTreeParams[] = {
    {"CHANNEL-FOLDER-ID",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         auto& self = treeOf(p);
         return !self.stack.empty() && put(v, self.stack.back().node->getData().first);
     }},
    {"CHANNEL-FOLDER-NAME",
     [](TemplateProcessor& p, const ParamArgs&, TextVal& v) {
         auto& self = treeOf(p);
         return !self.stack.empty() && put(v, folderName(self.stack.back().node));
     }},
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kTreeBlocks[] = {
    {"ChannelFolders",
     [](TemplateProcessor& p, int) {
         // Works with a template that includes itself inside the block, so that each nesting level
         // owns one frame. For root R with children A and B, the first call pushes A; the nested
         // loop finds A has no children, pops A and ends; the outer loop then sees R at position 1
         // and pushes B. R itself is never produced as an item. The index is ignored because each
         // frame carries its own position.
         auto& self = treeOf(p);
         if (self.stack.empty()) return false;
         GetChannelFoldersTreeTemplateProcessor::Frame& top = self.stack.back();
         const auto& children = top.node->getChildren();
         if (top.position >= children.size()) {
             // The level that ends removes its own frame, which puts the parent back on top for
             // the enclosing loop's next call.
             self.stack.pop_back();
             return false;
         }
         // The position must advance before the push below, since growing the vector can
         // invalidate the reference top.
         const tools::ChannelFolderNode* child =
             *std::next(children.begin(), static_cast<std::ptrdiff_t>(top.position++));
         self.stack.push_back({child, 0});
         return true;
     }},
    {nullptr, nullptr},
};

// ---- deletion status lines

ChannelFoldersStatusTemplateProcessor& statusOf(TemplateProcessor& p) {
    return static_cast<ChannelFoldersStatusTemplateProcessor&>(p);
}

// FIELD is a member of the status line struct; outside the block there is no current line and the
// parameter has no value.
#define STATUS_PARAM(NAME, FIELD)                                      \
    {                                                                  \
        NAME, [](TemplateProcessor& p, const ParamArgs&, TextVal& v) { \
            const auto* line = statusOf(p).lines.current();            \
            return line && put(v, line->FIELD);                        \
        }                                                              \
    }

const templateProcessor::BuiltinParam kStatusParams[] = {
    STATUS_PARAM("CHANNEL-FOLDER-ID", id),
    STATUS_PARAM("CHANNEL-FOLDER-NAME", name),
    STATUS_PARAM("CHANNEL-FOLDER-STATUS", status),
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kStatusBlocks[] = {
    {"ChannelFolders", [](TemplateProcessor& p, int k) { return statusOf(p).lines.next(k); }},
    {nullptr, nullptr},
};

// ---- channel filters

const EnumName kFilterBy[] = {{0, "none"},        {1, "newContent"},  {2, "unreadItems"},
                              {-1, "alwaysPass"}, {-2, "alwaysFail"}, {0, nullptr}};
// The null name ends the table, not the 0, which is also a real value. Sort order 1 has no entry
// here.
const EnumName kSortBy[] = {
    {0, "channelName"}, {2, "unreadItems"}, {3, "lastFeedUpdateTime"}, {4, "lastNewItemTime"}, {0, nullptr}};
const EnumName kFoldersOperation[] = {{0, "and"}, {1, "or"}, {0, nullptr}};

ListChannelFiltersTemplateProcessor& filtersOf(TemplateProcessor& p) {
    return static_cast<ListChannelFiltersTemplateProcessor&>(p);
}

// BODY must return on every path. Commas in it have to sit inside parentheses, or the preprocessor
// would split it into further arguments.
#define FILTER_PARAM(NAME, BODY)                                                    \
    {                                                                               \
        NAME, [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) -> bool { \
            (void)args;                                                             \
            const shared::ChannelFilter* f = filtersOf(p).current;                  \
            if (!f) return false;                                                   \
            BODY                                                                    \
        }                                                                           \
    }
// Parameters that describe the search text exist only when it is set.
#define SEARCH_FLAG(NAME, GETTER)                                    \
    FILTER_PARAM(NAME, if (f->getSearchText().empty()) return false; \
                 return put(v, HttpApiTemplateProcessor::formatBool(f->GETTER(), args));)
// FIELD is first for the folder's id or second for its name, taken from the inner folder block's
// current entry.
#define FOLDER_FIELD(NAME, FIELD) \
    FILTER_PARAM(NAME, const auto* e = filtersOf(p).folders.current(); if (!e) return false; return put(v, e->FIELD);)

// The two folder matching parameters test the filter's own id list, not the folders found in the
// tree, so they keep a value even when every named folder is gone.
const templateProcessor::BuiltinParam kFilterParams[] = {
    FILTER_PARAM("CHANNEL-FILTER-NAME", return put(v, f->formatName(false, -1));),
    FILTER_PARAM("FILTER-BY",
                 return put(v, HttpApiTemplateProcessor::formatEnum(f->getFilterType(), kFilterBy, args));),
    FILTER_PARAM("SORT-BY", return put(v, HttpApiTemplateProcessor::formatEnum(f->getSortOrder(), kSortBy, args));),
    FILTER_PARAM("INVERT-FILTER", return put(v, HttpApiTemplateProcessor::formatBool(f->getInvertFilter(), args));),
    FILTER_PARAM("SEARCH-TEXT", if (f->getSearchText().empty()) return false; return put(v, f->getSearchText());),
    SEARCH_FLAG("SEARCH-TEXT-IS-REGEX", getUseRegExps),
    SEARCH_FLAG("SEARCH-IN-CHANNEL-URL", getSearchTextInChannelUrl),
    SEARCH_FLAG("SEARCH-IN-CHANNEL-NAME", getSearchTextInChannelName),
    SEARCH_FLAG("SEARCH-IN-CHANNEL-DESCRIPTION", getSearchTextInChannelDescription),
    FOLDER_FIELD("CHANNEL-FOLDER-ID", first),
    FOLDER_FIELD("CHANNEL-FOLDER-NAME", second),
    FILTER_PARAM("CHANNEL-FOLDERS-OPERATION", if (f->getChannelFolders().empty()) return false; return put(
                     v, HttpApiTemplateProcessor::formatEnum(f->getChannelFoldersOp(), kFoldersOperation, args));),
    FILTER_PARAM("MATCH-CHANNEL-FOLDERS-EXACTLY", if (f->getChannelFolders().empty()) return false;
                 return put(v, HttpApiTemplateProcessor::formatBool(f->getMatchChannelFoldersExactly(), args));),
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kFilterBlocks[] = {
    {"ChannelFilters",
     [](TemplateProcessor& p, int k) {
         auto& self = filtersOf(p);
         // The index counts from 1: with three filters, 1 selects element 0 and 4 ends the loop
         // and clears the cursor. Testing for values below 1 first keeps a negative index from
         // becoming a huge unsigned number.
         if (k < 1 || static_cast<size_t>(k) > self.filters.size()) {
             self.current = nullptr;
             return false;
         }
         // Points into the vector, so filters must not be changed while a response is being
         // produced.
         self.current = &self.filters[static_cast<size_t>(k) - 1];
         return true;
     }},
    {"ChannelFolders",
     [](TemplateProcessor& p, int k) {
         auto& self = filtersOf(p);
         const shared::ChannelFilter* filter = self.current;
         return self.folders.next(k, [&](std::deque<std::pair<std::string, std::string>>& out) {
             shared::ChannelFolders* tree = folderTree();
             if (!filter || !tree) return;
             // The map orders folders by id as text ("10" before "9") and holds each id once. Ids
             // that no longer exist in the tree are left out.
             std::map<std::string, std::string> found;
             // Names are copied into strings under the lock, so no node pointer outlives it.
             CThreadSafetyExSharedLock guard(&tree->getLock());
             for (const std::string& id : filter->getChannelFolders())
                 if (const tools::ChannelFolderNode* node = tree->findFolder(id)) found[id] = folderName(node);
             out.assign(found.begin(), found.end());
         });
     }},
    {nullptr, nullptr},
};

}  // namespace

GetChannelFoldersListTemplateProcessor::GetChannelFoldersListTemplateProcessor()
    : HttpApiTemplateProcessor(kListBlocks, 0, kListParams) {
    // Stores a live node, so the tree's lock must already be held when the object is built.
    // Without a tree or root the list is simply empty.
    if (shared::ChannelFolders* tree = folderTree())
        if (tree->getRootFolder()) pending.push_back(tree->getRootFolder());
}
GetChannelFoldersListTemplateProcessor::~GetChannelFoldersListTemplateProcessor() = default;

// The recursion flag is what permits the template to include itself for each level. A null root
// leaves the stack empty and the block yields nothing.
GetChannelFoldersTreeTemplateProcessor::GetChannelFoldersTreeTemplateProcessor(const tools::ChannelFolderNode* root)
    : HttpApiTemplateProcessor(kTreeBlocks, templateProcessor::flagAllowRecursiveIncludes, kTreeParams) {
    if (root) stack.push_back({root, 0});
}
GetChannelFoldersTreeTemplateProcessor::~GetChannelFoldersTreeTemplateProcessor() = default;

ChannelFoldersStatusTemplateProcessor::ChannelFoldersStatusTemplateProcessor()
    : HttpApiTemplateProcessor(kStatusBlocks, 0, kStatusParams) {}
ChannelFoldersStatusTemplateProcessor::~ChannelFoldersStatusTemplateProcessor() = default;

// Lines are kept in the order added, and repeated ids are not merged.
void ChannelFoldersStatusTemplateProcessor::addFolderStatus(const std::string& id, const std::string& name,
                                                            const std::string& status) {
    lines.items().push_back({id, name, status});
}

ListChannelFiltersTemplateProcessor::ListChannelFiltersTemplateProcessor(bool verbose)
    : HttpApiTemplateProcessor(kFilterBlocks, 0, kFilterParams) {
    // When verbose is off the parameter is not set at all, rather than set to "false".
    if (verbose) setParameter("VERBOSE", text("true"));
    if (shared::ChannelFilters* list = FeedEngine::instance().getChannelFilters()) {
        // Held only for the copy; producing the response afterwards does not touch the shared
        // list.
        CThreadSafetyExSharedLock guard(&list->getLock());
        filters = list->getFilters();
    }
}
ListChannelFiltersTemplateProcessor::~ListChannelFiltersTemplateProcessor() = default;

}  // namespace feedEngine::internal
