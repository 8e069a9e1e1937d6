#pragma once
// The answers of the workpad calls: the selected workpads with the names
// of their custom fields (workpads/list), one workpad with its items and
// each item's custom field values (workpads/get and workpads/feed), and
// one status line per workpad a call changed (workpads/clear,
// workpads/addItem). The list and single-workpad processors read live
// workpads: the handler holds the workpad options' lock (shared) for the
// whole response, and for a single workpad its own lock too.

#include "feedEngine/httpApiTemplateProcessor.h"
#include "feedEngine/launchRequestHandler.h"

#include <cstddef>
#include <string>
#include <vector>

namespace archive2 {
class WorkpadConfig;
class WorkpadItem;
}  // namespace archive2

namespace feedEngine::internal {

// What the workpad processors share: the current workpad and its current
// custom field (1-based; 0 none).
class WorkpadTemplateProcessorBase : public HttpApiTemplateProcessor {
public:
    using HttpApiTemplateProcessor::HttpApiTemplateProcessor;
    const archive2::WorkpadConfig* currentWorkpad() const { return workpad_; }
    // The name of the current custom field; false when there is none.
    bool currentCustomFieldName(std::string& out) const;
    // Item k of "CustomFields": the k-th field of the current workpad;
    // past the last one nothing is current.
    bool nextCustomField(int index);
    // The current item of a workpad's items, or null.
    virtual const archive2::WorkpadItem* currentItem() const { return nullptr; }

protected:
    const archive2::WorkpadConfig* workpad_ = nullptr;
    size_t customField_ = 0;
};

class ListWorkpadsTemplateProcessor : public WorkpadTemplateProcessorBase {
public:
    // Selects the workpads (all of them when the request names none); the
    // caller holds the workpad options' lock.
    explicit ListWorkpadsTemplateProcessor(const NamedSelectionArgs& args);
    ~ListWorkpadsTemplateProcessor() override;

    // Item k of "Workpads"; the last stays current at the end.
    bool nextWorkpad(int index);
    const std::vector<archive2::WorkpadConfig*>& workpads() const { return workpads_; }

private:
    std::vector<archive2::WorkpadConfig*> workpads_;
};

class GetWorkpadTemplateProcessor : public WorkpadTemplateProcessorBase {
public:
    // The caller holds the workpad's lock (shared) while this lives.
    explicit GetWorkpadTemplateProcessor(const archive2::WorkpadConfig& workpad);
    ~GetWorkpadTemplateProcessor() override;

    // Item k of "WorkpadItems": the k-th item in stored order.
    bool nextItem(int index);
    const archive2::WorkpadItem* currentItem() const override;

private:
    size_t item_ = 0;  // 1-based; 0 none
};

class WorkpadsStatusTemplateProcessor : public HttpApiTemplateProcessor {
public:
    WorkpadsStatusTemplateProcessor();
    ~WorkpadsStatusTemplateProcessor() override;
    // Keeps the workpad's identity as it is now, so that later changes to
    // the workpad do not change the line.
    void addWorkpadStatus(const archive2::WorkpadConfig& workpad, const std::string& status);

    struct Line {
        std::string guid;
        std::string name;
        std::string status;
    };
    IndexedList<Line> lines;
};

}  // namespace feedEngine::internal
