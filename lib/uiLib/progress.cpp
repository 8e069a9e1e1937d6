/*
 * Turns progress reports into display text and, where the numbers allow it, into a range and
 * position for a bar.
 */
#include "uiLib/progress.h"

namespace uiLib {

std::string CPercentageProgress::getText() const { return std::to_string(static_cast<uint32_t>(percent_)) + "%"; }

std::string CRangeProgress::getText() const {
    // The total is shown for ranges that start at 0: current 3 with high 10 reads "3/10".
    if (low_ != 0) return std::to_string(current_);
    return std::to_string(current_) + "/" + std::to_string(high_);
}

std::ostream& operator<<(std::ostream& out, const CProgress& progress) { return out << progress.getText(); }

std::optional<ProgressBarState> progressBarStateFor(const CProgress& progress) {
    if (auto* p = dynamic_cast<const CPercentageProgress*>(&progress)) {
        // A negative percent is no position either.
        if (p->getPercent() < 0 || p->getPercent() > 100) return std::nullopt;
        return ProgressBarState{0, 100, p->getPercent()};
    }
    if (auto* r = dynamic_cast<const CRangeProgress*>(&progress)) {
        // Both ends count as positions, but an empty range does not: a default report, 0 of 0,
        // fails the first test and leaves the bar alone.
        if (r->getLow() < r->getHigh() && r->getLow() <= r->getCurrent() && r->getCurrent() <= r->getHigh())
            return ProgressBarState{r->getLow(), r->getHigh(), r->getCurrent()};
    }
    return std::nullopt;
}

}  // namespace uiLib
