// Building a dialog of 60 controls from its template (plan in dialog
// units, widgets with their ids, fonts) against creating the same 60
// widgets by hand at the same places, in the same iteration. Counters:
// milliseconds of each and their ratio.

#include "pellard/dialogs/dialogBuilder.h"
#include "uiLib/dialogTemplate.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <memory>

namespace {

using namespace uiLib;

// The one application object is built at the first call and never deleted; later calls return the
// same one. QApplication keeps references to argc and argv, so these are static and outlive the
// call.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_dialogBuild";
    static char* argv[] = {name, nullptr};
    // The platform has to be in the environment before the constructor reads it. The last argument
    // 0 leaves a value that is already set, so a run can choose another platform from outside.
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// 15 rows of label, edit, check box and combo box.
DialogTemplate sixtyControls() {
    DialogTemplate t{49001, DS_SETFONT, 400, 300, "Sixty", 8, "MS Shell Dlg", {}};
    for (int row = 0; row < 15; ++row) {
        // Rows are 18 units apart: row 0 sits at 7 and row 14 at 7 + 14 * 18 = 259, inside the
        // height of 300.
        int16_t y = static_cast<int16_t>(7 + row * 18);
        int32_t id = 1000 + row * 4;
        uint32_t child = WS_CHILD | WS_VISIBLE;
        t.controls.push_back({"STATIC", id, "Label:", 7, y, 40, 8, child});
        t.controls.push_back({"EDIT", id + 1, "text", 50, y, 120, 14, child | WS_BORDER | WS_TABSTOP});
        t.controls.push_back({"BUTTON", id + 2, "Option", 175, y, 80, 10, child | BS_AUTOCHECKBOX | WS_TABSTOP});
        t.controls.push_back({"COMBOBOX", id + 3, "", 260, y, 100, 60, child | CBS_DROPDOWNLIST | WS_TABSTOP});
    }
    return t;
}

// Takes finished rectangles, so the hand-made side pays nothing for planning. The host owns the
// widgets as their parent and deletes them.
void handMade(QWidget* host, const TemplatePlan& plan) {
    for (const PlannedControl& c : plan.controls) {
        QWidget* w = nullptr;
        // Relies on the ids that sixtyControls gives out, four per row from 1000: id 1006 gives 6
        // % 4 = 2, the check box of row 1. Change both together.
        switch ((c.id - 1000) % 4) {
        case 0: w = new QLabel(QStringLiteral("Label:"), host); break;
        case 1: w = new QLineEdit(QStringLiteral("text"), host); break;
        case 2: w = new QCheckBox(QStringLiteral("Option"), host); break;
        default: w = new QComboBox(host); break;
        }
        w->setObjectName(QString::number(c.id));
        w->setGeometry(c.rect.left, c.rect.top, c.rect.width(), c.rect.height());
        w->setVisible(true);
    }
}

void BM_SixtyControlDialog(benchmark::State& state) {
    app();
    const DialogTemplate tmpl = sixtyControls();
    const TemplatePlan plan = planTemplate(tmpl, dialogBaseUnits(QApplication::font()), {0, 0});
    double builtMs = 0, handMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        {
            QWidget host;
            // The clock starts once the host exists and is read before the block destroys it, so
            // neither counter includes the host's own set-up or the widgets' deletion.
            clock.start();
            instantiateDialogTemplate(nullptr, nullptr, &host, 0, 0, 0, &tmpl, TemplateCreate, nullptr, nullptr);
            builtMs += clock.nsecsElapsed() / 1e6;
        }
        {
            QWidget host;
            clock.start();
            handMade(&host, plan);
            handMs += clock.nsecsElapsed() / 1e6;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["template_ms"] = builtMs / n;
    state.counters["by_hand_ms"] = handMs / n;
    // Both sums cover the same iterations, so their quotient equals the ratio of the two means.
    state.counters["template_over_hand"] = builtMs / handMs;
}
BENCHMARK(BM_SixtyControlDialog)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
