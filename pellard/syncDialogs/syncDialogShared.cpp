/*
 * Provides what the sync dialogs share: text lookup, the location kind list, HTML reports and the
 * countdown. A report grows as a string through reportHead and reportSection, then showReportPage
 * writes it to a temporary file and passes its URL to the context's callback. A countdown is
 * reached through a slot, a pointer variable outside it that names the running one. Starting sets
 * the slot, running out or stopping clears it, and a tick that finds another value there does
 * nothing.
 */
#include "pellard/syncDialogs/syncDialogShared.h"

#include "options/globalOptions.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/fileLocation.h"
#include "tools/sgml.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryFile>
#include <QUrl>

options::GlobalOptions& SyncDialogContext::globalOptions() const {
    return options ? *options : options::GlobalOptions::instance();
}

namespace syncDialogs {

std::string text(int32_t id) { return uiLib::internal::istring(id); }

// Replaces only the first %1; a text without one comes back unchanged.
std::string format1(int32_t id, const std::string& value) {
    std::string s = text(id);
    if (size_t at = s.find("%1"); at != std::string::npos) s.replace(at, 2, value);
    return s;
}

// Kind 1 is FTP and 0 is anything else, including no stored location. The kind is returned even
// without a combo box.
int fillLocationKinds(QComboBox* combo, const tools::FileLocation* stored) {
    const int kind = dynamic_cast<const tools::FtpFileLocation*>(stored) ? 1 : 0;
    if (!combo) return kind;
    combo->clear();
    addComboBoxItem(text(20221), combo, 0);
    addComboBoxItem(text(20222), combo, 1);
    selectComboBoxItemByData(kind, combo);
    return kind;
}

void prepareCountdownLabel(QLabel* label) {
    if (!label) return;
    QFont font = label->font();
    font.setBold(true);
    font.setItalic(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->clear();
}

// Shows the number before lowering it: from 2, the calls show 2, then 1, and the third clears the
// label and returns false.
bool countdownTick(QLabel* label, int& remaining, int32_t secondsTextId, int32_t oneSecondTextId) {
    if (remaining > 0) {
        if (label)
            label->setText(QString::fromStdString(remaining == 1 ? text(oneSecondTextId)
                                                                 : format1(secondsTextId, std::to_string(remaining))));
        --remaining;
        return true;
    }
    if (label) label->clear();
    return false;
}

namespace {
std::string esc(const std::string& s) { return sgml::encodeEntities(s, false, true); }
}  // namespace

std::string reportHead(int32_t titleId) {
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n<title>" +
           esc(text(titleId)) +
           "</title>\n<style>\n    h3.sectionHeader { border: 1px solid ; background: #F0F0F0 ; padding: 5px ; }\n"
           "</style></head>\n<body>\n";
}

void reportSection(std::string& page, int32_t titleId, const std::vector<std::string>& lines, const char* indent,
                   bool typewriter) {
    // An empty list leaves out the heading as well.
    if (lines.empty()) return;
    page += "<h3 class=\"sectionHeader\">" + esc(text(titleId)) + "</h3>\n";
    if (typewriter) page += "<tt>\n";
    page += "<ul>\n";
    for (const std::string& line : lines) page += std::string(indent) + "<li>" + esc(line) + "\n";
    page += "</ul>\n";
    if (typewriter) page += "</tt>\n";
}

void showReportPage(QTemporaryFile& file, const std::string& page, const SyncDialogContext& context, int32_t titleId) {
    // The file may hold an earlier report, so it is emptied and rewound first; otherwise a shorter
    // page would keep the old tail. The flush makes the text readable to whoever opens the URL.
    if (!(file.isOpen() || file.open()) || !file.resize(0) || !file.seek(0) ||
        file.write(page.data(), static_cast<qint64>(page.size())) != static_cast<qint64>(page.size()) ||
        !file.flush()) {
        uiLib::appMessageBox(format1(20261, file.fileName().toStdString()), uiLib::MB_OK);
        return;
    }
    const std::string url = QUrl::fromLocalFile(file.fileName()).toString().toStdString();
    if (!context.showPage || !context.showPage(titleId, url)) QApplication::beep();
}

Countdown::Countdown(QObject* owner, Countdown*& slot, int seconds, int32_t secondsTextId, int32_t oneSecondTextId)
    : owner_(owner), slot_(slot), remaining_(seconds), secondsText_(secondsTextId), oneSecondText_(oneSecondTextId) {
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

Countdown::~Countdown() {
    // Clears the slot only if it is this countdown's, so a closing dialog cannot end another
    // one's.
    if (slot_ == this) slot_ = nullptr;
}

void Countdown::start(std::function<QLabel*()> label, std::function<void()> due) {
    label_ = std::move(label);
    due_ = std::move(due);
    // With zero or fewer seconds the slot is never taken and due never runs.
    if (remaining_ <= 0) return;
    slot_ = this;
    timer_.start();
    // Ticks at once so the label is filled without a second's delay. Starting from 2, due is
    // queued about two seconds later.
    tick();
}

void Countdown::tick() {
    if (slot_ != this) return;
    QLabel* label = label_ ? label_() : nullptr;
    if (countdownTick(label, remaining_, secondsText_, oneSecondText_)) return;
    timer_.stop();
    slot_ = nullptr;
    // Queued so that due runs from the event loop after this tick has returned, and is dropped if
    // owner_ is destroyed first.
    if (due_) QMetaObject::invokeMethod(owner_, due_, Qt::QueuedConnection);
}

// Stops without calling due; an empty slot is fine.
void Countdown::stop(Countdown*& slot) {
    Countdown* running = slot;
    slot = nullptr;
    if (!running) return;
    running->timer_.stop();
    if (QLabel* label = running->label_ ? running->label_() : nullptr) label->clear();
}

}  // namespace syncDialogs
