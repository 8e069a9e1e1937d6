#pragma once
// Progress reports: what a long operation hands to whoever listens. A
// plain message, a percentage or a position within a range; listeners
// read the text and, when they can show a bar, ask where it stands.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace uiLib {

class CProgress {
public:
    CProgress() = default;
    explicit CProgress(std::string text) : text_(std::move(text)) {}
    virtual ~CProgress() = default;
    CProgress(const CProgress&) = default;
    CProgress& operator=(const CProgress&) = default;
    virtual std::string getText() const = 0;

protected:
    std::string text_;
};

class CSimpleProgress : public CProgress {
public:
    explicit CSimpleProgress(std::string text) : CProgress(std::move(text)) {}
    std::string getText() const override { return text_; }
};

class CPercentageProgress : public CProgress {
public:
    CPercentageProgress() = default;
    explicit CPercentageProgress(int32_t percent) : percent_(percent) {}
    int32_t getPercent() const { return percent_; }
    void setPercent(int32_t percent) { percent_ = percent; }
    std::string getText() const override;

private:
    int32_t percent_ = 0;
};

class CRangeProgress : public CProgress {
public:
    CRangeProgress() = default;
    explicit CRangeProgress(int32_t high) : high_(high) {}
    int32_t getLow() const { return low_; }
    int32_t getHigh() const { return high_; }
    int32_t getCurrent() const { return current_; }
    // The total: high, with low back to 0.
    void setHigh(int32_t high) { high_ = high, low_ = 0; }
    void setCurrent(int32_t current) { current_ = current; }
    std::string getText() const override;

private:
    int32_t low_ = 0;
    int32_t high_ = 0;
    int32_t current_ = 0;
};

std::ostream& operator<<(std::ostream& out, const CProgress& progress);

// Where a report puts a progress bar: a range and a position, or nothing
// when the report does not move the bar.
struct ProgressBarState {
    int32_t low = 0;
    int32_t high = 0;
    int32_t position = 0;
};
std::optional<ProgressBarState> progressBarStateFor(const CProgress& progress);

}  // namespace uiLib
