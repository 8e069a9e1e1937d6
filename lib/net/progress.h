#pragma once
// Progress reports of long network operations. The reporter creates a
// record, hands it to the progress callback by pointer and destroys it
// after the call; the user interface renders whichever kind it gets.

#include <cstdint>
#include <string>
#include <utility>

class CProgress {
public:
    CProgress() = default;
    explicit CProgress(std::string message) : message_(std::move(message)) {}
    virtual ~CProgress() = default;
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

class CSimpleProgress : public CProgress {
public:
    explicit CSimpleProgress(std::string message) : CProgress(std::move(message)) {}
};

class CRangeProgress : public CProgress {
public:
    CRangeProgress(int32_t lower, int32_t upper, int32_t current) : lower_(lower), upper_(upper), current_(current) {}
    int32_t lower() const { return lower_; }
    int32_t upper() const { return upper_; }
    int32_t current() const { return current_; }

private:
    int32_t lower_;
    int32_t upper_;
    int32_t current_;
};
