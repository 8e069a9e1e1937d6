/*
 * Fills in workpad answers by giving the template engine tables of named parameters and repeat
 * blocks, each entry a small function that receives the processor being rendered. A repeat block's
 * function moves the processor to position k and reports whether there is such an entry; the
 * parameter functions then read whatever is current. The list and single-workpad processors share
 * the current workpad and custom field, and moving to another workpad or item clears the field.
 * Positions count from 1, with 0 for none, and are checked against the live lists at each read.
 * The status processor works on stored lines instead of live workpads.
 */
#include "feedEngine/listWorkpadsTemplateProcessor.h"

#include "archive2/workpadConfig.h"
#include "archive2/workpadItem.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "shared/workpadOptions.h"

namespace feedEngine::internal {

namespace {

using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;
using tools::TextVal;

// The cast is unchecked, so a table that uses this may be passed only to a processor derived from
// WorkpadTemplateProcessorBase.
WorkpadTemplateProcessorBase& baseOf(TemplateProcessor& p) { return static_cast<WorkpadTemplateProcessorBase&>(p); }

// Returns true so that a parameter body can set its value and report success in a single return
// statement.
bool put(TextVal& v, std::string text) {
    v = HttpApiTemplateProcessor::text(std::move(text));
    return true;
}

// A stored text passes with its own type; a value never set counts as
// plain text.
TextVal typed(const TextVal& stored) {
    // Both tests are needed: a text of unknown type that is not empty passes through unchanged,
    // and only the empty one is turned into plain text.
    return stored.type() == tools::textValUnknown && stored.text().empty() ? HttpApiTemplateProcessor::text("")
                                                                           : stored;
}

// Builds one table entry. BODY is pasted into the function, where it can use p, args, v and the
// non-null w, and it must return on each path. A comma in BODY outside parentheses would split the
// macro's arguments. With no current workpad the parameter reports false.
#define WORKPAD_PARAM(NAME, BODY)                                                   \
    {                                                                               \
        NAME, [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) -> bool { \
            (void)args;                                                             \
            const archive2::WorkpadConfig* w = baseOf(p).currentWorkpad();          \
            if (!w) return false;                                                   \
            BODY                                                                    \
        }                                                                           \
    }

#define P_WORKPAD_ID WORKPAD_PARAM("WORKPAD-ID", return put(v, w->getGuid());)
#define P_WORKPAD_NAME WORKPAD_PARAM("WORKPAD-NAME", return put(v, w->getName(0, false, -1));)
#define P_WORKPAD_DESCRIPTION WORKPAD_PARAM("WORKPAD-DESCRIPTION", return put(v, w->getDescription());)
#define P_CUSTOM_FIELD_NAME                                                                                         \
    WORKPAD_PARAM("CUSTOM-FIELD-NAME", std::string name; if (!baseOf(p).currentCustomFieldName(name)) return false; \
                  return put(v, name);)
// Fields carry names only: a field's value before the user sets one is
// empty text.
#define P_CUSTOM_FIELD_DEFAULT_VALUE                              \
    WORKPAD_PARAM("CUSTOM-FIELD-DEFAULT-VALUE", std::string name; \
                  if (!baseOf(p).currentCustomFieldName(name)) return false; return put(v, std::string());)

// The pair of nulls ends the table. IS-DEFAULT-WORKPAD compares addresses with the first workpad
// of the options, so it holds for one workpad at most, and for none when there are no options.
const templateProcessor::BuiltinParam kListParams[] = {
    P_WORKPAD_ID,
    P_WORKPAD_NAME,
    P_WORKPAD_DESCRIPTION,
    WORKPAD_PARAM("IS-DEFAULT-WORKPAD", shared::WorkpadOptions* options = FeedEngine::instance().getWorkpadOptions();
                  const bool first = options && options->getFirstWorkpad() == w;
                  return put(v, HttpApiTemplateProcessor::formatBool(first, args));),
    P_CUSTOM_FIELD_NAME,
    P_CUSTOM_FIELD_DEFAULT_VALUE,
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kListBlocks[] = {
    {"Workpads",
     [](TemplateProcessor& p, int k) { return static_cast<ListWorkpadsTemplateProcessor&>(p).nextWorkpad(k); }},
    {"CustomFields", [](TemplateProcessor& p, int k) { return baseOf(p).nextCustomField(k); }},
    {nullptr, nullptr},
};

// The same for the current item. The item is used by pointer after currentItem has released its
// own lock, so it stays valid only through the lock the caller holds.
#define ITEM_PARAM(NAME, BODY)                                                      \
    {                                                                               \
        NAME, [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) -> bool { \
            (void)args;                                                             \
            const archive2::WorkpadItem* item = baseOf(p).currentItem();            \
            if (!item) return false;                                                \
            BODY                                                                    \
        }                                                                           \
    }

// The type parameters go through typed() like the texts they describe, so both agree: a title
// never set gives an empty plain text and the plain text type. CUSTOM-FIELD-VALUE looks the
// current field's name up in the item's own values. If the workpad has fields A and B and the item
// holds only A, B gives empty text and still reports true.
const templateProcessor::BuiltinParam kGetParams[] = {
    P_WORKPAD_ID,
    P_WORKPAD_NAME,
    P_WORKPAD_DESCRIPTION,
    ITEM_PARAM("ITEM-TITLE", v = typed(item->getTitle()); return true;),
    ITEM_PARAM("ITEM-TITLE-TYPE",
               return put(v, HttpApiTemplateProcessor::formatTextType(typed(item->getTitle()).type(), args));),
    ITEM_PARAM("ITEM-URL", return put(v, item->getUrl());),
    ITEM_PARAM("SECONDARY-ITEM-ID", return put(v, item->getSecondaryItemId());),
    ITEM_PARAM("ITEM-DESCRIPTION", v = typed(item->getDescription()); return true;),
    ITEM_PARAM("ITEM-DESCRIPTION-TYPE",
               return put(v, HttpApiTemplateProcessor::formatTextType(typed(item->getDescription()).type(), args));),
    ITEM_PARAM("ITEM-NOTES", v = typed(item->getNotes()); return true;),
    P_CUSTOM_FIELD_NAME,
    ITEM_PARAM("CUSTOM-FIELD-VALUE", std::string name; if (!baseOf(p).currentCustomFieldName(name)) return false;
               const archive2::WorkpadConfig* w = baseOf(p).currentWorkpad();
               CThreadSafetyExSharedLock guard(&w->getLock());
               const archive2::CustomFields& fields = item->getCustomFields(); const auto found = fields.find(name);
               if (found == fields.end()) return put(v, std::string()); v = typed(found->second); return true;),
    P_CUSTOM_FIELD_DEFAULT_VALUE,
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kGetBlocks[] = {
    {"WorkpadItems",
     [](TemplateProcessor& p, int k) { return static_cast<GetWorkpadTemplateProcessor&>(p).nextItem(k); }},
    {"CustomFields", [](TemplateProcessor& p, int k) { return baseOf(p).nextCustomField(k); }},
    {nullptr, nullptr},
};

// The status processor does not derive from WorkpadTemplateProcessorBase, so its tables must use
// this cast and not baseOf.
WorkpadsStatusTemplateProcessor& statusOf(TemplateProcessor& p) {
    return static_cast<WorkpadsStatusTemplateProcessor&>(p);
}

// FIELD is the name of a member of Line, pasted in after the arrow.
#define STATUS_PARAM(NAME, FIELD)                                                            \
    {                                                                                        \
        NAME, [](TemplateProcessor& p, const ParamArgs&, TextVal& v) -> bool {               \
            const WorkpadsStatusTemplateProcessor::Line* line = statusOf(p).lines.current(); \
            if (!line) return false;                                                         \
            return put(v, line->FIELD);                                                      \
        }                                                                                    \
    }

const templateProcessor::BuiltinParam kStatusParams[] = {
    STATUS_PARAM("WORKPAD-ID", guid),
    STATUS_PARAM("WORKPAD-NAME", name),
    STATUS_PARAM("WORKPAD-STATUS", status),
    {nullptr, nullptr},
};

const templateProcessor::RepeatBlock kStatusBlocks[] = {
    {"Workpads", [](TemplateProcessor& p, int k) { return statusOf(p).lines.next(k); }},
    {nullptr, nullptr},
};

}  // namespace

// Copies the name while the lock is held, so the caller can use it afterwards. On false, out is
// left as it was.
bool WorkpadTemplateProcessorBase::currentCustomFieldName(std::string& out) const {
    if (!workpad_ || customField_ == 0) return false;
    CThreadSafetyExSharedLock guard(&workpad_->getLock());
    const std::vector<std::string>& names = workpad_->getList();
    // The list is read afresh, so a stored position may lie past its end: position 3 with two
    // names left gives false.
    if (customField_ > names.size()) return false;
    out = names[customField_ - 1];
    return true;
}

bool WorkpadTemplateProcessorBase::nextCustomField(int index) {
    size_t count = 0;
    if (workpad_) {
        CThreadSafetyExSharedLock guard(&workpad_->getLock());
        count = workpad_->getList().size();
    }
    // The lower bound matters: index 0 would pass the second test and report success with no field
    // current.
    if (index >= 1 && static_cast<size_t>(index) <= count) {
        customField_ = static_cast<size_t>(index);
        return true;
    }
    customField_ = 0;
    return false;
}

// Only pointers are kept, and no workpad is current until nextWorkpad(1) has run.
ListWorkpadsTemplateProcessor::ListWorkpadsTemplateProcessor(const NamedSelectionArgs& args)
    : WorkpadTemplateProcessorBase(kListBlocks, 0, kListParams) {
    selectWorkpads(workpads_, args.ids, args.names, args.regex, true);
}

ListWorkpadsTemplateProcessor::~ListWorkpadsTemplateProcessor() = default;

bool ListWorkpadsTemplateProcessor::nextWorkpad(int index) {
    if (index < 1 || static_cast<size_t>(index) > workpads_.size()) return false;
    workpad_ = workpads_[static_cast<size_t>(index) - 1];
    // The position belongs to the previous workpad's field list; kept, position 2 would name the
    // second field of the new workpad.
    customField_ = 0;
    return true;
}

// The workpad is current from the start, so its parameters work outside any block. Only its
// address is kept, so it must outlive the processor.
GetWorkpadTemplateProcessor::GetWorkpadTemplateProcessor(const archive2::WorkpadConfig& workpad)
    : WorkpadTemplateProcessorBase(kGetBlocks, 0, kGetParams) {
    workpad_ = &workpad;
}

GetWorkpadTemplateProcessor::~GetWorkpadTemplateProcessor() = default;

// Uses workpad_ without a null test, since the constructor sets it from a reference. Past the end,
// the last item stays current.
bool GetWorkpadTemplateProcessor::nextItem(int index) {
    CThreadSafetyExSharedLock guard(&workpad_->getLock());
    if (index < 1 || static_cast<size_t>(index) > workpad_->getItems().size()) return false;
    item_ = static_cast<size_t>(index);
    customField_ = 0;
    return true;
}

// Looks the item up by position at each call. The pointer leads into the workpad's own vector, and
// the guard here ends on return.
const archive2::WorkpadItem* GetWorkpadTemplateProcessor::currentItem() const {
    if (item_ == 0) return nullptr;
    CThreadSafetyExSharedLock guard(&workpad_->getLock());
    const std::vector<archive2::WorkpadItem>& items = workpad_->getItems();
    return item_ <= items.size() ? &items[item_ - 1] : nullptr;
}

WorkpadsStatusTemplateProcessor::WorkpadsStatusTemplateProcessor()
    : HttpApiTemplateProcessor(kStatusBlocks, 0, kStatusParams) {}

WorkpadsStatusTemplateProcessor::~WorkpadsStatusTemplateProcessor() = default;

void WorkpadsStatusTemplateProcessor::addWorkpadStatus(const archive2::WorkpadConfig& workpad,
                                                       const std::string& status) {
    // The values must follow the member order of Line: all three are strings, so a swap would
    // still compile. Adding the same workpad twice gives two lines.
    lines.items().push_back({workpad.getGuid(), workpad.getName(0, false, -1), status});
}

}  // namespace feedEngine::internal
